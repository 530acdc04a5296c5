// Every tool answers --help and refuses an argument it does not know, and neither touches
// anything: no game folder, no update host, no named object, nothing in the current folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/fixtures/program_sandbox.h"
#include "tests/fixtures/temp_folder.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

struct Tool {
    const char* name;
    const char* path;
};

const Tool kTools[] = {
    {"headless-update", LL_HEADLESS_UPDATE}, {"ipc-peer", LL_IPC_PEER},         {"publish", LL_PUBLISH_TOOL},
    {"sign", LL_SIGN_TOOL},                  {"artwork", LL_ARTWORK},           {"diff_bench", LL_DIFF_BENCH},
    {"download_bench", LL_DOWNLOAD_BENCH},   {"endpoint_bench", LL_ENDPOINT_BENCH}, {"window_bench", LL_WINDOW_BENCH},
};

// A substring match, so a table whose file name carries a prefix or suffix still counts. Without
// /dev/shm the iterator throws, which fails the test instead of reporting that no table exists.
bool namedObjectTableExists(const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
        if (entry.path().filename().string().find(name) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

TEST(ToolArguments, HelpAndUnknownArgumentsTouchNothing) {
    for (const Tool& tool : kTools) {
        for (const std::string arg : {"--help", "--bogus"}) {
            const bool help = arg == "--help";
            SCOPED_TRACE(std::string(tool.name) + " " + arg);
            TempFolder home;
            const std::string cwd = home.file("cwd");
            // Made before the snapshot, so the folder itself does not count as a change.
            std::filesystem::create_directories(cwd);
            const FolderSnapshot before = snapshotFolder(home.path());
            // The process id keeps the table name apart from that of another test process running
            // at the same time.
            const std::string table = "tool-arguments-" + std::to_string(::getpid());
            // Home, data and config all point into the temporary folder, so a file written to any
            // of them shows up in the second snapshot.
            const ProgramRun run = runProgram(
                tool.path, {arg}, cwd,
                {"HOME=" + home.path(), "XDG_DATA_HOME=" + home.file("data"), "XDG_CONFIG_HOME=" + home.file("config"),
                 "LL_NAMED_OBJECTS=" + table, "SDL_VIDEODRIVER=offscreen", "LL_HTTP_VERBOSE=0"},
                home.file("run"), 20s);
            if (help) {
                EXPECT_EQ(run.exitCode, 0) << run.errors;
                EXPECT_NE(run.output.find("sage"), std::string::npos) << run.output;  // "usage"/"Usage"
            } else {
                EXPECT_EQ(run.exitCode, 2) << run.output << run.errors;
                EXPECT_FALSE(run.errors.empty());
            }
            FolderSnapshot after = snapshotFolder(home.path());
            // The run's captured output lands under home too; left in, these two files would count
            // as changes.
            after.erase("run.out");
            after.erase("run.err");
            // front() needs a non-empty list: gtest evaluates the streamed message only when the
            // check fails, and then there is a path to show.
            EXPECT_TRUE(changedPaths(before, after).empty()) << changedPaths(before, after).front();
            EXPECT_FALSE(namedObjectTableExists(table));
        }
    }
}
