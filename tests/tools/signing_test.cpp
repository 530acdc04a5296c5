#include "tools/signing.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>
#include <filesystem>
#include <string>

#include "manifest/list_signature.h"
#include "platform/hex.h"
#include "platform/signature_scheme.h"
#include "tests/fixtures/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

// Exit status of a shell command, or -1 when it did not end normally.
int run(const std::string& command) {
    const int status = std::system(("(" + command + ") >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

TEST(Signing, KeyPairSignsAndVerifiesAndKeepsAnExistingPrivateKey) {
    TempFolder temp;
    const std::string key = temp.file("publisher.key");
    const std::string pub = temp.file("publisher.pub");
    std::string error;
    ASSERT_TRUE(signing::generateKeyPair(key, pub, error)) << error;

    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(testing_support::readFile(key).find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
    const auto publicKey = signing::readPublicKeyFile(pub, error);
    ASSERT_TRUE(publicKey) << error;

    const std::string file = temp.write("Login.exe", "login client");
    ASSERT_TRUE(signing::signFile(file, key, error)) << error;
    EXPECT_EQ(fs::file_size(file + ".sig"), 64u);
    EXPECT_TRUE(signing::verifyFile(file, *publicKey));

    // A second keygen never overwrites the private key the first one made.
    const std::string before = testing_support::readFile(key);
    EXPECT_FALSE(signing::generateKeyPair(key, temp.file("other.pub"), error));
    EXPECT_EQ(testing_support::readFile(key), before);

    ASSERT_TRUE(signing::generateKeyPair(temp.file("other.key"), temp.file("other.pub"), error));
    EXPECT_FALSE(signing::verifyFile(file, *signing::readPublicKeyFile(temp.file("other.pub"), error)));

    EXPECT_FALSE(signing::signFile(file, pub, error));  // not a private key
    EXPECT_FALSE(signing::signFile(temp.file("missing"), key, error));
    temp.write("bad.pub", "1234");
    EXPECT_FALSE(signing::readPublicKeyFile(temp.file("bad.pub"), error));
}

// The signature is what the documented format says, checked with the openssl tool alone: an
// Ed25519 signature over the prefix and the file's SHA-512.
TEST(Signing, SignatureMatchesTheDocumentedFormat) {
    TempFolder temp;
    const std::string key = temp.file("k.key");
    std::string error;
    ASSERT_TRUE(signing::generateKeyPair(key, temp.file("k.pub"), error)) << error;
    const std::string file = temp.write("vorlInstall.exe", std::string(200'000, 'i'));
    ASSERT_TRUE(signing::signFile(file, key, error)) << error;

    const std::string message = temp.file("message");
    const std::string openssl = quoted(LL_OPENSSL);
    ASSERT_EQ(run("printf 'LoginLoader file signature v1\\n' > " + quoted(message) + " && " +
                  openssl + " dgst -sha512 -binary " + quoted(file) + " >> " + quoted(message)),
              0);
    EXPECT_EQ(fs::file_size(message), 94u);
    const std::string verify = openssl + " pkeyutl -verify -inkey " + quoted(key) +
                               " -rawin -in " + quoted(message) + " -sigfile ";
    EXPECT_EQ(run(verify + quoted(file + ".sig")), 0);

    temp.write("other", "x");
    ASSERT_TRUE(signing::signFile(temp.file("other"), key, error));
    EXPECT_NE(run(verify + quoted(temp.file("other.sig"))), 0);
}

TEST(SignTool, SignsAndVerifiesFromTheCommandLine) {
    TempFolder temp;
    const std::string tool = quoted(LL_SIGN_TOOL);
    EXPECT_EQ(run(tool + " --help"), 0);
    EXPECT_EQ(run(tool), 2);
    EXPECT_EQ(run(tool + " frobnicate x"), 2);

    const std::string key = temp.file("p.key");
    const std::string pub = temp.file("p.pub");
    ASSERT_EQ(run(tool + " keygen " + quoted(key) + " " + quoted(pub)), 0);
    const std::string a = temp.write("a.exe", "a");
    const std::string b = temp.write("b.exe", "b");
    ASSERT_EQ(run(tool + " sign --key " + quoted(key) + " " + quoted(a) + " " + quoted(b)), 0);
    EXPECT_EQ(run(tool + " verify --key " + quoted(pub) + " " + quoted(a) + " " + quoted(b)), 0);
    temp.write("b.exe", "B");
    EXPECT_EQ(run(tool + " verify --key " + quoted(pub) + " " + quoted(a) + " " + quoted(b)), 1);

    // Without --key: the build's own trust, which a key made here is not part of.
    EXPECT_EQ(run(tool + " verify " + quoted(a)), 1);
    if (!std::string(LL_DEMO_SIGNING_KEY).empty()) {
        ASSERT_EQ(run("LL_SIGNING_KEY= " + tool + " sign " + quoted(a)), 0);  // the demo key
        EXPECT_EQ(run(tool + " verify " + quoted(a)), 0);
    }
}

// The client's verdict on a list signature, for every way it can go wrong, against signatures
// made by the publisher's own code.
TEST(ListSigning, EachFaultHasItsVerdict) {
    TempFolder temp;
    std::string error;
    ASSERT_TRUE(signing::generateKeyPair(temp.file("a.key"), temp.file("a.pub"), error)) << error;
    ASSERT_TRUE(signing::generateKeyPair(temp.file("b.key"), temp.file("b.pub"), error)) << error;
    const platform::SigningPublicKey a = *signing::readPublicKeyFile(temp.file("a.pub"), error);
    const platform::SigningPublicKey b = *signing::readPublicKeyFile(temp.file("b.pub"), error);
    EXPECT_EQ(*signing::publicKeyOf(temp.file("a.key"), error), a);

    const std::string list = temp.write("loginFiles.txt", R"({"assets":{}})");
    const std::int64_t expires = 2000000000;
    ASSERT_TRUE(signing::signListFile(list, "loginFiles.txt", 7, expires, temp.file("a.key"), error)) << error;
    const std::string signature = testing_support::readFile(list + ".sig");
    const platform::Sha256Digest digest = *platform::fileSha256(list);
    const platform::Sha256Digest otherDigest = platform::sha256Of("{}");
    // The same list signed by b, and by b under a's key id.
    ASSERT_TRUE(signing::signListFile(list, "loginFiles.txt", 7, expires, temp.file("b.key"), error)) << error;
    const std::string byB = testing_support::readFile(list + ".sig");
    std::string byBUnderA = byB;
    byBUnderA.replace(byBUnderA.find("key ") + 4, 16, platform::encodeHex(signingKeyId(a)));

    const auto edited = [&](const std::string& from, const std::string& to) {
        std::string text = signature;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::vector<platform::SigningPublicKey> onlyA = {a}, onlyB = {b}, both = {b, a}, none = {};
    struct Case {
        const char* what;
        std::string text;
        std::string name;
        platform::Sha256Digest digest;
        const std::vector<platform::SigningPublicKey>* keys;
        std::int64_t lowest, now;
        ListVerdict verdict;
    };
    const std::int64_t now = expires - 1;
    const std::vector<Case> cases = {
        {"genuine", signature, "loginFiles.txt", digest, &onlyA, 0, now, ListVerdict::Valid},
        {"as old as the release kept", signature, "loginFiles.txt", digest, &onlyA, 7, now, ListVerdict::Valid},
        {"among several keys (rotation)", signature, "loginFiles.txt", digest, &both, 0, now, ListVerdict::Valid},
        {"older than the release kept", signature, "loginFiles.txt", digest, &onlyA, 8, now, ListVerdict::OlderRelease},
        {"at its expiry", signature, "loginFiles.txt", digest, &onlyA, 0, expires, ListVerdict::Expired},
        {"for another list", signature, "updates.txt", digest, &onlyA, 0, now, ListVerdict::WrongSignature},
        {"of other bytes", signature, "loginFiles.txt", otherDigest, &onlyA, 0, now, ListVerdict::WrongSignature},
        {"a higher sequence written in", edited("sequence 7", "sequence 8"), "loginFiles.txt", digest, &onlyA, 8, now,
         ListVerdict::WrongSignature},
        {"the expiry taken out", edited("expires 2033-05-18T03:33:20Z\n", ""), "loginFiles.txt", digest, &onlyA, 0,
         expires + 5, ListVerdict::WrongSignature},
        {"a stranger's key", byB, "loginFiles.txt", digest, &onlyA, 0, now, ListVerdict::UnknownKey},
        {"a stranger's key under a trusted id", byBUnderA, "loginFiles.txt", digest, &onlyA, 0, now,
         ListVerdict::WrongSignature},
        {"no key trusted", signature, "loginFiles.txt", digest, &none, 0, now, ListVerdict::UnknownKey},
        {"a stranger's key, trusted", byB, "loginFiles.txt", digest, &onlyB, 0, now, ListVerdict::Valid},
        {"old and expired: the older reason first", signature, "loginFiles.txt", digest, &onlyA, 8, expires,
         ListVerdict::OlderRelease},
        {"unreadable", "not a signature", "loginFiles.txt", digest, &onlyA, 0, now, ListVerdict::Malformed},
    };
    for (const Case& c : cases) {
        const ListCheck check = checkListSignature(c.text, c.name, c.digest, *c.keys, c.lowest, c.now);
        EXPECT_EQ(check.verdict, c.verdict) << c.what << ": " << describeListVerdict(check.verdict);
    }
}

// A list signature is what the documented format says, checked with the openssl tool alone: an
// Ed25519 signature over the header, the name, the key id (from the key's SHA-256), the sequence,
// the expiry and the list's SHA-256.
TEST(ListSigning, SignatureMatchesTheDocumentedFormat) {
    TempFolder temp;
    const std::string key = temp.file("k.key");
    std::string error;
    ASSERT_TRUE(signing::generateKeyPair(key, temp.file("k.pub"), error)) << error;
    const std::string list = temp.write("updates.txt", "http://a.example/pc-update\r\n");
    ASSERT_TRUE(signing::signListFile(list, "updates.txt", 31, 1900000000, key, error)) << error;
    const std::string text = testing_support::readFile(list + ".sig");

    const std::string openssl = quoted(LL_OPENSSL);
    const std::string raw = temp.file("raw");
    ASSERT_EQ(run(openssl + " pkey -in " + quoted(key) + " -pubout -outform DER | tail -c 32 > " + quoted(raw)), 0);
    const std::string id = temp.file("id");
    ASSERT_EQ(run(openssl + " dgst -sha256 -r " + quoted(raw) + " | cut -c1-16 > " + quoted(id)), 0);
    const std::string keyId = testing_support::readFile(id).substr(0, 16);
    const std::string digest = temp.file("digest");
    ASSERT_EQ(run(openssl + " dgst -sha256 -r " + quoted(list) + " | cut -c1-64 > " + quoted(digest)), 0);
    const std::string sha = testing_support::readFile(digest).substr(0, 64);

    EXPECT_EQ(text.substr(0, text.find("\nsignature ") + 1),
              "LoginLoader release signature v1\nkey " + keyId + "\nsequence 31\nexpires 2030-03-17T17:46:40Z\n");
    const std::string message = "LoginLoader release signature v1\nname updates.txt\nkey " + keyId +
                                "\nsequence 31\nexpires 2030-03-17T17:46:40Z\nsha256 " + sha + "\n";
    temp.write("message", message);
    const auto fields = parseListSignature(text);
    ASSERT_TRUE(fields);
    EXPECT_EQ(text.substr(text.find("\nsignature ") + 1), "signature " + platform::encodeHex(fields->signature) + "\n");
    temp.write("signature", std::string(fields->signature.begin(), fields->signature.end()));
    const std::string verify = openssl + " pkeyutl -verify -inkey " + quoted(key) + " -rawin -in ";
    EXPECT_EQ(run(verify + quoted(temp.file("message")) + " -sigfile " + quoted(temp.file("signature"))), 0);
    temp.write("message", message.substr(0, message.size() - 2) + "0\n");
    EXPECT_NE(run(verify + quoted(temp.file("message")) + " -sigfile " + quoted(temp.file("signature"))), 0);
}

TEST(SignTool, SignsAndChecksAListFromTheCommandLine) {
    TempFolder temp;
    const std::string tool = quoted(LL_SIGN_TOOL);
    const std::string key = temp.file("p.key");
    const std::string pub = temp.file("p.pub");
    ASSERT_EQ(run(tool + " keygen " + quoted(key) + " " + quoted(pub)), 0);
    const std::string list = temp.write("loginFiles.txt", "{}");
    EXPECT_EQ(run(tool + " list --key " + quoted(key) + " " + quoted(list)), 2) << "no sequence";
    EXPECT_EQ(run(tool + " list --key " + quoted(key) + " --sequence 01 " + quoted(list)), 2);
    EXPECT_EQ(run(tool + " list --key " + quoted(key) + " --sequence 4 --expires tomorrow " + quoted(list)), 2);
    ASSERT_EQ(run(tool + " list --key " + quoted(key) + " --sequence 4 --expires +2d " + quoted(list)), 0);
    const auto signature = parseListSignature(testing_support::readFile(list + ".sig"));
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->sequence, 4);
    ASSERT_TRUE(signature->expires);
    EXPECT_NEAR(static_cast<double>(*signature->expires - std::time(nullptr)), 2 * 86400.0, 60.0);

    EXPECT_EQ(run(tool + " verify-list --key " + quoted(pub) + " " + quoted(list)), 0);
    EXPECT_EQ(run(tool + " verify-list --key " + quoted(pub) + " --name updates.txt " + quoted(list)), 1);
    EXPECT_EQ(run(tool + " verify-list " + quoted(list)), 1) << "not a key the build trusts";
    temp.write("loginFiles.txt", "{ }");
    EXPECT_EQ(run(tool + " verify-list --key " + quoted(pub) + " " + quoted(list)), 1);

    // A list written under another name is signed under the name given.
    const std::string other = temp.write("staging-list.json", "{}");
    ASSERT_EQ(run(tool + " list --key " + quoted(key) + " --sequence 5 --name loginFiles.txt " + quoted(other)), 0);
    EXPECT_EQ(run(tool + " verify-list --key " + quoted(pub) + " --name loginFiles.txt " + quoted(other)), 0);
}

TEST(ListSigning, ExpiryOptions) {
    const std::int64_t now = 1800000000;
    EXPECT_EQ(signing::parseExpiryOption("+30d", now), now + 30 * 86400);
    EXPECT_EQ(signing::parseExpiryOption("+12h", now), now + 12 * 3600);
    EXPECT_EQ(signing::parseExpiryOption("2030-01-01T00:00:00Z", now), 1893456000);
    for (const char* bad : {"+d", "+5", "+5m", "+-5d", "30d", "+05d", "+999999999d", "2030-01-01", ""}) {
        EXPECT_FALSE(signing::parseExpiryOption(bad, now)) << bad;
    }
}

}  // namespace
