#include "platform/ui/resources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/temp_folder.h"

#if defined(_WIN32)
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <regex>
#include <type_traits>

#include "platform/ui/win32/resources_win.h"
#endif

namespace {

using testing_support::readFile;

std::string text(std::span<const std::byte> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

TEST(Resources, EmbeddedFilesAreFoundByTypeAndNumberWithTheirExactBytes) {
    const std::string expected = readFile(std::string(LL_UI_TEST_SOURCE_DIR) + "/fixtures/embedded.bin");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(text(ui::findResource("BIN", 3)), expected);
    // Taken from a file whose name the generated source must quote.
    EXPECT_EQ(text(ui::findResource("BIN", 5)), LL_ODD_RESOURCE_TEXT);

    EXPECT_TRUE(ui::findResource("BIN", 4).empty());
    EXPECT_TRUE(ui::findResource("bin", 3).empty());
    EXPECT_TRUE(ui::findResource("Bin", 3).empty());
    EXPECT_TRUE(ui::findResource("XML", 3).empty());
    EXPECT_TRUE(ui::findResource("NONE", 3).empty());
    EXPECT_TRUE(ui::findResource("", 3).empty());
    EXPECT_TRUE(ui::findResource("BIN", 0).empty());
    EXPECT_FALSE(ui::findResource("XML", 7).empty());
    // Embedded as 9, then 7.
    EXPECT_EQ(ui::resourceNumbers("XML"), (std::vector<int>{7, 9}));
    EXPECT_EQ(ui::resourceNumbers("BIN"), (std::vector<int>{3, 5}));
    EXPECT_TRUE(ui::resourceNumbers("xml").empty());
    EXPECT_TRUE(ui::resourceNumbers("NONE").empty());
}

#if defined(_WIN32)

namespace {

std::string narrow(const std::wstring& wide) {
    std::string out(wide.size() * 3 + 1, '\0');
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, out.data(), static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    return out;
}

// One icon as the system made it: rows top to bottom, each pixel 0xAARRGGBB, straight alpha.
struct IconImage {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

struct IconDeleter {
    void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
struct BitmapDeleter {
    void operator()(HBITMAP bitmap) const { ::DeleteObject(bitmap); }
};
using IconHandle = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;
using BitmapHandle = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter>;

class ScreenDc {
public:
    ScreenDc() : dc_(::GetDC(nullptr)) {}
    ~ScreenDc() {
        if (dc_ != nullptr) ::ReleaseDC(nullptr, dc_);
    }
    ScreenDc(const ScreenDc&) = delete;
    ScreenDc& operator=(const ScreenDc&) = delete;
    HDC get() const { return dc_; }

private:
    HDC dc_;
};

struct LibraryDeleter {
    void operator()(HMODULE module) const { ::FreeLibrary(module); }
};

// The icon group `number` as LoadImageW loads it for `size` × `size` pixels (the system picks the
// group's best image and scales it if it must), read back through GetIconInfo and GetDIBits.
std::optional<IconImage> loadSystemIcon(int number, int size) {
    if (number < 1 || number > 0xFFFF || size < 1) return std::nullopt;
    IconHandle icon(static_cast<HICON>(::LoadImageW(static_cast<HMODULE>(ui::resourceModule()), MAKEINTRESOURCEW(number),
                                                     IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
    if (!icon) return std::nullopt;
    ICONINFO info{};
    if (!::GetIconInfo(icon.get(), &info)) return std::nullopt;
    const BitmapHandle colour(info.hbmColor);
    const BitmapHandle mask(info.hbmMask);
    // A monochrome icon has no colour bitmap; ours never is one.
    if (!colour) return std::nullopt;
    BITMAP bitmap{};
    if (::GetObjectW(colour.get(), sizeof bitmap, &bitmap) == 0 || bitmap.bmWidth < 1 || bitmap.bmHeight < 1) {
        return std::nullopt;
    }
    IconImage image;
    image.width = bitmap.bmWidth;
    image.height = bitmap.bmHeight;
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    BITMAPINFO request{};
    request.bmiHeader.biSize = sizeof request.bmiHeader;
    request.bmiHeader.biWidth = image.width;
    request.bmiHeader.biHeight = -image.height;  // top row first
    request.bmiHeader.biPlanes = 1;
    request.bmiHeader.biBitCount = 32;
    request.bmiHeader.biCompression = BI_RGB;
    const ScreenDc dc;
    if (dc.get() == nullptr ||
        ::GetDIBits(dc.get(), colour.get(), 0, static_cast<UINT>(image.height), image.pixels.data(), &request,
                    DIB_RGB_COLORS) != image.height) {
        return std::nullopt;
    }
    return image;
}

// The file "comctl32.dll" comes from in this process: the Common Controls version 6 assembly's
// (below the system's WinSxS folder) when the executable's manifest names it. Empty when it cannot
// be loaded at all (Wine starts a program whose manifest names another processor's assembly; the
// library then fails to load).
std::string commonControlsFile() {
    // Side-by-side redirection comes before any search; the system folder is the only other place.
    const std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryDeleter> library(
        ::LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!library) return {};
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(library.get(), path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return narrow(path);
        }
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
}

std::uint16_t le16(std::span<const std::byte> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[at]) | std::to_integer<unsigned>(bytes[at + 1]) << 8);
}

// The text of the first element `name` (from "<name" to its "/>"), or the empty text.
std::string element(const std::string& xml, const std::string& name) {
    const std::size_t begin = xml.find("<" + name + " ");
    if (begin == std::string::npos) return {};
    const std::size_t end = xml.find("/>", begin);
    return end == std::string::npos ? std::string() : xml.substr(begin, end - begin);
}

std::string attribute(const std::string& element, const std::string& name) {
    std::smatch match;
    if (!std::regex_search(element, match, std::regex("\\s" + name + "\\s*=\\s*\"([^\"]*)\""))) return "(missing)";
    return match[1];
}

}  // namespace

TEST(Resources, TheIconIsAnIconGroupThatTheSystemLoadsAtEachSize) {
    // The group, not the four images inside it.
    EXPECT_EQ(ui::resourceNumbers("ICON"), (std::vector<int>{1}));
    const auto group = ui::findResource("ICON", 1);
    ASSERT_GE(group.size(), 6u);
    EXPECT_EQ(le16(group, 0), 0);  // reserved
    EXPECT_EQ(le16(group, 2), 1);  // icons
    EXPECT_EQ(le16(group, 4), 4);  // images

    for (int size : {16, 32, 48, 64}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const auto icon = loadSystemIcon(1, size);
        ASSERT_TRUE(icon);
        ASSERT_EQ(icon->width, size);
        ASSERT_EQ(icon->height, size);
        // A disc: clear corners, an opaque middle, and a rim of partial alpha, which only the
        // 32-bit images carry (a mask alone is all or nothing).
        for (auto [x, y] : {std::pair{0, 0}, {size - 1, 0}, {0, size - 1}, {size - 1, size - 1}}) {
            EXPECT_EQ(icon->at(x, y) >> 24, 0u) << x << "," << y;
        }
        EXPECT_EQ(icon->at(size / 2, size / 2) >> 24, 0xFFu);
        EXPECT_TRUE(std::any_of(icon->pixels.begin(), icon->pixels.end(), [](std::uint32_t p) {
            return (p >> 24) != 0 && (p >> 24) != 0xFF;
        }));
    }
    EXPECT_FALSE(loadSystemIcon(2, 32));
}

TEST(Resources, TheExecutableManifestAsksForAdministratorsAndCommonControls6) {
    const std::string manifest = text(ui::findResource("#24", 1));
    ASSERT_FALSE(manifest.empty());
    EXPECT_EQ(manifest, readFile(LL_PROGRAM_MANIFEST));
    EXPECT_EQ(ui::resourceNumbers("#24"), (std::vector<int>{1}));

    const std::string level = element(manifest, "requestedExecutionLevel");
    EXPECT_EQ(attribute(level, "level"), "requireAdministrator");
    EXPECT_EQ(attribute(level, "uiAccess"), "false");

    const std::size_t dependency = manifest.find("<dependentAssembly>");
    ASSERT_NE(dependency, std::string::npos);
    const std::string identity = element(manifest.substr(dependency), "assemblyIdentity");
    EXPECT_EQ(attribute(identity, "type"), "win32");
    EXPECT_EQ(attribute(identity, "name"), "Microsoft.Windows.Common-Controls");
    EXPECT_EQ(attribute(identity, "version"), "6.0.0.0");
    EXPECT_EQ(attribute(identity, "processorArchitecture"), sizeof(void*) == 8 ? "amd64" : "x86");
    EXPECT_EQ(attribute(identity, "publicKeyToken"), "6595b64144ccf1df");
    EXPECT_EQ(attribute(identity, "language"), "*");
}

// This program carries the manifest too: it started, and the Common Controls it gets are the
// side-by-side version 6 that the manifest names, of this program's processor.
TEST(Resources, TheManifestsCommonControlsAreTheOnesLoaded) {
    std::string file = commonControlsFile();
    std::transform(file.begin(), file.end(), file.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string assembly = std::string(sizeof(void*) == 8 ? "amd64" : "x86") +
                                 "_microsoft.windows.common-controls_6595b64144ccf1df_6.";
    EXPECT_NE(file.find("\\winsxs\\" + assembly), std::string::npos) << file;
}

#endif
