// What the board's test programs share: the kernel's tick taken over, a
// check that ends the program with status 1 and says what failed, and the
// end of a passing program.
#pragma once

#include <board.hpp>
#include <os.hpp>
#include <pc.hpp>

// The tick's handler and its rate, both at once, as the demonstration
// takes them.
inline void BoardTestTakeTick()
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PC_VectSet(PC_VECT_TICK, &OSTickISR);
    PC_SetTickRate(CFG_TICKS_PER_SEC);
    OS_CRIT_EXIT(sr);
}

[[noreturn]] inline void BoardTestFail(const char* what, int line)
{
    char text[160];
    int n = PlatformFormat(text, sizeof text, "FAILED line %d: %s\r\n", line, what);
    PlatformWrite(text, static_cast<INT16U>(n));
    PlatformExit(1);
}

#define BOARD_CHECK(cond) ((cond) ? static_cast<void>(0) : BoardTestFail(#cond, __LINE__))

// A figure the test's script reads back: "name value".
inline void BoardTestShow(const char* name, INT32S value)
{
    char text[80];
    int n = PlatformFormat(text, sizeof text, "%s %d\r\n", name, value);
    PlatformWrite(text, static_cast<INT16U>(n));
}

[[noreturn]] inline void BoardTestPass()
{
    const char ok[] = "PASSED\r\n";
    PlatformWrite(ok, sizeof ok - 1);
    PlatformExit(0);
}
