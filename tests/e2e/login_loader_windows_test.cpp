// The Windows LoginLoader.exe as a whole, in a child process under Wine, against fake update hosts
// on the build's own host addresses: its window, the files it fetches into the game folder (the
// system's 32-bit program files folder), the shortcut on the desktop, and the signed stand-in for
// the login client or the installer that it starts. Another active member of the group ends it
// before anything else.
//
// The test takes the build's fixed ports, the machine's game folder and desktop, and the group's
// machine-wide names, so ctest runs it alone, in a network of its own (tests/e2e/CMakeLists.txt).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/build_settings.h"
#include "ipc/messaging_hub.h"
#include "platform/child_process.h"
#include "platform/file_system.h"
#include "platform/special_folders.h"
#include "tests/fixtures/fake_update_host.h"
#include "tests/fixtures/list_signer_sodium.h"
#include "tests/fixtures/temp_folder.h"
#include "tests/shell/saved_shortcut.h"
#include "tests/update/update_harness.h"
#include "transfer/game_folder.h"
#include "transfer/local_files.h"
#include "transfer/md5_library.h"

// After the program's headers: it makes macros of the window message names they define.
#include <windows.h>

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;
using testing_support::FakeUpdateHost;
using testing_support::readFile;

// What a record_process run wrote: its "cwd=", "arg=" and "line=" lines, in order.
std::vector<std::string> recordedStart(const std::string& file) {
    std::vector<std::string> lines;
    std::string text = readFile(file);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.rfind("cwd=", 0) == 0 || line.rfind("arg=", 0) == 0 || line.rfind("line=", 0) == 0) lines.push_back(line);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

// The update window as the system sees it, while the program runs.
struct SeenWindow {
    bool found = false;
    bool visible = false;
    std::wstring title;
    RECT rect{};
    LONG_PTR style = 0, exStyle = 0;
    DWORD process = 0;
};

SeenWindow findUpdateWindow() {
    SeenWindow seen;
    const HWND hwnd = ::FindWindowW(L"LoginUpdate", nullptr);
    if (hwnd == nullptr) return seen;
    seen.found = true;
    seen.visible = ::IsWindowVisible(hwnd) != FALSE;
    wchar_t title[64] = {};
    ::GetWindowTextW(hwnd, title, 64);
    seen.title = title;
    ::GetWindowRect(hwnd, &seen.rect);
    seen.style = ::GetWindowLongPtrW(hwnd, GWL_STYLE);
    seen.exStyle = ::GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    ::GetWindowThreadProcessId(hwnd, &seen.process);
    return seen;
}

// A double click on the update window's frame, sent as the system sends it, and the window's
// state after it was handled.
struct AfterDoubleClick {
    bool handled = false;
    bool zoomed = false;
    RECT rect{};
};

AfterDoubleClick doubleClickTheFrame() {
    AfterDoubleClick after;
    const HWND hwnd = ::FindWindowW(L"LoginUpdate", nullptr);
    RECT before{};
    if (hwnd == nullptr || !::GetWindowRect(hwnd, &before)) return after;
    DWORD_PTR result = 0;
    after.handled = ::SendMessageTimeoutW(hwnd, WM_NCLBUTTONDBLCLK, HTCAPTION, MAKELPARAM(before.left + 20, before.top + 20),
                                          SMTO_ABORTIFHUNG, 5000, &result) != 0;
    after.zoomed = ::IsZoomed(hwnd) != FALSE;
    ::GetWindowRect(hwnd, &after.rect);
    return after;
}

struct BoxSearch {
    DWORD pid;
    HWND box = nullptr;
};

BOOL CALLBACK takeBoxOf(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<BoxSearch*>(param);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(hwnd, &owner);
    wchar_t kind[16] = {};
    ::GetClassNameW(hwnd, kind, 16);
    if (owner != search->pid || std::wstring(kind) != L"#32770" || ::IsWindowVisible(hwnd) == FALSE) return TRUE;
    search->box = hwnd;
    return FALSE;
}

