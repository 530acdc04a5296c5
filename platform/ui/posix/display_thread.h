#pragma once
// The one thread that drives the display: the thread that made the first skinned window. SDL's
// video functions are used from it only. Internal to the toolkit; any thread.

#include <functional>

namespace ui {

// True when the calling thread drives the display, or no thread does yet.
bool onDisplayThread();

// Runs the task on the display thread as a sent message (served by any loop there, also while it
// waits for a sent message of its own) and returns once it has run. False when no thread drives
// the display or it ended before running the task.
bool runOnDisplayThread(const std::function<void()>& task);

// Makes the calling thread the display thread if there is none, in one step (two threads making
// their first windows at once cannot both take it). True when the calling thread is the display
// thread afterwards. Called with each window.
bool claimDisplayThread();

}  // namespace ui
