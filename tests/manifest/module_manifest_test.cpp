/*
 * Checks how manifest JSON turns into a ModuleManifest: which members are taken, which read as
 * their default, and what is printed when a file can't be read or parsed. The ManifestDocument
 * tests hand text straight to loadText and compare fields. The ManifestFile tests write a file
 * into a temporary folder, construct the manifest from its path and compare the captured standard
 * output too. Two rules run through the tables: a value of the wrong JSON type never stops the
 * rest from being read, and among members of the same name the first decides, even if its own
 * value is unusable.
 */
#include "manifest/module_manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixtures/temp_folder.h"

// The tables of cases name only the fields that differ from their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using testing_support::TempFolder;

// Starts from a default manifest, so whatever the text does not set keeps its default. That is
// what lets a table row name only the fields it changes.
ModuleManifest fromText(const std::string& text) {
    ModuleManifest manifest;
    manifest.loadText(text);
    return manifest;
}

// Sorted, so an expectation can be written as a plain ordered list whatever order the map iterates
// in. The auto parameter lets the asset, content and patch maps share it.
std::vector<std::string> keysOf(const auto& map) {
    std::vector<std::string> keys;
    for (const auto& entry : map) keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Each row is a whole document. A field left out of a row is still compared, against its default,
// so a row also proves that its text changed nothing else.
TEST(ManifestDocument, TopLevelKeys) {
    struct Case {
        std::string json;
        bool forceUpdate = false;
        bool forceAlert = false;
        std::string packageUrl;
        std::string remoteManifestUrl;
        std::vector<std::string> assetKeys;
        std::vector<std::string> searchPaths;
    };
    const Case cases[] = {
        {.json = R"({})"},
        {.json = R"({"forceUpdate":true,"forceAlert":true})", .forceUpdate = true, .forceAlert = true},
        {.json = R"({"forceUpdate":1,"forceAlert":"true"})"},
        {.json = R"({"forceUpdate":"true","forceAlert":false})"},
        {.json = R"({"ForceUpdate":true,"packageurl":"x"})"},
        {.json = R"({"forceUpdate":true,"forceUpdate":false})", .forceUpdate = true},
        {.json = R"({"packageUrl":"a/b"})", .packageUrl = "a/b/"},
        {.json = R"({"packageUrl":"a/b/"})", .packageUrl = "a/b/"},
        {.json = R"({"packageUrl":""})"},
        {.json = R"({"packageUrl":7,"remoteManifestUrl":["x"]})"},
        {.json = R"({"packageUrl":"first","packageUrl":"second"})", .packageUrl = "first/"},
        {.json = R"({"remoteManifestUrl":"http://h/m.txt"})", .remoteManifestUrl = "http://h/m.txt"},
        {.json = R"({"assets":{"b":{},"a":{}}})", .assetKeys = {"a", "b"}},
        {.json = R"({"assets":[{"a":{}}],"packageUrl":"p","searchPaths":["s"]})",
         .packageUrl = "p/", .searchPaths = {"s"}},
        {.json = R"({"assets":{"a":{},"b":[],"c":"x","d":null,"e":1}})", .assetKeys = {"a"}},
        {.json = R"({"searchPaths":["a",1,"b",null,{},["c"]]})", .searchPaths = {"a", "b"}},
        {.json = R"({"searchPaths":"a"})"},
        {.json = R"({"assets":{"k\u0000x":{}},"searchPaths":["a\u0000b"]})",
         .assetKeys = {std::string("k\0x", 3)}, .searchPaths = {std::string("a\0b", 3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const ModuleManifest m = fromText(c.json);
        EXPECT_EQ(m.forceUpdate, c.forceUpdate);
        EXPECT_EQ(m.forceAlert, c.forceAlert);
        EXPECT_EQ(m.packageUrl, c.packageUrl);
        EXPECT_EQ(m.remoteManifestUrl, c.remoteManifestUrl);
        EXPECT_EQ(keysOf(m.assets), c.assetKeys);
        EXPECT_EQ(m.searchPaths, c.searchPaths);
        EXPECT_EQ(m.totalSize, 0);
    }
}

// Feeds one asset object at a time through the reader. A value that does not fit its field leaves
// the default, and the asset itself stays in the map.
TEST(ManifestDocument, AssetKeysAndIntegerRanges) {
    struct Case {
        std::string value;  // the asset object under the key "bin/x.dll"
        std::int64_t len = 0;
        std::int64_t timestamp = 0;
        std::string md5;
        // The path falls back to the asset's key, so rows without a usable "path" expect the key
        // here.
        std::string path = "bin/x.dll";
        bool compressed = false;
        std::int32_t downloadState = 0;
    };
    // Integers must be written as integers and fit the field: 12.0 and 1e3 read as 0 although
    // their values are whole. 9223372036854775807 is the largest len, and one more gives 0 rather
    // than a wrapped or clamped number. downloadState has 32 bits, so 2147483648 must give 0; a
    // plain narrowing would give INT32_MIN instead. The md5 of an asset keeps the letter case it
    // was written in, unlike the digests of packed copies and patches below.
    const Case cases[] = {
        {.value = R"({})"},
        {.value = R"({"len":4294967296,"timestamp":-1})", .len = 4294967296, .timestamp = -1},
        {.value = R"({"len":9223372036854775807,"timestamp":-9223372036854775808})",
         .len = INT64_MAX, .timestamp = INT64_MIN},
        {.value = R"({"len":9223372036854775808,"timestamp":18446744073709551615})"},
        {.value = R"({"len":-5})", .len = -5},
        {.value = R"({"len":-0})"},
        {.value = R"({"len":12.5})"},
        {.value = R"({"len":12.0})"},
        {.value = R"({"len":1e3})"},
        {.value = R"({"len":1E3})"},
        {.value = R"({"len":"12"})"},
        {.value = R"({"len":true,"timestamp":null})"},
        {.value = R"({"len":[1],"timestamp":{"a":1}})"},
        {.value = R"({"len":1,"len":2})", .len = 1},
        {.value = R"({"downloadState":2147483647})", .downloadState = INT32_MAX},
        {.value = R"({"downloadState":-2147483648})", .downloadState = INT32_MIN},
        {.value = R"({"downloadState":2147483648})"},
        {.value = R"({"downloadState":4294967296})"},
        {.value = R"({"downloadState":1.5})"},
        {.value = R"({"md5":"ABCdef","path":"other/y.dll"})", .md5 = "ABCdef", .path = "other/y.dll"},
        {.value = R"({"md5":5,"path":null})"},
        {.value = R"({"path":"a\\b"})", .path = "a\\b"},
        {.value = R"({"compressed":true})", .compressed = true},
        {.value = R"({"compressed":false})"},
        {.value = R"({"compressed":1})"},
        {.value = R"({"compressed":"true"})"},
        {.value = R"({"LEN":5,"Md5":"x"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The value is pasted in as raw JSON, which lets a row hold numbers or types that a typed
        // helper could not express.
        const ModuleManifest m = fromText(R"({"assets":{"bin/x.dll":)" + c.value + "}}");
        // Must stop the test here if the key is absent, because at() would throw on the next line.
        ASSERT_EQ(m.assets.count("bin/x.dll"), 1u);
        const Asset& a = m.assets.at("bin/x.dll");
        EXPECT_EQ(a.len, c.len);
        EXPECT_EQ(a.timestamp, c.timestamp);
        EXPECT_EQ(a.md5, c.md5);
        EXPECT_EQ(a.path, c.path);
        EXPECT_EQ(a.compressed, c.compressed);
        EXPECT_EQ(a.downloadState, c.downloadState);
        EXPECT_TRUE(a.content.empty());
    }
}

// Members of a package follow the asset rules: the key stands in for a missing path, a bad number
// reads as 0, a bad md5 as empty, and the first of two equal keys is kept. So "res/a.png" has len
// 12 from its first entry, not 13 from its second.
TEST(ManifestDocument, PackageContent) {
    const ModuleManifest m = fromText(R"({"assets":{"p.pak":{"compressed":true,"len":99,"content":{
        "res/a.png":{"len":12,"md5":"aa","timestamp":7,"compressed":true,"content":{"x":{}}},
        "b":{"path":"res/b.png","len":1.5,"md5":["x"]},
        "res/a.png":{"len":13},
        "c":[],
        "c":{"len":4},
        "d":{}
    }}}})");
    const Asset& p = m.assets.at("p.pak");
    EXPECT_EQ(p.len, 99);
    EXPECT_TRUE(p.compressed);
    // A member that is not an object is skipped, and being first, it also keeps a later "c" out.
    EXPECT_EQ(keysOf(p.content), (std::vector<std::string>{"b", "d", "res/a.png"}));
    const ContentFile& a = p.content.at("res/a.png");
    EXPECT_EQ(a.len, 12);
    EXPECT_EQ(a.md5, "aa");
    EXPECT_EQ(a.timestamp, 7);
    EXPECT_EQ(a.path, "res/a.png");
    const ContentFile& b = p.content.at("b");
    EXPECT_EQ(b.len, 0);
    EXPECT_EQ(b.md5, "");
    EXPECT_EQ(b.path, "res/b.png");
    EXPECT_EQ(p.content.at("d").path, "d");

    // Content given as an array yields no members, but "p" itself must still be there, or at()
    // would throw.
    EXPECT_TRUE(fromText(R"({"assets":{"p":{"content":[{"a":{}}]}}})").assets.at("p").content.empty());
}

// Patches and packed copies: a form is read only whole and sound; anything else drops that form
// alone, never the asset or its other forms.
TEST(ManifestDocument, PatchesAndPackedCopies) {
    // Mixed case on purpose: the same digest must come out in lowercase both as a value and as a
    // key of the patches map.
    const std::string md5 = "0123456789ABCDEF0123456789abcdef";
    const std::string lower = "0123456789abcdef0123456789abcdef";
    // Takes each value as raw JSON, so the caller supplies the quotes around a string. This is how
    // a row can pass the number 7 as a path or the text "10" as a len.
    const auto form = [](const std::string& path, const std::string& len, const std::string& digest) {
        return R"({"path":)" + path + R"(,"len":)" + len + R"(,"md5":)" + digest + "}";
    };
    // The one form that must be accepted. The bad rows each spoil one of its three values, except
    // the last, which is not an object at all.
    const std::string good = form(R"("patches/n/o.zst")", "10", "\"" + md5 + "\"");
    struct Case {
        const char* name;
        std::string packed;  // the value of "packed"
        bool kept;
    };
    const Case cases[] = {
        {"sound", good, true},
        {"path leaves the game folder", form(R"("../o.zst")", "10", "\"" + md5 + "\""), false},
        {"absolute path", form(R"("/o.zst")", "10", "\"" + md5 + "\""), false},
        {"path not a string", form("7", "10", "\"" + md5 + "\""), false},
        {"len zero", form(R"("p.zst")", "0", "\"" + md5 + "\""), false},
        {"len negative", form(R"("p.zst")", "-3", "\"" + md5 + "\""), false},
        {"len a fraction", form(R"("p.zst")", "1.5", "\"" + md5 + "\""), false},
        {"len a text", form(R"("p.zst")", "\"10\"", "\"" + md5 + "\""), false},
        {"md5 short", form(R"("p.zst")", "10", "\"0123\""), false},
        {"md5 not hex", form(R"("p.zst")", "10", "\"" + std::string(32, 'g') + "\""), false},
        {"md5 a number", form(R"("p.zst")", "10", "12"), false},
        {"not an object", "[1]", false},
    };
    // The same form is placed under "packed" and under "patches", so both readers have to agree on
    // every row. The asset's own len of 5 must survive whatever happens to the form.
    for (const Case& c : cases) {
        const ModuleManifest m = fromText(R"({"assets":{"a.pak":{"len":5,"packed":)" + c.packed +
                                          R"(,"patches":{")" + md5 + R"(":)" + c.packed + "}}}}");
        const Asset& a = m.assets.at("a.pak");
        EXPECT_EQ(a.len, 5) << c.name;
        EXPECT_EQ(a.packed.has_value(), c.kept) << c.name;
        EXPECT_EQ(a.patches.size(), c.kept ? 1u : 0u) << c.name;
        // Only the sound row is kept, so its values can be spelled out here. The check also guards
        // the dereference of packed, which holds nothing in the other rows.
        if (c.kept) {
            EXPECT_EQ(a.packed->path, "patches/n/o.zst");
            EXPECT_EQ(a.packed->len, 10);
            EXPECT_EQ(a.packed->md5, lower);
            // Keyed by the old digest in lowercase, as the comparison computes it.
            EXPECT_EQ(keysOf(a.patches), std::vector<std::string>{lower});
        }
    }
    // Keys that are no digest are dropped; the first of two spellings of one digest wins.
    const ModuleManifest m = fromText(R"({"assets":{"a":{"patches":{"old":)" + good + R"(,")" + md5 +
                                      R"(":)" + good + R"(,")" + lower + R"(":)" +
                                      form(R"("other.zst")", "10", "\"" + md5 + "\"") +
                                      R"(},"packed":7},"b":{"patches":[]}}})");
    // Of the three keys, "old" goes because it is no digest, and the mixed-case and lowercase
    // spellings fall on one key. The mixed-case one stands first, so its path is expected and not
    // "other.zst". A packed value of 7 and a patches array are dropped without touching their
    // assets.
    EXPECT_EQ(keysOf(m.assets.at("a").patches), std::vector<std::string>{lower});
    EXPECT_EQ(m.assets.at("a").patches.at(lower).path, "patches/n/o.zst");
    EXPECT_FALSE(m.assets.at("a").packed.has_value());
    EXPECT_TRUE(m.assets.at("b").patches.empty());
}

