#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <optional>
#include <string>

#include "platform/shell_link.h"
#include "platform/win32/aside_file_win.h"
#include "platform/win32/com_reference_win.h"
#include "platform/win32/wide_text_win.h"

namespace platform {
namespace {

using win32::ComReference;

// The absolute form of a path, which the shell's save wants; none when there is none.
std::optional<std::wstring> absolutePath(const std::wstring& path) {
    const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return std::nullopt;
    std::wstring full(size, L'\0');
    const DWORD written = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (written == 0 || written >= size) return std::nullopt;
    full.resize(written);
    return full;
}

// Saves the link object into `aside`, an empty file made by createAside, and moves it onto
// `target`. The aside file is gone afterwards unless it became the target.
bool saveAndPlace(IPersistFile* persist, const std::wstring& aside, const std::wstring& target) {
    // The shell replaces the file as CreateFileW's CREATE_ALWAYS does, which refuses a hidden one:
    // it is an ordinary file while the shell writes it. The object remembers the aside name as
    // its own file, which does not matter: it is released right after.
    bool ok = ::SetFileAttributesW(aside.c_str(), FILE_ATTRIBUTE_NORMAL) != 0 &&
              SUCCEEDED(persist->Save(aside.c_str(), TRUE));
    if (ok) {
        // Reopened only to make the shell's bytes durable before the move.
        const HANDLE file = ::CreateFileW(aside.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) return win32::commitAside(file, aside, target, true);
        ok = false;
    }
    ::SetFileAttributesW(aside.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(aside.c_str());
    return ok;
}

}  // namespace

std::string shellLinkFileName(std::string_view name) { return std::string(name) + ".lnk"; }

bool saveShellLink(const ShellLink& link, std::string_view path) {
    const std::optional<std::wstring> target = win32::toWidePath(link.target);
    const std::optional<std::wstring> description = win32::toWide(link.description);
    const std::optional<std::wstring> given = win32::toWidePath(path);
    if (!target || !description || !given || target->empty() || given->empty()) return false;
    // A link holds a target of at most MAX_PATH characters: a longer one would be cut to another.
    if (target->size() >= MAX_PATH) return false;
    const std::optional<std::wstring> file = absolutePath(*given);
    if (!file) return false;

    // The wide interface: the same file, and every character of a path reaches it, where the
    // ANSI one would lose those the system's code page lacks.
    ComReference<IShellLinkW> shellLink;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  shellLink.receive()))) {
        return false;
    }
    ComReference<IPersistFile> persist;
    if (FAILED(shellLink->QueryInterface(IID_IPersistFile, persist.receive()))) return false;
    if (FAILED(shellLink->SetPath(target->c_str())) || FAILED(shellLink->SetDescription(description->c_str())) ||
        FAILED(shellLink->SetShowCmd(link.showCommand))) {
        return false;
    }

    // Written aside and moved into place, so an old link stays whole until the new one is.
    win32::removeStaleAside(*file);
    std::wstring aside;
    const HANDLE claimed = win32::createAside(*file, aside);
    if (claimed == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(claimed);
    return saveAndPlace(persist.get(), aside, *file);
}

}  // namespace platform
