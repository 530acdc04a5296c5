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
#include <array>
#include <chrono>
#include <ctime>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <optional>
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
#include "update/download_phase.h"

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

// A fake host on one of the build's fixed ports. The Wine server closes the sockets of a program
// that has ended a moment later (the previous test's host, or its connections), so a port may
// still be taken for a little while.
std::unique_ptr<FakeUpdateHost> hostOn(int port) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        auto host = std::make_unique<FakeUpdateHost>(port);
        if (host->port() != 0 || std::chrono::steady_clock::now() > deadline) return host;
        host.reset();
        std::this_thread::sleep_for(100ms);
    }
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
        primary_ = hostOn(47801);
        secondary_ = hostOn(47802);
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
    // What it writes to standard output and error is kept in `said_`.
    int runLoginLoader(const std::function<void(std::uint32_t pid)>& watch = {},
                       const std::vector<std::string>& extra = {}) {
        std::vector<platform::ChildProcess> runs = startLoginLoaders(1, extra);
        if (runs.empty()) return -1;
        pid_ = runs[0].id();
        return finish(runs[0], watch, said_);
    }

    // Starts `count` programs from `cwd_` one right after the other.
    std::vector<platform::ChildProcess> startLoginLoaders(int count, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> environment = {"LL_HTTP_VERBOSE=0", "LL_RECORD_FILE=" + record_};
        environment.insert(environment.end(), extra.begin(), extra.end());
        const fs::path before = fs::current_path();
        fs::current_path(platform::toFilesystemPath(cwd_));
        std::vector<platform::ChildProcess> runs;
        for (int i = 0; i < count; ++i) runs.push_back(platform::ChildProcess::start({LL_LOGIN_LOADER}, environment, true));
        fs::current_path(before);
        for (const platform::ChildProcess& run : runs) EXPECT_TRUE(run.started());
        if (!std::all_of(runs.begin(), runs.end(), [](const auto& run) { return run.started(); })) runs.clear();
        return runs;
    }

    // Waits up to a minute for `run` to end, calling `watch` every 20 ms and collecting its
    // output in `said`; its exit code, or -1 when it had to be killed.
    static int finish(platform::ChildProcess& run, const std::function<void(std::uint32_t pid)>& watch,
                      std::string& said) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        std::optional<int> code;
        while (!code && std::chrono::steady_clock::now() < deadline) {
            if (watch) watch(run.id());
            if (const std::optional<std::string> more = run.read(20ms)) said += *more;
            code = run.waitFor(0ms);
        }
        if (!code) {
            ADD_FAILURE() << "still running after a minute";
            run.kill();
            return -1;
        }
        while (const std::optional<std::string> more = run.read(200ms)) {
            if (more->empty()) break;
            said += *more;
        }
        return *code;
    }

    // The crash dumps left in the programs' current folder, each named with its size.
    std::string crashDumps() const {
        std::string dumps;
        for (const auto& entry : fs::directory_iterator(platform::toFilesystemPath(cwd_))) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with("Dump-") || !name.ends_with(".dmp")) continue;
            dumps += name + " (" + std::to_string(entry.file_size()) + " bytes) ";
        }
        return dumps;
    }

    // How often the host was asked for `path` below the release folder.
    std::size_t requestsFor(const std::string& path) const {
        std::size_t count = 0;
        for (const std::string& line : primary_->requests()) {
            if (line.find(" /pc-update/" + path + "?") != std::string::npos ||
                line.find(" /pc-update/" + path + " ") != std::string::npos) {
                ++count;
            }
        }
        return count;
    }

    std::unique_ptr<FakeUpdateHost> primary_, secondary_;
    testing_support::TempFolder work_;
    std::string game_, desktop_, cwd_, record_;
    std::uint32_t pid_ = 0;
    std::string said_;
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

