#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/code_signature.h"
#include "tests/fixtures/pe_image.h"
#include "tests/fixtures/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempFolder;

std::uint32_t read32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::string withFlippedByte(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

// Programs built and signed by the build (osslsigncode): by the pinned demo certificate, and the
// same program by another publisher's certificate, which is just as valid but not pinned.
TEST(CodeSignature, AcceptsAnIntactProgramOfThePinnedSigner) {
    if (std::string(LL_DEMO_SIGNED_PROGRAM).empty()) {
        GTEST_SKIP()
            << "this build pins a publisher's signers and has no demo certificate to sign with";
    }
    const std::string signedBytes = readFile(LL_DEMO_SIGNED_PROGRAM);
    const auto table = testing_support::certificateTable(signedBytes);
    ASSERT_TRUE(table) << "the signed program carries no certificate table";
    // The signature proper (PKCS#7 after the table's 8-byte header) ends with the signer's
    // signature value; padding may follow it.
    const std::size_t signatureEnd = table->offset + read32(signedBytes, table->offset);
    ASSERT_LE(signatureEnd, table->offset + table->size);

    TempFolder temp;
    EXPECT_TRUE(platform::verifyCodeSignature(LL_DEMO_SIGNED_PROGRAM));
    // Under a name only UTF-16 can say, with backslashes.
    std::string renamed = temp.write("游戏/登录.exe", signedBytes);
    std::replace(renamed.begin(), renamed.end(), '/', '\\');
    EXPECT_TRUE(platform::verifyCodeSignature(renamed)) << renamed;

    const struct {
        const char* what;
        std::string bytes;
    } damaged[] = {
        {"one byte of the program changed after signing",
         withFlippedByte(signedBytes, table->offset / 2)},
        {"one byte in the middle of the signature changed",
         withFlippedByte(signedBytes, table->offset + table->size / 2)},
        {"one byte of the signer's signature value changed",
         withFlippedByte(signedBytes, signatureEnd - 16)},
        {"cut off in the middle of the signature",
         signedBytes.substr(0, table->offset + table->size / 2)},
        {"cut off just before the signature's last byte", signedBytes.substr(0, signatureEnd - 1)},
    };
    int n = 0;
    for (const auto& d : damaged) {
        const std::string path = temp.write("damaged" + std::to_string(n++) + ".exe", d.bytes);
        EXPECT_FALSE(platform::verifyCodeSignature(path)) << d.what;
    }
}

TEST(CodeSignature, RefusesUnsignedForeignAndUnreadableFiles) {
    TempFolder temp;
    fs::create_directory(platform::toFilesystemPath(temp.file("folder.exe")));
    testing_support::makeUnopenableFile(temp.file("held.exe"));
    const struct {
        const char* what;
        std::string path;
    } refused[] = {
        {"unsigned program", LL_UNSIGNED_PROGRAM},
        {"signed by a certificate the build does not pin", LL_OTHER_SIGNER_PROGRAM},
        {"unsigned minimal program",
         temp.write("minimal.exe", testing_support::minimalWindowsProgram())},
        {"no program at all", temp.write("text.exe", "MZ, but only text follows\r\n")},
        {"empty file", temp.write("empty.exe", "")},
        {"missing file", temp.file("missing.exe")},
        {"folder", temp.file("folder.exe")},
        {"file no one else may open", temp.file("held.exe")},
        {"device", "NUL"},
        {"empty path", ""},
    };
    for (const auto& r : refused)
        EXPECT_FALSE(platform::verifyCodeSignature(r.path)) << r.what << ": " << r.path;
}

}  // namespace
