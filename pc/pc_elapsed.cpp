// The stopwatch on the timer's counter 2, and the date and time as text.

#include "pc_private.hpp"

// ---------------------------------------------------------------------------
// Constants

namespace {

constexpr INT16U PC_PIT_COUNTER2 = 0x42;
constexpr INT16U PC_SYSTEM_B = 0x61;
constexpr INT8U PC_COUNTER2_GATE = 0x01;        // bit 0 of port 0x61
constexpr INT8U PC_COUNTER2_MODE = 0xB0;        // counter 2, low then high byte, mode 0
constexpr INT8U PC_COUNTER2_LATCH = 0x80;
constexpr INT8U PC_COUNTER2_FULL = 0xFF;        // both bytes of the reload value 0xFFFF
// Counts to microseconds: 54 926 / 65 536 is one count, 0.838 µs.
constexpr INT32U PC_COUNTS_TO_US = 54926;

// ---------------------------------------------------------------------------
// Private functions

// Gate low: counter 2 stops. The other bits of the port go back as read.
INT8U PC_Counter2Stop()
{
    INT8U system_b = static_cast<INT8U>(PlatformIn(PC_SYSTEM_B) & ~PC_COUNTER2_GATE);
    PlatformOut(PC_SYSTEM_B, system_b);
    return system_b;
}

struct PC_DATE {
    INT16U year;
    INT8U month;
    INT8U day;
};

PC_DATE PC_ReadDate()
{
    PC_DATE date{};
    PlatformGetDate(&date.year, &date.month, &date.day);
    return date;
}

}  // namespace

// ---------------------------------------------------------------------------
// Globals

extern "C" {
INT16U PC_ElapsedOverhead;
}

// ---------------------------------------------------------------------------
// Public functions

void PC_ElapsedInit()
{
    PC_ElapsedOverhead = 0;
    PC_ElapsedStart();
    PC_ElapsedOverhead = PC_ElapsedStop();
}

void PC_ElapsedStart()
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    INT8U system_b = PC_Counter2Stop();
    PlatformOut(PC_PIT_COMMAND, PC_COUNTER2_MODE);
    PlatformOut(PC_PIT_COUNTER2, PC_COUNTER2_FULL);
    PlatformOut(PC_PIT_COUNTER2, PC_COUNTER2_FULL);
    PlatformOut(PC_SYSTEM_B, static_cast<INT8U>(system_b | PC_COUNTER2_GATE));
    OS_CRIT_EXIT(sr);
}

INT16U PC_ElapsedStop()
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PC_Counter2Stop();
    PlatformOut(PC_PIT_COMMAND, PC_COUNTER2_LATCH);
    INT8U low = PlatformIn(PC_PIT_COUNTER2);
    INT8U high = PlatformIn(PC_PIT_COUNTER2);
    INT16U cnts = static_cast<INT16U>(0xFFFF - (high * 256 + low));
    OS_CRIT_EXIT(sr);
    // Not clamped: a section faster than the calibration wraps to just below 65 536.
    return static_cast<INT16U>(((cnts * PC_COUNTS_TO_US) >> 16) - PC_ElapsedOverhead);
}

void PC_GetDateTime(char* s)
{
    // The date on both sides of the time: if midnight passed meanwhile, the
    // time is read again, so it always belongs to the date shown.
    PC_DATE date = PC_ReadDate();
    INT8U hour, minute, second, hundredths;
    PlatformGetTime(&hour, &minute, &second, &hundredths);
    PC_DATE after = PC_ReadDate();
    if (after.year != date.year || after.month != date.month || after.day != date.day) {
        PlatformGetTime(&hour, &minute, &second, &hundredths);
        date = after;
    }
    PlatformFormat(s, PC_DATE_TIME_SIZE, "%04d-%02d-%02d  %02d:%02d:%02d", date.year, date.month,
                   date.day, hour, minute, second);
}
