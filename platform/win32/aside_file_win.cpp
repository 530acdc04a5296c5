/*
 * Replaces a file by way of a hidden, randomly named file in the target's folder, which is renamed
 * onto the target once it is complete. createAside comes first, then the caller's writes through
 * the handle, then commitAside, which closes the handle; removeStaleAside clears what interrupted
 * writers left. Creation and cleanup build names from the same helpers and constants, so cleanup
 * recognises what creation made.
 */
#include "platform/win32/aside_file_win.h"

#include <algorithm>
#include <random>
#include <string_view>
#include <utility>

namespace platform::win32 {
namespace {

constexpr std::size_t kRandomLength = 6;
constexpr std::wstring_view kAsideCharacters =
    L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The folder part of a path ("" or ending in "\") and its last part.
std::pair<std::wstring, std::wstring> splitName(const std::wstring& path) {
    // "C:\a\b.txt" splits into "C:\a\" and "b.txt"; without a backslash the folder is empty and
    // the whole text is the name.
    const std::size_t slash = path.find_last_of(L'\\');
    const std::size_t name = slash == std::wstring::npos ? 0 : slash + 1;
    return {path.substr(0, name), path.substr(name)};
}

// A name that is hidden already keeps its one leading dot.
std::wstring hiddenName(const std::wstring& name) { return name.starts_with(L'.') ? name : L"." + name; }

bool isAsideCharacter(wchar_t c) { return kAsideCharacters.find(c) != std::wstring_view::npos; }

}  // namespace

HANDLE createAside(const std::wstring& target, std::wstring& path) {
    const auto [folder, name] = splitName(target);
    if (name.empty()) {
        ::SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, kAsideCharacters.size() - 1);
    // Another name is tried just when this one is taken; a different error ends the search at
    // once, with GetLastError left for the caller.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::wstring candidate = folder + hiddenName(name) + L".";
        for (std::size_t i = 0; i < kRandomLength; ++i) candidate += kAsideCharacters[pick(random)];
        // CREATE_NEW makes the test for an existing file and the creation one step, so two writers
        // cannot get the same file.
        const HANDLE file = ::CreateFileW(candidate.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            path = std::move(candidate);
            return file;
        }
        if (::GetLastError() != ERROR_FILE_EXISTS) return INVALID_HANDLE_VALUE;
    }
    return INVALID_HANDLE_VALUE;
}

bool commitAside(HANDLE file, const std::wstring& path, const std::wstring& target, bool replaceExisting) {
    // Visible before the move: a target that took the hidden attribute along would stay hidden.
    FILE_BASIC_INFO basic{};  // zero times: left as they are
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    // The content is flushed before the rename, so the target's name does not come to point at
    // data still in the cache.
    bool ok = ::FlushFileBuffers(file) != 0 &&
              ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
    // Closed even after a failure, and before the move, because the file was opened without
    // sharing.
    ok = ::CloseHandle(file) != 0 && ok;
    if (ok) {
        const DWORD flags = MOVEFILE_WRITE_THROUGH | (replaceExisting ? MOVEFILE_REPLACE_EXISTING : 0);
        ok = ::MoveFileExW(path.c_str(), target.c_str(), flags) != 0;
    }
    if (!ok) {
        // Saved because the deletion can overwrite the error the caller should see.
        const DWORD error = ::GetLastError();
        ::DeleteFileW(path.c_str());
        ::SetLastError(error);
    }
    return ok;
}

void removeStaleAside(const std::wstring& target) {
    const auto [folder, name] = splitName(target);
    if (name.empty()) return;
    const std::wstring prefix = hiddenName(name) + L".";
    const std::wstring pattern = folder + prefix + std::wstring(kRandomLength, L'?');
    WIN32_FIND_DATAW data{};
    const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                             nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        // "?" also matches fewer characters at the end and any character: only exact leftovers go.
        const std::wstring_view found(data.cFileName);
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
            found.size() != prefix.size() + kRandomLength ||
            ::CompareStringOrdinal(found.data(), static_cast<int>(prefix.size()), prefix.c_str(),
                                   static_cast<int>(prefix.size()), TRUE) != CSTR_EQUAL) {
            continue;
        }
        const std::wstring_view random = found.substr(prefix.size());
        // ".app.exe.a1B2c3" passes, while ".app.exe.a-b.cd" has the right length but holds
        // characters createAside does not use, and is kept.
        if (!std::all_of(random.begin(), random.end(), isAsideCharacter)) continue;
        const std::wstring stale = folder + std::wstring(found);
        ::SetFileAttributesW(stale.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(stale.c_str());
    } while (::FindNextFileW(search, &data) != 0);
    ::FindClose(search);
}

}  // namespace platform::win32
