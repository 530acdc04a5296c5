/*
 * Signs files in a temporary folder and checks which of them platform::verifyCodeSignature
 * accepts. The signature lies beside its file under the same name plus ".sig", so a test can pair
 * any content with any signature. One test covers good files of several sizes, the other takes one
 * good signature and spoils the file, the signature or the key.
 */
#include "platform/code_signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/fixtures/temp_folder.h"
#include "tools/signing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

class CodeSignature : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so nothing is signed without a key.
        if (std::string(LL_DEMO_SIGNING_KEY).empty()) {
            GTEST_SKIP() << "this build trusts a publisher's keys and has no demo key to sign with";
        }
    }
    std::string signedFile(const std::string& name, const std::string& content) {
        const std::string path = temp_.write(name, content);
        std::string error;
        EXPECT_TRUE(signing::signFile(path, LL_DEMO_SIGNING_KEY, error)) << error;
        return path;
    }
    TempFolder temp_;
};

TEST_F(CodeSignature, AcceptsAWholeFileSignedByATrustedKey) {
    EXPECT_TRUE(platform::verifyCodeSignature(signedFile("Login.exe", "MZ login client")));
    EXPECT_TRUE(platform::verifyCodeSignature(signedFile("empty.exe", "")));

    // Bigger than one read, so the digest spans many pieces; "\" separators work as "/".
    std::string big(3 * 1024 * 1024 + 17, '\0');
    // The pattern repeats every 251 bytes, a prime, so neighbouring blocks of a power-of-two size
    // differ and a repeated or swapped block changes the digest.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
    std::string path = signedFile("vorlInstall.exe", big);
    std::replace(path.begin(), path.end(), '/', '\\');
    EXPECT_TRUE(platform::verifyCodeSignature(path));
}

TEST_F(CodeSignature, RefusesUnsignedChangedAndForeignFiles) {
    const std::string content(100'000, 'x');
    const std::string good = signedFile("good.exe", content);
    const std::string goodSignature = testing_support::readFile(good + ".sig");

    std::string changedLastByte = content;
    // The length stays the same and only the last byte differs, so a digest that stops early would
    // miss it.
    changedLastByte.back() = 'y';
    const std::string changed = temp_.write("changed.exe", changedLastByte);
    temp_.write("changed.exe.sig", goodSignature);

    const std::string longer = temp_.write("longer.exe", content + "!");
    temp_.write("longer.exe.sig", goodSignature);

    const std::string unsignedFile = temp_.write("unsigned.exe", content);

    const std::string shortSignature = temp_.write("short.exe", content);
    // Cut to 63 bytes here and one newline too long below: the signature's length must match
    // exactly.
    temp_.write("short.exe.sig", goodSignature.substr(0, 63));
    const std::string longSignature = temp_.write("long.exe", content);
    temp_.write("long.exe.sig", goodSignature + "\n");

    std::string flipped = goodSignature;
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    const std::string badSignature = temp_.write("flipped.exe", content);
    temp_.write("flipped.exe.sig", flipped);

    // Signed correctly, but by a key this build does not trust.
    std::string error;
    ASSERT_TRUE(signing::generateKeyPair(temp_.file("foreign.key"), temp_.file("foreign.pub"), error))
        << error;
    const std::string foreign = temp_.write("foreign.exe", content);
    // Signing has to succeed, or the refusal would only show a missing signature.
    ASSERT_TRUE(signing::signFile(foreign, temp_.file("foreign.key"), error)) << error;

    // The folder gets a signature file too, so its refusal does not come from a missing one.
    fs::create_directory(temp_.file("folder.exe"));
    temp_.write("folder.exe.sig", goodSignature);

    for (const std::string& path : {changed, longer, unsignedFile, shortSignature, longSignature,
                                    badSignature, foreign, temp_.file("folder.exe"),
                                    temp_.file("missing.exe"), std::string()}) {
        EXPECT_FALSE(platform::verifyCodeSignature(path)) << path;
    }
    // Shows that the signature reused above is valid, so the refusals come from the changes.
    EXPECT_TRUE(platform::verifyCodeSignature(good));
}

}  // namespace
