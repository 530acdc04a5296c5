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
#include "manifest/root_document.h"
#include "manifest/timestamp_document.h"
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

namespace {

// Three key pairs a..c in `temp`: their private key paths and public keys.
struct Keys {
    explicit Keys(TempFolder& temp) {
        std::string error;
        for (const char* name : {"a", "b", "c"}) {
            EXPECT_TRUE(signing::generateKeyPair(temp.file(std::string(name) + ".key"), temp.file(std::string(name) + ".pub"),
                                                 error))
                << error;
            paths.push_back(temp.file(std::string(name) + ".key"));
            keys.push_back(*signing::publicKeyOf(paths.back(), error));
        }
    }
    std::vector<std::string> paths;
    std::vector<platform::SigningPublicKey> keys;
};

}  // namespace

// A list signed by several release keys (".sigs"): the threshold counts only distinct trusted
// keys whose signatures verify; a key no longer trusted is passed over; one forged signature by a
// trusted key spoils the file.
TEST(ListSigning, SeveralSignaturesMeetAThresholdOfTrustedKeys) {
    TempFolder temp;
    const Keys k(temp);
    std::string error;
    const std::string list = temp.write("updates.txt", "http://h/pc-update\r\n");
    ASSERT_TRUE(signing::signListFile(list, "updates.txt", 5, std::nullopt, k.paths, error)) << error;
    const std::string all = testing_support::readFile(list + ".sigs");
    // ".sig" is the first key's, in the one form older builds read.
    const auto single = parseListSignature(testing_support::readFile(list + ".sig"));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->keyId, signingKeyId(k.keys[0]));
    ASSERT_EQ(parseListSignatures(all).value_or(std::vector<ListSignature>{}).size(), 3u);
    ASSERT_TRUE(signing::signListFile(list, "updates.txt", 5, std::nullopt, {k.paths[1]}, error)) << error;
    const std::string onlyB = testing_support::readFile(list + ".sig");
    std::string forgedB = all;
    const std::size_t bSignature = forgedB.find("signature ", forgedB.find(platform::encodeHex(signingKeyId(k.keys[1]))));
    forgedB[bSignature + 10] = forgedB[bSignature + 10] == '0' ? '1' : '0';
    const std::string otherSequence = [&] {
        std::string text = all;
        const std::size_t last = text.rfind("sequence 5");
        return text.replace(last, 10, "sequence 6");
    }();
    const platform::Sha256Digest digest = *platform::fileSha256(list);
    struct Case {
        const char* what;
        std::string text;
        std::vector<platform::SigningPublicKey> trusted;
        std::size_t threshold;
        ListVerdict verdict;
    };
    const std::vector<Case> cases = {
        {"three of three", all, k.keys, 3, ListVerdict::Valid},
        {"two of two trusted, a third key retired", all, {k.keys[0], k.keys[2]}, 2, ListVerdict::Valid},
        {"two needed, one trusted", all, {k.keys[1]}, 2, ListVerdict::ThresholdNotMet},
        {"two needed, one signed", onlyB, k.keys, 2, ListVerdict::ThresholdNotMet},
        {"one needed, one signed", onlyB, k.keys, 1, ListVerdict::Valid},
        {"none of the signers trusted", onlyB, {k.keys[0]}, 1, ListVerdict::UnknownKey},
        {"one forged among enough", forgedB, k.keys, 2, ListVerdict::WrongSignature},
        {"a forged one by a key not trusted is passed over", forgedB, {k.keys[0], k.keys[2]}, 2, ListVerdict::Valid},
        {"the same signature twice", onlyB + onlyB, k.keys, 2, ListVerdict::Malformed},
        {"sequences that differ", otherSequence, k.keys, 1, ListVerdict::Malformed},
    };
    for (const Case& c : cases) {
        const ListCheck check = checkListSignatures(c.text, "updates.txt", digest, c.trusted, c.threshold, 0, 0);
        EXPECT_EQ(check.verdict, c.verdict) << c.what << ": " << describeListVerdict(check.verdict);
    }
    EXPECT_FALSE(signing::signListFile(list, "updates.txt", 5, std::nullopt, {k.paths[0], k.paths[0]}, error));
}

