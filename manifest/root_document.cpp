#include "manifest/root_document.h"

#include <algorithm>

#include "manifest/signed_text.h"
#include "platform/hex.h"

namespace {

std::optional<platform::SigningPublicKey> keyValue(std::string_view value) {
    platform::SigningPublicKey key{};
    if (!platform::decodeHex(value, key)) return std::nullopt;
    return key;
}

// Reads the lines "<keyword> <key>" at `line` on, at least one and at most kMaxRootKeys, each
// key once; `line` is left at the first line after them.
bool readKeys(std::string_view& rest, std::string_view& line, std::string_view keyword,
              std::vector<platform::SigningPublicKey>& keys) {
    while (const auto value = textField(line, keyword)) {
        const auto key = keyValue(*value);
        if (!key || keys.size() == kMaxRootKeys ||
            std::find(keys.begin(), keys.end(), *key) != keys.end() || !nextTextLine(rest, line)) {
            return false;
        }
        keys.push_back(*key);
    }
    return !keys.empty();
}

bool readThreshold(std::string_view line, std::string_view keyword, std::size_t& threshold) {
    const auto value = textField(line, keyword);
    const auto number = value ? parseReleaseSequence(*value) : std::nullopt;
    if (!number || *number < 1 || *number > static_cast<std::int64_t>(kMaxRootKeys)) return false;
    threshold = static_cast<std::size_t>(*number);
    return true;
}

void appendKeys(std::string& text, std::string_view keyword,
                const std::vector<platform::SigningPublicKey>& keys) {
    for (const auto& key : keys)
        text += std::string(keyword) + " " + platform::encodeHex(key) + "\n";
}

}  // namespace

std::string rootDocumentName(std::int64_t version) {
    return "root." + std::to_string(version) + ".txt";
}

std::optional<RootDocument> parseRootDocument(std::string_view text) {
    if (text.size() > kRootDocumentLimit) return std::nullopt;
    std::string_view rest = text, line;
    RootDocument document;
    TrustRoot& root = document.root;
    if (!nextTextLine(rest, line) || line != kRootHeader || !nextTextLine(rest, line))
        return std::nullopt;
    const auto version = textField(line, "version");
    const auto number = version ? parseReleaseSequence(*version) : std::nullopt;
    if (!number || *number < 2 || !nextTextLine(rest, line)) return std::nullopt;
    root.version = *number;
    const auto expires = textField(line, "expires");
    root.expires = expires ? parseUtcTime(*expires) : std::nullopt;
    if (!root.expires || !nextTextLine(rest, line)) return std::nullopt;
    if (!readThreshold(line, "root-threshold", root.rootThreshold) || !nextTextLine(rest, line) ||
        !readKeys(rest, line, "root-key", root.rootKeys) ||
        root.rootThreshold > root.rootKeys.size()) {
        return std::nullopt;
    }
    if (!readThreshold(line, "release-threshold", root.releaseThreshold) ||
        !nextTextLine(rest, line) || !readKeys(rest, line, "release-key", root.releaseKeys) ||
        root.releaseThreshold > root.releaseKeys.size()) {
        return std::nullopt;
    }
    const auto timestampKey = textField(line, "timestamp-key");
    root.timestampKey = timestampKey ? keyValue(*timestampKey) : std::nullopt;
    if (!root.timestampKey) return std::nullopt;
    while (nextTextLine(rest, line)) {
        const auto signature = signatureField(line);
        if (!signature || document.signatures.size() == kMaxRootKeys ||
            std::any_of(
                document.signatures.begin(), document.signatures.end(),
                [&](const DocumentSignature& other) { return other.keyId == signature->keyId; })) {
            return std::nullopt;
        }
        document.signatures.push_back(*signature);
    }
    if (document.signatures.empty()) return std::nullopt;
    return document;
}

std::string rootMessage(const TrustRoot& root) {
    std::string text = std::string(kRootHeader) + "\n";
    text += "version " + std::to_string(root.version) + "\n";
    text += "expires " + formatUtcTime(root.expires.value_or(0)) + "\n";
    text += "root-threshold " + std::to_string(root.rootThreshold) + "\n";
    appendKeys(text, "root-key", root.rootKeys);
    text += "release-threshold " + std::to_string(root.releaseThreshold) + "\n";
    appendKeys(text, "release-key", root.releaseKeys);
    if (root.timestampKey)
        text += "timestamp-key " + platform::encodeHex(*root.timestampKey) + "\n";
    return text;
}

std::string formatRootDocument(const RootDocument& document) {
    std::string text = rootMessage(document.root);
    for (const DocumentSignature& signature : document.signatures) text += signatureLine(signature);
    return text;
}

std::size_t validSignatureCount(std::string_view message,
                                const std::vector<DocumentSignature>& signatures,
                                const std::vector<platform::SigningPublicKey>& keys) {
    std::size_t count = 0;
    for (const platform::SigningPublicKey& key : keys) {
        const SigningKeyId id = signingKeyId(key);
        // Ids are unique within a document, so each key counts at most once.
        count += std::any_of(signatures.begin(), signatures.end(),
                             [&](const DocumentSignature& signature) {
                                 return signature.keyId == id &&
                                        platform::verifyEd25519(key, message, signature.signature);
                             });
    }
    return count;
}

const char* describeRootVerdict(RootVerdict verdict) {
    switch (verdict) {
        case RootVerdict::Valid:
            return "a valid root";
        case RootVerdict::Malformed:
            return "no readable root";
        case RootVerdict::WrongVersion:
            return "not the next root version";
        case RootVerdict::PreviousNotMet:
            return "not signed by enough root keys of the root it replaces";
        case RootVerdict::OwnNotMet:
            return "not signed by enough of its own root keys";
    }
    return "unknown";
}

RootStep checkRootStep(const TrustRoot& trusted, std::string_view text) {
    RootStep step;
    step.document = parseRootDocument(text);
    if (!step.document) return step;
    const TrustRoot& next = step.document->root;
    const std::string message = rootMessage(next);
    if (next.version != trusted.version + 1) {
        step.verdict = RootVerdict::WrongVersion;
    } else if (validSignatureCount(message, step.document->signatures, trusted.rootKeys) <
               trusted.rootThreshold) {
        step.verdict = RootVerdict::PreviousNotMet;
    } else if (validSignatureCount(message, step.document->signatures, next.rootKeys) <
               next.rootThreshold) {
        step.verdict = RootVerdict::OwnNotMet;
    } else {
        step.verdict = RootVerdict::Valid;
    }
    return step;
}

bool keysDiffer(const std::vector<platform::SigningPublicKey>& a,
                const std::vector<platform::SigningPublicKey>& b) {
    auto left = a, right = b;
    std::sort(left.begin(), left.end());
    std::sort(right.begin(), right.end());
    return left != right;
}
