#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <thread>
#include <utility>

#include "platform/child_process.h"
#include "platform/win32/wide_text_win.h"

namespace platform {
namespace {

// One argument as the C runtime's splitting reads it back (platform/command_line.h).
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');  // before the closing quote
    out += L'"';
    return out;
}

// The caller's environment with the extra entries added or replacing, as a Unicode block.
std::optional<std::wstring> environmentBlock(const std::vector<std::string>& extra) {
    std::vector<std::wstring> extras;
    for (const std::string& entry : extra) {
        std::optional<std::wstring> wide = win32::toWide(entry);
        if (!wide || wide->find(L'=') == std::wstring::npos) return std::nullopt;
        extras.push_back(std::move(*wide));
    }
    std::wstring block;
    if (wchar_t* strings = ::GetEnvironmentStringsW()) {
        // The block is a row of null-ended strings closed by an empty one, so an entry's length
        // plus one leads to the next.
        for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
            const std::wstring_view text(entry);
            // Names are compared without regard to case, as Windows does; "=C:" entries are kept.
            const std::size_t cut = text.find(L'=', 1);
            bool replaced = false;
            for (const std::wstring& e : extras) {
                const std::size_t n = e.find(L'=');
                // Equal name lengths are required first, so the comparison covers whole names: an
                // extra "PATH=x" replaces "Path=y" but leaves "PATHEXT=z".
                replaced = replaced || (cut == n && ::CompareStringOrdinal(entry, static_cast<int>(n), e.c_str(),
                                                                           static_cast<int>(n), TRUE) == CSTR_EQUAL);
            }
            if (!replaced) block.append(text).push_back(L'\0');
        }
        ::FreeEnvironmentStringsW(strings);
    }
    for (const std::wstring& e : extras) block.append(e).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// A copy leaves the inherit flag of this process's own handle alone; the caller closes it. Null
// means there is none to pass.
HANDLE inheritableCopy(HANDLE handle) {
    HANDLE copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

HANDLE asHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

ChildProcess ChildProcess::start(const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& extraEnvironment,
                                 bool errorsWithOutput) {
    ChildProcess child;
    if (arguments.empty()) return child;
    std::optional<std::wstring> program = win32::toWidePath(arguments[0]);
    std::optional<std::wstring> environment = environmentBlock(extraEnvironment);
    if (!program || !environment) return child;
    std::wstring line;
    for (const std::string& argument : arguments) {
        const std::optional<std::wstring> wide = win32::toWide(argument);
        if (!wide) return child;
        if (!line.empty()) line += L' ';
        line += quoted(*wide);
    }

    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!::CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return child;
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE input = inheritableCopy(::GetStdHandle(STD_INPUT_HANDLE));
    HANDLE errors = errorsWithOutput ? nullptr : inheritableCopy(::GetStdHandle(STD_ERROR_HANDLE));

    // Only these handles go to the child, whatever else of this process may be inheritable.
    HANDLE passed[3];
    DWORD count = 0;
    for (HANDLE h : {writeEnd, input, errors}) {
        if (h != nullptr) passed[count++] = h;
    }
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    const bool listed = size != 0 && ::InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
                        ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, passed,
                                                    count * sizeof(HANDLE), nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = writeEnd;
    startup.StartupInfo.hStdError = errorsWithOutput ? writeEnd : errors;
    startup.lpAttributeList = listed ? attributes : nullptr;
    PROCESS_INFORMATION started{};
    const BOOL created = ::CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, TRUE,
                                          CREATE_UNICODE_ENVIRONMENT | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0),
                                          environment->data(), nullptr, &startup.StartupInfo, &started);
    if (listed) ::DeleteProcThreadAttributeList(attributes);
    ::CloseHandle(writeEnd);  // the child's copy is the only writer left: its end ends the output
    if (input != nullptr) ::CloseHandle(input);
    if (errors != nullptr) ::CloseHandle(errors);
    if (!created) {
        ::CloseHandle(readEnd);
        return child;
    }
    ::CloseHandle(started.hThread);
    child.id_ = started.dwProcessId;
    child.process_ = reinterpret_cast<std::intptr_t>(started.hProcess);
    child.output_ = reinterpret_cast<std::intptr_t>(readEnd);
    return child;
}

ChildProcess::~ChildProcess() {
    // A child whose exit code has not been collected is killed before the unlimited wait, which
    // would otherwise last as long as the child runs.
    if (started() && !status_) {
        kill();
        wait();
    }
    if (output_ != -1) ::CloseHandle(asHandle(output_));
    if (process_ != -1) ::CloseHandle(asHandle(process_));
}

std::optional<std::string> ChildProcess::read(std::chrono::milliseconds limit) {
    // Gives nothing at the end of the output or on failure, an empty string when the limit passes,
    // and otherwise the bytes at hand.
    if (output_ == -1) return std::nullopt;
    // An anonymous pipe cannot be waited on: look at it until something is there.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        DWORD available = 0;
        if (!::PeekNamedPipe(asHandle(output_), nullptr, 0, nullptr, &available, nullptr)) return std::nullopt;
        if (available > 0) {
            char chunk[4096];
            DWORD got = 0;
            // Asks for no more than is waiting, so ReadFile does not block; 10000 waiting bytes
            // take three calls of 4096, 4096 and 1808.
            if (!::ReadFile(asHandle(output_), chunk, std::min<DWORD>(available, sizeof chunk), &got, nullptr) ||
                got == 0) {
                return std::nullopt;
            }
            return std::string(chunk, got);
        }
        // Checked after looking, so a limit of zero still takes what is there.
        if (std::chrono::steady_clock::now() >= end) return std::string();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ChildProcess::kill() {
    // Does not wait or set status_; waitFor collects the exit code afterwards.
    if (started() && !status_) ::TerminateProcess(asHandle(process_), kKilledExitCode);
}

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds limit) {
    if (!started()) return -1;
    if (!status_) {
        const DWORD waited = ::WaitForSingleObject(asHandle(process_), static_cast<DWORD>(limit.count()));
        DWORD code = 0;
        if (waited != WAIT_OBJECT_0 || !::GetExitCodeProcess(asHandle(process_), &code)) return std::nullopt;
        status_ = static_cast<int>(code);
    }
    return status_;
}

int ChildProcess::wait() {
    // -1 can also be a real exit code, as 0xFFFFFFFF turns into -1. INFINITE - 1 is a finite wait
    // of about 49.7 days, repeated until the code is in.
    if (!started()) return -1;
    while (!status_) waitFor(std::chrono::milliseconds(INFINITE - 1));
    return *status_;
}

}  // namespace platform