// A root follows the trusted one only when it is the next version and signed by a threshold of
// the old root's root keys and of its own: a rotation needs the old keys, a forgery more than
// one stolen key.
TEST(RootSigning, EachStepHasItsVerdict) {
    TempFolder temp;
    const Keys k(temp);
    std::string error;
    TrustRoot trusted;  // version 1: a and b, two needed
    trusted.rootKeys = {k.keys[0], k.keys[1]};
    trusted.rootThreshold = 2;
    trusted.releaseKeys = {k.keys[2]};
    TrustRoot next = trusted;  // version 2: b and c, two needed
    next.version = 2;
    next.expires = 2000000000;
    next.rootKeys = {k.keys[1], k.keys[2]};
    next.timestampKey = k.keys[2];
    const auto written = [&](const TrustRoot& root, const std::vector<std::string>& signers) {
        const std::string path = temp.file("root.txt");
        EXPECT_TRUE(signing::writeRootDocument(root, signers, path, error)) << error;
        return testing_support::readFile(path);
    };
    TrustRoot third = next;
    third.version = 3;
    std::string tampered = written(next, k.paths);
    tampered.replace(tampered.find("release-threshold 1"), 19, "release-threshold 1\nrelease-key " +
                                                                   platform::encodeHex(k.keys[0]));
    struct Case {
        const char* what;
        std::string text;
        RootVerdict verdict;
    };
    const std::vector<Case> cases = {
        {"old and new keys", written(next, k.paths), RootVerdict::Valid},
        {"a, b (old) and c (new): b counts for both", written(next, {k.paths[0], k.paths[1], k.paths[2]}),
         RootVerdict::Valid},
        {"only the new keys", written(next, {k.paths[1], k.paths[2]}), RootVerdict::PreviousNotMet},
        {"only the old keys", written(next, {k.paths[0], k.paths[1]}), RootVerdict::OwnNotMet},
        {"one stolen key of each", written(next, {k.paths[0], k.paths[2]}), RootVerdict::PreviousNotMet},
        {"a version skipped", written(third, k.paths), RootVerdict::WrongVersion},
        {"a release key written in after signing", tampered, RootVerdict::PreviousNotMet},
        {"unreadable", "LoginLoader root v1\n", RootVerdict::Malformed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checkRootStep(trusted, c.text).verdict, c.verdict) << c.what;
    }
    // A root the program would not read is not written.
    TrustRoot noSigner = next;
    EXPECT_FALSE(signing::writeRootDocument(noSigner, {}, temp.file("none.txt"), error));
    EXPECT_FALSE(std::filesystem::exists(temp.file("none.txt")));
}

// The timestamp names the lists beside it as they are, signed by the timestamp key; the client's
// check refuses another key, a changed field, an older sequence and an expired one.
TEST(TimestampSigning, NamesTheListsAndEachFaultHasItsVerdict) {
    TempFolder temp;
    const Keys k(temp);
    std::string error;
    const std::string updates = temp.write("site/updates.txt", "http://h/pc-update\r\n");
    const std::string files = temp.write("site/loginFiles.txt", R"({"assets":{}})");
    ASSERT_TRUE(signing::signListFile(updates, "updates.txt", 4, std::nullopt, k.paths[0], error)) << error;
    ASSERT_TRUE(signing::signListFile(files, "loginFiles.txt", 5, std::nullopt, k.paths[0], error)) << error;
    ASSERT_TRUE(signing::writeTimestamp(temp.file("site"), 10, 2000000000, k.paths[1], error)) << error;
    const std::string text = testing_support::readFile(temp.file("site/timestamp.txt"));
    const auto timestamp = parseTimestamp(text);
    ASSERT_TRUE(timestamp);
    EXPECT_EQ(timestamp->updateList.sequence, 4);
    EXPECT_EQ(timestamp->fileList.sequence, 5);
    EXPECT_EQ(timestamp->fileList.length, 13);
    EXPECT_EQ(timestamp->fileList.sha256, *platform::fileSha256(files));
    std::string later = text;
    later.replace(later.find("sequence 10"), 11, "sequence 11");
    struct Case {
        const char* what;
        std::string text;
        platform::SigningPublicKey key;
        std::int64_t lowest, now;
        TimestampVerdict verdict;
    };
    const std::vector<Case> cases = {
        {"genuine", text, k.keys[1], 10, 1999999999, TimestampVerdict::Valid},
        {"by the release key instead", text, k.keys[0], 0, 0, TimestampVerdict::UnknownKey},
        {"a sequence written in", later, k.keys[1], 0, 0, TimestampVerdict::WrongSignature},
        {"older than the one kept", text, k.keys[1], 11, 0, TimestampVerdict::Older},
        {"at its expiry", text, k.keys[1], 0, 2000000000, TimestampVerdict::Expired},
        {"unreadable", "LoginLoader timestamp v1\n", k.keys[1], 0, 0, TimestampVerdict::Malformed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checkTimestamp(c.text, c.key, c.lowest, c.now).verdict, c.verdict) << c.what;
    }
    // Renewed in the same folder: one on, even within the same second.
    EXPECT_EQ(signing::nextTimestampSequence(temp.file("site"), 5), 11);
    EXPECT_EQ(signing::nextTimestampSequence(temp.file("site"), 50), 50);
}

