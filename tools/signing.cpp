/*
 * Makes Ed25519 keys and writes the signed files of a release with OpenSSL: detached file
 * signatures, list signatures, root documents and timestamps. Each signing function loads its
 * private key from PEM for that one use, builds the message through the shared format code and
 * signs it in signMessage. Results go to disk through an atomic write once the signatures they
 * hold are complete. Failures come back as false or an empty optional with a sentence in `error`.
 * The order between calls matters for a release: the lists are signed first, because
 * writeTimestamp copies their sequences from the ".sig" files.
 */
#include "tools/signing.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "platform/file_state.h"
#include "platform/file_system.h"
#include "transfer/local_files.h"
#include "transfer/release_files.h"

namespace signing {
namespace {

// The three deleters let unique_ptr own OpenSSL objects, so that every early return frees them.
struct KeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct KeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const noexcept { EVP_PKEY_CTX_free(context); }
};
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Reads errno, so it has to be called straight after the call that failed, before anything else
// can change it.
std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// A view of the same bytes without a copy: the caller's buffer must outlive it. The bytes may hold
// zeros, which is why the size is passed along.
std::string_view text(const unsigned char* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The Ed25519 private key in a PEM file; empty, with `error` set, when there is none.
Key loadPrivateKey(const std::string& path, std::string& error) {
    // Opened separately from the parsing, so that a missing file and a file with the wrong content
    // give different messages.
    platform::FilePtr keyFile = platform::openFile(path, "rb");
    if (!keyFile) {
        error = systemError("cannot open the private key", path);
        return nullptr;
    }
    // No passphrase callback is passed, so for an encrypted key OpenSSL's default one asks on the
    // terminal.
    Key key(PEM_read_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr));
    // The PEM reader takes RSA, EC and other private keys too, so the type is checked here. The
    // code after this relies on it: the 32-byte public key and 64-byte signature sizes are those
    // of Ed25519.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        error = path + " holds no Ed25519 private key in PEM form";
        return nullptr;
    }
    return key;
}

// `size` goes in as the room in the array and comes back as the bytes written. Comparing it
// afterwards makes sure the whole key was filled in.
std::optional<platform::SigningPublicKey> rawPublicKey(EVP_PKEY* key) {
    platform::SigningPublicKey publicKey{};
    size_t size = publicKey.size();
    if (EVP_PKEY_get_raw_public_key(key, publicKey.data(), &size) != 1 || size != publicKey.size()) {
        return std::nullopt;
    }
    return publicKey;
}

// Signs the whole message in one call, as Ed25519 requires: it cannot be fed piece by piece
// through the update functions. The digest argument stays null because the algorithm does its own
// hashing, and naming a digest would make the initialisation fail.
std::optional<platform::Ed25519Signature> signMessage(EVP_PKEY* key, std::string_view message) {
    platform::Ed25519Signature signature{};
    size_t size = signature.size();
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        size != signature.size()) {
        return std::nullopt;
    }
    return signature;
}

}  // namespace

// Both encodings are made in memory before the first file is written, so an OpenSSL failure leaves
// nothing on disk.
bool generateKeyPair(const std::string& privateKeyPath, const std::string& publicKeyPath,
                     std::string& error) {
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_keygen(context.get(), &raw) != 1) {
        error = "OpenSSL could not make an Ed25519 key";
        return false;
    }
    // Takes ownership right after the keygen succeeded; until here `raw` is null or unowned.
    Key key(raw);

    // The PEM text is an unencrypted private key, so it is built in OpenSSL's secure memory BIO,
    // which clears its memory when freed, and is not copied into an ordinary string here.
    std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_secmem()), &BIO_free);
    if (!pem ||
        PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        error = "OpenSSL could not encode the private key";
        return false;
    }
    char* pemData = nullptr;
    // `pemData` points into the BIO's own buffer, so `pem` has to stay alive and unchanged until
    // the private key has been written.
    const long pemSize = BIO_get_mem_data(pem.get(), &pemData);
    platform::SigningPublicKey publicKey{};
    size_t publicSize = publicKey.size();
    if (pemSize <= 0 ||
        EVP_PKEY_get_raw_public_key(key.get(), publicKey.data(), &publicSize) != 1 ||
        publicSize != publicKey.size()) {
        error = "OpenSSL could not give the public key";
        return false;
    }

    // The private key goes first and may not replace an existing file. If one exists the function
    // ends here, before the public key file beside it could be overwritten with one that does not
    // match. The cipher above is null, so the owner-only access is what protects the key on disk.
    if (!platform::writeFileAtomically(privateKeyPath,
                                       std::string_view(pemData, static_cast<size_t>(pemSize)),
                                       platform::FileAccess::OwnerOnly, false)) {
        error = systemError("cannot create the private key (an existing one is never replaced)",
                            privateKeyPath);
        return false;
    }
    if (!platform::writeFileAtomically(publicKeyPath,
                                       platform::formatSigningPublicKey(publicKey) + "\n",
                                       platform::FileAccess::Normal)) {
        error = systemError("cannot write the public key", publicKeyPath);
        return false;
    }
    return true;
}

