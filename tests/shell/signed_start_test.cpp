#include "shell/signed_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/file_system.h"
#include "tests/fixtures/pe_image.h"
#include "tests/fixtures/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempFolder;

bool appears(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(platform::toFilesystemPath(path))) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The programs are copies of a recorder that writes LL_RECORD_FILE when it runs.
TEST(SignedStart, StartsOnlyAProgramOfThePinnedSigner) {
    if (std::string(LL_DEMO_SIGNED_PROGRAM).empty()) {
        GTEST_SKIP()
            << "this build pins a publisher's signers and has no demo certificate to sign with";
    }
    TempFolder temp;
    std::string tampered = readFile(LL_DEMO_SIGNED_PROGRAM);
    const auto table = testing_support::certificateTable(tampered);
    ASSERT_TRUE(table);
    tampered[table->offset / 2] = static_cast<char>(tampered[table->offset / 2] ^ 0x01);

    const struct {
        const char* name;
        std::string program;
    } refused[] = {
        {"unsigned", LL_UNSIGNED_PROGRAM},
        {"other-signer", LL_OTHER_SIGNER_PROGRAM},
        {"tampered", temp.write("tampered.exe", tampered)},
    };
    for (const auto& r : refused) {
        testing_support::setEnvironment("LL_RECORD_FILE",
                                        temp.file(std::string(r.name) + ".record"));
        EXPECT_FALSE(startSignedProgram(r.program, "\"" + r.program + "\"", "")) << r.name;
    }
    const std::string good = LL_DEMO_SIGNED_PROGRAM;
    testing_support::setEnvironment("LL_RECORD_FILE", temp.file("signed.record"));
    EXPECT_TRUE(startSignedProgram(good, "\"" + good + "\" token", temp.path()));
    EXPECT_TRUE(appears(temp.file("signed.record"))) << "the signed program did not run";
    testing_support::unsetEnvironment("LL_RECORD_FILE");
    // Asked to start before the signed one, which has run by now: none of them ran.
    for (const auto& r : refused) {
        EXPECT_FALSE(
            fs::exists(platform::toFilesystemPath(temp.file(std::string(r.name) + ".record"))))
            << r.name;
    }
}

}  // namespace
