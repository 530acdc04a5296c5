#pragma once
// One named message channel between the processes of the group: a message area in a named
// mapping, guarded by a named mutex, with a table of registered readers so that a writer never
// overwrites the area while a reader copies it.
//
// Named objects of an endpoint with base name B: mutex "B_cwmn", mapping "B_fmn" of
// slotCount × 16 + dataSize + 1 bytes, automatic-reset writer event "B_evwn", and one
// manual-reset reader event "B_evrn<k>" per claimed slot (k = slot position + 1).
// Mapping layout: byte 0 reserved, the slot table from byte 1 (EndpointSlot records), the
// message area from byte slotCount × 16 + 1: the text, then zero bytes.
//
// One endpoint object is used by one thread at a time; each copy (copyFrom) claims its own slot,
// registered to the thread that makes it. Nothing throws except copyFrom.

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "platform/named_objects.h"

namespace ipc {

inline constexpr std::uint64_t kEndpointSlotCount = 100;
inline constexpr std::uint64_t kEndpointDataSize = 10240;
// How long a writer waits for the mutex, and then for readers that are copying the message; and
// how long close waits for the mutex. A reader that ended in the middle of its copy never signals,
// and a member may be stuck holding the mutex: the write is abandoned, or the slot left for a
// later write to free, instead of blocking this process for good.
inline constexpr std::uint32_t kReaderWaitLimitMs = 2000;

// One record of the slot table, 16 bytes, little-endian, unaligned in the mapping.
struct EndpointSlot {
    std::uint64_t threadId = 0;    // the registered reader's thread id (low 32 bits); 0 = slot free
    std::int32_t eventNumber = 0;  // position + 1 while claimed, else 0; names the reader event
    std::uint32_t reserved = 0;    // never written
};
inline constexpr std::size_t kEndpointSlotSize = 16;

EndpointSlot loadEndpointSlot(const unsigned char* record);
// Writes threadId and eventNumber; the reserved bytes stay as they are.
void storeEndpointSlot(unsigned char* record, std::uint64_t threadId, std::int32_t eventNumber);

// Raised by copyFrom when the copy cannot be opened; code() is always -1.
class EndpointError : public std::exception {
public:
    int code() const { return -1; }
    const char* what() const noexcept override { return "the endpoint could not be opened"; }
};

class SharedMemoryEndpoint {
public:
    // Without a name: serves only as the target of copyFrom.
    SharedMemoryEndpoint();
    // Derives the names; opens nothing.
    SharedMemoryEndpoint(std::string_view baseName, std::uint64_t dataSize);
    ~SharedMemoryEndpoint();  // close
    SharedMemoryEndpoint(const SharedMemoryEndpoint&) = delete;
    SharedMemoryEndpoint& operator=(const SharedMemoryEndpoint&) = delete;

    // Opens or creates the named objects and claims a slot. 1 on success, -1 on failure (also
    // when all slots are claimed, or an existing mapping is too small for the layout). Handles
    // taken before a failing step stay until close. Only on an endpoint that holds nothing.
    int open();

    // Closes this endpoint, takes the other's base name and sizes, and opens anew with a slot of
    // its own. Throws EndpointError (-1) after closing again when that fails.
    void copyFrom(const SharedMemoryEndpoint& other);

    // Frees the claimed slot and releases everything held; harmless when nothing is held. When the
    // mutex cannot be had within kReaderWaitLimitMs the slot stays claimed; its reader event goes
    // with this object's handles, so a later write frees it.
    void close();

    // The message area with this reader marked busy (its event reset), or null without a view.
    // endRead marks the reader done (its event set); writers wait for that.
    unsigned char* beginRead();
    void endRead();

    // The message area with the endpoint's mutex held by the calling thread, once every reader
    // has finished its copy; null (mutex not held) when the write is abandoned: the mutex cannot
    // be had within kReaderWaitLimitMs, more than 64 readers are registered, or readers are still busy after
    // kReaderWaitLimitMs. A slot whose reader event no longer exists (its holder has gone) is
    // freed on the way. endWrite releases the mutex.
    unsigned char* beginWrite();
    void endWrite();

    // The current text: the bytes before the first zero byte, or the whole area when none is
    // zero. The empty text without a view.
    std::string readMessage();

    // Replaces the message and zeroes the rest of the area. False when the write was abandoned
    // or the text is longer than dataSize - 1 bytes (refused, nothing written).
    bool writeMessage(std::string_view text);

    // For inspection.
    const std::string& baseName() const { return baseName_; }
    std::optional<std::uint64_t> claimedSlot() const { return claimedSlot_; }
    // The slot record at a position as it is now (read without the mutex); empty without a view.
    EndpointSlot slot(std::uint64_t position) const;

private:
    void deriveNames();
    unsigned char* slotRecord(std::uint64_t position) const;
    unsigned char* messageArea() const;
    using ReaderEventName = std::array<char, 999>;  // a derived name's longest
    std::string_view readerEventName(std::int32_t eventNumber, ReaderEventName& buffer) const;

    std::string mutexName_, mappingName_, readerEventPrefix_, writerEventName_, baseName_;
    platform::NamedEvent writerEvent_;
    platform::NamedMutex mutex_;
    platform::NamedEvent readerEvent_;
    platform::NamedMapping mapping_;
    std::uint64_t dataSize_ = 0;
    std::uint64_t slotCount_ = kEndpointSlotCount;
    platform::MappedView view_;
    std::optional<std::uint64_t> claimedSlot_;
    std::uint64_t claimedThreadId_ = 0;
};

}  // namespace ipc