// Names Windows reads as another file are refused, so a release behaves as it does elsewhere:
// of two names for one file in another letter case only the first is fetched, and the next start
// fetches nothing (with both taken, one of them would differ at every start); a device name, a
// stream and a name Windows cuts short are never asked for.
TEST_F(WindowsLoginLoader, NamesWindowsReadDifferentlyAreRefusedAndCaseTwinsSettle) {
    std::vector<std::pair<std::string, std::string>> release = installGame(LL_DEMO_SIGNED_PROGRAM);
    ASSERT_FALSE(HasFailure());
    const std::vector<std::pair<std::string, std::string>> added = {
        {"res/Twin.dat", "the first spelling"}, {"res/twin.DAT", "the second spelling"},
        {"res/nul.txt", "a device"},            {"res/a.dat:hidden", "a stream"},
        {"res/cut.", "cut short"},
    };
    release.insert(release.end(), added.begin(), added.end());
    serveRelease(release);
    const auto asked = [&] {
        std::vector<std::string> paths;
        for (const std::string& target : primary_->targets()) {
            const std::string path = target.substr(0, target.find('?'));
            for (const auto& [name, content] : added) {
                if (path == "/pc-update/" + name) paths.push_back(name);
            }
        }
        return paths;
    };

    EXPECT_EQ(runLoginLoader(), 0);
    EXPECT_EQ(asked(), std::vector<std::string>{"res/Twin.dat"});
    EXPECT_EQ(readFile(game_ + "res/twin.dat"), "the first spelling");
    EXPECT_FALSE(fs::exists(platform::toFilesystemPath(game_ + "res/cut")));
    EXPECT_FALSE(fs::exists(platform::toFilesystemPath(game_ + "res/a.dat")));
    ASSERT_EQ(recordedStart(record_).size(), 4u) << readFile(record_);

    fs::remove(platform::toFilesystemPath(record_));
    EXPECT_EQ(runLoginLoader(), 0);
    EXPECT_EQ(asked(), std::vector<std::string>{"res/Twin.dat"}) << "the second start fetched again";
    EXPECT_EQ(recordedStart(record_).size(), 4u) << readFile(record_);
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

TEST_F(WindowsLoginLoader, TwoStartsAtTheSameMomentUpdateOnce) {
    std::vector<std::pair<std::string, std::string>> release = installGame(LL_DEMO_SIGNED_PROGRAM);
    release.emplace_back("res/changed.pak", "new content");
    ASSERT_FALSE(HasFailure());
    serveRelease(release);
    primary_->setFault("/pc-update/res/changed.pak", testing_support::Fault::stallBeforeBody(300ms));
    for (int round = 0; round < 6 && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        install("res/changed.pak", "old");
        fs::remove(platform::toFilesystemPath(record_));
        const std::size_t listsBefore = requestsFor("updates.txt");
        const std::size_t fileBefore = requestsFor("res/changed.pak");

        std::vector<platform::ChildProcess> runs = startLoginLoaders(2);
        ASSERT_EQ(runs.size(), 2u);
        std::array<std::string, 2> said;
        std::array<int, 2> codes{};
        // Each waited for in turn; the other's output waits in its pipe meanwhile.
        for (int i = 0; i < 2; ++i) codes[i] = finish(runs[i], {}, said[i]);
        for (int i = 0; i < 2; ++i) EXPECT_EQ(codes[i], 0);
        // Only the one that made the shortcut says so; nothing else goes to either's output.
        EXPECT_EQ(said[0] + said[1], "创建成功\r\n");
        EXPECT_EQ(crashDumps(), "");

        EXPECT_EQ(requestsFor("updates.txt") - listsBefore, 1u);
        EXPECT_EQ(requestsFor("res/changed.pak") - fileBefore, 1u);
        EXPECT_EQ(readFile(game_ + "res/changed.pak"), "new content");
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (recordedStart(record_).empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
        const std::vector<std::string> start = recordedStart(record_);
        ASSERT_EQ(start.size(), 4u) << readFile(record_);
        const bool byFirst = start[2].rfind("arg=" + std::to_string(runs[0].id()) + "-", 0) == 0;
        const bool bySecond = start[2].rfind("arg=" + std::to_string(runs[1].id()) + "-", 0) == 0;
        EXPECT_TRUE(byFirst != bySecond) << start[2];
    }
}

// The display driver the prefix's programs load, taken away while it lives, for a program started
// on a desktop of its own (runWithoutADisplay): the desktop that the running programs share keeps
// the driver it started with. The tests of this program run alone (RUN_SERIAL).
class NoDisplayDriver {
public:
    NoDisplayDriver() {
        removed_ = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\Drivers", L"Graphics") == ERROR_SUCCESS;
    }
    ~NoDisplayDriver() {
        if (!removed_) return;
        const wchar_t null[] = L"null";
        ::RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\Drivers", L"Graphics", REG_SZ, null, sizeof null);
    }
    NoDisplayDriver(const NoDisplayDriver&) = delete;
    NoDisplayDriver& operator=(const NoDisplayDriver&) = delete;
    bool removed() const { return removed_; }

private:
    bool removed_ = false;
};

std::wstring wide(const std::string& utf8) {
    std::wstring out(utf8.size(), L'\0');
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                                             static_cast<int>(out.size()));
    out.resize(static_cast<std::size_t>(std::max(length, 0)));
    return out;
}

// Runs `program` in `folder` on a new desktop, whose own desktop process finds no display driver
// to load, so no window can be made there; its standard output and error go into `outputFile`.
// The exit code, or -1 when it could not be started or ran longer than a minute (then killed).
int runWithoutADisplay(const std::wstring& program, const std::wstring& folder, const std::wstring& outputFile,
                       const std::vector<std::wstring>& environment) {
    const NoDisplayDriver noDriver;
    if (!noDriver.removed()) {
        ADD_FAILURE() << "the display driver's setting cannot be removed";
        return -1;
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE output = ::CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "no output file (" << ::GetLastError() << ")";
        return -1;
    }
    // The caller's environment with the entries added, and no X display to fall back on.
    std::wstring block;
    if (wchar_t* own = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = own; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            if (std::wcsncmp(entry, L"DISPLAY=", 8) != 0) block.append(entry).push_back(L'\0');
        }
        ::FreeEnvironmentStringsW(own);
    }
    for (const std::wstring& entry : environment) block.append(entry).push_back(L'\0');
    block.push_back(L'\0');
    std::wstring desktop = L"no-display-" + std::to_wstring(::GetTickCount());
    std::wstring line = L"\"" + program + L"\"";
    // The output file is the only handle it inherits (the host's sockets stay this process's).
    HANDLE passed[] = {output};
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (size == 0 || !::InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
        !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, passed, sizeof passed, nullptr,
                                     nullptr)) {
        ADD_FAILURE() << "no handle list (" << ::GetLastError() << ")";
        ::CloseHandle(output);
        return -1;
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.lpDesktop = desktop.data();
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nullptr;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = output;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION started{};
    const BOOL created = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                          CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, block.data(),
                                          folder.c_str(), &startup.StartupInfo, &started);
    ::DeleteProcThreadAttributeList(attributes);
    ::CloseHandle(output);
    if (!created) {
        ADD_FAILURE() << "not started (" << ::GetLastError() << ")";
        return -1;
    }
    ::CloseHandle(started.hThread);
    DWORD code = static_cast<DWORD>(-1);
    if (::WaitForSingleObject(started.hProcess, 60000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "still running after a minute";
        ::TerminateProcess(started.hProcess, 1);
        ::WaitForSingleObject(started.hProcess, INFINITE);
    } else {
        ::GetExitCodeProcess(started.hProcess, &code);
    }
    ::CloseHandle(started.hProcess);
    return static_cast<int>(code);
}

