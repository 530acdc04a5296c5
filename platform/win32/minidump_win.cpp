#include <windows.h>

#include <dbghelp.h>

#include <atomic>

#include "platform/minidump.h"
#include "platform/win32/crash_context_win.h"

namespace platform {
namespace {

using MiniDumpWriteDumpFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                                PMINIDUMP_EXCEPTION_INFORMATION,
                                                PMINIDUMP_USER_STREAM_INFORMATION,
                                                PMINIDUMP_CALLBACK_INFORMATION);

std::atomic<MiniDumpWriteDumpFunction> miniDumpWriteDump{nullptr};

}  // namespace

CrashDumpFile::CrashDumpFile(const char* path) noexcept {
    // On the stack, not the heap: the crashed thread may hold the heap's lock. A dump's name is
    // short; a longer path is not opened.
    wchar_t wide[1024];
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide,
                                             static_cast<int>(sizeof wide / sizeof wide[0]));
    if (length <= 0) return;
    for (wchar_t* c = wide; *c != L'\0'; ++c) {
        if (*c == L'/') *c = L'\\';
    }
    const HANDLE file = ::CreateFileW(wide, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<std::intptr_t>(file);
}

CrashDumpFile::~CrashDumpFile() {
    if (handle_ >= 0) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void prepareMiniDumpWriter() {
    if (miniDumpWriteDump.load() != nullptr) return;
    // The system's own copy only: a dbghelp.dll in the current folder or on PATH could be anyone's.
    // Kept loaded for the life of the process.
    const HMODULE library = ::LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) return;
    miniDumpWriteDump.store(reinterpret_cast<MiniDumpWriteDumpFunction>(
        reinterpret_cast<void*>(::GetProcAddress(library, "MiniDumpWriteDump"))));
}

bool writeMiniDump(CrashDumpFile& file, const CrashContext* crash) noexcept {
    const MiniDumpWriteDumpFunction write = miniDumpWriteDump.load();
    if (!file.isOpen() || write == nullptr) return false;
    // The pointers are this process's own (ClientPointers false): the writer reads them directly.
    MINIDUMP_EXCEPTION_INFORMATION exception{};
    const bool haveException = crash != nullptr && crash->pointers != nullptr;
    if (haveException) {
        exception.ThreadId = crash->threadId;
        exception.ExceptionPointers = crash->pointers;
        exception.ClientPointers = FALSE;
    }
    return write(::GetCurrentProcess(), ::GetCurrentProcessId(),
                 reinterpret_cast<HANDLE>(file.handle()), MiniDumpNormal,
                 haveException ? &exception : nullptr, nullptr, nullptr) != FALSE;
}

}  // namespace platform
