#pragma once
// The toolkit's pixels as the system's GDI holds them. Internal to the Windows backend; include
// after <windows.h>.

#include <cstdint>
#include <cstring>

namespace ui::win32 {

// A 32-bit top-down DIB section of `width` by `height` pixels, all zero, its pixels in `bits`
// (the layout of a Bitmap's). Null, with `bits` null, when the system cannot make it. The caller
// owns it (DeleteObject).
inline HBITMAP createTopDownDib(HDC dc, int width, int height, std::uint32_t*& bits) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    if (bitmap != nullptr && pixels == nullptr) {
        ::DeleteObject(bitmap);
        bitmap = nullptr;
    }
    bits = static_cast<std::uint32_t*>(pixels);
    if (bitmap == nullptr) bits = nullptr;
    if (bits != nullptr) std::memset(bits, 0, static_cast<std::size_t>(width) * height * 4);
    return bitmap;
}

}  // namespace ui::win32