// Answers a message box of the process with OK, as a player would, and says what it showed
// ("caption: text"); empty when it shows none.
std::string answerMessageBox(std::uint32_t pid) {
    BoxSearch search{pid};
    ::EnumWindows(takeBoxOf, reinterpret_cast<LPARAM>(&search));
    if (search.box == nullptr) return {};
    wchar_t caption[64] = {}, text[256] = {};
    ::GetWindowTextW(search.box, caption, 64);
    ::GetDlgItemTextW(search.box, 0xFFFF, text, 256);  // the box's static text
    ::PostMessageW(search.box, WM_COMMAND, IDOK, 0);
    auto narrow = [](const wchar_t* w) {
        char out[512] = {};
        ::WideCharToMultiByte(CP_UTF8, 0, w, -1, out, sizeof out, nullptr, nullptr);
        return std::string(out);
    };
    return narrow(caption) + ": " + narrow(text);
}

class WindowsLoginLoader : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(loadMd5Library());
        game_ = getGameFolder();
        ASSERT_GT(game_.size(), 3u);
        removeFolderTree(game_.substr(0, game_.size() - 1));
        // The program's state outside the game folder: in this prefix, left by any earlier run.
        removeFolderTree(platform::programDataFolder() + "\\LoginLoader");
        desktop_ = platform::desktopFolder();
        ASSERT_FALSE(desktop_.empty());
        fs::remove(platform::toFilesystemPath(shortcut()));
        primary_ = std::make_unique<FakeUpdateHost>(47801);
        secondary_ = std::make_unique<FakeUpdateHost>(47802);
        ASSERT_NE(primary_->port(), 0);
        ASSERT_NE(secondary_->port(), 0);
        ASSERT_EQ(primary_->baseUrl() + "/pc-update", build_settings::primaryBaseUrl);
        // The login client and the installer start in the program's own current folder and in
        // the game folder: the program runs from a folder of its own.
        cwd_ = work_.file("cwd");
        fs::create_directories(platform::toFilesystemPath(cwd_));
        record_ = work_.file("start.txt");
    }

    void TearDown() override {
        removeFolderTree(game_.substr(0, game_.size() - 1));
        removeFolderTree(platform::programDataFolder() + "\\LoginLoader");
        fs::remove(platform::toFilesystemPath(shortcut()));
    }

    std::string shortcut() const { return desktop_ + "\\Brivane.lnk"; }

    // An installed game of 30 files, written into the game folder as the release has them, with
    // `login` as its login client.
    std::vector<std::pair<std::string, std::string>> installGame(const char* login) {
        std::vector<std::pair<std::string, std::string>> release;
        for (int i = 0; i < 30; ++i) release.emplace_back("res/f" + std::to_string(i) + ".bin", "same " + std::to_string(i));
        for (const auto& [path, content] : release) install(path, content);
        fs::copy_file(platform::toFilesystemPath(login), platform::toFilesystemPath(game_ + "Login.exe"));
        return release;
    }

    void install(const std::string& path, const std::string& content) {
        createParentDirectories(path);
        EXPECT_TRUE(platform::writeFileAtomically(game_ + path, content, platform::FileAccess::Normal)) << path;
    }

    // Both lists on the primary host, signed by the build's release key as a publisher signs them.
    void serveRelease(const std::vector<std::pair<std::string, std::string>>& files) {
        const testing_support::SodiumListSigner signer(LL_DEMO_SIGNING_KEY);
        ASSERT_TRUE(signer.ok()) << LL_DEMO_SIGNING_KEY;
        const std::string updateList = build_settings::primaryBaseUrl + std::string("\r\n");
        const std::string fileList = testing_support::manifestFor(files);
        primary_->addFile("/pc-update/updates.txt", updateList);
        primary_->addFile("/pc-update/updates.txt.sig", signer.signatureFor("updates.txt", updateList, 3));
        primary_->addFile("/pc-update/loginFiles.txt", fileList);
        primary_->addFile("/pc-update/loginFiles.txt.sig", signer.signatureFor("loginFiles.txt", fileList, 3));
        // The build's timestamp key is its release key. The prefix's program data folder keeps
        // the highest timestamp taken across tests, so the time is its sequence.
        const std::int64_t now = std::time(nullptr);
        primary_->addFile("/pc-update/timestamp.txt", signer.timestampFor(updateList, 3, fileList, 3, now, now + 3600));
        for (const auto& [path, content] : files) primary_->addFile("/pc-update/" + path, content);
    }

    // Runs the program from `cwd_` until it ends; while it runs, `watch` is called every 20 ms.
    int runLoginLoader(const std::function<void(std::uint32_t pid)>& watch = {}) {
        const fs::path before = fs::current_path();
        fs::current_path(platform::toFilesystemPath(cwd_));
        platform::ChildProcess run =
            platform::ChildProcess::start({LL_LOGIN_LOADER}, {"LL_HTTP_VERBOSE=0", "LL_RECORD_FILE=" + record_});
        fs::current_path(before);
        EXPECT_TRUE(run.started());
        if (!run.started()) return -1;
        pid_ = run.id();
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        std::optional<int> code;
        while (!code && std::chrono::steady_clock::now() < deadline) {
            if (watch) watch(pid_);
            code = run.waitFor(20ms);
        }
        if (!code) {
            ADD_FAILURE() << "still running after a minute";
            run.kill();
            return -1;
        }
        return *code;
    }

    std::unique_ptr<FakeUpdateHost> primary_, secondary_;
    testing_support::TempFolder work_;
    std::string game_, desktop_, cwd_, record_;
    std::uint32_t pid_ = 0;
};

