#include "manifest/list_signature.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "manifest/signed_text.h"
#include "platform/calendar.h"
#include "platform/hex.h"

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Reads `count` decimal digits at `at`; -1 when any is not a digit.
int digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    // The caller makes sure that at + count lies within the text, and keeps count small enough for
    // an int.
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

SigningKeyId signingKeyId(const platform::SigningPublicKey& key) {
    const platform::Sha256Digest digest =
        platform::sha256Of(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    SigningKeyId id{};
    std::copy_n(digest.begin(), id.size(), id.begin());
    return id;
}

std::optional<std::int64_t> parseReleaseSequence(std::string_view text) {
    // One spelling per number: "0" passes, "042" does not. The limit of 19 digits is the length of
    // 2^63-1.
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');  // 19 digits fit in 64 bits
    }
    // 19 digits can still exceed the signed range: 9223372036854775808 is refused here.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> parseUtcTime(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SSZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    const int year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2);
    const int second = digitsAt(text, 17, 2);
    if (year < 1970 || month < 1 || month > 12 || day < 1 ||
        static_cast<unsigned>(day) > platform::daysInMonth(year, static_cast<unsigned>(month)) || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
        return std::nullopt;
    }
    return platform::daysFromCivil(
               {year, static_cast<unsigned>(month), static_cast<unsigned>(day)}) *
               kSecondsPerDay +
           hour * 3600 + minute * 60 + second;
}

std::string formatUtcTime(std::int64_t seconds) {
    std::int64_t days = seconds / kSecondsPerDay;
    std::int64_t time = seconds % kSecondsPerDay;
    if (time < 0) {
        time += kSecondsPerDay;
        --days;
    }
    const platform::CivilDate date = platform::civilFromDays(days);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(date.year), date.month, date.day, static_cast<long long>(time / 3600),
                  static_cast<long long>(time / 60 % 60), static_cast<long long>(time % 60));
    return text;
}

std::optional<ListSignature> parseListSignature(std::string_view text) {
    if (text.size() > kListSignatureLimit) return std::nullopt;
    std::string_view rest = text;
    std::string_view line;
    ListSignature result;
    if (!nextTextLine(rest, line) || line != kListSignatureHeader) return std::nullopt;

    if (!nextTextLine(rest, line)) return std::nullopt;
    const auto key = textField(line, "key");
    if (!key || !platform::decodeHex(*key, result.keyId)) return std::nullopt;

    if (!nextTextLine(rest, line)) return std::nullopt;
    const auto sequenceText = textField(line, "sequence");
    const auto sequence = sequenceText ? parseReleaseSequence(*sequenceText) : std::nullopt;
    if (!sequence) return std::nullopt;
    result.sequence = *sequence;

    if (!nextTextLine(rest, line)) return std::nullopt;
    if (const auto expires = textField(line, "expires")) {
        result.expires = parseUtcTime(*expires);
        if (!result.expires || !nextTextLine(rest, line)) return std::nullopt;
    }
    const auto signature = textField(line, "signature");
    if (!signature || !platform::decodeHex(*signature, result.signature)) return std::nullopt;
    if (!rest.empty()) return std::nullopt;
    return result;
}

std::string formatListSignature(const ListSignature& signature) {
    std::string text = std::string(kListSignatureHeader) + "\n";
    text += "key " + platform::encodeHex(signature.keyId) + "\n";
    text += "sequence " + std::to_string(signature.sequence) + "\n";
    if (signature.expires) text += "expires " + formatUtcTime(*signature.expires) + "\n";
    text += "signature " + platform::encodeHex(signature.signature) + "\n";
    return text;
}

