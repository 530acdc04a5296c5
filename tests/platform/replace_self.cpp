// A program for the file tests that replaces or cleans up its own file, as an update of the
// program does: "replace_self RESULT replace NEW" puts NEW in place of this program's file;
// "replace_self RESULT cleanup" removes what an earlier replacement moved aside. RESULT receives
// "1" or "0" for the replacement, or the number of files removed, and a line end.
#include <cstdio>
#include <string_view>

#include "platform/file_system.h"
#include "platform/module.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string_view command = argv[2];
    int result = 0;
    if (command == "replace" && argc == 4) {
        result = platform::renameFile(argv[3], platform::moduleFileName()) ? 1 : 0;
    } else if (command == "cleanup" && argc == 3) {
        result = platform::removeReplacedProgramFiles();
    } else {
        return 2;
    }
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%d\n", result);
    return platform::writeFileAtomically(argv[1], std::string_view(text, static_cast<std::size_t>(length)),
                                         platform::FileAccess::Normal)
               ? 0
               : 1;
}
