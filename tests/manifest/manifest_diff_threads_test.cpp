// The comparison on several threads gives what it gives on one, and never reads ahead in a
// package.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "manifest/digest_record.h"
#include "manifest/manifest_diff.h"
#include "manifest/module_manifest.h"
#include "tests/fixtures/captured_debug_output.h"
#include "tests/fixtures/temp_folder.h"
#include "tests/manifest/game_folder_test.h"

namespace {

namespace fs = std::filesystem;
using testing_support::CapturedDebugOutput;
using testing_support::makeUnopenableFile;
#if !defined(_WIN32)
using testing_support::OpenedFiles;
#endif

const std::string kAbcMd5 = "900150983cd24fb0d6963f7d28e17f72";

struct Outcome {
    std::vector<std::string> lines;
    std::vector<std::string> changes;  // key, path, len, md5, content count
    std::int64_t totalSize = 0;
};

Outcome compare(ModuleManifest& manifest, unsigned workers) {
    CapturedDebugOutput output;
    const diff_map changes = genDiff(manifest, workers);
    Outcome outcome{output.texts(), {}, manifest.totalSize};
    for (const auto& [key, asset] : changes) {
        outcome.changes.push_back(key + "|" + asset.path + "|" + std::to_string(asset.len) + "|" +
                                  asset.md5 + "|" + std::to_string(asset.content.size()));
    }
    std::sort(outcome.changes.begin(), outcome.changes.end());
    return outcome;
}

using GenDiffThreads = testing_support::GameFolderTest;

TEST_F(GenDiffThreads, AnyNumberOfThreadsGivesTheLinesMapAndTotalOfOne) {
    // Every kind of asset, many times over, with sizes from nothing to a few chunks, so that on
    // several threads findings come in out of order.
    std::string assets;
    auto add = [&](const std::string& key, const std::string& value) {
        assets += (assets.empty() ? "" : ",") + ("\"" + key + "\":" + value);
    };
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        const std::string content(static_cast<std::size_t>(i % 5 == 0 ? 1500000 : i * 997),
                                  'a' + i % 26);
        write("same" + n, "abc");
        add("same" + n, R"({"path":"same)" + n + R"(","len":3,"md5":")" + kAbcMd5 + R"("})");
        write("digest" + n, content);
        add("digest" + n, R"({"path":"digest)" + n + R"(","len":)" +
                              std::to_string(content.size()) + R"(,"md5":")" + kAbcMd5 +
                              R"(","timestamp":)" + n + "}");
        write("size" + n, "abc");
        add("size" + n, R"({"path":"size)" + n + R"(","len":)" + std::to_string(4 + i) +
                            R"(,"md5":")" + kAbcMd5 + R"("})");
        add("missing" + n, R"({"path":"missing)" + n + R"(","len":)" + n + "}");
        if (i % 4 == 0) {
            makeUnopenableFile(game + "sock" + n);
            add("sock" + n, R"({"path":"sock)" + n + R"(","len":3})");
            fs::create_directory(game + "dir" + n);
            add("dir" + n, R"({"path":"dir)" + n + R"(","len":1})");
            add("outside" + n, R"({"path":"../outside)" + n + R"(","len":1})");
        }
        // A package of five whose i-th file (if any) differs, with a path it must skip.
        std::string content5;
        for (int f = 0; f < 5; ++f) {
            const std::string path = "pkg" + n + "/f" + std::to_string(f);
            write(path, f == i % 7 ? "abd" : "abc");
            content5 += (f ? "," : "") + ("\"c" + std::to_string(f) + "\":{\"path\":\"" + path +
                                          "\",\"len\":3,\"md5\":\"" + kAbcMd5 +
                                          "\",\"timestamp\":" + std::to_string(f) + "}");
        }
        content5 += R"(,"bad":{"path":"/etc/passwd","len":1})";
        add("pkg" + n, R"({"compressed":true,"len":)" + std::to_string(100 + i) +
                           R"(,"content":{)" + content5 + "}}");
    }
    ModuleManifest manifest;
    manifest.loadText(R"({"assets":{)" + assets + "}}");

    const Outcome one = compare(manifest, 1);
    // The fixture shows every kind of line, or equality would prove little.
    std::string all;
    for (const std::string& line : one.lines) all += line;
    for (const char* part :
         {"skipped path: ../outside0", "skipped path: /etc/passwd", " len: -1 ", "path: digest3 ",
          "path: size7 ", "path: missing5 ", "bit.second.timestamp:", "path: dir0 "}) {
        EXPECT_NE(all.find(part), std::string::npos) << part;
    }
    EXPECT_GT(one.changes.size(), 150u);
    for (const unsigned workers : {2u, 3u, 8u}) {
        SCOPED_TRACE(testing::Message() << workers << " threads");
        const Outcome many = compare(manifest, workers);
        ASSERT_EQ(many.lines.size(), one.lines.size());
        const auto [got, expected] =
            std::mismatch(many.lines.begin(), many.lines.end(), one.lines.begin());
        EXPECT_TRUE(got == many.lines.end()) << "line " << (got - many.lines.begin()) << " is "
                                             << *got << "instead of " << *expected;
        EXPECT_EQ(many.changes, one.changes);
        EXPECT_EQ(many.totalSize, one.totalSize);
    }
    EXPECT_GE(defaultDiffWorkers(), 1u);
    EXPECT_LE(defaultDiffWorkers(), 8u);
}

#if !defined(_WIN32)  // which files are opened is seen through inotify only
TEST_F(GenDiffThreads, APackageIsNotReadPastItsFirstDifference) {
    // One package of 30 files, all there, the eleventh in map order with other content; and many
    // single files beside it to keep the other threads busy.
    std::string content;
    for (int f = 0; f < 30; ++f) {
        const std::string name = "f" + std::to_string(f);
        write("pkg/" + name, "abc");
        content += (f ? "," : "") + ("\"" + name + "\":{\"path\":\"pkg/" + name +
                                     "\",\"len\":3,\"md5\":\"" + kAbcMd5 + "\"}");
    }
    std::string singles;
    for (int i = 0; i < 60; ++i) {
        write("s" + std::to_string(i), std::string(200000, 'x'));
        singles += ",\"s" + std::to_string(i) + "\":{\"len\":1}";
    }
    ModuleManifest manifest;
    manifest.loadText(R"({"assets":{"pkg":{"compressed":true,"len":9,"content":{)" + content +
                      "}}" + singles + "}}");
    std::vector<std::string> order;
    for (const auto& [key, file] : manifest.assets.at("pkg").content) order.push_back(key);
    const std::size_t differing = 10;
    write("pkg/" + order[differing], "abd");

    for (const unsigned workers : {1u, 4u}) {
        SCOPED_TRACE(testing::Message() << workers << " threads");
        // As at a first start: the digest record would spare reading the files read before.
        fs::remove(game + std::string(kDigestRecordName));
        OpenedFiles opened(game + "pkg");
        ASSERT_TRUE(opened.ok()) << std::strerror(errno);
        const Outcome outcome = compare(manifest, workers);
        EXPECT_EQ(outcome.totalSize, 9 + 60);
        const std::set<std::string> names = opened.take();
        for (std::size_t i = 0; i < order.size(); ++i) {
            EXPECT_EQ(names.count(order[i]), i <= differing ? 1u : 0u)
                << "file " << i << " of the package";
        }
    }
}
#endif

}  // namespace
