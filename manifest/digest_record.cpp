#include "manifest/digest_record.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/file_system.h"
#include "platform/hex.h"
#include "transfer/game_folder.h"

namespace {

constexpr std::string_view kMagic = "LLDIGEST";
constexpr std::uint32_t kVersion = 1;
// Far beyond the record of any game (about 100 bytes a file); a larger file is no record of ours.
constexpr std::int64_t kLargestRecord = std::int64_t{256} << 20;
// Path, volume, number, size, three times, digest: the part of an entry after its path.
constexpr std::size_t kEntryFixedBytes = 8 + 8 + 8 + 3 * (8 + 4) + 16;

void putU32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void putU64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void putTime(std::string& out, const platform::FileTime& time) {
    putU64(out, static_cast<std::uint64_t>(time.seconds));
    putU32(out, time.nanoseconds);
}

std::uint32_t crcOf(std::string_view bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib counts in uInt; a record never comes near that, but a hostile file might.
    while (!bytes.empty()) {
        const std::size_t piece = std::min<std::size_t>(bytes.size(), 1u << 30);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(piece));
        bytes.remove_prefix(piece);
    }
    return static_cast<std::uint32_t>(crc);
}

// Reads the record's numbers from the front of a text, failing once anything runs short.
class Reader {
public:
    explicit Reader(std::string_view bytes) : rest_(bytes) {}

    bool ok() const { return ok_; }
    bool atEnd() const { return rest_.empty(); }

    std::string_view bytes(std::size_t n) {
        if (!ok_ || rest_.size() < n) {
            ok_ = false;
            return {};
        }
        const std::string_view taken = rest_.substr(0, n);
        rest_.remove_prefix(n);
        return taken;
    }

    std::uint64_t number(int size) {
        const std::string_view raw = bytes(static_cast<std::size_t>(size));
        std::uint64_t value = 0;
        for (int i = 0; i < static_cast<int>(raw.size()); ++i) {
            value |= static_cast<std::uint64_t>(static_cast<unsigned char>(raw[i])) << (8 * i);
        }
        return value;
    }

    std::uint32_t u32() { return static_cast<std::uint32_t>(number(4)); }
    std::uint64_t u64() { return number(8); }

    platform::FileTime time() {
        platform::FileTime t{static_cast<std::int64_t>(u64()), u32()};
        if (t.nanoseconds >= 1'000'000'000u) ok_ = false;
        return t;
    }

    std::size_t left() const { return rest_.size(); }

private:
    std::string_view rest_;
    bool ok_ = true;
};

}  // namespace

bool isDigestRecordPath(std::string_view relativePath) {
    const std::string key = gameFileKey(relativePath);
    return key.find('/') == std::string::npos && key.starts_with(kDigestRecordName) &&
           (key.size() == kDigestRecordName.size() || key[kDigestRecordName.size()] == '.');
}

bool isTrusted(const RecordedDigest& entry, const platform::FileState& present) {
    return entry.state == present && present.modified < entry.taken &&
           present.changed < entry.taken;
}

std::optional<std::array<unsigned char, 16>> digestBytes(std::string_view text) {
    std::array<unsigned char, 16> bytes{};
    if (!platform::decodeHex(text, bytes)) return std::nullopt;
    return bytes;
}

std::string digestText(const std::array<unsigned char, 16>& bytes) { return platform::encodeHex(bytes); }

std::string digestRecordPath(std::string_view gameFolder) {
    return std::string(gameFolder) + std::string(kDigestRecordName);
}