// sign root, sign timestamp and sign list with several keys, from the command line.
TEST(SignTool, MakesRootsTimestampsAndListsSignedByMany) {
    TempFolder temp;
    const Keys k(temp);
    const std::string sign = quoted(LL_SIGN_TOOL);
    const std::string site = temp.file("site");
    temp.write("site/updates.txt", "http://h/pc-update\r\n");
    temp.write("site/loginFiles.txt", "{}");
    for (const char* list : {"updates.txt", "loginFiles.txt"}) {
        EXPECT_EQ(run(sign + " list --key " + quoted(k.paths[0]) + " --key " + quoted(k.paths[1]) +
                      " --sequence 3 " + quoted(site + "/" + list)),
                  0);
    }
    EXPECT_EQ(parseListSignatures(testing_support::readFile(site + "/loginFiles.txt.sigs"))->size(), 2u);
    EXPECT_EQ(run(sign + " timestamp --key " + quoted(k.paths[2]) + " --expires +1d " + quoted(site)), 0);
    const auto timestamp = parseTimestamp(testing_support::readFile(site + "/timestamp.txt"));
    ASSERT_TRUE(timestamp);
    EXPECT_EQ(checkTimestamp(testing_support::readFile(site + "/timestamp.txt"), k.keys[2], 0, std::time(nullptr)).verdict,
              TimestampVerdict::Valid);
    EXPECT_NEAR(static_cast<double>(timestamp->expires - std::time(nullptr)), 86400.0, 60.0);

    const std::string root = " --version 2 --expires +365d --root-threshold 1 --root-key " + quoted(temp.file("b.pub")) +
                             " --release-threshold 2 --release-key " + quoted(temp.file("a.pub")) + " --release-key " +
                             quoted(temp.file("b.pub")) + " --timestamp-key " + quoted(temp.file("c.pub"));
    EXPECT_EQ(run(sign + " root" + root + " --key " + quoted(k.paths[0]) + " --key " + quoted(k.paths[1]) + " " +
                  quoted(site + "/root.2.txt")),
              0);
    TrustRoot first;
    first.rootKeys = {k.keys[0]};
    const RootStep step = checkRootStep(first, testing_support::readFile(site + "/root.2.txt"));
    EXPECT_EQ(step.verdict, RootVerdict::Valid);
    ASSERT_TRUE(step.document);
    EXPECT_EQ(step.document->root.releaseThreshold, 2u);
    EXPECT_EQ(step.document->root.timestampKey, k.keys[2]);
    // Without a signer, or with a threshold above its keys: bad usage, or refused.
    EXPECT_EQ(run(sign + " root" + root + " " + quoted(site + "/root.3.txt")), 2);
    EXPECT_EQ(run(sign + " root" + root + " --root-threshold 2 --key " + quoted(k.paths[0]) + " " +
                  quoted(site + "/root.3.txt")),
              1);
    EXPECT_FALSE(std::filesystem::exists(site + "/root.3.txt"));
}
