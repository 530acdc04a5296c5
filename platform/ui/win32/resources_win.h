#pragma once
// Windows only: the module whose Win32 resources ui::findResource reads (platform/ui/resources.h),
// for what the system loads from it itself (the window's icon). Safe from any thread.

namespace ui {

// The module whose resources ui::findResource reads (an HMODULE): the one this code is linked
// into. Never null.
void* resourceModule();

}  // namespace ui
