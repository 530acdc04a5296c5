#include "platform/file_system.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/fixtures/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(WriteFileAtomically, ReplacesInOneStepWithTheAskedAccess) {
    TempFolder temp;
    const std::string path = temp.file("Brivane.desktop");
    ASSERT_TRUE(platform::writeFileAtomically(path, "first", platform::FileAccess::Executable));
    EXPECT_EQ(testing_support::readFile(path), "first");
    EXPECT_EQ(modeOf(path), 0755u);

    ASSERT_TRUE(platform::writeFileAtomically(path, "second", platform::FileAccess::OwnerOnly));
    EXPECT_EQ(testing_support::readFile(path), "second");
    EXPECT_EQ(modeOf(path), 0600u);

    EXPECT_FALSE(platform::writeFileAtomically(path, "third", platform::FileAccess::Normal, false));
    EXPECT_EQ(testing_support::readFile(path), "second");
    ASSERT_TRUE(platform::writeFileAtomically(temp.file("new"), "", platform::FileAccess::Normal, false));
    EXPECT_EQ(modeOf(temp.file("new")), 0644u);

    EXPECT_FALSE(platform::writeFileAtomically(temp.file("no/such/folder/x"), "x",
                                               platform::FileAccess::Normal));
    // Nothing is left beside the targets: only the two files written.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(temp.path())) ++entries;
    EXPECT_EQ(entries, 2u);
}

}  // namespace

TEST(MarkExecutable, AddsExecuteWhereReadIsAndRefusesWhatIsNoFile) {
    TempFolder temp;
    for (const auto& [before, after] : {std::pair<unsigned, unsigned>{0640, 0750}, {0600, 0700}, {0644, 0755}, {0700, 0700}}) {
        const std::string file = temp.write("program", "#!/bin/sh\n");
        ASSERT_EQ(::chmod(file.c_str(), before), 0);
        EXPECT_TRUE(platform::markExecutable(file));
        EXPECT_EQ(modeOf(file), after) << std::oct << before;
    }
    EXPECT_FALSE(platform::markExecutable(temp.path()));
    EXPECT_FALSE(platform::markExecutable(temp.file("missing")));
}
