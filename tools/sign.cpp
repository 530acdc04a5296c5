// sign: makes signing keys, signs files for the update hosts, and checks signatures.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/release_keys.h"
#include "platform/code_signature.h"
#include "platform/hex.h"
#include "tools/signing.h"
#include "transfer/local_files.h"

namespace {

// Printed by `--help` to stdout with status 0, and by badUsage to stderr with status 2. It is also
// the written description of the signature formats, so a change to a format or a default elsewhere
// has to be repeated in this text.
const char usage[] =
    "Usage:\n"
    "  sign keygen PRIVATE_KEY PUBLIC_KEY   make a key pair (an existing private key is kept)\n"
    "  sign sign [--key PRIVATE_KEY] FILE...   write FILE.sig for each FILE\n"
    "  sign verify [--key PUBLIC_KEY] FILE...  check FILE.sig for each FILE\n"
    "  sign list [--key PRIVATE_KEY]... --sequence N [--expires TIME] [--name NAME] LIST\n"
    "                                       write LIST.sig for an update list or file list (by\n"
    "                                       the first key), and LIST.sigs by every key when\n"
    "                                       several are given\n"
    "  sign root --version N --expires TIME --root-threshold M --root-key PUBLIC_KEY...\n"
    "            --release-threshold M --release-key PUBLIC_KEY... --timestamp-key PUBLIC_KEY\n"
    "            --key PRIVATE_KEY... OUTPUT\n"
    "                                       write root document N (name it root.N.txt beside\n"
    "                                       the lists), signed by each --key\n"
    "  sign timestamp [--key PRIVATE_KEY] [--sequence N] [--expires TIME] FOLDER\n"
    "                                       write FOLDER/timestamp.txt for the lists in FOLDER\n"
    "  sign verify-list [--key PUBLIC_KEY] [--name NAME] LIST  check LIST.sig\n"
    "  sign --help\n"
    "\n"
    "The program starts a downloaded login client or installer only when FILE.sig, beside it,\n"
    "is a valid signature by a key the build trusts (LL_TRUSTED_SIGNING_KEYS).\n"
    "\n"
    "Signature format: FILE.sig holds exactly the 64 bytes of an Ed25519 signature (RFC 8032)\n"
    "over a 94-byte message: the 30 ASCII bytes \"LoginLoader file signature v1\" and a line end\n"
    "(0x0a), then the 64-byte SHA-512 digest of FILE's whole content.\n"
    "\n"
    "List signatures: LIST.sig beside updates.txt or loginFiles.txt is a small text file, LF\n"
    "line ends, these lines in this order:\n"
    "  LoginLoader release signature v1\n"
    "  key ID            16 hexadecimal digits: the first 8 bytes of the SHA-256 of the key\n"
    "  sequence N        the release's number, 0 to 2^63-1; the program refuses one lower than\n"
    "                    it has taken for that list\n"
    "  expires TIME      optional; the program stops taking the list at TIME\n"
    "  signature SIG     128 hexadecimal digits\n"
    "SIG is an Ed25519 signature over the message made of these lines, each ending in LF: the\n"
    "header line, \"name NAME\", the key line (ID in lower case), the sequence line, the expires\n"
    "line when given (TIME as YYYY-MM-DDTHH:MM:SSZ, UTC), and \"sha256 \" with the 64 lowercase\n"
    "hexadecimal digits of the SHA-256 of LIST's bytes. NAME is what the program asks the host\n"
    "for: --name, else LIST's file name. TIME given to `sign list` is YYYY-MM-DDTHH:MM:SSZ, or "
    "+Nd\n"
    "or +Nh from now. verify-list checks LIST.sig against the public key given, else against\n"
    "the release keys the build trusts (LL_RELEASE_SIGNING_KEYS), and prints the key id,\n"
    "sequence and expiry of a good signature.\n"
    "\n"
    "Roots: the build pins root 1 (LL_ROOT_KEYS, LL_ROOT_THRESHOLD, LL_RELEASE_THRESHOLD,\n"
    "LL_TIMESTAMP_KEY, and the release keys). Root N+1 is taken only when signed by a threshold\n"
    "of root N's root keys and of its own; give --key for both sets. It names which release keys\n"
    "sign the lists (and how many must) and which key signs the timestamp.\n"
    "\n"
    "Timestamp: FOLDER/timestamp.txt names the sequence, length and SHA-256 of FOLDER's\n"
    "updates.txt and loginFiles.txt (the sequences from their .sig), signed by the timestamp key;\n"
    "the program takes only those lists, and nothing once it expires (default: +7d). Renew it\n"
    "before then. Its sequence is by default the time in seconds, and one more than the one in\n"
    "FOLDER when that is higher.\n"
    "\n"
    "Keys: the private key in PEM PKCS#8 form (as `openssl genpkey -algorithm ed25519` writes\n"
    "it), the public key as 64 hexadecimal digits (the raw 32-byte key), the form the build\n"
    "setting takes.\n"
    "\n"
    "sign uses --key, else the file named by LL_SIGNING_KEY, else the demo key of the build it\n"
    "came from (if that build made one). verify without --key checks against the keys the build\n"
    "trusts.\n"
    "\n"
    "Exit status: 0 when every file (or the list) was signed or verified, 1 when one was not, 2\n"
    "for bad usage.\n";

// Returns the exit status rather than ending the process, so a command can write `return
// badUsage();` and main passes the 2 on. Status 1 is kept for well-formed commands whose work
// failed.
int badUsage() {
    std::fputs(usage, stderr);
    return 2;
}

// Every public key of `paths`; false (with a message) when one cannot be read.
bool readPublicKeys(const std::vector<std::string>& paths,
                    std::vector<platform::SigningPublicKey>& keys) {
    // Keys are appended in the order of `paths`, one for each path. The first unreadable file ends
    // the loop with the earlier keys already in `keys`, so a caller must drop the vector when the
    // result is false.
    for (const std::string& path : paths) {
        std::string error;
        const auto key = signing::readPublicKeyFile(path, error);
        if (!key) {
            std::fprintf(stderr, "sign: %s\n", error.c_str());
            return false;
        }
        keys.push_back(*key);
    }
    return true;
}

// sign root.
int rootCommand(std::vector<std::string> arguments) {
    // The three lists collect repeated options in the order given. The optionals tell "not given"
    // from a given 0, so a threshold of 0 passes the check below and is refused later by
    // writeRootDocument with its own message.
    std::vector<std::string> rootKeys, releaseKeys, signers;
    std::string timestampKey;
    std::optional<std::int64_t> version, expires, rootThreshold, releaseThreshold;
    // Options are taken off the front in pairs, and the loop needs at least two arguments left, so
    // the last one is not taken for an option name. `--key a root.2.txt` loses its first two and
    // leaves the output path.
    while (arguments.size() >= 2 && arguments[0].rfind("--", 0) == 0) {
        // Both strings are copied before the erase below, which would otherwise leave references
        // to moved or destroyed elements.
        const std::string option = arguments[0], value = arguments[1];
        arguments.erase(arguments.begin(), arguments.begin() + 2);
        if (option == "--root-key") {
            rootKeys.push_back(value);
        } else if (option == "--release-key") {
            releaseKeys.push_back(value);
        } else if (option == "--key") {
            signers.push_back(value);
        } else if (option == "--timestamp-key") {
            timestampKey = value;
        } else if (option == "--version" || option == "--root-threshold" ||
                   option == "--release-threshold") {
            // The version and both thresholds are plain whole numbers, so the sequence parser
            // serves for all three. The nested conditional then picks which optional receives the
            // number: `--root-threshold 2` sets rootThreshold to 2. Giving an option again
            // replaces its earlier value.
            const auto number = parseReleaseSequence(value);
            if (!number) return badUsage();
            (option == "--version"          ? version
             : option == "--root-threshold" ? rootThreshold
                                            : releaseThreshold) = number;
        } else if (option == "--expires") {
            expires = signing::parseExpiryOption(value, std::time(nullptr));
            if (!expires) return badUsage();
        } else {
            return badUsage();
        }
    }
    // A missing --root-key or --release-key is not caught here. It leaves that key list empty,
    // which no threshold of 1 or more can fit, so writeRootDocument refuses the root and the exit
    // status is 1 instead of 2.
    if (arguments.size() != 1 || !version || !expires || !rootThreshold || !releaseThreshold ||
        timestampKey.empty() || signers.empty()) {
        return badUsage();
    }
    TrustRoot root;
    root.version = *version;
    root.expires = expires;
    root.rootThreshold = static_cast<std::size_t>(*rootThreshold);
    root.releaseThreshold = static_cast<std::size_t>(*releaseThreshold);
    // A vector for a single key, so that readPublicKeys can read it like the two lists.
    std::vector<platform::SigningPublicKey> timestamp;
    // The chain stops at the first unreadable key, whose message readPublicKeys has already
    // printed, so nothing more is printed here.
    if (!readPublicKeys(rootKeys, root.rootKeys) ||
        !readPublicKeys(releaseKeys, root.releaseKeys) ||
        !readPublicKeys({timestampKey}, timestamp)) {
        return 1;
    }
    // front() is valid here: readPublicKeys returned true for one path, so it appended exactly one
    // key.
    root.timestampKey = timestamp.front();
    std::string error;
    // The private keys are opened inside this call, one after another, and the output is written
    // after the last has signed. A wrong signer therefore leaves no new root document.
    if (!signing::writeRootDocument(root, signers, arguments[0], error)) {
        std::fprintf(stderr, "sign: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// sign timestamp.
int timestampCommand(std::vector<std::string> arguments) {
    std::string key;
    std::optional<std::int64_t> sequence, expires;
    // The time is read once, so that a relative --expires, the default expiry and the default
    // sequence all count from the same second.
    const std::int64_t now = std::time(nullptr);
    while (arguments.size() >= 2 && arguments[0].rfind("--", 0) == 0) {
        const std::string option = arguments[0], value = arguments[1];
        arguments.erase(arguments.begin(), arguments.begin() + 2);
        if (option == "--key") {
            key = value;
        } else if (option == "--sequence") {
            // A sequence given here is used as it is and not compared with the timestamp already
            // in the folder; that comparison belongs to nextTimestampSequence, which supplies the
            // default.
            sequence = parseReleaseSequence(value);
            if (!sequence) return badUsage();
        } else if (option == "--expires") {
            expires = signing::parseExpiryOption(value, now);
            if (!expires) return badUsage();
        } else {
            return badUsage();
        }
    }
    if (arguments.size() != 1) return badUsage();
    // An empty key means that no --key was given, or that it was given as an empty string; both
    // fall back to the default. The default may be empty too, hence the second check.
    if (key.empty()) key = signing::defaultPrivateKeyPath();
    if (key.empty()) {
        std::fputs("sign: no private key: give --key or set LL_SIGNING_KEY\n", stderr);
        return 2;
    }
    const std::string folder = arguments[0];
    std::string error;
    // The lists and their ".sig" files must already be in the folder, since their sequences and
    // digests are copied from there. value_or evaluates its argument even when --sequence is
    // given, so the old timestamp is read in both cases. The default expiry is `now` plus
    // kTimestampLifetime.
    if (!signing::writeTimestamp(folder,
                                 sequence.value_or(signing::nextTimestampSequence(folder, now)),
                                 expires.value_or(now + signing::kTimestampLifetime), key, error)) {
        std::fprintf(stderr, "sign: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// sign list / sign verify-list.
int listCommand(const std::string& command, std::vector<std::string> arguments) {
    // `key` and `signers` are both filled by --key because the two commands differ: list signs
    // with every key in `signers`, while verify-list checks against `key`, the last one given.
    std::string key, name;
    std::vector<std::string> signers;
    std::optional<std::int64_t> sequence, expires;
    while (arguments.size() >= 2 && arguments[0].rfind("--", 0) == 0) {
        const std::string option = arguments[0], value = arguments[1];
        arguments.erase(arguments.begin(), arguments.begin() + 2);
        if (option == "--key") {
            key = value;
            signers.push_back(value);
        } else if (option == "--name") {
            name = value;
        } else if (option == "--sequence" && command == "list") {
            // --sequence and --expires are tied to the list command in their conditions, so for
            // verify-list they fall through to the last branch and count as bad usage.
            sequence = parseReleaseSequence(value);
            if (!sequence) return badUsage();
        } else if (option == "--expires" && command == "list") {
            expires = signing::parseExpiryOption(value, std::time(nullptr));
            if (!expires) return badUsage();
        } else {
            return badUsage();
        }
    }
    // The sequence has no default here, unlike in the timestamp command: signing a list without
    // one is bad usage.
    if (arguments.size() != 1 || (command == "list" && !sequence)) return badUsage();
    const std::string list = arguments[0];
    // The name is part of the signed message, so signing and checking must use the same one. For
    // `out/updates.txt` the default is "updates.txt", without the folder. A list kept under
    // another file name needs --name with the name the program asks the host for.
    if (name.empty()) name = std::filesystem::path(list).filename().string();

    std::string error;
    if (command == "list") {
        // The order of `signers` matters: the first key makes the ".sig" file. The default key is
        // used when no --key was given, and the check below catches an empty default as well as an
        // empty first --key.
        if (signers.empty()) signers.push_back(signing::defaultPrivateKeyPath());
        if (signers.front().empty()) {
            std::fputs("sign: no private key: give --key or set LL_SIGNING_KEY\n", stderr);
            return 2;
        }
        if (!signing::signListFile(list, name, *sequence, expires, signers, error)) {
            std::fprintf(stderr, "sign: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }

    // From here on the command is verify-list. Either the one key given or the built-in release
    // keys are tried; the given key replaces the built-in ones and is not added to them.
    std::vector<platform::SigningPublicKey> keys;
    if (key.empty()) {
        keys = builtInReleaseKeys();
    } else if (const auto publicKey = signing::readPublicKeyFile(key, error)) {
        keys.push_back(*publicKey);
    } else {
        std::fprintf(stderr, "sign: %s\n", error.c_str());
        return 1;
    }
    // A list that cannot be read gives no digest. The check below is then skipped, and a default
    // ListCheck takes its place, which the code relies on not being Valid.
    const auto digest = platform::fileSha256(list);
    // One byte more than the limit is kept, so that a file that is too long stays too long after
    // the cut and does not turn into a text of permitted length.
    const std::string signatureText =
        readWholeFile(list + std::string(kListSignatureSuffix)).substr(0, kListSignatureLimit + 1);
    const ListCheck check =
        digest ? checkListSignature(signatureText, name, *digest, keys, 0, std::time(nullptr))
               : ListCheck{};
    // The message names the name as well as the path, because a good signature made for another
    // name does not count. The digest is asked again so that an unreadable list is reported as
    // such and not by the verdict of an empty check.
    if (check.verdict != ListVerdict::Valid) {
        std::printf("%s: NOT TAKEN as %s: %s\n", list.c_str(), name.c_str(),
                    digest ? describeListVerdict(check.verdict) : "cannot read the list");
        return 1;
    }
    // The check returns a verdict and this code needs the fields, so the same text is parsed
    // again. `fields` is used without a test because a Valid verdict implies that the text could
    // be parsed.
    const auto fields = parseListSignature(signatureText);
    // The temporary strings behind the c_str() calls live until the end of this whole statement,
    // so printf can still read them. Moving one into a `const char*` variable set beforehand would
    // leave it dangling.
    std::printf("%s: good signature as %s, key %s, release %lld, %s\n", list.c_str(), name.c_str(),
                platform::encodeHex(fields->keyId).c_str(), static_cast<long long>(fields->sequence),
                fields->expires ? ("expires " + formatUtcTime(*fields->expires)).c_str()
                                : "no expiry");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // argv[0], the program's name, is left out, so the first element is the command.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty()) return badUsage();
    const std::string command = arguments.front();
    arguments.erase(arguments.begin());
    if (command == "--help" || command == "-h") {
        std::fputs(usage, stdout);
        return 0;
    }

    // Shared by the keygen, sign and verify branches below. The other three commands keep an error
    // string of their own.
    std::string error;
    if (command == "keygen") {
        // Exactly two paths, the private key's first. keygen takes no options, so anything else is
        // bad usage.
        if (arguments.size() != 2) return badUsage();
        if (!signing::generateKeyPair(arguments[0], arguments[1], error)) {
            std::fprintf(stderr, "sign: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    // These three commands read their own options, so they are sent off before the --key handling
    // further down, which suits just sign and verify.
    if (command == "list" || command == "verify-list") return listCommand(command, arguments);
    if (command == "root") return rootCommand(arguments);
    if (command == "timestamp") return timestampCommand(arguments);
    if (command != "sign" && command != "verify") return badUsage();

    std::string key;
    // A single --key is accepted, and just in front of the files. Later arguments are all taken as
    // file names, so a --key after the first file would be treated as a file.
    if (arguments.size() >= 2 && arguments[0] == "--key") {
        key = arguments[1];
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    if (arguments.empty()) return badUsage();

    // Holds the worst result so far: once a file has failed it stays 1, whatever the later files
    // give.
    int status = 0;
    if (command == "sign") {
        if (key.empty()) key = signing::defaultPrivateKeyPath();
        if (key.empty()) {
            std::fputs("sign: no private key: give --key or set LL_SIGNING_KEY\n", stderr);
            return 2;
        }
        // A failure does not end the loop: with three files of which the second is unreadable, the
        // first and third still get their signatures and the exit status is 1. The key file is
        // read again for each file, inside signFile.
        for (const std::string& file : arguments) {
            if (!signing::signFile(file, key, error)) {
                std::fprintf(stderr, "sign: %s\n", error.c_str());
                status = 1;
            }
        }
        return status;
    }

    // Stays empty when no --key was given, and that emptiness selects the built-in keys in the
    // loop below. A key that was given but cannot be read ends the command, so it does not
    // silently fall back to them.
    std::optional<platform::SigningPublicKey> publicKey;
    if (!key.empty()) {
        publicKey = signing::readPublicKeyFile(key, error);
        if (!publicKey) {
            std::fprintf(stderr, "sign: %s\n", error.c_str());
            return 1;
        }
    }
    for (const std::string& file : arguments) {
        // With a key, that key alone counts. Without one, verifyCodeSignature decides by the keys
        // the build trusts.
        const bool good = publicKey ? signing::verifyFile(file, *publicKey)
                                    : platform::verifyCodeSignature(file);
        // Every file gets a line on stdout, good or not, while errors about the key itself go to
        // stderr.
        std::printf("%s: %s\n", file.c_str(), good ? "good signature" : "NOT SIGNED by a trusted key");
        if (!good) status = 1;
    }
    return status;
}