// "sha256" beside "md5", on an asset, a package member and a form: taken as 64 lowercase digits
// when it is 64 digits of either case, else as not stated, and never the reason to drop what it
// stands in. Everything else reads as it would without it.
TEST(ManifestDocument, Sha256WhereverMd5Is) {
    const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
    const std::string lower = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    const std::string md5 = "900150983cd24fb0d6963f7d28e17f72";
    // Each pair is the raw JSON value and the digest expected from it. The bad texts miss in one
    // way each: 63 digits, 65 digits, and 64 characters of which the last is not hexadecimal.
    const std::pair<std::string, std::string> cases[] = {
        {"\"" + lower + "\"", lower},
        {"\"" + upper + "\"", lower},
        {"\"" + lower.substr(1) + "\"", ""},
        {"\"" + lower + "0\"", ""},
        {"\"" + lower.substr(1) + "g\"", ""},
        {"7", ""},
        {"null", ""},
    };
    // One manifest carries the same pair of digests in three places: the asset, its packed copy
    // and a package member. The md5, the len and the packed copy must come through even when the
    // sha256 does not.
    for (const auto& [value, read] : cases) {
        const std::string digests = R"("md5":")" + md5 + R"(","sha256":)" + value;
        const ModuleManifest m = fromText(R"({"assets":{"a":{"len":3,)" + digests +
                                          R"(,"packed":{"path":"k","len":2,)" + digests +
                                          R"(}},"p":{"compressed":true,"content":{"m":{"len":1,)" + digests +
                                          "}}}}}");
        const Asset& a = m.assets.at("a");
        EXPECT_EQ(a.sha256, read) << value;
        EXPECT_EQ(a.md5, md5) << value;
        EXPECT_EQ(a.len, 3) << value;
        // An assertion, not an expectation: the lines below dereference packed, which is undefined
        // when it is empty.
        ASSERT_TRUE(a.packed.has_value()) << value;
        EXPECT_EQ(a.packed->sha256, read) << value;
        EXPECT_EQ(a.packed->md5, md5) << value;
        EXPECT_EQ(m.assets.at("p").content.at("m").sha256, read) << value;
        EXPECT_EQ(m.assets.at("p").content.at("m").md5, md5) << value;
    }
    // Without it, nothing is stated.
    const ModuleManifest old = fromText(R"({"assets":{"a":{"len":3,"md5":")" + md5 + R"("}}})");
    EXPECT_EQ(old.assets.at("a").sha256, "");
    EXPECT_EQ(old.assets.at("a").md5, md5);
}

