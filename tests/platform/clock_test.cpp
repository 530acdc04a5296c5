/*
 * Tests the conversion of seconds to calendar fields at a fixed offset, and the local clock that
 * is first prepared and then read. The C library's own UTC functions serve as the reference,
 * behind small wrappers that hide the platform differences. The clock tests steer the code through
 * the TZ and LL_FIXED_LOCAL_TIME environment variables, which must be set before the clock is
 * prepared and cleared afterwards, because the whole process shares them.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/fixtures/temp_folder.h"

namespace {

using testing_support::setEnvironment;
using testing_support::unsetEnvironment;

#if defined(_WIN32)
// The 64-bit forms: a 32-bit Windows program's time_t ends in 2038.
bool toUtc(std::int64_t t, std::tm& tm) {
    const __time64_t t64 = t;
    return ::_gmtime64_s(&tm, &t64) == 0;
}
// Takes the fields as UTC and may normalise them in place, hence the reference that is not const.
std::int64_t fromUtc(std::tm& tm) { return ::_mkgmtime64(&tm); }
void readZone() { ::_tzset(); }
#else
bool toUtc(std::int64_t t, std::tm& tm) {
    const time_t seconds = t;
    return ::gmtime_r(&seconds, &tm) != nullptr;
}
std::int64_t fromUtc(std::tm& tm) { return ::timegm(&tm); }
void readZone() { ::tzset(); }
#endif

// Turns the compared fields into text, so one comparison covers them all and a failure prints
// readable dates. tm_year counts from 1900 and tm_mon from 0.
std::string show(const std::tm& tm) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d wday %d yday %d",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  tm.tm_wday, tm.tm_yday);
    return text;
}

TEST(CalendarTimeAtOffset, AgreesWithTheCLibraryAcrossCenturiesAndOffsets) {
    // A step that is not a whole number of days, so every time of day and leap rule comes up.
#if defined(_WIN32)
    const std::int64_t first = 86'400;  // the Windows C library knows no time before 1970
#else
    const std::int64_t first = -2'208'988'800;
#endif
    for (std::int64_t t = first; t < 13'569'465'600; t += 86'400 * 37 + 3'917) {
        for (const std::int32_t offset : {0, 8 * 3600, -(9 * 3600 + 30 * 60)}) {
            // Adding the offset first and converting as UTC must give the same fields as the call
            // under test. On Windows the start one day after 1970 keeps this sum positive at the
            // offset of minus 9:30.
            const std::int64_t shifted = t + offset;
            std::tm expected{};
            ASSERT_TRUE(toUtc(shifted, expected));
            ASSERT_EQ(show(platform::calendarTimeAtOffset(t, offset)), show(expected))
                << t << " " << offset;
        }
    }
    EXPECT_EQ(show(platform::calendarTimeAtOffset(951'868'799, 0)),
              "2000-02-29 23:59:59 wday 2 yday 59");
    EXPECT_EQ(show(platform::calendarTimeAtOffset(1'464'843'909, 8 * 3600)),
              "2016-06-02 13:05:09 wday 4 yday 153");
}

class PreparedLocalClockTest : public testing::Test {
  protected:
    // Runs even when an assertion ends a test early, so a fixed time does not leak into later
    // tests.
    void TearDown() override { unsetEnvironment("LL_FIXED_LOCAL_TIME"); }
};

TEST_F(PreparedLocalClockTest, FollowsTheWallClockInTheLocalZone) {
    // POSIX counts zones westward, so -5:30 means five and a half hours east of UTC, or 19800
    // seconds.
    setEnvironment("TZ", "XYZ-5:30");
    readZone();
    const platform::PreparedLocalClock clock = platform::prepareLocalClock();
    EXPECT_FALSE(clock.fixed);
    EXPECT_EQ(clock.utcOffsetSeconds, 5 * 3600 + 30 * 60);
    // Reading the time before and after brackets the clock's answer, so the test holds even if a
    // second ticks over in between.
    const std::int64_t before = ::time(nullptr);
    std::tm read = platform::readPreparedLocalClock(clock);
    const std::int64_t after = ::time(nullptr);
    const std::int64_t readSeconds = fromUtc(read) - clock.utcOffsetSeconds;
    EXPECT_LE(before, readSeconds);
    EXPECT_GE(after, readSeconds);
    unsetEnvironment("TZ");
    readZone();
}

TEST_F(PreparedLocalClockTest, AFixedTimeIsTakenOnlyInItsExactForm) {
    setEnvironment("LL_FIXED_LOCAL_TIME", "2016-06-02 13:05:09");
    const platform::PreparedLocalClock clock = platform::prepareLocalClock();
    ASSERT_TRUE(clock.fixed);
    const std::tm read = platform::readPreparedLocalClock(clock);
    EXPECT_EQ(read.tm_year, 116);
    EXPECT_EQ(read.tm_mon, 5);
    EXPECT_EQ(read.tm_mday, 2);
    EXPECT_EQ(read.tm_hour, 13);
    EXPECT_EQ(read.tm_min, 5);
    EXPECT_EQ(read.tm_sec, 9);

    // Each text breaks the form or a range: no time, a trailing space, month 13, hour 24, a
    // two-digit year, nothing at all. The clock must then not be fixed.
    for (const char* bad : {"2016-06-02", "2016-06-02 13:05:09 ", "2016-13-02 13:05:09",
                            "2016-06-02 24:00:00", "16-06-02 13:05:09", ""}) {
        setEnvironment("LL_FIXED_LOCAL_TIME", bad);
        EXPECT_FALSE(platform::prepareLocalClock().fixed) << "'" << bad << "'";
    }
}

}  // namespace
