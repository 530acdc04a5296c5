#pragma once
// What both digest record targets demand of the reader: what it takes for a record must be one,
// written again the same way, and never hold a time that is no time.
#include <string_view>

#include "manifest/digest_record.h"

inline void checkDigestRecordReading(std::string_view content) {
    const auto record = decodeDigestRecord(content);
    if (!record) return;
    for (const auto& [path, entry] : record->entries) {
        for (const auto& time : {entry.state.modified, entry.state.changed, entry.taken}) {
            if (time.nanoseconds >= 1'000'000'000u) __builtin_trap();
        }
    }
    const auto again = decodeDigestRecord(encodeDigestRecord(*record));
    if (!again || again->gameFolder != record->gameFolder || again->entries != record->entries) {
        __builtin_trap();
    }
}