// The first "b" is a number and gives no asset, yet it still shuts out the later object with len
// 3. The second "assets" object is ignored as a whole, so "z" does not appear.
TEST(ManifestDocument, FirstMemberOfAnAssetKeyWins) {
    const ModuleManifest m = fromText(
        R"({"assets":{"a":{"len":1},"b":5,"a":{"len":2},"b":{"len":3},"c":{"len":4}},
            "assets":{"z":{}}})");
    EXPECT_EQ(keysOf(m.assets), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(m.assets.at("a").len, 1);
}

// Fixture for loading from disk. GoogleTest builds a new one for each test, so every test begins
// with its own folder and a default manifest.
class ManifestFile : public testing::Test {
protected:
    // Loads the file at `path` and returns what it printed to standard output.
    std::string load(const std::string& path) {
        // Capture has to start before the constructor, since that is where the file is read and
        // messages are printed. GoogleTest allows one capture of standard output at a time, so
        // each start is paired with the fetch below.
        testing::internal::CaptureStdout();
        // Assigning a new object replaces everything from an earlier load, so a test may call this
        // repeatedly in a loop.
        manifest = ModuleManifest(path);
        return testing::internal::GetCapturedStdout();
    }
    std::string loadText(const std::string& name, const std::string& content) {
        // The write hands back the path of the file it made, and that path is what gets loaded.
        return load(folder.write(name, content));
    }
    bool isEmpty() const {
        return manifest.assets.empty() && manifest.packageUrl.empty() && !manifest.forceUpdate &&
               manifest.searchPaths.empty() && manifest.remoteManifestUrl.empty();
    }