// The key is loaded before the file is read, so a bad key is reported without hashing a possibly
// large file.
bool signFile(const std::string& path, const std::string& privateKeyPath, std::string& error) {
    const Key key = loadPrivateKey(privateKeyPath, error);
    if (!key) return false;
    const auto message = platform::fileSignatureMessage(path);
    if (!message) {
        error = systemError("cannot read", path);
        return false;
    }
    const auto signature = signMessage(key.get(), text(message->data(), message->size()));
    if (!signature) {
        error = "OpenSSL could not sign " + path;
        return false;
    }
    // The signature is written as raw bytes, not as text, in contrast to the list signatures.
    const std::string signaturePath = path + std::string(platform::fileSignatureSuffix);
    if (!platform::writeFileAtomically(signaturePath, text(signature->data(), signature->size()),
                                       platform::FileAccess::Normal)) {
        error = systemError("cannot write", signaturePath);
        return false;
    }
    return true;
}

namespace {

// The text of path + ".sig" by one key; none, with `error` set, on failure.
std::optional<std::string> listSignatureText(const std::string& path, const std::string& name,
                                             std::int64_t sequence,
                                             std::optional<std::int64_t> expires,
                                             const std::string& privateKeyPath,
                                             std::string& error) {
    // Checked here because signListFile passes its caller's number through unchanged, and callers
    // other than the command line need not have parsed it from text.
    if (sequence < 0) {
        error = "a release sequence is never negative";
        return std::nullopt;
    }
    const Key key = loadPrivateKey(privateKeyPath, error);
    if (!key) return std::nullopt;
    const auto publicKey = rawPublicKey(key.get());
    const auto digest = platform::fileSha256(path);
    // Two failures share one branch, and the message is chosen by which is missing: without a
    // public key OpenSSL is named, otherwise the list could not be read.
    if (!publicKey || !digest) {
        error = publicKey ? systemError("cannot read", path) : "OpenSSL could not give the public key";
        return std::nullopt;
    }
    // The key id, sequence and expiry must be set before listSignatureMessage is called, since the
    // signature covers them. The signature itself is filled in afterwards and is not part of the
    // message.
    ListSignature fields;
    fields.keyId = signingKeyId(*publicKey);
    fields.sequence = sequence;
    fields.expires = expires;
    const auto signature = signMessage(key.get(), listSignatureMessage(name, fields, *digest));
    if (!signature) {
        error = "OpenSSL could not sign " + path;
        return std::nullopt;
    }
    fields.signature = *signature;
    return formatListSignature(fields);
}

// The replacement is atomic, so a reader sees the old text or the new one and not a part of it.
bool writeText(const std::string& path, const std::string& text, std::string& error) {
    if (platform::writeFileAtomically(path, text, platform::FileAccess::Normal)) return true;
    error = systemError("cannot write", path);
    return false;
}

}  // namespace

// The one-key form: it wraps the path in a vector, so the result is a ".sig" file and no ".sigs".
bool signListFile(const std::string& path, const std::string& name, std::int64_t sequence,
                  std::optional<std::int64_t> expires, const std::string& privateKeyPath,
                  std::string& error) {
    return signListFile(path, name, sequence, expires, std::vector{privateKeyPath}, error);
}

