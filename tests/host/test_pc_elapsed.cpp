// The stopwatch on counter 2 and the date and time text.

#include "pc_harness.hpp"

#include <pc_private.hpp>

#include <cstring>
#include <iterator>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Stopwatch

// Counter 2's clock, in timer input clocks: each read moves it on by
// g_step, which stands for the stopwatch's own cost; tests add the time of
// the section measured.
uint64_t g_clock;
uint64_t g_step;

uint64_t StepClock()
{
    g_clock += g_step;
    return g_clock;
}

void StartClock(uint64_t step)
{
    sim::Reset();
    g_clock = 1000;
    g_step = step;
    sim::SetStopwatchClock(&StepClock);
}

INT16U Measure(uint64_t counts)
{
    PC_ElapsedStart();
    g_clock += counts;
    return PC_ElapsedStop();
}

TEST(Elapsed, StartAndStopDriveCounterTwoAndKeepTheOtherBitsOfPort0x61)
{
    HostProgramReset();
    StartClock(0);
    PlatformOut(0x61, 0xA2);   // bit 0 clear, others set as the machine has them
    const uint64_t before = sim::PortWriteCount();
    PC_ElapsedStart();
    g_clock += 100;
    (void)PC_ElapsedStop();
    struct Write {
        INT16U port;
        INT8U value;
    };
    const Write expected[] = {
        {0x61, 0xA2}, {0x43, 0xB0}, {0x42, 0xFF}, {0x42, 0xFF}, {0x61, 0xA3},   // start
        {0x61, 0xA2}, {0x43, 0x80},                                             // stop
    };
    const std::vector<sim::PortWrite> writes = sim::PortWrites();
    ASSERT_EQ(sim::PortWriteCount() - before, std::size(expected));
    const size_t first = writes.size() - std::size(expected);
    for (size_t i = 0; i < std::size(expected); i++) {
        EXPECT_EQ(writes[first + i].port, expected[i].port) << "write " << i;
        EXPECT_EQ(writes[first + i].value, expected[i].value) << "write " << i;
    }
}

struct CountCase {
    uint64_t counts;
    INT16U us;
};

TEST(Elapsed, ConvertsCountsToMicrosecondsModulo65536Counts)
{
    const CountCase cases[] = {
        {0, 0},
        {1, 0},
        {1193, 999},      // about 1 ms
        {1194, 1000},
        {65535, 54925},   // the counter's full range
        {65536, 0},       // wraps: the result is taken modulo 65 536 counts
        {65536 + 1193, 999},
    };
    HostProgramReset();
    StartClock(0);
    for (const CountCase& c : cases) {
        EXPECT_EQ(Measure(c.counts), c.us) << c.counts << " counts";
    }
}

TEST(Elapsed, LeavesTheCalibratedCostOutWithoutClampingBelowZero)
{
    HostProgramReset();
    StartClock(119);   // each Start/Stop pair costs 119 counts, 99 µs
    PC_ElapsedInit();
    EXPECT_EQ(PC_ElapsedOverhead, 99);
    EXPECT_EQ(Measure(0), 0) << "an empty pair right after the calibration";
    EXPECT_EQ(Measure(1193), 1099 - 99) << "1193 counts and the pair's own 119";
    g_step = 0;   // a pair faster than during calibration
    EXPECT_EQ(Measure(0), 65536 - 99);
    EXPECT_EQ(Measure(1193), 999 - 99);
    g_step = 50;
    EXPECT_EQ(Measure(0), 65536 - 99 + 41) << "still below the cost: wraps, is not clamped";
}

// ---------------------------------------------------------------------------
// Date and time

// The calendar clock: each read returns the next entry, the last one for good.
std::vector<sim::DateTime> g_readings;
size_t g_reads;

void ScriptedClock(sim::DateTime* now)
{
    *now = g_readings[g_reads < g_readings.size() ? g_reads : g_readings.size() - 1];
    g_reads++;
}

struct DateCase {
    const char* what;
    std::vector<sim::DateTime> readings;
    const char* text;
    size_t reads;
};

TEST(GetDateTime, WritesTwentyCharactersOfTheDateAndTheTimeThatBelongsToIt)
{
    const sim::DateTime day_end{2023, 12, 31, 23, 59, 59, 99};
    const sim::DateTime new_year{2024, 1, 1, 0, 0, 0, 0};
    const sim::DateTime just_after{2024, 1, 1, 0, 0, 0, 1};
    const DateCase cases[] = {
        {"leading zeros", {{2024, 3, 7, 9, 5, 4, 50}}, "2024-03-07  09:05:04", 3},
        {"two-digit fields", {{1999, 11, 30, 23, 45, 59, 0}}, "1999-11-30  23:45:59", 3},
        {"small year", {{80, 1, 1, 0, 0, 0, 0}}, "0080-01-01  00:00:00", 3},
        {"five-digit year is cut to 20 characters", {{12345, 6, 7, 8, 9, 10, 0}},
         "12345-06-07  08:09:1", 3},
        // Date, time, date: midnight between the time and the second date
        // read. Read the other way round, this gave the new date with the
        // old day's time, a day wrong.
        {"midnight after the time was read", {day_end, day_end, new_year, just_after},
         "2024-01-01  00:00:00", 4},
        {"midnight before the time was read", {day_end, new_year, new_year, just_after},
         "2024-01-01  00:00:00", 4},
    };
    for (const DateCase& c : cases) {
        HostProgramReset();
        sim::Reset();
        g_readings = c.readings;
        g_reads = 0;
        sim::SetDateTimeSource(&ScriptedClock);
        char text[PC_DATE_TIME_SIZE + 4];
        std::memset(text, '#', sizeof text);
        PC_GetDateTime(text);
        EXPECT_STREQ(text, c.text) << c.what;
        EXPECT_EQ(std::strlen(text), 20u) << c.what;
        EXPECT_EQ(text[PC_DATE_TIME_SIZE], '#') << c.what << ": nothing past the 21 characters";
        EXPECT_EQ(g_reads, c.reads) << c.what;
    }
}

}  // namespace