    TempFolder folder;
    ModuleManifest manifest;
};

TEST_F(ManifestFile, LoadsAnObjectRoot) {
    EXPECT_EQ(loadText("m.txt", R"({"packageUrl":"p","assets":{"a":{"len":3}}})"), "");
    EXPECT_EQ(manifest.packageUrl, "p/");
    EXPECT_EQ(manifest.assets.at("a").len, 3);
}

// An empty path, a missing file and a directory each leave an empty manifest and print nothing. An
// array as root is valid JSON and so prints no parse error either, but its contents are not read.
TEST_F(ManifestFile, SilentFailures) {
    std::filesystem::create_directory(folder.file("dir"));
    for (const std::string& path : {std::string(), folder.file("missing.txt"), folder.file("dir")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(load(path), "");
        EXPECT_TRUE(isEmpty());
    }
    EXPECT_EQ(loadText("array.txt", R"([{"packageUrl":"p","assets":{"a":{}}}])"), "");
    EXPECT_TRUE(isEmpty());
}

TEST_F(ManifestFile, EmptyTextIsReportedWithThePath) {
    // The second text has a NUL as its first byte. Since the text ends at the first NUL, it counts
    // as empty although more bytes follow. The length is given explicitly because the literal
    // would otherwise stop at that NUL.
    for (const std::string& content : {std::string(), std::string("\0{\"assets\":{\"a\":{}}}", 19)}) {
        const std::string path = folder.write("empty.txt", content);
        EXPECT_EQ(load(path), "Fail to retrieve local file content: " + path + "\n");
        EXPECT_TRUE(isEmpty());
    }
}

TEST_F(ManifestFile, TheTextEndsAtTheFirstNulByte) {
    // 26 bytes: 18 of JSON, the NUL and 7 of trailing text. Nothing is printed, so the parser
    // never saw the tail, which it would have reported as another value after the root.
    EXPECT_EQ(loadText("m.txt", std::string("{\"packageUrl\":\"p\"}\0garbage", 26)), "");
    EXPECT_EQ(manifest.packageUrl, "p/");
}

// The excerpt: 10 bytes from one byte before the error offset (from the start at offset 0),
// fewer at the end of the text.
TEST_F(ManifestFile, ParseErrorsWithTheirExcerpt) {
    struct Case {
        std::string content;
        std::string printed;
    };
    // Worked example for offset 5: the 1 stands where a colon was due, so the excerpt starts at
    // byte 4, the space before it, and runs for 10 bytes. At offset 6 of a 6-byte text only the
    // last byte is left to show. A byte order mark is not skipped but is an invalid value at
    // offset 0.
    const Case cases[] = {
        {"xyz_abcdefghijk",  // offset 0
         "File parse error Invalid value. at <xyz_abcdef>\n"},
        {R"({"a" 1, "bbbbbbbbbbbb": 2})",  // offset 5
         "File parse error Missing a colon after a name of object member. at < 1, \"bbbbb>\n"},
        {R"({"a":1)",  // offset 6, the end
         "File parse error Missing a comma or '}' after an object member. at <1>\n"},
        {" \t\r\n ", "File parse error The document is empty. at < >\n"},
        {R"({"assets":{}} {})", "File parse error The document root must not be followed by other values. at < {}>\n"},
        {"\xEF\xBB\xBF{}", "File parse error Invalid value. at <\xEF\xBB\xBF{}>\n"},
        {"  42 ", "File parse error The document root must be an object or an array. at < 42 >\n"},
        {"\"text\"", "File parse error The document root must be an object or an array. at <\"text\">\n"},
    };
    // A failed parse leaves nothing behind, not even where a complete object came before the
    // error, as in the row with a second root value.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        EXPECT_EQ(loadText("bad.txt", c.content), c.printed);
        EXPECT_TRUE(isEmpty());
    }
}

TEST_F(ManifestFile, DeepNestingIsAParseErrorNotACrash) {
    // A parser that used a stack frame for each open bracket could run out of stack on a million
    // of them. Only the start of the message is compared, so the kind of error and its excerpt
    // stay open.
    const std::string deep = R"({"assets":)" + std::string(1000000, '[');
    EXPECT_NE(loadText("deep.txt", deep).find("File parse error "), std::string::npos);
    EXPECT_TRUE(isEmpty());
}

}  // namespace
