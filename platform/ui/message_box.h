#pragma once
// The platform's message box: a modal box with an OK button and no owner window. While it is
// open, its thread keeps handling messages sent to its windows.
//
// With a display, the box is the toolkit's own small window (caption bar, text, OK button; Enter,
// Escape, Space or a click on OK close it). It is drawn by the thread that drives the display (the
// one with the first skinned window), whichever thread asks; the asking thread waits in a nested
// loop. "A display" means SDL_VIDEODRIVER is not offscreen or dummy and DISPLAY or WAYLAND_DISPLAY
// is set. Without one, "caption: text" and a line end go to standard error and the box counts as
// answered with OK at once. A test hook, when set, answers instead: it runs on a helper thread
// while the box's thread serves sent messages, and its result is the box's result.

#include <functional>
#include <string_view>

namespace ui {

class CWindowWnd;
class CPaintManagerUI;

inline constexpr int kMessageBoxOk = 1;

// Shows the box and returns the button that closed it (kMessageBoxOk).
int messageBox(std::string_view text, std::string_view caption);

// The hook receives the text and the caption; an empty function removes it. Any thread.
using MessageBoxHook = std::function<int(std::string_view text, std::string_view caption)>;
void setMessageBoxHook(MessageBoxHook hook);

// The box as a window, whether or not there is a display (so tests can run it offscreen). Falls
// back to the line on standard error when the window cannot be made.
int showMessageBoxWindow(std::string_view text, std::string_view caption);

// Test hook: runs on the display thread each time a box window has been shown; an empty function
// removes it. The box's window is named "text", "caption" and "ok" in its paint manager.
using MessageBoxWindowHook = std::function<void(CWindowWnd& box, CPaintManagerUI& paint)>;
void setMessageBoxWindowHook(MessageBoxWindowHook hook);

}  // namespace ui
