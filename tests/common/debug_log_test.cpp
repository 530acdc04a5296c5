/*
 * Checks that debugLog expands its printf-style arguments into one captured text per call, and
 * that a text of 2000 characters arrives as its first 1023.
 */
#include "common/debug_log.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/fixtures/captured_debug_output.h"

TEST(DebugLog, FormatsOneTextAndCutsAt1023Bytes) {
    testing_support::CapturedDebugOutput output;
    debugLog("a %s %d %lld\n", "b", -3, 4294967296LL);
    const std::string longText(2000, 'x');
    debugLog("%s", longText.c_str());
    const auto texts = output.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "a b -3 4294967296\n");
    EXPECT_EQ(texts[1], std::string(1023, 'x'));
}
