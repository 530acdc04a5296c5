// sign: makes signing keys, signs files for the update hosts, and checks signatures.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/code_signature.h"
#include "tools/signing.h"

namespace {

const char usage[] =
    "Usage:\n"
    "  sign keygen PRIVATE_KEY PUBLIC_KEY   make a key pair (an existing private key is kept)\n"
    "  sign sign [--key PRIVATE_KEY] FILE...   write FILE.sig for each FILE\n"
    "  sign verify [--key PUBLIC_KEY] FILE...  check FILE.sig for each FILE\n"
    "  sign --help\n"
    "\n"
    "The program starts a downloaded login client or installer only when FILE.sig, beside it,\n"
    "is a valid signature by a key the build trusts (LL_TRUSTED_SIGNING_KEYS).\n"
    "\n"
    "Signature format: FILE.sig holds exactly the 64 bytes of an Ed25519 signature (RFC 8032)\n"
    "over a 94-byte message: the 30 ASCII bytes \"LoginLoader file signature v1\" and a line end\n"
    "(0x0a), then the 64-byte SHA-512 digest of FILE's whole content.\n"
    "\n"
    "Keys: the private key in PEM PKCS#8 form (as `openssl genpkey -algorithm ed25519` writes\n"
    "it), the public key as 64 hexadecimal digits (the raw 32-byte key), the form the build\n"
    "setting takes.\n"
    "\n"
    "sign uses --key, else the file named by LL_SIGNING_KEY, else the demo key of the build it\n"
    "came from (if that build made one). verify without --key checks against the keys the build\n"
    "trusts.\n"
    "\n"
    "Exit status: 0 when every file was signed or verified, 1 when one was not, 2 for bad usage.\n";

int badUsage() {
    std::fputs(usage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty()) return badUsage();
    const std::string command = arguments.front();
    arguments.erase(arguments.begin());
    if (command == "--help" || command == "-h") {
        std::fputs(usage, stdout);
        return 0;
    }

    std::string error;
    if (command == "keygen") {
        if (arguments.size() != 2) return badUsage();
        if (!signing::generateKeyPair(arguments[0], arguments[1], error)) {
            std::fprintf(stderr, "sign: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (command != "sign" && command != "verify") return badUsage();

    std::string key;
    if (arguments.size() >= 2 && arguments[0] == "--key") {
        key = arguments[1];
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    if (arguments.empty()) return badUsage();

    int status = 0;
    if (command == "sign") {
        if (key.empty()) key = signing::defaultPrivateKeyPath();
        if (key.empty()) {
            std::fputs("sign: no private key: give --key or set LL_SIGNING_KEY\n", stderr);
            return 2;
        }
        for (const std::string& file : arguments) {
            if (!signing::signFile(file, key, error)) {
                std::fprintf(stderr, "sign: %s\n", error.c_str());
                status = 1;
            }
        }
        return status;
    }

    std::optional<platform::SigningPublicKey> publicKey;
    if (!key.empty()) {
        publicKey = signing::readPublicKeyFile(key, error);
        if (!publicKey) {
            std::fprintf(stderr, "sign: %s\n", error.c_str());
            return 1;
        }
    }
    for (const std::string& file : arguments) {
        const bool good = publicKey ? signing::verifyFile(file, *publicKey)
                                    : platform::verifyCodeSignature(file);
        std::printf("%s: %s\n", file.c_str(), good ? "good signature" : "NOT SIGNED by a trusted key");
        if (!good) status = 1;
    }
    return status;
}