TEST_F(WindowsLoginLoader, ShowsItsWindowUpdatesTheGameSavesTheShortcutAndStartsTheLoginClient) {
    // An installed game: 30 files, the signed login client, and one file out of date, which the
    // host is slow to send so that the window can be looked at meanwhile.
    std::vector<std::pair<std::string, std::string>> release = installGame(LL_DEMO_SIGNED_PROGRAM);
    release.emplace_back("res/changed.pak", "new content");
    install("res/changed.pak", "old");
    ASSERT_FALSE(HasFailure());
    serveRelease(release);
    primary_->setFault("/pc-update/res/changed.pak", testing_support::Fault::stallBeforeBody(1500ms));
    ipc::MessagingHub group;  // sees the endpoints after the program has gone

    SeenWindow window;
    AfterDoubleClick doubleClick;
    const int code = runLoginLoader([&](std::uint32_t) {
        if (window.visible) return;
        window = findUpdateWindow();
        if (window.visible) doubleClick = doubleClickTheFrame();
    });
    EXPECT_EQ(code, 0);

    // The window: the program's own, shown, titled, made 400 by 600 (the skin names no size of
    // its own; it paints the top 400 by 400) in the middle of the work area, without caption or
    // frame, layered (what it does not paint is not part of it) and off the taskbar.
    ASSERT_TRUE(window.found);
    EXPECT_TRUE(window.visible);
    EXPECT_EQ(window.process, pid_);
    EXPECT_EQ(window.title, L"微端更新器");
    EXPECT_EQ(window.rect.right - window.rect.left, 400);
    EXPECT_EQ(window.rect.bottom - window.rect.top, 600);
    RECT work{};
    ASSERT_TRUE(::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_NEAR((window.rect.left + window.rect.right) / 2, (work.left + work.right) / 2, 1);
    EXPECT_NEAR((window.rect.top + window.rect.bottom) / 2, (work.top + work.bottom) / 2, 1);
    EXPECT_EQ(window.style & WS_CAPTION, 0);
    EXPECT_EQ(window.style & WS_THICKFRAME, 0);
    EXPECT_NE(window.exStyle & WS_EX_LAYERED, 0);
    EXPECT_NE(window.exStyle & WS_EX_TOOLWINDOW, 0);
    // A double click on the frame neither maximises nor moves it.
    EXPECT_TRUE(doubleClick.handled);
    EXPECT_FALSE(doubleClick.zoomed);
    EXPECT_TRUE(::EqualRect(&doubleClick.rect, &window.rect));

    // The game folder has the new file; the shortcut starts the game folder's program.
    EXPECT_EQ(readFile(game_ + "res/changed.pak"), "new content");
    const testing_support::SavedShortcut saved = testing_support::readSavedShortcut(shortcut());
    EXPECT_EQ(saved.problems, "");
    EXPECT_EQ(saved.target, game_ + "LoginLoader.exe");
    EXPECT_EQ(saved.description, "Brivane");
    EXPECT_EQ(saved.showCommand, 1);
    EXPECT_FALSE(saved.workingFolder);
    EXPECT_FALSE(saved.arguments);

    // The login client, from the game folder, in the program's current folder, with the token.
    const std::vector<std::string> start = recordedStart(record_);
    ASSERT_EQ(start.size(), 4u) << readFile(record_);
    EXPECT_EQ(start[0], "cwd=" + cwd_);
    EXPECT_EQ(start[1], "arg=" + game_ + "Login.exe");
    EXPECT_TRUE(std::regex_match(start[2], std::regex("arg=" + std::to_string(pid_) + "-[0-9]+"))) << start[2];
    EXPECT_EQ(start[3], "line=\"" + game_ + "Login.exe\" " + start[2].substr(4));
    EXPECT_EQ(group.receive(1), "");  // the program cleared its endpoint before it ended
}

TEST_F(WindowsLoginLoader, InstallsAMissingGameWithTheSignedInstallerInTheGameFolder) {
    serveRelease({});
    primary_->addFile("/pc-update/vorlInstall.exe", readFile(LL_DEMO_SIGNED_PROGRAM));
    EXPECT_EQ(runLoginLoader(), 0);
    // The program ends once the installer has started; the installer writes a moment later.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (recordedStart(record_).empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    // The folder keeps its closing backslash inside the quotes, as such installers read their
    // line; the C runtime's rules would take that backslash and quote for a quote.
    const std::vector<std::string> start = recordedStart(record_);
    ASSERT_FALSE(start.empty()) << readFile(record_);
    EXPECT_EQ(start.front(), "cwd=" + game_.substr(0, game_.size() - 1));
    EXPECT_EQ(start.back(), "line=\"" + game_ + "vorlInstall.exe\" /SILENT /VERYSILENT /DIR=\"" + game_ + "\"");
    EXPECT_FALSE(fs::exists(platform::toFilesystemPath(shortcut())));  // no shortcut for an installer run
}

TEST_F(WindowsLoginLoader, AnUnsignedLoginClientIsNotStarted) {
    const std::vector<std::pair<std::string, std::string>> release = installGame(LL_OTHER_SIGNER_PROGRAM);
    ASSERT_FALSE(HasFailure());
    serveRelease(release);
    std::string box;
    EXPECT_EQ(runLoginLoader([&](std::uint32_t pid) {
                  if (box.empty()) box = answerMessageBox(pid);
              }),
              0);
    EXPECT_EQ(box, "提示: 游戏损坏！无法启动！");
    EXPECT_FALSE(fs::exists(platform::toFilesystemPath(record_)));
}

TEST_F(WindowsLoginLoader, AnotherActiveMemberEndsItWithoutAWindow) {
    ipc::MessagingHub group;
    ASSERT_TRUE(group.send(2, "{\"pid\":1,\"time\":1}"));
    bool windowSeen = false;
    EXPECT_EQ(runLoginLoader([&](std::uint32_t) { windowSeen = windowSeen || findUpdateWindow().found; }), 0);
    EXPECT_FALSE(windowSeen);
    EXPECT_TRUE(primary_->requests().empty());
    EXPECT_FALSE(fs::exists(platform::toFilesystemPath(shortcut())));
    EXPECT_EQ(group.receive(2), "");  // the start-up check empties the group's endpoints
}

}  // namespace
