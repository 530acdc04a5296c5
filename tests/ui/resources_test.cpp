/*
 * Checks that resource lookup matches type and number exactly, gives back the embedded bytes
 * unaltered, and answers a miss with an empty result.
 */
#include "platform/ui/resources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

TEST(Resources, EmbeddedFilesAreFoundByTypeAndNumberWithTheirExactBytes) {
    std::ifstream in(std::string(LL_UI_TEST_SOURCE_DIR) + "/fixtures/embedded.bin", std::ios::binary);
    const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(expected.empty());
    const auto bytes = ui::findResource("BIN", 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), expected);

    // Each miss changes one part of a key that exists: the number, the type's case, the type.
    EXPECT_TRUE(ui::findResource("BIN", 4).empty());
    EXPECT_TRUE(ui::findResource("bin", 3).empty());
    EXPECT_TRUE(ui::findResource("XML", 3).empty());
    EXPECT_FALSE(ui::findResource("XML", 7).empty());
    EXPECT_EQ(ui::resourceNumbers("XML"), (std::vector<int>{7, 9}));
}
