#include "manifest/timestamp_document.h"

#include "manifest/signed_text.h"
#include "platform/hex.h"
#include "transfer/release_files.h"

namespace {

// "list <name> <sequence> <length> <sha256>".
bool readEntry(std::string_view line, std::string_view name, TimestampEntry& entry) {
    const auto value = textField(line, "list");
    if (!value || value->substr(0, name.size()) != name || value->size() <= name.size() ||
        (*value)[name.size()] != ' ') {
        return false;
    }
    std::string_view rest = value->substr(name.size() + 1);
    const std::size_t first = rest.find(' ');
    if (first == std::string_view::npos) return false;
    const std::size_t second = rest.find(' ', first + 1);
    if (second == std::string_view::npos) return false;
    const auto sequence = parseReleaseSequence(rest.substr(0, first));
    const auto length = parseReleaseSequence(rest.substr(first + 1, second - first - 1));
    if (!sequence || !length || !platform::decodeHex(rest.substr(second + 1), entry.sha256))
        return false;
    entry.sequence = *sequence;
    entry.length = *length;
    return true;
}

std::string entryLine(std::string_view name, const TimestampEntry& entry) {
    return "list " + std::string(name) + " " + std::to_string(entry.sequence) + " " +
           std::to_string(entry.length) + " " + platform::encodeHex(entry.sha256) + "\n";
}

}  // namespace

std::optional<TimestampDocument> parseTimestamp(std::string_view text) {
    if (text.size() > kTimestampLimit) return std::nullopt;
    std::string_view rest = text, line;
    TimestampDocument timestamp;
    if (!nextTextLine(rest, line) || line != kTimestampHeader || !nextTextLine(rest, line))
        return std::nullopt;
    const auto sequenceText = textField(line, "sequence");
    const auto sequence = sequenceText ? parseReleaseSequence(*sequenceText) : std::nullopt;
    if (!sequence || !nextTextLine(rest, line)) return std::nullopt;
    timestamp.sequence = *sequence;
    const auto expiresText = textField(line, "expires");
    const auto expires = expiresText ? parseUtcTime(*expiresText) : std::nullopt;
    if (!expires || !nextTextLine(rest, line)) return std::nullopt;
    timestamp.expires = *expires;
    if (!readEntry(line, kUpdateListRemoteName, timestamp.updateList) ||
        !nextTextLine(rest, line) || !readEntry(line, kFileListRemoteName, timestamp.fileList) ||
        !nextTextLine(rest, line)) {
        return std::nullopt;
    }
    const auto signature = signatureField(line);
    if (!signature || !rest.empty()) return std::nullopt;
    timestamp.signature = *signature;
    return timestamp;
}

std::string timestampMessage(const TimestampDocument& timestamp) {
    std::string text = std::string(kTimestampHeader) + "\n";
    text += "sequence " + std::to_string(timestamp.sequence) + "\n";
    text += "expires " + formatUtcTime(timestamp.expires) + "\n";
    text += entryLine(kUpdateListRemoteName, timestamp.updateList);
    text += entryLine(kFileListRemoteName, timestamp.fileList);
    return text;
}

std::string formatTimestamp(const TimestampDocument& timestamp) {
    return timestampMessage(timestamp) + signatureLine(timestamp.signature);
}

const char* describeTimestampVerdict(TimestampVerdict verdict) {
    switch (verdict) {
        case TimestampVerdict::Valid:
            return "a valid timestamp";
        case TimestampVerdict::Malformed:
            return "no readable timestamp";
        case TimestampVerdict::UnknownKey:
            return "the timestamp is not by the root's timestamp key";
        case TimestampVerdict::WrongSignature:
            return "the timestamp's signature does not match it";
        case TimestampVerdict::Older:
            return "an older timestamp than one already taken";
        case TimestampVerdict::Expired:
            return "the timestamp has expired";
    }
    return "unknown";
}

TimestampCheck checkTimestamp(std::string_view text, const platform::SigningPublicKey& key,
                              std::int64_t lowestSequence, std::int64_t now) {
    TimestampCheck check;
    check.timestamp = parseTimestamp(text);
    if (!check.timestamp) return check;
    const TimestampDocument& t = *check.timestamp;
    if (t.signature.keyId != signingKeyId(key)) {
        check.verdict = TimestampVerdict::UnknownKey;
    } else if (!platform::verifyEd25519(key, timestampMessage(t), t.signature.signature)) {
        check.verdict = TimestampVerdict::WrongSignature;
    } else if (t.sequence < lowestSequence) {
        check.verdict = TimestampVerdict::Older;
    } else if (t.expires <= now) {
        check.verdict = TimestampVerdict::Expired;
    } else {
        check.verdict = TimestampVerdict::Valid;
    }
    return check;
}

const TimestampEntry* timestampEntryFor(const TimestampDocument& timestamp, std::string_view name) {
    if (name == kUpdateListRemoteName) return &timestamp.updateList;
    if (name == kFileListRemoteName) return &timestamp.fileList;
    return nullptr;
}
