#pragma once
// A test of the comparison: its home is a fresh folder holding an empty game folder, and the MD5
// library is loaded once for the suite.

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <set>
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

#if !defined(_WIN32)
// Which files of a folder are opened while it is watched (inotify: no Windows counterpart reports
// opens).
class OpenedFiles {
public:
    explicit OpenedFiles(const std::string& folder) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0) watch_ = ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
    }
    ~OpenedFiles() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenedFiles(const OpenedFiles&) = delete;
    OpenedFiles& operator=(const OpenedFiles&) = delete;

    bool ok() const { return fd_ >= 0 && watch_ >= 0; }

    // The names opened since the last call.
    std::set<std::string> take() {
        std::set<std::string> names;
        alignas(inotify_event) char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0) names.insert(event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }

private:
    int fd_ = -1;
    int watch_ = -1;
};
#endif

}  // namespace testing_support
