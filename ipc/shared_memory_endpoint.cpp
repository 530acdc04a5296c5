#include "ipc/shared_memory_endpoint.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "platform/process.h"

namespace ipc {
namespace {

// Derived names are limited as the fixed 1000-byte name buffer limits them.
constexpr std::size_t kMaxDerivedName = 999;

std::string derive(std::string_view base, std::string_view suffix) {
    std::string name(base);
    name.append(suffix);
    if (name.size() > kMaxDerivedName) name.resize(kMaxDerivedName);
    return name;
}

bool acquired(platform::WaitResult r) {
    return r == platform::WaitResult::Signalled || r == platform::WaitResult::Abandoned;
}

// Written out byte by byte so that the compiler makes each one a single load (a writer reads the
// whole slot table on every write).
std::uint32_t loadLittle32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

}  // namespace

EndpointSlot loadEndpointSlot(const unsigned char* record) {
    EndpointSlot slot;
    slot.threadId = loadLittle32(record) | std::uint64_t{loadLittle32(record + 4)} << 32;
    slot.eventNumber = static_cast<std::int32_t>(loadLittle32(record + 8));
    slot.reserved = loadLittle32(record + 12);
    return slot;
}

void storeEndpointSlot(unsigned char* record, std::uint64_t threadId, std::int32_t eventNumber) {
    for (int i = 0; i < 8; ++i) record[i] = static_cast<unsigned char>(threadId >> (8 * i));
    const auto number = static_cast<std::uint32_t>(eventNumber);
    for (int i = 0; i < 4; ++i) record[8 + i] = static_cast<unsigned char>(number >> (8 * i));
}

SharedMemoryEndpoint::SharedMemoryEndpoint() = default;

SharedMemoryEndpoint::SharedMemoryEndpoint(std::string_view baseName, std::uint64_t dataSize)
    // A base name ends at its first zero byte, as the name formatting sees it.
    : baseName_(baseName.substr(0, baseName.find('\0'))), dataSize_(dataSize) {
    deriveNames();
}

SharedMemoryEndpoint::~SharedMemoryEndpoint() { close(); }

void SharedMemoryEndpoint::deriveNames() {
    mutexName_ = derive(baseName_, "_cwmn");
    mappingName_ = derive(baseName_, "_fmn");
    readerEventPrefix_ = derive(baseName_, "_evrn");
    writerEventName_ = derive(baseName_, "_evwn");
}

std::string_view SharedMemoryEndpoint::readerEventName(std::int32_t eventNumber,
                                                       ReaderEventName& buffer) const {
    // Formatted in place: a writer names every registered reader's event on every write.
    static_assert(std::tuple_size_v<ReaderEventName> == kMaxDerivedName);
    const std::size_t prefix = std::min(readerEventPrefix_.size(), kMaxDerivedName);
    std::memcpy(buffer.data(), readerEventPrefix_.data(), prefix);
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, eventNumber).ptr;
    const std::size_t length =
        std::min(prefix + static_cast<std::size_t>(end - digits), kMaxDerivedName);
    std::memcpy(buffer.data() + prefix, digits, length - prefix);
    return {buffer.data(), length};
}

unsigned char* SharedMemoryEndpoint::slotRecord(std::uint64_t position) const {
    return view_.data() + 1 + position * kEndpointSlotSize;
}

unsigned char* SharedMemoryEndpoint::messageArea() const { return view_.data() + slotCount_ * kEndpointSlotSize + 1; }

int SharedMemoryEndpoint::open() {
    claimedSlot_.reset();
    claimedThreadId_ = 0;

    mutex_ = platform::NamedMutex::open(mutexName_);
    if (!mutex_) mutex_ = platform::NamedMutex::create(mutexName_);
    if (!mutex_) return -1;

    const std::uint64_t mappingSize = slotCount_ * kEndpointSlotSize + dataSize_ + 1;
    mapping_ = platform::NamedMapping::open(mappingName_);
    if (!mapping_) mapping_ = platform::NamedMapping::create(mappingName_, mappingSize);
    if (!mapping_) return -1;

    writerEvent_ = platform::NamedEvent::create(writerEventName_, false, false);
    if (!writerEvent_) return -1;

    view_ = mapping_.map();
    // A mapping of that name made smaller by some other program must not let us run past its
    // end: without a view, nothing reads or writes through this endpoint.
    if (view_.size() < mappingSize) {
        view_.unmap();
        return -1;
    }

    if (!acquired(mutex_.wait(platform::kWaitForever))) return -1;
    for (std::uint64_t position = 0; position < slotCount_; ++position) {
        unsigned char* record = slotRecord(position);
        if (loadEndpointSlot(record).threadId != 0) continue;
        const std::uint64_t threadId = platform::currentThreadId();
        const auto eventNumber = static_cast<std::int32_t>(position + 1);
        storeEndpointSlot(record, threadId, eventNumber);
        claimedSlot_ = position;
        claimedThreadId_ = threadId;
        ReaderEventName name;
        readerEvent_ = platform::NamedEvent::create(readerEventName(eventNumber, name), true, true);
        break;
    }
    mutex_.release();
    return readerEvent_ ? 1 : -1;
}

