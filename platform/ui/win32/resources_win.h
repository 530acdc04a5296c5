#pragma once
// Windows only: the program's resources as the system itself reads them, beside the raw bytes
// that ui::findResource gives (platform/ui/resources.h). Safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ui {

// The module whose resources ui::findResource reads (an HMODULE): the one this code is linked
// into. Never null.
void* resourceModule();

// One icon as the system made it: rows top to bottom, each pixel 0xAARRGGBB, straight alpha.
struct IconImage {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// The icon group `number` ("ICON" resource) as LoadImageW loads it for `size` × `size` pixels
// (the system picks the group's best image and scales it if it must), read back through
// GetIconInfo and GetDIBits. None when the system cannot load it.
std::optional<IconImage> loadSystemIcon(int number, int size);

// The file "comctl32.dll" comes from in this process: the Common Controls version 6 assembly's
// (below the system's WinSxS folder) when the executable's manifest names it, the system folder's
// otherwise. Empty when it cannot be loaded at all: Windows refuses to start a program whose
// manifest names another processor's assembly; Wine starts it, and the library then fails to load.
std::string commonControlsFile();

}  // namespace ui