// Signs the same name, sequence, expiry and list bytes with each key in turn. All signatures are
// made before anything is written, so an unusable third key leaves both output files as they were.
bool signListFile(const std::string& path, const std::string& name, std::int64_t sequence,
                  std::optional<std::int64_t> expires,
                  const std::vector<std::string>& privateKeyPaths, std::string& error) {
    if (privateKeyPaths.empty()) {
        error = "no release key to sign " + path + " with";
        return false;
    }
    // `first` keeps the text by the first key, and `several` joins the texts of all keys in the
    // order given. With two keys, `several` is the first text followed directly by the second.
    std::string first, several;
    for (const std::string& key : privateKeyPaths) {
        const auto text = listSignatureText(path, name, sequence, expires, key, error);
        if (!text) return false;
        if (first.empty()) first = *text;
        several += *text;
    }
    // The joined text is read back with the parser for such files before it is written. Two paths
    // that lead to the same key give the same key id twice, and that is refused here. One key
    // needs no such check, as `several` is then not written.
    if (privateKeyPaths.size() > 1 && !parseListSignatures(several)) {
        error = "the release keys given for " + path + " are not distinct keys";
        return false;
    }
    // The first key's goes to ".sig", the one form builds before roots read.
    return writeText(path + std::string(kListSignatureSuffix), first, error) &&
           (privateKeyPaths.size() == 1 ||
            writeText(path + std::string(kListSignaturesSuffix), several, error));
}

// Signs a root or timestamp message. The result pairs the signature with the id of its key, so
// that a reader of the document can tell which key to check it with.
std::optional<DocumentSignature> signDocument(std::string_view message,
                                              const std::string& privateKeyPath,
                                              std::string& error) {
    const Key key = loadPrivateKey(privateKeyPath, error);
    if (!key) return std::nullopt;
    const auto publicKey = rawPublicKey(key.get());
    // Without a public key nothing is signed, so a signature implies a public key; the dereference
    // at the end relies on that.
    const auto signature = publicKey ? signMessage(key.get(), message) : std::nullopt;
    if (!signature) {
        error = "OpenSSL could not sign with " + privateKeyPath;
        return std::nullopt;
    }
    return DocumentSignature{signingKeyId(*publicKey), *signature};
}

bool writeRootDocument(const TrustRoot& root, const std::vector<std::string>& privateKeyPaths,
                       const std::string& outputPath, std::string& error) {
    // The message is made from the root alone, without signatures, and made once. Every signer
    // therefore signs the same bytes, and adding a signer does not make the others' signatures
    // invalid.
    RootDocument document{root, {}};
    const std::string message = rootMessage(root);
    for (const std::string& key : privateKeyPaths) {
        const auto signature = signDocument(message, key, error);
        if (!signature) return false;
        document.signatures.push_back(*signature);
    }
    const std::string text = formatRootDocument(document);
    // The finished text is read back by the parser before it is written, so that rules such as the
    // version and threshold limits are kept in one place. The parser sees this document alone:
    // whether enough keys of the previous root have signed is not decided here.
    if (!parseRootDocument(text)) {
        error = "not a root the program takes (a version below 2, a key or signer twice, a "
                "threshold of 0 or above its keys, more than 16 of a kind, or no signer)";
        return false;
    }
    return writeText(outputPath, text, error);
}

// Run this after the lists are final and signed. Changing a list afterwards leaves its old digest
// and length in the timestamp, so the timestamp has to be written again.
bool writeTimestamp(const std::string& folder, std::int64_t sequence, std::int64_t expires,
                    const std::string& privateKeyPath, std::string& error) {
    TimestampDocument timestamp;
    timestamp.sequence = sequence;
    timestamp.expires = expires;
    // Both lists are required: if one list, or its signature, is unreadable, the function ends
    // without touching an existing timestamp.
    for (const char* list : {kUpdateListRemoteName, kFileListRemoteName}) {
        const std::string path = folder + "/" + list;
        const std::string signaturePath = path + std::string(kListSignatureSuffix);
        const auto digest = platform::fileSha256(path);
        const auto state = platform::regularFileState(path);
        // Cut to one byte over the limit, so that an oversized signature file still counts as too
        // long. It is parsed for its sequence and not checked against a key here.
        const auto signature =
            parseListSignature(readWholeFile(signaturePath).substr(0, kListSignatureLimit + 1));
        if (!digest || !state || !signature) {
            error = "cannot read " + path + " and its signature " + signaturePath;
            return false;
        }
        // The string_view makes this a comparison of the characters; two `const char*` would be
        // compared by address. The reference picks the entry that the line below fills.
        TimestampEntry& entry = list == std::string_view(kUpdateListRemoteName)
                                    ? timestamp.updateList
                                    : timestamp.fileList;
        entry = TimestampEntry{signature->sequence, state->size, *digest};
    }
    // Sequence, expiry and both entries must be complete by now, because the message is made from
    // them. The signature is put in afterwards, just before formatting.
    const auto signature = signDocument(timestampMessage(timestamp), privateKeyPath, error);
    if (!signature) return false;
    timestamp.signature = *signature;
    return writeText(folder + "/" + kTimestampName, formatTimestamp(timestamp), error);
}

