// publish: makes a release folder, ready for any static web server, from a game build folder.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "tools/progress_bar.h"
#include "tools/release.h"
#include "tools/signing.h"
#include "transfer/md5_library.h"

namespace {

// Goes to standard output for --help and to standard error after the reason for bad usage. main
// parses the options by hand, so a new option needs its text here and its branch there.
const char usage[] =
    "Usage: publish [OPTIONS] BUILD_FOLDER RELEASE_FOLDER\n"
    "\n"
    "Makes RELEASE_FOLDER (which must not exist yet) from the game build in BUILD_FOLDER; an\n"
    "update host serves it as its \"/pc-update\" folder. It holds:\n"
    "  every game file, at its path below the build folder;\n"
    "  loginFiles.txt   the file list: every file with \"md5\", \"sha256\", \"len\" and \"timestamp\",\n"
    "                   and the packages with their \"content\";\n"
    "  updates.txt      the base URLs given with --base, one per line;\n"
    "  Login.exe.sig    the signature of the login client (listed in loginFiles.txt too);\n"
    "  vorlInstall.exe and vorlInstall.exe.sig, with --installer;\n"
    "  updates.txt.sig and loginFiles.txt.sig, the signatures of the two lists, with the\n"
    "                   release's sequence (and expiry); clients with release keys take a\n"
    "                   list only with its valid signature and never an older release;\n"
    "                   with several release keys also updates.txt.sigs and loginFiles.txt.sigs;\n"
    "  timestamp.txt    the two lists' sequences, lengths and SHA-256, signed by the timestamp\n"
    "                   key; clients take only those lists and nothing once it expires, so\n"
    "                   renew it (`sign timestamp`) before then;\n"
    "  root.N.txt       the roots of trust given with --root and those of --previous.\n"
    "\n"
    "Options:\n"
    "  --base URL        a base URL for updates.txt (repeat for more, in order; at least one)\n"
    "  --package DIR     put the files below DIR (a folder of the build) into one package,\n"
    "                    DIR.zip, unpacked by the client (repeat for more)\n"
    "  --installer FILE  copy FILE in as vorlInstall.exe and sign it\n"
    "  --key FILE        the signing key (PEM PKCS#8 Ed25519; see `sign keygen`); else the file\n"
    "                    named by LL_SIGNING_KEY, else the demo key of the build publish came "
    "from\n"
    "  --release-key FILE  a key that signs the two lists (default: --key); repeat for a root\n"
    "                    that needs several (the first signs LIST.sig, which older builds read)\n"
    "  --timestamp-key FILE  the key that signs timestamp.txt (default: the first release key)\n"
    "  --timestamp-expires TIME  when timestamp.txt expires (default: +7d)\n"
    "  --root FILE       a root document (`sign root`) to serve as root.N.txt (repeat for more)\n"
    "  --windows-cert FILE, --windows-key FILE\n"
    "                    an Authenticode certificate (PEM) and its unencrypted private key (PEM):\n"
    "                    Login.exe and the installer, which must be Windows programs, are signed\n"
    "                    with osslsigncode (on PATH) before they are listed and signed, as the\n"
    "                    Windows client requires; give both or neither\n"
    "  --sequence N      the release's sequence number, greater than every earlier release's\n"
    "  --previous DIR    the previous release folder: the sequence is one more than its own\n"
    "                    (one of --sequence and --previous is required; with both, N must be\n"
    "                    greater than the previous release's)\n"
    "  --patch-from DIR  an older release folder: every game file (not a package) that differs\n"
    "                    from its version there gets a patch from it, as it does from --previous\n"
    "                    (repeat for more; patches/<new md5>/<old md5>.zst, listed under the\n"
    "                    file's \"patches\" when smaller than the file)\n"
    "  --no-patches      make no patches\n"
    "  --no-packed       make no packed copies (packed/<md5>.zst, for every file that\n"
    "                    compresses by at least a tenth, listed as its \"packed\")\n"
    "  --expires TIME    clients stop taking this release's lists at TIME: YYYY-MM-DDTHH:MM:SSZ\n"
    "                    (UTC), or +Nd / +Nh from now; default: never\n"
    "  --jobs N          digest with N threads (default: one per core)\n"
    "  --quiet           no progress bar (it is drawn only on a terminal anyway)\n"
    "  --help            this text\n"
    "\n"
    "Names the client would refuse or misread are refused, each with the reason: paths that leave\n"
    "the game folder, backslashes, names that are not UTF-8, names that differ only in letter\n"
    "case, names Windows reads as another file or a device (\":\", CON, NUL.txt, COM1..., a part\n"
    "ending in \".\" or \" \", a path over 219 characters), and the names the program and the\n"
    "release use themselves (patches/ and packed/ too).\n"
    "Symbolic links are followed only while they stay inside the build folder. The build must\n"
    "not change while publishing.\n"
    "The release is written into a temporary folder beside RELEASE_FOLDER and renamed at the end,\n"
    "so a host never serves half a release and a failure leaves nothing behind; so does an\n"
    "interrupt (Ctrl-C, SIGTERM), after which publish ends by that signal.\n"
    "\n"
    "Exit status: 0 when the release was made, 1 when it was not, 2 for bad usage.\n";

// Set by an interrupt; the run then removes what it wrote and the program ends by the signal.
std::atomic<bool> interruptRequested{false};
// The number of the last signal caught, 0 for none. main raises it again once the clean-up is
// done.
volatile std::sig_atomic_t interruptSignal = 0;
// A handler may use an atomic only when it is lock-free; one built on a lock could hang if the
// signal came while the interrupted thread held that lock.
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// Records the signal and nothing more. The work sees the flag at its next check and returns
// through its normal failure path, so destructors run and the temporary folder is removed.
extern "C" void onInterrupt(int signal) {
    // Stored before the flag, so whoever sees the flag set also finds the number.
    interruptSignal = signal;
    interruptRequested = true;
}

// Returns the status instead of exiting, so main can end with one return statement at each bad
// argument. The value 2 keeps bad usage apart from a failed release, which gives 1.
int badUsage(const std::string& why) {
    std::fprintf(stderr, "publish: %s\n\n%s", why.c_str(), usage);
    return 2;
}

}  // namespace

