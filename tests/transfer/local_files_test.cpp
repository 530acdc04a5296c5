#include "transfer/local_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file_system.h"
#include "platform/module.h"
#include "tests/fixtures/temp_folder.h"

namespace {

using testing_support::TempFolder;
namespace fs = std::filesystem;

TEST(AbsolutePath, WindowsAndPosixRules) {
    struct Case {
        const char* path;
        bool windows;
        bool posix;
    };
    // The Windows rule wants a letter, a colon and at least one more character, so "Z:y" passes
    // and "c:" does not. The POSIX rule accepts a leading slash of either kind.
    const Case cases[] = {
        {"c:\\x", true, false}, {"Z:y", true, false},   {"c:", false, false},
        {"1:\\x", false, false}, {"\\\\server\\share", false, true},
        {"/usr/x", false, true}, {"\\x", false, true},  {"", false, false},
        {"rel/x", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isAbsoluteWindowsPath(c.path), c.windows) << c.path;
        EXPECT_EQ(isAbsolutePosixPath(c.path), c.posix) << c.path;
    }
}

TEST(ModuleFolder, IsTheFolderOfTheTestProgram) {
    const std::string folder = getModuleFolder();
    ASSERT_FALSE(folder.empty());
    // The opposite of getGameFolder: a separator has to be added before a file name is appended.
    EXPECT_NE(folder.back(), platform::nativeSeparator);
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST(FileExists, FilesOnlyAndRelativeToTheProgram) {
    TempFolder dir;
    const std::string empty = dir.write("empty.bin", "");
    EXPECT_TRUE(fileExists(empty));
    EXPECT_TRUE(fileExists(dir.path() + "\\empty.bin"));  // either separator
    EXPECT_FALSE(fileExists(dir.path()));
    EXPECT_FALSE(fileExists(dir.file("missing")));
    EXPECT_FALSE(fileExists(""));
    // A relative name is looked up beside the program itself.
    EXPECT_TRUE(fileExists(fs::path(platform::moduleFileName()).filename().string()));
    EXPECT_FALSE(fileExists("no-such-file-beside-the-tests"));
}

TEST(ReadWholeFile, StopsAtTheFirstNulAndIsEmptyOnFailure) {
    TempFolder dir;
    // The length 5 puts all the bytes on disk, so the cut after "ab" comes from reading and not
    // from writing.
    EXPECT_EQ(readWholeFile(dir.write("a", std::string("ab\0cd", 5))), "ab");
    EXPECT_EQ(readWholeFile(dir.write("b", "")), "");
    EXPECT_EQ(readWholeFile(dir.file("missing")), "");
    // A folder in place of a file also counts as a failed read.
    EXPECT_EQ(readWholeFile(dir.path()), "");
    const std::string big(200'000, 'z');
    EXPECT_EQ(readWholeFile(dir.write("c", big)), big);
}

TEST(ReplaceAll, SwapsSeparators) {
    std::string s = "a\\b\\c";
    EXPECT_EQ(replaceAll(s, "\\", "/"), "a/b/c");
    EXPECT_EQ(s, "a/b/c");
    std::string plain = "abc";
    EXPECT_EQ(replaceAll(plain, "/", "\\"), "abc");
    // Removing "ab" from "aabb" leaves a new "ab", which a single pass would miss; the restart
    // removes that as well.
    std::string restart = "aabb";  // every search starts again at the beginning
    EXPECT_EQ(replaceAll(restart, "ab", ""), "");
    // Restarting from the beginning would find a dot again each time and not end, so this case has
    // to be handled differently.
    std::string growing = "a.b";  // a replacement holding the search text still ends
    EXPECT_EQ(replaceAll(growing, ".", ".."), "a..b");
    std::string noSearch = "abc";
    EXPECT_EQ(replaceAll(noSearch, "", "x"), "abc");
}

}  // namespace
