/*
 * Shows a centred popup window whose WM_PAINT handler does the drawing, and reads the process's
 * own CPU time. With a spawn time, the first paint prints the elapsed milliseconds and destroys
 * the window, which posts the quit message that ends the loop in runPlainWindow. With 0, a 40 ms
 * timer invalidates the window, so further frames go through the same handler. The spawn time
 * reaches the handler through firstFrameFor, set before the window is created.
 */
#include <windows.h>

#include <cstdio>

#include "bench/window_bench_platform.h"

namespace {

std::int64_t firstFrameFor = 0;  // the spawn time to report once the first frame is painted

LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = ::BeginPaint(hwnd, &paint);
            HBRUSH brush = ::CreateSolidBrush(RGB(20, 40, 80));
            ::FillRect(dc, &paint.rcPaint, brush);
            ::DeleteObject(brush);
            ::EndPaint(hwnd, &paint);
            ::GdiFlush();
            // GDI batches drawing calls; the flush above comes first so that the time printed
            // includes the fill.
            if (firstFrameFor != 0) {
                std::printf("%.3f\n", millisecondsSince(firstFrameFor));
                std::fflush(stdout);
                ::DestroyWindow(hwnd);
            }
            return 0;
        }
        case WM_TIMER:
            ::InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
        default:
            return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace

int runPlainWindow(std::int64_t spawnedAt, int width, int height) {
    firstFrameFor = spawnedAt;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = procedure;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"PlainReference";
    if (::RegisterClassExW(&wc) == 0) return 1;
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const HWND hwnd = ::CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"reference", WS_POPUP,
                                        work.left + (work.right - work.left - width) / 2,
                                        work.top + (work.bottom - work.top - height) / 2, width, height, nullptr,
                                        nullptr, wc.hInstance, nullptr);
    if (hwnd == nullptr) return 1;
    ::ShowWindow(hwnd, SW_SHOW);
    ::UpdateWindow(hwnd);
    if (spawnedAt == 0) ::SetTimer(hwnd, 1, 40, nullptr);
    MSG msg;
    // GetMessageW gives 0 for WM_QUIT and -1 on an error; both end the loop.
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return 0;
}

double ownProcessorSeconds() {
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    auto seconds = [](const FILETIME& t) {
        // FILETIME counts 100 ns units in two 32-bit halves: high 1 and low 0 are 4294967296
        // units, about 429.5 s.
        return static_cast<double>(static_cast<std::uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}
