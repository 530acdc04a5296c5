#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/process_detail.h"
#include "platform/win32/wide_text_win.h"

namespace platform {

std::uint32_t currentProcessId() { return ::GetCurrentProcessId(); }

std::uint32_t currentThreadId() { return ::GetCurrentThreadId(); }

void exitProcess(int code) {
    process_detail::runExitProcessHook();
    std::fflush(stdout);
    std::fflush(stderr);
    // Not ExitProcess either: it stops the other threads wherever they are and then runs every
    // library's detach code, which can wait for a lock a stopped thread held (the heap's).
    exitProcessImmediately(code);
}

void exitProcessImmediately(int code) noexcept {
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
    for (;;) {
    }
}

bool startProcess(std::string_view commandLine, std::string_view currentFolder) {
    const std::vector<std::string> arguments = splitCommandLine(commandLine);
    const std::optional<std::wstring> program = win32::toWidePath(arguments.front());
    std::optional<std::wstring> line = win32::toWide(commandLine);
    if (!program || program->empty() || !line) return false;
    std::optional<std::wstring> folder;
    if (!currentFolder.empty()) {
        folder = win32::toWidePath(currentFolder);
        if (!folder) return false;
    }
    // The program is named outright, relative to the caller's current folder, so that no search
    // (the program's folder, the system folders, PATH) can put another file in its place.
    const DWORD size = ::GetFullPathNameW(program->c_str(), 0, nullptr, nullptr);
    if (size == 0) return false;
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(program->c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return false;
    full.resize(length);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    // No handle is inherited; the new process gets the caller's environment.
    if (!::CreateProcessW(full.c_str(), line->data(), nullptr, nullptr, FALSE, 0, nullptr,
                          folder ? folder->c_str() : nullptr, &startup, &started)) {
        return false;
    }
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return true;
}

}  // namespace platform
