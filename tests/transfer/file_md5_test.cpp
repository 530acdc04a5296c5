#include "transfer/file_md5.h"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <openssl/evp.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/temp_folder.h"
#include "transfer/md5_library.h"

namespace {

using testing_support::TempFolder;

#if defined(_WIN32)
// The system's library is the only MD5 at hand: one update over all the bytes, in a context of
// the test's own. It is checked against known digests below; what it checks here is that files
// read in chunks, by threads, give the digest of their whole content.
std::string referenceMd5(const std::string& bytes) {
    static Md5Library library;
    static const bool loaded = loadMd5Library(library, platform::sharedLibraryFileName("cryptdll"));
    if (!loaded) return "<no library>";
    Md5Context context{};
    library.md5Init(&context);
    library.md5Update(&context, reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<std::uint32_t>(bytes.size()));
    library.md5Final(&context);
    return md5DigestText(context);
}
#else
// Reference digest straight from OpenSSL, independent of the loaded library and its context.
std::string referenceMd5(const std::string& bytes) {
    unsigned char digest[16];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < size; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}
#endif

std::string pseudoRandomBytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint64_t x = 0x9e3779b97f4a7c15ULL;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    return bytes;
}

class FileMd5 : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(loadMd5Library()); }
    TempFolder folder;
};

TEST_F(FileMd5, KnownDigestsAsLowercaseText) {
    struct Case {
        std::string content;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fileMd5(folder.write("f.bin", c.content)), c.digest)
            << c.content.size() << " bytes";
    }
}

TEST_F(FileMd5, FilesLargerThanOneChunkGiveTheWholeFileDigest) {
    for (const std::size_t size :
         {fileMd5ChunkSize, fileMd5ChunkSize + 1, 2 * fileMd5ChunkSize + 777}) {
        const std::string bytes = pseudoRandomBytes(size);
        EXPECT_EQ(fileMd5(folder.write("big.bin", bytes)), referenceMd5(bytes)) << size;
    }
}

TEST_F(FileMd5, SlashAndBackslashNameTheSameFile) {
    folder.write("sub/dir/x.bin", "abc");
    const std::string slashes = folder.path() + "/sub/dir/x.bin";
    const std::string backslashes = folder.path() + "\\sub\\dir\\x.bin";
    EXPECT_EQ(fileMd5(slashes), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(fileMd5(backslashes), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(FileMd5, MissingFileAndFolderGiveEmptyText) {
    std::filesystem::create_directory(platform::toFilesystemPath(folder.file("dir")));
    EXPECT_EQ(fileMd5(folder.file("missing.bin")), "");
    EXPECT_EQ(fileMd5(folder.file("dir")), "");
    EXPECT_EQ(fileMd5(""), "");
}

// Each digester has its own context and buffer: several threads digest at once, each getting the
// digests of its own files, through the one loaded library.
TEST_F(FileMd5, DigestersOnSeveralThreadsAtOnce) {
    const std::size_t sizes[] = {0, 3, 100000, fileMd5ChunkSize + 5};
    std::vector<std::string> paths, expected;
    for (int thread = 0; thread < 3; ++thread) {
        for (const std::size_t size : sizes) {
            const std::string bytes = pseudoRandomBytes(size + thread);
            paths.push_back(
                folder.write("t" + std::to_string(thread) + "_" + std::to_string(size), bytes));
            expected.push_back(referenceMd5(bytes));
        }
    }
    std::vector<std::vector<std::string>> got(3);
    {
        std::vector<std::jthread> threads;
        for (std::size_t thread = 0; thread < 3; ++thread) {
            threads.emplace_back([&, thread] {
                FileDigester digester(md5Library());
                for (int round = 0; round < 5; ++round) {
                    for (std::size_t i = 0; i < std::size(sizes); ++i) {
                        got[thread].push_back(
                            digester.digest(paths[thread * std::size(sizes) + i]));
                    }
                }
                got[thread].push_back(digester.digest(folder.file("missing")));
            });
        }
    }
    for (std::size_t thread = 0; thread < 3; ++thread) {
        ASSERT_EQ(got[thread].size(), 5 * std::size(sizes) + 1);
        for (std::size_t k = 0; k + 1 < got[thread].size(); ++k) {
            EXPECT_EQ(got[thread][k], expected[thread * std::size(sizes) + k % std::size(sizes)])
                << thread << " " << k;
        }
        EXPECT_EQ(got[thread].back(), "");
    }
}

// A 32-bit size and one whole-file read cannot digest a file of 4 GiB or more; the chunked read
// can, in bounded memory. A sparse file keeps the test off the disk.
TEST_F(FileMd5, FileOfMoreThan4GiB) {
    const std::string path = folder.file("huge.bin");
    std::ofstream(platform::toFilesystemPath(path), std::ios::binary).close();
    std::filesystem::resize_file(platform::toFilesystemPath(path), (std::uintmax_t{1} << 32) + 1);
    // md5 of 4294967297 zero bytes
    EXPECT_EQ(fileMd5(path), "f18c798ff5d450dfe4d3acdc12b621ff");
}

TEST(Md5LibraryEntryPoints, PiecewiseUpdatesGiveTheOneShotDigest) {
    Md5Library library;
    ASSERT_TRUE(loadMd5Library(library, platform::sharedLibraryFileName("cryptdll")));
    const std::string bytes = pseudoRandomBytes(1000);
    // Piece sizes around the 64-byte block, so the library's buffered tail is carried over
    // between calls in every position.
    for (const std::size_t piece : {1, 3, 63, 64, 65, 127, 1000}) {
        library.md5Init(&library.context);
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            const std::size_t n = std::min(piece, bytes.size() - at);
            library.md5Update(&library.context,
                              reinterpret_cast<const unsigned char*>(bytes.data()) + at,
                              static_cast<std::uint32_t>(n));
        }
        library.md5Final(&library.context);
        std::string text;
        for (std::size_t i = 0; i < Md5Context::digestSize; ++i) {
            static const char hex[] = "0123456789abcdef";
            text += hex[library.context.digest()[i] >> 4];
            text += hex[library.context.digest()[i] & 15];
        }
        EXPECT_EQ(text, referenceMd5(bytes)) << "pieces of " << piece;
    }
}

TEST(Md5LibraryLoading, MissingLibraryOrEntryPointLeavesNothingLoaded) {
    for (const std::string& name : {platform::sharedLibraryFileName("cryptdll_no_final"),
                                     platform::sharedLibraryFileName("no_such_md5_library"), std::string()}) {
        Md5Library library;
        EXPECT_FALSE(loadMd5Library(library, name)) << name;
        EXPECT_FALSE(library.module.isLoaded()) << name;
        EXPECT_FALSE(library.isLoaded()) << name;
        EXPECT_EQ(library.md5Final, nullptr) << name;
        // Digests without a library are absent, not a crash.
        TempFolder folder;
        EXPECT_EQ(fileMd5(library, folder.write("a", "abc")), "") << name;
    }
}

}  // namespace