std::string listSignatureMessage(std::string_view name, const ListSignature& fields,
                                 const platform::Sha256Digest& listDigest) {
    std::string message = std::string(kListSignatureHeader) + "\n";
    message += "name " + std::string(name) + "\n";
    message += "key " + platform::encodeHex(fields.keyId) + "\n";
    message += "sequence " + std::to_string(fields.sequence) + "\n";
    if (fields.expires) message += "expires " + formatUtcTime(*fields.expires) + "\n";
    message += "sha256 " + platform::encodeHex(listDigest) + "\n";
    return message;
}

const char* describeListVerdict(ListVerdict verdict) {
    switch (verdict) {
        case ListVerdict::Valid: return "a valid signature";
        case ListVerdict::Malformed: return "no readable signature";
        case ListVerdict::UnknownKey: return "signed by a key this build does not trust";
        case ListVerdict::WrongSignature: return "the signature does not match the list";
        case ListVerdict::OlderRelease: return "an older release than one already taken";
        case ListVerdict::Expired: return "the signature has expired";
        case ListVerdict::ThresholdNotMet:
            return "signed by fewer release keys than the root requires";
    }
    return "unknown";
}

std::optional<std::vector<ListSignature>> parseListSignatures(std::string_view text) {
    if (text.size() > kListSignaturesLimit || text.empty()) return std::nullopt;
    std::vector<ListSignature> signatures;
    std::size_t at = 0;
    while (at < text.size()) {
        // A file ends after its signature line.
        const std::size_t signatureLine = text.find("\nsignature ", at);
        if (signatureLine == std::string_view::npos) return std::nullopt;
        const std::size_t end = std::min(text.find('\n', signatureLine + 1), text.size() - 1) + 1;
        const auto signature = parseListSignature(text.substr(at, end - at));
        if (!signature || signatures.size() == kMaxListSignatures) return std::nullopt;
        for (const ListSignature& other : signatures) {
            if (other.keyId == signature->keyId || other.sequence != signature->sequence ||
                other.expires != signature->expires) {
                return std::nullopt;
            }
        }
        signatures.push_back(*signature);
        at = end;
    }
    return signatures;
}

ListCheck checkListSignatures(std::string_view signaturesText, std::string_view name,
                              const platform::Sha256Digest& listDigest,
                              std::span<const platform::SigningPublicKey> trustedKeys,
                              std::size_t threshold, std::int64_t lowestSequence,
                              std::int64_t now) {
    const auto signatures = parseListSignatures(signaturesText);
    if (!signatures) return {ListVerdict::Malformed, 0};
    const ListSignature& first = signatures->front();
    std::size_t valid = 0;
    for (const ListSignature& signature : *signatures) {
        const auto key = std::find_if(
            trustedKeys.begin(), trustedKeys.end(),
            [&](const auto& candidate) { return signingKeyId(candidate) == signature.keyId; });
        if (key == trustedKeys.end()) continue;  // a key the build or root no longer names
        // One bad signature by a trusted key means changed bytes or a forged file: nothing counts.
        if (!platform::verifyEd25519(*key, listSignatureMessage(name, signature, listDigest),
                                     signature.signature)) {
            return {ListVerdict::WrongSignature, first.sequence};
        }
        ++valid;
    }
    if (valid == 0) return {ListVerdict::UnknownKey, first.sequence};
    if (valid < std::max<std::size_t>(threshold, 1))
        return {ListVerdict::ThresholdNotMet, first.sequence};
    if (first.sequence < lowestSequence) return {ListVerdict::OlderRelease, first.sequence};
    if (first.expires && *first.expires <= now) return {ListVerdict::Expired, first.sequence};
    return {ListVerdict::Valid, first.sequence};
}

ListCheck checkListSignature(std::string_view signatureText, std::string_view name,
                             const platform::Sha256Digest& listDigest,
                             std::span<const platform::SigningPublicKey> trustedKeys,
                             std::int64_t lowestSequence, std::int64_t now) {
    if (!parseListSignature(signatureText)) return {ListVerdict::Malformed, 0};
    return checkListSignatures(signatureText, name, listDigest, trustedKeys, 1, lowestSequence,
                               now);
}
