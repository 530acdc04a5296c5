/*
 * Writes a minidump of the process from inside its own crash handler. prepareMiniDumpWriter() must
 * run beforehand, as it collects the system facts that writeMiniDump() later only copies. At the
 * crash, writeMiniDump() reads the kernel's list of mappings, finds the modules in it, and appends
 * registers, stack, code, modules and the raw texts through Output, noting each stream's place in
 * a directory. Header and directory go in last, into space reserved at the start. All working data
 * is static and shared, so two dumps must not be written at once.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/minidump.h"
#include "platform/posix/crash_context_posix.h"

namespace platform {
namespace {

// ---- The file format: little-endian records, laid out as the format defines them. ----

#pragma pack(push, 4)
struct Location {
    // Size in bytes and offset from the start of the file; this is how records refer to data
    // stored elsewhere in the dump.
    std::uint32_t dataSize;
    std::uint32_t rva;
};

// Sits at offset 0 and leads the reader to the stream directory, which here follows directly after
// it.
struct Header {
    std::uint32_t signature;
    std::uint32_t version;
    std::uint32_t streamCount;
    std::uint32_t streamDirectoryRva;
    std::uint32_t checksum;
    std::uint32_t timeDateStamp;
    std::uint64_t flags;
};

struct DirectoryEntry {
    std::uint32_t streamType;
    Location location;
};

// A range of the process's memory: its address there, and where its bytes lie in the dump.
struct MemoryDescriptor {
    std::uint64_t start;
    Location memory;
};

struct SystemInfo {
    std::uint16_t processorArchitecture;
    std::uint16_t processorLevel;
    std::uint16_t processorRevision;
    std::uint8_t numberOfProcessors;
    std::uint8_t productType;
    std::uint32_t majorVersion;
    std::uint32_t minorVersion;
    std::uint32_t buildNumber;
    std::uint32_t platformId;
    std::uint32_t csdVersionRva;
    std::uint16_t suiteMask;
    std::uint16_t reserved;
    char vendorId[12];                 // cpuid leaf 0: ebx, edx, ecx
    // From here on the fields are the x86 form of the processor part; all of them stay zero where
    // cpuid is not available.
    std::uint32_t versionInformation;  // cpuid leaf 1: eax
    std::uint32_t featureInformation;  // cpuid leaf 1: edx
    std::uint32_t amdExtendedFeatures;
};

// Says which thread crashed and why. threadContext points to the same stored registers as the
// thread's own record.
struct ExceptionStream {
    std::uint32_t threadId;
    std::uint32_t alignment;
    std::uint32_t exceptionCode;
    std::uint32_t exceptionFlags;
    std::uint64_t exceptionRecord;
    std::uint64_t exceptionAddress;
    std::uint32_t numberParameters;
    std::uint32_t unusedAlignment;
    std::uint64_t exceptionInformation[15];
    Location threadContext;
};

// One entry of the thread list. Fields the writer does not fill stay zero.
struct ThreadRecord {
    std::uint32_t threadId;
    std::uint32_t suspendCount;
    std::uint32_t priorityClass;
    std::uint32_t priority;
    std::uint64_t environmentBlock;
    MemoryDescriptor stack;
    Location context;
};

// Packing matters here: reserved0 falls at offset 92, where natural alignment would move it to 96
// and make the record 112 bytes instead of 108.
struct ModuleRecord {
    std::uint64_t baseOfImage;
    std::uint32_t sizeOfImage;
    std::uint32_t checksum;
    std::uint32_t timeDateStamp;
    std::uint32_t moduleNameRva;
    std::uint32_t versionInfo[13];
    Location cvRecord;
    Location miscRecord;
    std::uint64_t reserved0;
    std::uint64_t reserved1;
};

// The x86-64 register context.
struct ContextAmd64 {
    // Not filled by this writer, but the space must be there so that the registers fall at their
    // fixed offsets.
    std::uint64_t homes[6];
    std::uint32_t contextFlags;
    std::uint32_t mxCsr;
    std::uint16_t segCs, segDs, segEs, segFs, segGs, segSs;
    std::uint32_t eFlags;
    std::uint64_t dr0, dr1, dr2, dr3, dr6, dr7;
    std::uint64_t rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi;
    std::uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
    std::uint64_t rip;
    std::uint8_t floatingPointSave[512];  // the FXSAVE area
    std::uint8_t vectorRegisters[26 * 16];
    std::uint64_t vectorControl;
    std::uint64_t debugControl;
    std::uint64_t lastBranchToRip;
    std::uint64_t lastBranchFromRip;
    std::uint64_t lastExceptionToRip;
    std::uint64_t lastExceptionFromRip;
};
#pragma pack(pop)

// The records go to the file byte for byte, so a changed field or lost packing would shift
// everything after it. These checks stop the build instead.
static_assert(sizeof(Header) == 32);
static_assert(sizeof(DirectoryEntry) == 12);
static_assert(sizeof(MemoryDescriptor) == 16);
static_assert(sizeof(SystemInfo) == 56);
static_assert(sizeof(ExceptionStream) == 168);
static_assert(sizeof(ThreadRecord) == 48);
static_assert(sizeof(ModuleRecord) == 108);
static_assert(sizeof(ContextAmd64) == 1232);
static_assert(offsetof(ContextAmd64, rax) == 0x78);
static_assert(offsetof(ContextAmd64, rip) == 0xf8);
static_assert(offsetof(ContextAmd64, floatingPointSave) == 0x100);

// Written little-endian, so the file begins with the bytes 4d 44 4d 50.
constexpr std::uint32_t kSignature = 0x504d444d;  // "MDMP"
constexpr std::uint32_t kVersion = 0xa793;
constexpr std::uint32_t kThreadListStream = 3;
constexpr std::uint32_t kModuleListStream = 4;
constexpr std::uint32_t kMemoryListStream = 5;
constexpr std::uint32_t kExceptionStream = 6;
constexpr std::uint32_t kSystemInfoStream = 7;
constexpr std::uint32_t kLinuxProcStatusStream = 0x47670004;  // the text of /proc/self/status
constexpr std::uint32_t kLinuxMapsStream = 0x47670009;        // the text of /proc/self/maps
#if defined(__x86_64__)
constexpr std::uint16_t kProcessorArchitecture = 9;  // AMD64
#else
constexpr std::uint16_t kProcessorArchitecture = 0xffff;  // unknown
#endif
constexpr std::uint32_t kPlatformLinux = 0x8201;
// Marks the record as an x86-64 context; the bits below are added to it to say which register
// groups are filled in.
constexpr std::uint32_t kContextAmd64 = 0x00100000;
constexpr std::uint32_t kContextControl = 0x1, kContextInteger = 0x2, kContextSegments = 0x4,
                        kContextFloatingPoint = 0x8;

// ---- What prepareMiniDumpWriter reads while it is safe to. ----

struct PreparedSystem {
    // Everything starts at zero, so a dump written without the preparation still has valid, if
    // empty, system fields.
    std::uint32_t majorVersion = 0, minorVersion = 0, buildNumber = 0;
    std::uint8_t processors = 0;
    char vendorId[12] = {};
    std::uint32_t versionInformation = 0, featureInformation = 0;
    char description[512] = {};  // "Linux <release> <version> <machine>"
} prepared;

// ---- Scratch space for one dump: static, since the handler may neither allocate nor grow a
// stack that may be the small alternate one. Only one thread ever writes a dump. ----

constexpr std::size_t kMapsCapacity = 1 << 20;
// Mapping and ModuleSpan point into this text, so it must stay unchanged until the dump is
// finished.
char mapsText[kMapsCapacity];
std::size_t mapsLength = 0;
char statusText[16 * 1024];
std::size_t statusLength = 0;

struct Mapping {
    // The addresses run from start up to but not including end; offset is the place in the mapped
    // file where start lies.
    std::uint64_t start, end, offset;
    bool readable;
    const char* path;  // into mapsText; empty for anonymous memory
    std::size_t pathLength;
};
// Mappings beyond this number are left out, and addresses inside them then count as not mapped.
constexpr std::size_t kMaxMappings = 16384;
Mapping mappings[kMaxMappings];
std::size_t mappingCount = 0;

// The address range of one loaded file, from its first mapping to the end of its last, gaps
// included.
struct ModuleSpan {
    std::uint64_t start, end;
    const char* path;
    std::size_t pathLength;
};
constexpr std::size_t kMaxModules = 1024;
ModuleSpan modules[kMaxModules];
std::size_t moduleCount = 0;

// Too large for the alternate signal stack: 1024 records of 108 bytes are about 108 KiB against
// its 64.
ModuleRecord moduleRecords[kMaxModules];
// Room for 4096 units and the terminator; longer strings are cut.
std::uint16_t utf16[4096 + 1];
ContextAmd64 context;
// Stands in for memory that cannot be read; its size is also the piece size in appendMemory().
const char zeros[4096] = {};

// ---- Writing. ----

// Writes go straight to the kernel: a range of the process's memory that cannot be read then
// fails with EFAULT instead of faulting, and no sanitizer wrapper looks at the bytes.
bool writeAt(int fd, std::uint64_t offset, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // The offset is passed with each call, so the file position plays no part and space
        // reserved earlier can be filled later.
        const long written = ::syscall(SYS_pwrite64, fd, bytes, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        offset += static_cast<std::uint64_t>(written);
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// The dump being written. cursor is the next free offset, and ok turns false at the first failed
// write and stays so, though later writes are still tried in order to save as much as possible.
struct Output {
    int fd;
    std::uint32_t cursor = 0;
    bool ok = true;

    // Appends at the cursor (kept 8-byte aligned) and returns where the bytes start.
    std::uint32_t append(const void* data, std::size_t size) {
        const std::uint32_t at = cursor;
        // The write stands before the && so that it happens even after an earlier failure.
        ok = writeAt(fd, at, data, size) && ok;
        advance(size);
        return at;
    }
    // Moves past size bytes and rounds up to a multiple of 8. After the 32-byte header, the 84
    // bytes of directory end at 116, so the next data starts at 120. It writes nothing, which
    // makes it the way to reserve space too.
    void advance(std::size_t size) {
        cursor = static_cast<std::uint32_t>((cursor + size + 7) & ~std::size_t{7});
    }

    // Process memory; a piece that cannot be read is written as zero bytes.
    std::uint32_t appendMemory(std::uint64_t address, std::size_t size) {
        const std::uint32_t at = cursor;
        // Working in pieces of at most 4096 bytes keeps the loss small: one unreadable spot turns
        // its own piece into zeros, not the whole range.
        for (std::size_t done = 0; done < size;) {
            const std::size_t piece = size - done < sizeof zeros ? size - done : sizeof zeros;
            const void* source = reinterpret_cast<const void*>(address + done);
            // The zeros cover the piece from its beginning, including bytes a partial write had
            // already stored. Unreadable memory thus leaves ok alone, while a full disk makes the
            // second write fail too and clears it.
            if (!writeAt(fd, at + done, source, piece))
                ok = writeAt(fd, at + done, zeros, piece) && ok;
            done += piece;
        }
        advance(size);
        return at;
    }

    // A length-prefixed UTF-16 string with a terminator, from UTF-8 bytes (bad bytes become
    // U+FFFD).
    std::uint32_t appendString(const char* text, std::size_t length) {
        std::size_t units = 0;
        // Units past the buffer's room are dropped, with one place always kept for the terminator.
        const auto put = [&](std::uint32_t unit) {
            if (units < sizeof utf16 / sizeof utf16[0] - 1)
                utf16[units++] = static_cast<std::uint16_t>(unit);
        };
        const auto* bytes = reinterpret_cast<const unsigned char*>(text);
        for (std::size_t i = 0; i < length;) {
            const unsigned char lead = bytes[i];
            std::size_t extra = 0;
            std::uint32_t code = lead;
            bool valid = true;
            // The lead byte tells how many bytes follow and holds the top bits of the code point.
            // For c3 a9, extra is 1 and the start value is 3; the next byte adds 29 (hex), giving
            // (3 << 6) | 0x29 = 0xe9.
            if ((lead & 0xe0) == 0xc0) {
                extra = 1;
                code = lead & 0x1f;
            } else if ((lead & 0xf0) == 0xe0) {
                extra = 2;
                code = lead & 0x0f;
            } else if ((lead & 0xf8) == 0xf0) {
                extra = 3;
                code = lead & 0x07;
            } else if (lead >= 0x80) {
                // A continuation byte without a lead, or a byte from f8 up, cannot start a
                // character.
                valid = false;
            }
            // A sequence cut off by the end of the text is invalid; this check also keeps the loop
            // below from reading past it.
            valid = valid && i + extra < length;
            for (std::size_t k = 1; valid && k <= extra; ++k) {
                valid = (bytes[i + k] & 0xc0) == 0x80;
                code = (code << 6) | (bytes[i + k] & 0x3f);
            }
            // Overlong forms, surrogates and values beyond the last code point are not text.
            static constexpr std::uint32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
            // extra picks the smallest value that needs that many bytes. The pair c0 80 decodes to
            // 0, below 0x80, and is refused.
            valid = valid && code >= kSmallest[extra] && code <= 0x10ffff &&
                    (code < 0xd800 || code >= 0xe000);
            if (!valid) {
                put(0xfffd);
                // Only one byte is skipped, so a good character right after a bad byte is still
                // found.
                ++i;
                continue;
            }
            // Beyond 16 bits a surrogate pair is needed. For U+1F600 the rest is 0xf600, whose
            // upper part 0x3d gives d83d and whose lower ten bits 0x200 give de00.
            if (code >= 0x10000) {
                put(0xd800 + ((code - 0x10000) >> 10));
                put(0xdc00 + ((code - 0x10000) & 0x3ff));
            } else {
                put(code);
            }
            i += extra + 1;
        }
        utf16[units] = 0;
        // The prefix counts bytes, not units, and leaves out the terminator: "Linux" stores 10 and
        // takes 4 + 10 + 2 = 16 bytes.
        const std::uint32_t bytesWithoutTerminator = static_cast<std::uint32_t>(units * 2);
        const std::uint32_t at = cursor;
        ok = writeAt(fd, at, &bytesWithoutTerminator, 4) && ok;
        ok = writeAt(fd, at + 4, utf16, units * 2 + 2) && ok;
        advance(4 + units * 2 + 2);
        return at;
    }
};

// ---- Reading the process's mappings. ----

// A text file of the kernel's, whole lines only when it does not fit; returns its length.
std::size_t readText(const char* path, char* buffer, std::size_t capacity) {
    std::size_t length = 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    while (length < capacity) {
        // The kernel may hand out such a file in parts, so a short read is not the end; only 0 is.
        const ssize_t got = ::read(fd, buffer + length, capacity - length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        length += static_cast<std::size_t>(got);
    }
    ::close(fd);
    while (length > 0 && buffer[length - 1] != '\n') --length;
    return length;
}

// Reads lower-case digits, as the kernel prints them, and leaves p on the first other character.
// "1a-" gives 1 * 16 + 10 = 26 with p on the '-'. Without a digit the result is 0 and p does not
// move.
std::uint64_t parseHex(const char*& p, const char* end) {
    std::uint64_t value = 0;
    for (; p < end; ++p) {
        const char c = *p;
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) break;
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    return value;
}

// Passes the rest of the current field and the spaces after it, but never the end of the line.
void skipField(const char*& p, const char* end) {
    while (p < end && *p != ' ') ++p;
    while (p < end && *p == ' ') ++p;
}

// "start-end perms offset device inode   path"
void parseMaps() {
    mappingCount = 0;
    const char* p = mapsText;
    const char* const textEnd = mapsText + mapsLength;
    while (p < textEnd && mappingCount < kMaxMappings) {
        const char* lineEnd = p;
        while (lineEnd < textEnd && *lineEnd != '\n') ++lineEnd;
        Mapping m{};
        m.start = parseHex(p, lineEnd);
        if (p < lineEnd && *p == '-') ++p;
        m.end = parseHex(p, lineEnd);
        while (p < lineEnd && *p == ' ') ++p;
        // p stands on the first permission letter, 'r' or '-'.
        m.readable = p < lineEnd && *p == 'r';
        skipField(p, lineEnd);
        m.offset = parseHex(p, lineEnd);
        while (p < lineEnd && *p == ' ') ++p;
        skipField(p, lineEnd);  // device
        skipField(p, lineEnd);  // inode, and the padding before the path
        // The path is all that remains of the line, so spaces in it survive. It has no terminator
        // and must be used together with its length.
        m.path = p;
        m.pathLength = static_cast<std::size_t>(lineEnd - p);
        // Empty or garbled ranges are dropped, so later code can rely on end being above start.
        if (m.end > m.start) mappings[mappingCount++] = m;
        p = lineEnd + 1;
    }
}

// The pointer refers to the static table and is valid until parseMaps() runs again.
const Mapping* mappingAt(std::uint64_t address) {
    for (std::size_t i = 0; i < mappingCount; ++i) {
        if (address >= mappings[i].start && address < mappings[i].end) return &mappings[i];
    }
    return nullptr;
}

bool samePath(const char* a, std::size_t aLength, const char* b, std::size_t bLength) {
    return aLength == bLength && std::memcmp(a, b, aLength) == 0;
}

// Copies process memory without touching it directly: a page that cannot be read (a file
// truncated under its mapping) fails here instead of raising a second fault in the handler.
bool readMemory(std::uint64_t address, void* into, std::size_t size) {
    iovec local{into, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    // The kernel does the copying and reports an error for a bad address. A partial copy counts as
    // failure as well.
    return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

// A module is a file mapped from its start whose first bytes are an ELF header; it spans every
// later mapping of the same file. Devices are never modules, and reading them may do something.
void findModules() {
    moduleCount = 0;
    ModuleSpan* current = nullptr;
    for (std::size_t i = 0; i < mappingCount; ++i) {
        const Mapping& m = mappings[i];
        // Anonymous mappings and names such as [heap] are passed over without ending the current
        // module, so they may lie between two of its parts.
        if (m.pathLength == 0 || m.path[0] != '/') continue;
        if (current != nullptr &&
            samePath(m.path, m.pathLength, current->path, current->pathLength) && m.offset != 0 &&
            m.start >= current->end) {
            current->end = m.end;
            continue;
        }
        // Another file, or the same file mapped from its start again, ends the current module.
        current = nullptr;
        // Four bytes are needed for the comparison below. Once the table is full, further modules
        // are left out of the dump.
        if (m.offset != 0 || !m.readable || m.end - m.start < 4 || moduleCount == kMaxModules)
            continue;
        if (m.pathLength >= 5 && std::memcmp(m.path, "/dev/", 5) == 0) continue;
        char magic[4];
        // The literal is in two parts because E is a hexadecimal digit and would otherwise be
        // taken into the \x escape.
        if (!readMemory(m.start, magic, sizeof magic) || std::memcmp(magic,
                                                                     "\x7f"
                                                                     "ELF",
                                                                     4) != 0)
            continue;
        current = &modules[moduleCount++];
        *current = ModuleSpan{m.start, m.end, m.path, m.pathLength};
    }
}

// ---- The faulting thread's registers. ----

bool fillContext(const ucontext_t* uc) {
    context = ContextAmd64{};
#if defined(__x86_64__)
    const greg_t* g = uc->uc_mcontext.gregs;
    // Together these make 0x100007, and 0x10000f once the floating-point state is added below.
    context.contextFlags = kContextAmd64 | kContextControl | kContextInteger | kContextSegments;
    context.rax = static_cast<std::uint64_t>(g[REG_RAX]);
    context.rcx = static_cast<std::uint64_t>(g[REG_RCX]);
    context.rdx = static_cast<std::uint64_t>(g[REG_RDX]);
    context.rbx = static_cast<std::uint64_t>(g[REG_RBX]);
    context.rsp = static_cast<std::uint64_t>(g[REG_RSP]);
    context.rbp = static_cast<std::uint64_t>(g[REG_RBP]);
    context.rsi = static_cast<std::uint64_t>(g[REG_RSI]);
    context.rdi = static_cast<std::uint64_t>(g[REG_RDI]);
    context.r8 = static_cast<std::uint64_t>(g[REG_R8]);
    context.r9 = static_cast<std::uint64_t>(g[REG_R9]);
    context.r10 = static_cast<std::uint64_t>(g[REG_R10]);
    context.r11 = static_cast<std::uint64_t>(g[REG_R11]);
    context.r12 = static_cast<std::uint64_t>(g[REG_R12]);
    context.r13 = static_cast<std::uint64_t>(g[REG_R13]);
    context.r14 = static_cast<std::uint64_t>(g[REG_R14]);
    context.r15 = static_cast<std::uint64_t>(g[REG_R15]);
    context.rip = static_cast<std::uint64_t>(g[REG_RIP]);
    context.eFlags = static_cast<std::uint32_t>(g[REG_EFL]);
    // cs, gs and fs in the low three 16-bit parts.
    const auto segments = static_cast<std::uint64_t>(g[REG_CSGSFS]);
    context.segCs = static_cast<std::uint16_t>(segments);
    context.segGs = static_cast<std::uint16_t>(segments >> 16);
    context.segFs = static_cast<std::uint16_t>(segments >> 32);
    // The kernel may give no floating-point state; the flag is therefore set only when the area
    // was really copied.
    if (uc->uc_mcontext.fpregs != nullptr) {
        // The copy is byte for byte, so both areas must have the same size, 512 bytes.
        static_assert(sizeof(*uc->uc_mcontext.fpregs) == sizeof context.floatingPointSave);
        std::memcpy(context.floatingPointSave, uc->uc_mcontext.fpregs,
                    sizeof context.floatingPointSave);
        context.mxCsr = uc->uc_mcontext.fpregs->mxcsr;
        context.contextFlags |= kContextFloatingPoint;
    }
    return true;
#else
    (void)uc;
    return false;
#endif
}

std::uint64_t stackPointer(const ContextAmd64& c) {
    return c.rsp;
}
std::uint64_t instructionPointer(const ContextAmd64& c) {
    return c.rip;
}

// The range [from, to) clipped to the readable mapping that holds `anchor`; empty when none does.
bool readableRange(std::uint64_t anchor, std::uint64_t from, std::uint64_t to, std::uint64_t& start,
                   std::uint64_t& end) {
    const Mapping* m = mappingAt(anchor);
    if (m == nullptr || !m->readable) return false;
    start = from > m->start ? from : m->start;
    end = to < m->end ? to : m->end;
    return end > start;
}

// The readable mapping just above `address` within `distance`, for a stack pointer that ran past
// the end of its stack into the guard area.
const Mapping* readableMappingAbove(std::uint64_t address, std::uint64_t distance) {
    const Mapping* nearest = nullptr;
    for (std::size_t i = 0; i < mappingCount; ++i) {
        const Mapping& m = mappings[i];
        if (m.start > address && m.start - address <= distance && m.readable &&
            (nearest == nullptr || m.start < nearest->start)) {
            nearest = &m;
        }
    }
    return nearest;
}

}  // namespace

// Readable by the owner only, since the dump contains the process's memory. An existing file is
// emptied; a failed open leaves a negative handle, which the destructor skips.
CrashDumpFile::CrashDumpFile(const char* path) noexcept
    : handle_(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}

CrashDumpFile::~CrashDumpFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// To be called at normal start-up, before a crash can happen: the handler then needs no sysconf,
// which is not async-signal-safe.
void prepareMiniDumpWriter() {
    utsname name{};
    if (::uname(&name) == 0) {
        // "5.10.0-27-amd64" → 5, 10, 0
        std::uint32_t parts[3] = {};
        const char* p = name.release;
        // Reading stops at the first part not followed by a dot, and missing parts stay 0:
        // "6.1-rc2" gives 6, 1, 0.
        for (std::uint32_t& part : parts) {
            while (*p >= '0' && *p <= '9')
                part = part * 10 + static_cast<std::uint32_t>(*p++ - '0');
            if (*p != '.') break;
            ++p;
        }
        prepared.majorVersion = parts[0];
        prepared.minorVersion = parts[1];
        prepared.buildNumber = parts[2];
        std::size_t at = 0;
        const char* const pieces[] = {name.sysname, " ", name.release, " ",
                                      name.version, " ", name.machine};
        for (const char* piece : pieces) {
            // One byte is held back for the terminator, so a long description is cut, never left
            // open.
            for (; *piece != '\0' && at + 1 < sizeof prepared.description; ++piece)
                prepared.description[at++] = *piece;
        }
        prepared.description[at] = '\0';
    }
    const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    // The field has 8 bits, so the number is held between 1 and 255; a failed query (-1) counts as
    // 1.
    prepared.processors = static_cast<std::uint8_t>(processors < 1     ? 1
                                                    : processors > 255 ? 255
                                                                       : processors);
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0, &a, &b, &c, &d) != 0) {
        // The name's twelve characters come in the order ebx, edx, ecx, hence b, d, c.
        std::memcpy(prepared.vendorId, &b, 4);
        std::memcpy(prepared.vendorId + 4, &d, 4);
        std::memcpy(prepared.vendorId + 8, &c, 4);
    }
    if (__get_cpuid(1, &a, &b, &c, &d) != 0) {
        prepared.versionInformation = a;
        prepared.featureInformation = d;
    }
#endif
}

// Returns true only if every byte reached the file; memory that could not be read and was replaced
// by zeros does not count against it. crash may be null, which gives a dump without a faulting
// thread.
bool writeMiniDump(CrashDumpFile& file, const CrashContext* crash) noexcept {
    if (!file.isOpen()) return false;
    Output out{static_cast<int>(file.handle())};

    // The order is fixed: parseMaps() needs the text, findModules() the mappings, and the stack
    // and code ranges below look addresses up in the same table.
    mapsLength = readText("/proc/self/maps", mapsText, sizeof mapsText);
    statusLength = readText("/proc/self/status", statusText, sizeof statusText);
    parseMaps();
    findModules();
    const bool haveContext =
        crash != nullptr && crash->context != nullptr && fillContext(crash->context);

    // Room for the seven streams written at most. Without registers the exception and thread
    // streams are missing, so only five entries are used and the rest of the reserved space stays
    // unused.
    DirectoryEntry directory[7]{};
    std::uint32_t streams = 0;
    // Nothing is written at the start yet. The directory is known only when all streams are
    // placed, so its space is skipped here and filled at the end.
    out.cursor = sizeof(Header);
    out.advance(sizeof directory);

    // System information.
    {
        SystemInfo info{};
        info.processorArchitecture = kProcessorArchitecture;
        // Bits 8 to 11 are the processor family: a cpuid value of 0x906ea gives level 6 and
        // revision 0x06ea.
        info.processorLevel = static_cast<std::uint16_t>((prepared.versionInformation >> 8) & 0xf);
        info.processorRevision = static_cast<std::uint16_t>(prepared.versionInformation & 0xffff);
        info.numberOfProcessors = prepared.processors;
        info.majorVersion = prepared.majorVersion;
        info.minorVersion = prepared.minorVersion;
        info.buildNumber = prepared.buildNumber;
        info.platformId = kPlatformLinux;
        std::memcpy(info.vendorId, prepared.vendorId, sizeof info.vendorId);
        info.versionInformation = prepared.versionInformation;
        info.featureInformation = prepared.featureInformation;
        // The record needs the offset of the description, which is stored after it, so its place
        // is reserved first and written once that offset is known.
        const std::uint32_t at = out.cursor;
        out.advance(sizeof info);
        info.csdVersionRva =
            out.appendString(prepared.description, std::strlen(prepared.description));
        out.ok = writeAt(out.fd, at, &info, sizeof info) && out.ok;
        directory[streams++] = {kSystemInfoStream, {sizeof info, at}};
    }

    // The faulting thread: registers, its stack, and the code around the faulting instruction.
    MemoryDescriptor memory[2]{};
    std::uint32_t memoryCount = 0;
    if (haveContext) {
        // Stored once; the exception and the thread record both refer to this location.
        const Location contextLocation{sizeof context, out.append(&context, sizeof context)};

        // With sp = 0x7008 the range would start at 0x7008 - 0x80 = 0x6f88, rounded down to
        // 0x6f80.
        const std::uint64_t sp = stackPointer(context);
        std::uint64_t start = 0, end = 0;
        // The 128 bytes below the stack pointer that leaf functions may use; at most 1 MiB above.
        bool haveStack =
            readableRange(sp, (sp - 128) & ~std::uint64_t{15}, sp + (1u << 20), start, end);
        if (!haveStack) {
            // A stack overflow: the stack pointer lies in the guard area below the stack.
            if (const Mapping* stack = readableMappingAbove(sp, 2u << 20)) {
                // The stack pointer itself is in no readable mapping, so the dump takes the lowest
                // 1 MiB of the stack instead, which holds the most recent calls.
                haveStack = readableRange(stack->start, stack->start, stack->start + (1u << 20),
                                          start, end);
            }
        }
        if (haveStack) {
            // The stack must be the first range stored, because the thread record takes memory[0]
            // as its stack.
            memory[memoryCount++] = {
                start,
                {static_cast<std::uint32_t>(end - start), out.appendMemory(start, end - start)}};
        }
        const std::uint64_t ip = instructionPointer(context);
        std::uint64_t codeStart = 0, codeEnd = 0;
        // After a jump through a null pointer ip is 0, in no mapping, and the code range is left
        // out. A code range that overlaps the stack is left out too, so no address appears twice
        // in the memory list.
        if (readableRange(ip, ip - 256, ip + 256, codeStart, codeEnd) &&
            (!haveStack || codeEnd <= start || codeStart >= end)) {
            memory[memoryCount++] = {codeStart,
                                     {static_cast<std::uint32_t>(codeEnd - codeStart),
                                      out.appendMemory(codeStart, codeEnd - codeStart)}};
        }

        ExceptionStream exception{};
        exception.threadId = crash->threadId;
        // The signal number serves as the code, so a bad memory access shows as 11, SIGSEGV.
        exception.exceptionCode = static_cast<std::uint32_t>(crash->signal);
        // The fault address is only meaningful for faults the kernel raised itself.
        if (crash->info != nullptr && crash->info->si_code > 0 && crash->signal != SIGABRT) {
            exception.exceptionAddress = reinterpret_cast<std::uint64_t>(crash->info->si_addr);
        }
        exception.threadContext = contextLocation;
        directory[streams++] = {kExceptionStream,
                                {sizeof exception, out.append(&exception, sizeof exception)}};

        ThreadRecord thread{};
        thread.threadId = crash->threadId;
        // Without a stack memory[0] may be the code range, which must not pass for the stack.
        if (haveStack) thread.stack = memory[0];
        thread.context = contextLocation;
        // Only the faulting thread is listed. The count and the record are written apart, since
        // the record follows the 4-byte count without padding.
        const std::uint32_t threadCount = 1;
        const std::uint32_t at = out.cursor;
        out.ok = writeAt(out.fd, at, &threadCount, 4) && out.ok;
        out.ok = writeAt(out.fd, at + 4, &thread, sizeof thread) && out.ok;
        out.advance(4 + sizeof thread);
        directory[streams++] = {kThreadListStream, {4 + sizeof thread, at}};
    }

    // Modules: the records first, then their names.
    {
        const std::uint32_t count = static_cast<std::uint32_t>(moduleCount);
        const std::uint32_t size =
            static_cast<std::uint32_t>(4 + moduleCount * sizeof(ModuleRecord));
        const std::uint32_t at = out.cursor;
        // Reserves the list, 4 + 3 * 108 = 328 bytes for three modules, so that the names can be
        // placed behind it while the records collect their offsets.
        out.advance(size);
        for (std::size_t i = 0; i < moduleCount; ++i) {
            ModuleRecord& record = moduleRecords[i];
            record = ModuleRecord{};
            record.baseOfImage = modules[i].start;
            record.sizeOfImage = static_cast<std::uint32_t>(modules[i].end - modules[i].start);
            record.moduleNameRva = out.appendString(modules[i].path, modules[i].pathLength);
        }
        out.ok = writeAt(out.fd, at, &count, 4) && out.ok;
        out.ok =
            writeAt(out.fd, at + 4, moduleRecords, moduleCount * sizeof(ModuleRecord)) && out.ok;
        directory[streams++] = {kModuleListStream, {size, at}};
    }

    // Memory list: the ranges copied above.
    {
        // Holds only descriptors; the bytes were stored earlier, and the thread's stack refers to
        // the same copy. With two ranges the list takes 4 + 2 * 16 = 36 bytes.
        const std::uint32_t at = out.cursor;
        out.ok = writeAt(out.fd, at, &memoryCount, 4) && out.ok;
        out.ok = writeAt(out.fd, at + 4, memory, memoryCount * sizeof(MemoryDescriptor)) && out.ok;
        out.advance(4 + memoryCount * sizeof(MemoryDescriptor));
        directory[streams++] = {
            kMemoryListStream,
            {static_cast<std::uint32_t>(4 + memoryCount * sizeof(MemoryDescriptor)), at}};
    }

    // The mappings as text, for the debugger's memory regions.
    directory[streams++] = {
        kLinuxMapsStream,
        {static_cast<std::uint32_t>(mapsLength), out.append(mapsText, mapsLength)}};
    // The process's status as text: the debugger takes the process id from it.
    directory[streams++] = {
        kLinuxProcStatusStream,
        {static_cast<std::uint32_t>(statusLength), out.append(statusText, statusLength)}};

    // The dump carries the wall-clock time in seconds since 1970.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const Header header{
        kSignature, kVersion, streams, sizeof(Header), 0, static_cast<std::uint32_t>(now.tv_sec),
        0};
    // Written last, so a dump broken off earlier has no signature at its start and is not taken
    // for a complete one.
    out.ok = writeAt(out.fd, 0, &header, sizeof header) && out.ok;
    // The directory begins directly behind the header, as streamDirectoryRva says, and only the
    // entries in use are written.
    out.ok = writeAt(out.fd, sizeof header, directory, streams * sizeof(DirectoryEntry)) && out.ok;
    return out.ok;
}

}  // namespace platform
