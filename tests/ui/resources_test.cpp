#include "platform/ui/resources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <regex>

#include "platform/ui/win32/resources_win.h"
#endif

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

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
        const auto icon = ui::loadSystemIcon(1, size);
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
    EXPECT_FALSE(ui::loadSystemIcon(2, 32));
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
    std::string file = ui::commonControlsFile();
    std::transform(file.begin(), file.end(), file.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string assembly = std::string(sizeof(void*) == 8 ? "amd64" : "x86") +
                                 "_microsoft.windows.common-controls_6595b64144ccf1df_6.";
    EXPECT_NE(file.find("\\winsxs\\" + assembly), std::string::npos) << file;
}

#endif