std::string encodeDigestRecord(const DigestRecord& record) {
    std::string out;
    std::size_t size = kMagic.size() + 12 + record.gameFolder.size() + 4;
    for (const auto& [path, entry] : record.entries) size += 4 + path.size() + kEntryFixedBytes;
    out.reserve(size);
    out += kMagic;
    putU32(out, kVersion);
    putU32(out, static_cast<std::uint32_t>(record.gameFolder.size()));
    out += record.gameFolder;
    putU32(out, static_cast<std::uint32_t>(record.entries.size()));
    for (const auto& [path, entry] : record.entries) {
        putU32(out, static_cast<std::uint32_t>(path.size()));
        out += path;
        putU64(out, entry.state.volume);
        putU64(out, entry.state.index);
        putU64(out, static_cast<std::uint64_t>(entry.state.size));
        putTime(out, entry.state.modified);
        putTime(out, entry.state.changed);
        putTime(out, entry.taken);
        out.append(reinterpret_cast<const char*>(entry.md5.data()), entry.md5.size());
    }
    putU32(out, crcOf(out));
    return out;
}

std::optional<DigestRecord> decodeDigestRecord(std::string_view content) {
    if (content.size() < kMagic.size() + 4) return std::nullopt;
    const std::string_view body = content.substr(0, content.size() - 4);
    Reader checksum(content.substr(body.size()));
    if (checksum.u32() != crcOf(body)) return std::nullopt;

    Reader in(body);
    if (in.bytes(kMagic.size()) != kMagic || in.u32() != kVersion) return std::nullopt;
    DigestRecord record;
    record.gameFolder = in.bytes(in.u32());
    const std::uint32_t count = in.u32();
    // Each entry takes at least its fixed part: a count beyond that is damage, not a reason to
    // reserve memory for it.
    if (!in.ok() || count > in.left() / (4 + kEntryFixedBytes)) return std::nullopt;
    record.entries.reserve(count);
    for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
        const std::string_view path = in.bytes(in.u32());
        RecordedDigest entry;
        entry.state.volume = in.u64();
        entry.state.index = in.u64();
        entry.state.size = static_cast<std::int64_t>(in.u64());
        entry.state.modified = in.time();
        entry.state.changed = in.time();
        entry.taken = in.time();
        const std::string_view md5 = in.bytes(entry.md5.size());
        if (!in.ok()) break;
        std::memcpy(entry.md5.data(), md5.data(), entry.md5.size());
        record.entries.insert_or_assign(std::string(path), entry);
    }
    if (!in.ok() || !in.atEnd()) return std::nullopt;
    return record;
}

DigestRecord loadDigestRecord(std::string_view gameFolder) {
    DigestRecord empty{std::string(gameFolder), {}};
    const std::string path = digestRecordPath(gameFolder);
    const platform::FilePtr file = platform::openFile(path, "rb");
    if (!file) return empty;
    std::string content;
    const std::optional<std::int64_t> size = platform::seekToEnd(file.get());
    if (!size || *size < 0 || *size > kLargestRecord || std::fseek(file.get(), 0, SEEK_SET) != 0) {
        return empty;
    }
    content.resize(static_cast<std::size_t>(*size));
    if (std::fread(content.data(), 1, content.size(), file.get()) != content.size()) return empty;
    std::optional<DigestRecord> record = decodeDigestRecord(content);
    if (!record || record->gameFolder != gameFolder) return empty;
    return std::move(*record);
}

bool saveDigestRecord(const DigestRecord& record, platform::PendingFile& pending) {
    return pending.write(encodeDigestRecord(record)) && pending.commit();
}

bool recordWrittenFiles(std::string_view gameFolder, const std::vector<WrittenFile>& written) {
    if (gameFolder.empty() || written.empty()) return true;
    platform::PendingFile pending(digestRecordPath(gameFolder));
    const std::optional<platform::FileTime> now = pending.created();
    if (!now) return false;
    DigestRecord record = loadDigestRecord(gameFolder);
    for (const WrittenFile& file : written) {
        if (isDigestRecordPath(file.path)) continue;
        const auto present = platform::regularFileState(std::string(gameFolder) + file.path);
        if (present && *present == file.state) {
            record.entries.insert_or_assign(file.path, RecordedDigest{file.state, *now, file.md5});
        } else {
            record.entries.erase(file.path);
        }
    }
    return saveDigestRecord(record, pending);
}
