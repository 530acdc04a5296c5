#pragma once
// A test of the comparison: its home is a fresh folder holding an empty game folder, and the MD5
// library is loaded once for the suite.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/fixtures/temp_folder.h"
#include "transfer/md5_library.h"

namespace testing_support {

class GameFolderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(loadMd5Library()); }

    void SetUp() override {
        game = home.becomeHome();
        std::filesystem::create_directories(game);
    }

    // Writes a file at `relative` below the game folder; returns its path.
    std::string write(const std::string& relative, const std::string& content) {
        return home.write("data/QVTR/" + relative, content);
    }

    TempFolder home;
    std::string game;  // with its trailing "/"
};

}  // namespace testing_support