void SharedMemoryEndpoint::copyFrom(const SharedMemoryEndpoint& other) {
    close();
    baseName_ = other.baseName_;
    dataSize_ = other.dataSize_;
    slotCount_ = other.slotCount_;
    deriveNames();
    if (open() != 1) {
        close();
        throw EndpointError();
    }
}

void SharedMemoryEndpoint::close() {
    // Bounded as a writer's wait: a member stuck with the mutex must not keep this process from
    // ending. A slot left claimed then is freed by a later write, once its reader event has gone.
    if (view_ && mutex_ && acquired(mutex_.wait(kReaderWaitLimitMs))) {
        if (claimedSlot_) {
            // A writer may have freed the slot as stale and someone else claimed it since: leave
            // a slot alone that is no longer ours.
            unsigned char* record = slotRecord(*claimedSlot_);
            const EndpointSlot slot = loadEndpointSlot(record);
            if (slot.threadId == claimedThreadId_ && slot.eventNumber == static_cast<std::int32_t>(*claimedSlot_ + 1)) {
                storeEndpointSlot(record, 0, 0);
            }
        }
        mutex_.release();
    }
    platform::NamedObject* const handles[] = {&writerEvent_, &mapping_, &readerEvent_, &mutex_};
    platform::closeAll(handles);
    view_.unmap();
    claimedSlot_.reset();
    claimedThreadId_ = 0;
}

unsigned char* SharedMemoryEndpoint::beginRead() {
    if (!view_) return nullptr;
    if (!acquired(mutex_.wait(platform::kWaitForever))) return nullptr;
    readerEvent_.reset();
    mutex_.release();
    return messageArea();
}

void SharedMemoryEndpoint::endRead() { readerEvent_.set(); }

unsigned char* SharedMemoryEndpoint::beginWrite() {
    if (!view_ || !acquired(mutex_.wait(kReaderWaitLimitMs))) return nullptr;

    // One more than a wait can take: that many readers abandon the write.
    std::array<platform::NamedEvent, platform::kMaxWaitObjects + 1> readers;
    std::size_t readerCount = 0;
    ReaderEventName name;
    bool abandon = false;
    for (std::uint64_t position = 0; position < slotCount_ && !abandon; ++position) {
        unsigned char* record = slotRecord(position);
        const EndpointSlot slot = loadEndpointSlot(record);
        if (slot.eventNumber <= 0) continue;
        platform::NamedEvent event =
            platform::NamedEvent::open(readerEventName(slot.eventNumber, name));
        if (!event) {
            // The reader's event went with its holder: the reader has gone without closing. Left
            // claimed, the slot would silence the endpoint for the whole group.
            storeEndpointSlot(record, 0, 0);
            continue;
        }
        readers[readerCount++] = std::move(event);
        abandon = readerCount > platform::kMaxWaitObjects;
    }
    std::array<platform::NamedObject*, platform::kMaxWaitObjects + 1> opened;
    for (std::size_t i = 0; i < readerCount; ++i) opened[i] = &readers[i];
    if (!abandon && readerCount > 0) {
        abandon = !acquired(
            platform::waitForAll(std::span(opened.data(), readerCount), kReaderWaitLimitMs));
    }
    platform::closeAll(std::span(opened.data(), readerCount));
    if (abandon) {
        mutex_.release();
        return nullptr;
    }
    writerEvent_.reset();
    return messageArea();
}

void SharedMemoryEndpoint::endWrite() { mutex_.release(); }

std::string SharedMemoryEndpoint::readMessage() {
    std::string text;
    if (const unsigned char* area = beginRead()) {
        // Only the text is copied, not the zero bytes after it: the writer has just written the
        // whole area, and every byte read here would travel from its processor's cache. The
        // length is fixed before the copy, so a program that writes meanwhile changes bytes, never
        // how many are read.
        const void* zero = std::memchr(area, 0, dataSize_);
        const std::size_t length =
            zero != nullptr
                ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - area)
                : dataSize_;
        text.assign(reinterpret_cast<const char*>(area), length);
        endRead();
    }
    return text;
}

bool SharedMemoryEndpoint::writeMessage(std::string_view text) {
    if (dataSize_ == 0 || text.size() > dataSize_ - 1) return false;
    unsigned char* area = beginWrite();
    if (area != nullptr) {
        std::memcpy(area, text.data(), text.size());
        std::memset(area + text.size(), 0, dataSize_ - text.size());
        endWrite();
    }
    writerEvent_.set();
    return area != nullptr;
}

EndpointSlot SharedMemoryEndpoint::slot(std::uint64_t position) const {
    if (!view_ || position >= slotCount_) return {};
    return loadEndpointSlot(slotRecord(position));
}

}  // namespace ipc