// Reads all arguments first, then checks what must be there, loads the MD5 library, installs the
// signal handlers and runs makeRelease under the progress bar. Bad usage ends the run before
// anything has been written.
int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    ReleaseOptions options;
    std::vector<std::string> positional;
    bool quiet = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Acts as soon as the loop reaches it, even when the folders are missing; a bad argument
        // before it has already ended the run.
        if (argument == "--help" || argument == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (argument == "--quiet") {
            quiet = true;
            continue;
        }
        // The conditional yields the member itself, not a copy of its value, so one assignment
        // clears whichever switch was named.
        if (argument == "--no-patches" || argument == "--no-packed") {
            (argument == "--no-patches" ? options.patches : options.packed) = false;
            continue;
        }
        // These options take the next argument as their value, whatever it looks like: after
        // --key, the text --quiet is a key path. A new option with a value must be named in this
        // condition as well as in a test below, or it is reported as unknown.
        if (argument == "--base" || argument == "--package" || argument == "--installer" ||
            argument == "--key" || argument == "--jobs" || argument == "--release-key" ||
            argument == "--sequence" || argument == "--previous" || argument == "--expires" ||
            argument == "--windows-cert" || argument == "--windows-key" ||
            argument == "--patch-from" || argument == "--timestamp-key" ||
            argument == "--timestamp-expires" || argument == "--root") {
            if (i + 1 == arguments.size()) return badUsage(argument + " needs a value");
            // Moving the index here keeps the loop from reading the value again as an option or a
            // folder.
            const std::string& value = arguments[++i];
            // Where the tests below use push_back, repeated options add up in the order given;
            // where they assign, the last one wins.
            if (argument == "--base") options.baseUrls.push_back(value);
            if (argument == "--package") options.packages.push_back(value);
            if (argument == "--installer") options.installer = value;
            if (argument == "--key") options.privateKey = value;
            // The first key fills releaseKey. For later ones emplace_back appends an empty string
            // and returns a reference to it, which then takes the value: keys A, B and C end as A
            // in releaseKey and B, C in moreReleaseKeys.
            if (argument == "--release-key") {
                (options.releaseKey.empty() ? options.releaseKey
                                            : options.moreReleaseKeys.emplace_back()) = value;
            }
            if (argument == "--timestamp-key") options.timestampKey = value;
            if (argument == "--root") options.roots.push_back(value);
            if (argument == "--timestamp-expires") {
                // Relative times count from this moment, not from the end of the run: with +7d, a
                // run of two hours leaves 6 days and 22 hours.
                options.timestampExpires = signing::parseExpiryOption(value, std::time(nullptr));
                if (!options.timestampExpires) {
                    return badUsage("--timestamp-expires takes YYYY-MM-DDTHH:MM:SSZ, +Nd or +Nh");
                }
            }
            if (argument == "--previous") options.previousRelease = value;
            if (argument == "--patch-from") options.patchFrom.push_back(value);
            if (argument == "--windows-cert") options.windowsCertificate = value;
            if (argument == "--windows-key") options.windowsKey = value;
            if (argument == "--sequence") {
                options.sequence = parseReleaseSequence(value);
                // Asks whether there is a value, not whether it is zero, so sequence 0 passes.
                if (!options.sequence) return badUsage("--sequence takes a number from 0 to 2^63-1");
            }
            if (argument == "--expires") {
                options.expires = signing::parseExpiryOption(value, std::time(nullptr));
                if (!options.expires) {
                    return badUsage("--expires takes YYYY-MM-DDTHH:MM:SSZ, +Nd or +Nh");
                }
            }
            if (argument == "--jobs") {
                char* end = nullptr;
                const long jobs = std::strtol(value.c_str(), &end, 10);
                // An unmoved end pointer means no digits at all, and a character left at it means
                // text after the number, as in "8x". A number too large for long comes back as the
                // largest long, which the upper bound refuses.
                if (end == value.c_str() || *end != '\0' || jobs < 1 || jobs > 1024) {
                    return badUsage("--jobs takes a number from 1 to 1024");
                }
                options.threads = static_cast<unsigned>(jobs);
            }
            continue;
        }
        // A lone "-" counts as a folder name. There is no "--" marker to end the options, so a
        // folder whose name starts with a dash has to be given as ./-name.
        if (argument.rfind("-", 0) == 0 && argument != "-") {
            return badUsage("unknown option " + argument);
        }
        positional.push_back(argument);
    }
    // Counted after the loop, so the two folders may stand anywhere among the options.
    if (positional.size() != 2) return badUsage("give BUILD_FOLDER and RELEASE_FOLDER");
    if (options.baseUrls.empty()) return badUsage("give at least one --base URL");
    options.buildFolder = positional[0];
    options.releaseFolder = positional[1];
    // The release and timestamp keys stay empty when not given; makeRelease then falls back on
    // this key.
    if (options.privateKey.empty()) options.privateKey = signing::defaultPrivateKeyPath();

    if (!loadMd5Library()) {
        std::fputs("publish: the MD5 library was not found beside the program\n", stderr);
        return 1;
    }
    // The handlers go in only now. Up to here nothing has been written, so the default action of
    // ending at once leaves nothing behind.
    options.interrupt = &interruptRequested;
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);

    ReleaseProgress progress;
    std::vector<std::string> errors;
    bool made = false;
    {
        // The scope ends the bar before the errors are printed: its destructor joins the drawing
        // thread and ends the line, so messages do not run into the bar. It also ends before the
        // counters it reads.
        const ProgressBar bar(progress, !quiet);
        made = makeRelease(options, &progress, errors);
    }
    for (const std::string& error : errors) std::fprintf(stderr, "publish: %s\n", error.c_str());
    if (!made) {
        std::fprintf(stderr, "publish: no release made\n");
        // Ending by the signal itself shows the calling shell that the run was interrupted. The
        // default action has to be restored first, or the raise would only call the handler again.
        // A signal that comes too late to stop the release leaves `made` true and is not raised.
        if (const int signal = interruptSignal; signal != 0) {
            std::signal(signal, SIG_DFL);
            std::raise(signal);
        }
        return 1;
    }
    const auto mebibytes = [](std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); };
    std::printf("publish: %s: %llu files, %.1f MiB", options.releaseFolder.c_str(),
                static_cast<unsigned long long>(progress.filesTotal.load()),
                mebibytes(progress.bytesTotal.load()));
    // makeRelease fills these two counts only when a previous release was given.
    if (!options.previousRelease.empty()) {
        std::printf("; a player one release behind fetches %llu bytes instead of %llu whole",
                    static_cast<unsigned long long>(progress.oneBehindFetched.load()),
                    static_cast<unsigned long long>(progress.oneBehindWhole.load()));
    }
    std::printf("\n");
    return 0;
}
