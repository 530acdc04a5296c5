#include "update/partial_note.h"

#include <array>
#include <cstdio>

#include "common/text.h"
#include "platform/file_state.h"
#include "platform/file_system.h"
#include "transfer/file_md5.h"

namespace {

constexpr std::string_view kFirstLine = "LLPART 1\n";
constexpr std::string_view kNoteSuffix = ".note";
constexpr std::array<std::string_view, 4> kKeys = {"address=", "validator=", "md5=", "len="};

bool isPlainValue(std::string_view value) { return !holdsControlByte(value); }

bool isLowerHexDigest(std::string_view text) {
    if (text.size() != 32) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// A decimal length as the note writes it: digits only, no leading zero unless it is "0".
std::optional<std::uint64_t> parseLength(std::string_view text) {
    if (text.empty() || text.size() > 18 || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

bool isWritable(const PartialNote& note) {
    return !note.address.empty() && !note.validator.empty() && isPlainValue(note.address) &&
           isPlainValue(note.validator) && (note.md5.empty() || isLowerHexDigest(note.md5)) &&
           note.len < 1'000'000'000'000'000'000ULL;
}

}  // namespace

PartialNote partialNoteFor(std::string_view address, std::string_view manifestMd5,
                           std::int64_t manifestLen) {
    PartialNote note;
    note.address = std::string(address);
    note.md5 = md5TextOf(manifestMd5);
    note.len = manifestLen > 0 ? static_cast<std::uint64_t>(manifestLen) : 0;
    return note;
}

bool isNoteFor(const PartialNote& kept, const PartialNote& wanted) {
    return kept.address == wanted.address && kept.md5 == wanted.md5 && kept.len == wanted.len;
}

std::string partialNotePath(std::string_view partial) {
    const std::size_t cut = partial.find_last_of("/\\");
    const std::size_t nameStart = cut == std::string_view::npos ? 0 : cut + 1;
    std::string path(partial.substr(0, nameStart));
    path += '.';
    path += partial.substr(nameStart);
    path += kNoteSuffix;
    return path;
}

std::string encodePartialNote(const PartialNote& note) {
    if (!isWritable(note)) return {};
    std::string content(kFirstLine);
    const std::array<std::string, 4> values = {note.address, note.validator, note.md5,
                                               std::to_string(note.len)};
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        content += kKeys[i];
        content += values[i];
        content += '\n';
    }
    if (content.size() > kPartialNoteLimit) return {};
    return content;
}

std::optional<PartialNote> decodePartialNote(std::string_view content) {
    if (content.size() > kPartialNoteLimit || !content.starts_with(kFirstLine)) return std::nullopt;
    content.remove_prefix(kFirstLine.size());
    std::array<std::string_view, 4> values;
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        const std::size_t end = content.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view line = content.substr(0, end);
        if (!line.starts_with(kKeys[i])) return std::nullopt;
        values[i] = line.substr(kKeys[i].size());
        content.remove_prefix(end + 1);
    }
    if (!content.empty()) return std::nullopt;
    const auto len = parseLength(values[3]);
    if (!len) return std::nullopt;
    PartialNote note{std::string(values[0]), std::string(values[1]), std::string(values[2]), *len};
    if (!isWritable(note)) return std::nullopt;
    return note;
}

std::optional<PartialNote> readPartialNote(std::string_view partial) {
    const platform::FilePtr file = platform::openFile(partialNotePath(partial), "rb");
    if (!file) return std::nullopt;
    // One byte past the limit tells an overlong note from one of exactly the limit.
    std::string content(kPartialNoteLimit + 1, '\0');
    const std::size_t read = std::fread(content.data(), 1, content.size(), file.get());
    if (std::ferror(file.get()) != 0) return std::nullopt;
    content.resize(read);
    return decodePartialNote(content);
}

void notePartialBody(std::string_view partial, const PartialNote& purpose,
                     std::string_view validator, std::uint64_t offset) {
    if (offset > 0) return;  // the note that let it continue still holds
    const bool worthNoting = purpose.len == 0 || purpose.len >= kNotedBodyMinimum;
    PartialNote note = purpose;
    note.validator = std::string(validator);
    const std::string content = worthNoting ? encodePartialNote(note) : std::string();
    if (content.empty() ||
        !platform::writeFileAtomically(partialNotePath(partial), content, platform::FileAccess::Normal)) {
        dropPartialNote(partial);
    }
}

std::string resumableValidator(std::string_view partial, const PartialNote& purpose) {
    const auto note = readPartialNote(partial);
    const auto state = platform::regularFileState(partial);
    const bool continuable = note && state && isNoteFor(*note, purpose) && state->size > 0 &&
                             (purpose.len == 0 || static_cast<std::uint64_t>(state->size) < purpose.len);
    if (continuable) return note->validator;
    dropPartialFile(partial);
    return {};
}

bool dropPartialNote(std::string_view partial) {
    const std::string note = partialNotePath(partial);
    platform::setNormalAttributes(note);
    return platform::deleteFile(note);
}

bool dropPartialFile(std::string_view partial) {
    dropPartialNote(partial);
    platform::setNormalAttributes(partial);
    return platform::deleteFile(partial);
}
