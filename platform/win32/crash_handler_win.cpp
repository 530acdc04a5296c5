#include <windows.h>

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/crash_handler.h"
#include "platform/win32/crash_context_win.h"

namespace platform {
namespace {

// abort() as the system reports it when a program asks to end abnormally.
constexpr DWORD kFatalAppExit = 0x40000015;

// Less stack than this left on the faulting thread and the filter runs on the standby thread: the
// system's dump writer alone needs tens of KiB, and after a stack overflow a thread has a few
// KiB at most (Windows gives it the guard page; Wine a little less).
constexpr std::uintptr_t kFilterStack = 256 * 1024;
constexpr SIZE_T kStandbyStack = 1024 * 1024;

std::atomic<CrashFilter> installedFilter{nullptr};
std::atomic<DWORD> crashingThread{0};  // the one thread whose fault runs the filter

// The standby thread and its one errand: set before `request` is signalled, read after `done` is.
HANDLE request = nullptr;
HANDLE done = nullptr;
std::atomic<DWORD> standbyThread{0};
const CrashContext* handedOver = nullptr;
long handedBackResult = kCrashContinueSearch;

DWORD WINAPI runStandby(void*) {
    if (::WaitForSingleObject(request, INFINITE) == WAIT_OBJECT_0) {
        const CrashFilter filter = installedFilter.load();
        handedBackResult = filter != nullptr ? filter(handedOver) : kCrashContinueSearch;
        ::SetEvent(done);
    }
    return 0;
}

// What is left of this thread's stack below the caller's frame: the reservation's bottom is the
// allocation base of the region that holds it.
std::uintptr_t stackLeft() {
    volatile char here = 0;
    MEMORY_BASIC_INFORMATION region{};
    if (::VirtualQuery(const_cast<char*>(&here), &region, sizeof region) == 0) return 0;
    return reinterpret_cast<std::uintptr_t>(&here) -
           reinterpret_cast<std::uintptr_t>(region.AllocationBase);
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* pointers) {
    const DWORD self = ::GetCurrentThreadId();
    // A fault of the filter itself, on either thread, takes the default handling.
    if (self == standbyThread.load()) return EXCEPTION_CONTINUE_SEARCH;
    DWORD expected = 0;
    if (!crashingThread.compare_exchange_strong(expected, self)) {
        if (expected == self) return EXCEPTION_CONTINUE_SEARCH;
        // Another thread runs the filter; it ends the process, one way or the other.
        for (;;) ::Sleep(INFINITE);
    }
    const CrashFilter filter = installedFilter.load();
    if (filter == nullptr) return EXCEPTION_CONTINUE_SEARCH;
    const CrashContext crash{pointers, self};
    if (stackLeft() >= kFilterStack || standbyThread.load() == 0) return filter(&crash);
    handedOver = &crash;
    if (!::SetEvent(request) || ::WaitForSingleObject(done, INFINITE) != WAIT_OBJECT_0)
        return EXCEPTION_CONTINUE_SEARCH;
    return handedBackResult;
}

// The C runtime's abort() raises SIGABRT and then ends the process with code 3, past every
// exception filter; as an exception it reaches the filter like any other fault.
void onAbortSignal(int) {
    ::RaiseException(kFatalAppExit, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

bool startStandbyThread() {
    if (standbyThread.load() != 0) return true;
    // Kept from an earlier attempt that failed later on, so a retry makes none anew.
    if (request == nullptr) request = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (done == nullptr) done = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (request == nullptr || done == nullptr) return false;
    DWORD id = 0;
    // Reserved, not committed: it costs address space only until a crash needs it.
    HANDLE thread = ::CreateThread(nullptr, kStandbyStack, runStandby, nullptr,
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
    if (thread == nullptr) return false;
    ::CloseHandle(thread);
    standbyThread.store(id);
    return true;
}

}  // namespace

void writeCrashNote(const char* text) noexcept {
    const HANDLE errors = ::GetStdHandle(STD_ERROR_HANDLE);
    if (errors == nullptr || errors == INVALID_HANDLE_VALUE) return;
    std::size_t left = std::strlen(text);
    while (left > 0) {
        DWORD written = 0;
        const DWORD piece = left > 65536 ? 65536 : static_cast<DWORD>(left);
        if (!::WriteFile(errors, text, piece, &written, nullptr) || written == 0) return;
        text += written;
        left -= written;
    }
}

bool setCrashFilter(CrashFilter filter) {
    installedFilter.store(filter);
    // The system dispatches a stack overflow on the thread that ran out: what it guarantees this
    // thread beyond the guard page is room for the dispatch and the handover. (Wine ignores it.)
    ULONG guarantee = 32 * 1024;
    ::SetThreadStackGuarantee(&guarantee);
    const bool standby = startStandbyThread();
    ::SetUnhandledExceptionFilter(onUnhandledException);
    const bool abortCaught = ::signal(SIGABRT, onAbortSignal) != SIG_ERR;
    return standby && abortCaught;
}

}  // namespace platform
