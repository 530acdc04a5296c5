// Text through GDI: the skin's face when it is installed, else a face that covers Chinese, drawn
// with greyscale antialiasing (ClearType's coloured edges would show on a window with per-pixel
// alpha) into a bitmap of its own, whose coverage becomes the text's alpha.
#include "platform/ui/text_renderer.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <optional>
#include <string>

#include "platform/ui/win32/dib_win.h"
#include "platform/win32/wide_text_win.h"

namespace ui {

struct Font {
    HDC dc = nullptr;  // a memory device context of the font's own, for measuring and drawing
    HFONT font = nullptr;
    HGDIOBJ previous = nullptr;
    int lineHeight = 0;
};

void FontClose::operator()(Font* font) const {
    if (font->dc != nullptr) {
        if (font->previous != nullptr) ::SelectObject(font->dc, font->previous);
        ::DeleteDC(font->dc);
    }
    if (font->font != nullptr) ::DeleteObject(font->font);
    delete font;
}

namespace {

int CALLBACK noteFace(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;  // one is enough
}

bool installed(HDC dc, const std::wstring& face) {
    if (face.empty() || face.size() >= LF_FACESIZE) return false;
    LOGFONTW wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    std::wcsncpy(wanted.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    bool found = false;
    ::EnumFontFamiliesExW(dc, &wanted, noteFace, reinterpret_cast<LPARAM>(&found), 0);
    return found;
}

int CALLBACK takeFace(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM face) {
    if ((type & TRUETYPE_FONTTYPE) == 0 || font->lfFaceName[0] == L'@') return 1;  // outline faces, not vertical ones
    *reinterpret_cast<std::wstring*>(face) = font->lfFaceName;
    return 0;
}

// The face to draw with: the skin's, or the first installed of the faces a Chinese Windows has
// (and those other systems bring), or any face that covers Chinese.
std::wstring chooseFace(HDC dc, const std::wstring& asked) {
    if (installed(dc, asked)) return asked;
    static const wchar_t* const kChineseFaces[] = {L"Microsoft YaHei", L"微软雅黑", L"SimHei", L"黑体", L"SimSun", L"宋体",
                                                   L"WenQuanYi Micro Hei", L"Noto Sans CJK SC", L"Droid Sans Fallback"};
    for (const wchar_t* face : kChineseFaces) {
        if (installed(dc, face)) return face;
    }
    LOGFONTW chinese{};
    chinese.lfCharSet = GB2312_CHARSET;
    std::wstring any;
    ::EnumFontFamiliesExW(dc, &chinese, takeFace, reinterpret_cast<LPARAM>(&any), 0);
    return any.empty() ? asked : any;  // the system's font mapper then picks one
}

}  // namespace

FontPtr openFont(std::string_view face, int size, std::string& error) {
    FontPtr font(new Font);
    font->dc = ::CreateCompatibleDC(nullptr);
    if (font->dc == nullptr) {
        error = "cannot make a device context for text";
        return nullptr;
    }
    const std::wstring chosen = chooseFace(font->dc, platform::win32::toWideLenient(face));
    LOGFONTW logical{};
    logical.lfHeight = -std::max(1, size);  // the em's height in pixels
    logical.lfWeight = FW_NORMAL;
    logical.lfCharSet = DEFAULT_CHARSET;
    logical.lfOutPrecision = OUT_TT_PRECIS;
    logical.lfQuality = ANTIALIASED_QUALITY;
    std::wcsncpy(logical.lfFaceName, chosen.c_str(), LF_FACESIZE - 1);
    font->font = ::CreateFontIndirectW(&logical);
    if (font->font == nullptr) {
        error = "cannot make the font " + std::string(face);
        return nullptr;
    }
    font->previous = ::SelectObject(font->dc, font->font);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(font->dc, &metrics);
    font->lineHeight = metrics.tmHeight;
    return font;
}

Bitmap renderTextLine(Font& font, std::string_view text, std::uint32_t rgb) {
    if (text.empty()) return {};
    const std::wstring wide = platform::win32::toWideLenient(text);
    SIZE extent{};
    if (::GetTextExtentPoint32W(font.dc, wide.c_str(), static_cast<int>(wide.size()), &extent) == FALSE || extent.cx <= 0) return {};
    const int width = extent.cx;
    const int height = std::max<int>(font.lineHeight, extent.cy);

    std::uint32_t* drawn = nullptr;
    const HBITMAP canvas = win32::createTopDownDib(font.dc, width, height, drawn);
    if (canvas == nullptr) return {};
    const HGDIOBJ before = ::SelectObject(font.dc, canvas);
    ::SetBkMode(font.dc, TRANSPARENT);
    ::SetTextColor(font.dc, RGB(255, 255, 255));
    ::TextOutW(font.dc, 0, 0, wide.c_str(), static_cast<int>(wide.size()));
    ::GdiFlush();

    // White on black: each pixel's brightness is how much of it the text covers.
    Bitmap line(width, height);
    const std::uint32_t colour = rgb & 0xFFFFFFu;
    for (std::size_t i = 0; i < line.pixels.size(); ++i) {
        const std::uint32_t p = drawn[i];
        const std::uint32_t cover = std::max({p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF});
        line.pixels[i] = cover == 0 ? 0 : premultiply((cover << 24) | colour);
    }
    ::SelectObject(font.dc, before);
    ::DeleteObject(canvas);
    return line;
}

}  // namespace ui