// Every way out, with the other threads at work: exit code 0, no crash dump, and nothing on
// standard output or error but the line of a message box the way out shows and the shortcut's.
TEST_F(WindowsLoginLoader, EveryWayOutEndsCleanlyWhileOtherThreadsWork) {
    std::vector<std::pair<std::string, std::string>> slow;
    for (int i = 0; i < 6; ++i) {
        slow.emplace_back("res/slow" + std::to_string(i) + ".pak", std::string(20000, static_cast<char>('a' + i)));
    }
    ipc::MessagingHub group;
    auto busyDownloads = [&] {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (requestsFor(slow.front().first) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
    };
    enum class Game { Installed, Missing };
    struct WayOut {
        std::string name;
        Game game;
        std::vector<std::pair<std::string, std::string>> files;  // beside the installed game's
        bool noDisplayDriver;
        std::function<void()> before, during;
        std::string box;     // the message box it shows, "caption: text"
        std::size_t starts;  // of the login client or the installer
    };
    auto slowAndGone = slow;
    slowAndGone.emplace_back("res/gone.pak", "never sent");
    const std::vector<WayOut> ways = {
        {"after the login client started", Game::Installed, {{"res/changed.pak", "new content"}}, false, {}, {}, "", 1},
        {"after the installer started", Game::Missing, {}, false, {}, {}, "", 1},
        {"the group's shutdown in the middle of the downloads", Game::Installed, slow, false, {},
         [&] {
             busyDownloads();
             group.send(2, "{\"pid\":1,\"time\":1}");
         },
         "", 0},
        {"after a lasting failure's message box", Game::Installed, slowAndGone, false, {}, {},
         std::string(kDownloadFailedCaption) + ": " + kDownloadFailedText, 0},
        {"when the window cannot be made", Game::Installed, slow, true, {}, {}, "", 0},
        {"when another member is active at start", Game::Installed, slow, false,
         [&] { group.send(2, "{\"pid\":1,\"time\":1}"); }, {}, "", 0},
    };
    for (const WayOut& way : ways) {
        for (int round = 0; round < 3 && !HasFailure(); ++round) {
            SCOPED_TRACE(way.name + ", round " + std::to_string(round));
            removeFolderTree(game_.substr(0, game_.size() - 1));
            fs::remove(platform::toFilesystemPath(record_));
            primary_.reset();  // a fresh host, with no faults and no requests yet, on the same port
            primary_ = hostOn(47801);
            ASSERT_NE(primary_->port(), 0);
            if (way.game == Game::Installed) {
                std::vector<std::pair<std::string, std::string>> release = installGame(LL_DEMO_SIGNED_PROGRAM);
                for (const auto& [path, content] : slow) install(path, "old");
                install("res/changed.pak", "old");
                release.insert(release.end(), way.files.begin(), way.files.end());
                serveRelease(release);
            } else {
                serveRelease({});
                primary_->addFile("/pc-update/vorlInstall.exe", readFile(LL_DEMO_SIGNED_PROGRAM));
            }
            for (const auto& [path, content] : slow) {
                primary_->setFault("/pc-update/" + path, testing_support::Fault::trickle(1ms));
            }
            primary_->setFault("/pc-update/res/gone.pak", testing_support::Fault::withStatus(404));
            ASSERT_FALSE(HasFailure());
            if (way.before) way.before();

            said_.clear();
            std::string box;
            std::thread during;
            if (way.during) during = std::thread(way.during);
            int code = -1;
            if (way.noDisplayDriver) {
                const std::string output = work_.file("no-display-" + std::to_string(round) + ".txt");
                code = runWithoutADisplay(wide(LL_LOGIN_LOADER), wide(cwd_), wide(output),
                                          {L"LL_HTTP_VERBOSE=0", wide("LL_RECORD_FILE=" + record_)});
                said_ = readFile(output);
            } else {
                code = runLoginLoader([&](std::uint32_t pid) {
                    if (!way.box.empty() && box.empty()) box = answerMessageBox(pid);
                });
            }
            if (during.joinable()) during.join();

            EXPECT_EQ(code, 0);
            EXPECT_EQ(box, way.box);
            // The box's line goes to standard error as well, the made shortcut's to standard
            // output; nothing else may.
            const std::string shortcutMade = way.starts > 0 && way.game == Game::Installed ? "创建成功\r\n" : "";
            EXPECT_EQ(said_, shortcutMade + (way.box.empty() ? "" : way.box + "\r\n"));
            EXPECT_EQ(crashDumps(), "");
            const auto end = std::chrono::steady_clock::now() + (way.starts > 0 ? 10s : 0s);
            while (recordedStart(record_).empty() && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(20ms);
            }
            EXPECT_EQ(recordedStart(record_).empty(), way.starts == 0) << readFile(record_);
            if (way.before) {
                EXPECT_TRUE(primary_->requests().empty());
            }
            if (way.game == Game::Installed) {
                for (const auto& [path, content] : slow) {
                    const std::string now = readFile(game_ + path);
                    EXPECT_TRUE(now == "old" || now == content) << path << " holds " << now.size() << " bytes";
                }
            }
            for (int index = 1; index <= 4; ++index) group.send(index, "");
        }
    }
}

}  // namespace
