/*
 * Turns an unhandled fault into a dump file, a note and an immediate exit. installCrashDumpFilter
 * prepares the clock and the dump writer, and writeCrashDump later uses both on the faulting
 * thread, building the file name in a stack buffer.
 */
#include "shell/crash_dump.h"

#include "platform/clock.h"
#include "platform/crash_handler.h"
#include "platform/minidump.h"
#include "platform/process.h"

namespace {

// Read at install time, since the filter may not consult the time-zone database.
platform::PreparedLocalClock localClock;

// snprintf is not async-signal-safe: the name is put together by hand.
class NameWriter {
  public:
    explicit NameWriter(char (&buffer)[128]) : buffer_(buffer) {}
    void text(const char* s) {
        while (*s != '\0') put(*s++);
    }
    // Digits come out lowest first, are padded with zeros and then written backwards: 7 with
    // minimumDigits 2 is stored as '7', '0' and reads 07. The do loop gives zero its one digit.
    void number(std::int64_t value, int minimumDigits) {
        if (value < 0) {
            put('-');
            value = -value;
        }
        char digits[20];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0 && count < 20);
        while (count < minimumDigits) digits[count++] = '0';
        while (count > 0) put(digits[--count]);
    }
    void finish() { buffer_[length_] = '\0'; }

  private:
    void put(char c) {
        // One byte stays reserved for the terminator finish() writes; characters beyond that are
        // dropped.
        if (length_ < sizeof buffer_ - 1) buffer_[length_++] = c;
    }
    char (&buffer_)[128];
    std::size_t length_ = 0;
};

}  // namespace

void formatCrashDumpFileName(const std::tm& local, std::uint32_t processId,
                             char (&name)[128]) noexcept {
    NameWriter out(name);
    out.text("Dump-");
    // tm_year counts from 1900 and tm_mon from 0: 124 and 0 give 2024-01.
    out.number(local.tm_year + 1900LL, 4);
    out.text("-");
    out.number(local.tm_mon + 1, 2);
    out.text("-");
    out.number(local.tm_mday, 2);
    out.text("-");
    out.number(local.tm_hour, 2);
    out.text("-");
    out.number(local.tm_min, 2);
    out.text("-");
    out.number(local.tm_sec, 2);
    out.text("-");
    out.number(processId, 1);
    out.text(".dmp");
    out.finish();
}

long writeCrashDump(const platform::CrashContext* crash) {
    char name[128];
    formatCrashDumpFileName(platform::readPreparedLocalClock(localClock),
                            platform::currentProcessId(), name);
    {
        // In its own scope because exitProcessImmediately runs no destructors: the file object
        // must be destroyed before that call.
        platform::CrashDumpFile file(name);
        if (!file.isOpen()) return platform::kCrashContinueSearch;
        platform::writeMiniDump(file, crash);
    }
    // The process ends with code 0 as after any normal end: whoever watches its output learns
    // that it did not.
    platform::writeCrashNote("LoginLoader ended by a fatal fault; crash dump: ");
    platform::writeCrashNote(name);
    platform::writeCrashNote("\n");
    platform::exitProcessImmediately(0);
}

void installCrashDumpFilter() {
    localClock = platform::prepareLocalClock();
    platform::prepareMiniDumpWriter();
    // Set last, so a fault cannot enter the filter before its clock and writer are ready.
    platform::setCrashFilter(writeCrashDump);
}