// Keeps timestamp sequences rising even when two are made in the same second or the clock was set
// back. With `now` 1000, an old sequence of 999 gives 1000, one of 1000 gives 1001 and one of 1005
// gives 1006. An old timestamp that cannot be parsed gives `now`. The INT64_MAX test keeps the
// addition from overflowing.
std::int64_t nextTimestampSequence(const std::string& folder, std::int64_t now) {
    const std::string text =
        readWholeFile(folder + "/" + kTimestampName).substr(0, kTimestampLimit + 1);
    const auto old = parseTimestamp(text);
    return old && old->sequence >= now && old->sequence < INT64_MAX ? old->sequence + 1 : now;
}

// Derives the public key from the private key file, so no separate public key file is needed and
// the two cannot disagree.
std::optional<platform::SigningPublicKey> publicKeyOf(const std::string& privateKeyPath,
                                                      std::string& error) {
    const Key key = loadPrivateKey(privateKeyPath, error);
    if (!key) return std::nullopt;
    const auto publicKey = rawPublicKey(key.get());
    if (!publicKey) error = "OpenSSL could not give the public key";
    return publicKey;
}

std::optional<platform::SigningPublicKey> readPublicKeyFile(const std::string& path,
                                                            std::string& error) {
    platform::FilePtr file = platform::openFile(path, "rb");
    if (!file) {
        error = systemError("cannot open the public key", path);
        return std::nullopt;
    }
    // At most 256 bytes are read, ample for 64 digits with some blanks around them. The blanks are
    // trimmed at both ends below, which is what lets through the line end that generateKeyPair
    // writes, or a Windows one.
    char buffer[256];
    const size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    std::string_view text(buffer, got);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    const auto key = platform::parseSigningPublicKey(text);
    if (!key) error = path + " holds no public key (64 hexadecimal digits)";
    return key;
}

// Passes the one key as a span of length 1, which points at the caller's key without copying it.
bool verifyFile(const std::string& path, const platform::SigningPublicKey& key) {
    return platform::verifyFileSignature(path, std::span(&key, 1));
}

// Takes "+Nd", "+Nh" or an absolute UTC time. "+7d" has the unit 'd' and the count 7, so the
// result is `now` + 604800; "+12h" gives `now` + 43200. Three characters are the shortest relative
// form, and anything shorter or without the plus goes to the absolute parser. Another unit makes
// `seconds` 0 and is refused.
std::optional<std::int64_t> parseExpiryOption(std::string_view text, std::int64_t now) {
    if (text.size() < 3 || text[0] != '+') return parseUtcTime(text);
    const char unit = text.back();
    const auto count = parseReleaseSequence(text.substr(1, text.size() - 2));
    const std::int64_t seconds = unit == 'd' ? 86400 : unit == 'h' ? 3600 : 0;
    // At most about a century ahead: no date that far is meant, and the sum cannot overflow.
    if (!count || seconds == 0 || *count > 36600 * 24) return std::nullopt;
    return now + *count * seconds;
}

// An environment variable that is set but empty counts as not set. The built-in path may be empty,
// so callers have to test the result before using it.
std::string defaultPrivateKeyPath() {
    if (const char* key = std::getenv("LL_SIGNING_KEY"); key != nullptr && key[0] != '\0') {
        return key;
    }
    return LL_DEMO_SIGNING_KEY;
}

}  // namespace signing
