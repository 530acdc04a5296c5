#include "tools/signing.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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

}  // namespace
