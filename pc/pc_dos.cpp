// Taking the PC over from DOS and giving it back: interrupt vectors, the
// timer rate and the keyboard.
//
// The return to DOS runs its exit steps where it is called, on the calling
// task's stack. No resume point is kept on the start-up stack: the function
// that would hold it has long returned by then.

#include "pc_private.hpp"

// ---------------------------------------------------------------------------
// Constants

namespace {

constexpr INT16U PC_PIT_COUNTER0 = 0x40;
constexpr INT8U PC_PIT_COUNTER0_MODE = 0x36;   // counter 0, low then high byte, square wave
// Twice the timer's input clock, so that one rounded division gives the
// nearest reload value.
constexpr INT32U PC_PIT_CLOCK_TWICE = 2386360;

}  // namespace

// ---------------------------------------------------------------------------
// Globals

extern "C" {
PC_VECT PC_TickISR;
BOOLEAN PC_ExitFlag;
BOOLEAN PC_DOSSaved;
PC_VECT PC_DOSVectCtxSw;
PC_VECT PC_DOSVectDosTick;
}

// ---------------------------------------------------------------------------
// Public functions

void PC_DOSSaveReturn()
{
    PC_ExitFlag = 0;
    OSTickDOSCtr = OS_DOS_TICK_COUNTS;
    PC_DOSVectCtxSw = PC_VectGet(PC_VECT_CTX_SW);
    PC_DOSVectDosTick = PC_VectGet(PC_VECT_DOS_TICK);
    PC_TickISR = PC_VectGet(PC_VECT_TICK);
    PC_VectSet(PC_VECT_DOS_TICK, PC_TickISR);
    PC_DOSSaved = 1;
}

void PC_DOSGiveBack()
{
    // Rate and vectors change together: no tick enters the kernel, and so
    // no other task takes over, once the timer has been handed back.
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PC_SetTickRate(PC_DOS_TICKS_PER_SEC);
    PC_VectSet(PC_VECT_TICK, PC_TickISR);
    PC_VectSet(PC_VECT_CTX_SW, PC_DOSVectCtxSw);
    PC_VectSet(PC_VECT_DOS_TICK, PC_DOSVectDosTick);
    OS_CRIT_EXIT(sr);
}

void PC_DOSReturn()
{
    if (PC_DOSSaved != 0) {
        PC_ExitFlag = 1;
        PC_DOSGiveBack();
        PC_DispClrScr(PC_DISP_WHITE);
    }
    PlatformExit(0);
}

PC_VECT PC_VectGet(INT8U vect)
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PC_VECT isr = PlatformVectRead(vect);
    OS_CRIT_EXIT(sr);
    return isr;
}

void PC_VectSet(INT8U vect, PC_VECT isr)
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PlatformVectWrite(vect, isr);
    OS_CRIT_EXIT(sr);
}

void PC_SetTickRate(INT16U freq)
{
    INT16U count = 0;
    if (freq >= PC_TICK_RATE_MIN) {
        count = static_cast<INT16U>((PC_PIT_CLOCK_TWICE / freq + 1) / 2);
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PlatformOut(PC_PIT_COMMAND, PC_PIT_COUNTER0_MODE);
    PlatformOut(PC_PIT_COUNTER0, static_cast<INT8U>(count & 0xFF));
    PlatformOut(PC_PIT_COUNTER0, static_cast<INT8U>(count >> 8));
    // The tick handler gives DOS its ticks by the counts of the new rate.
    OSTickTimerCounts = count == 0 ? OS_DOS_TICK_COUNTS : count;
    OS_CRIT_EXIT(sr);
}

BOOLEAN PC_GetKey(INT16S* c)
{
    if (PlatformKeyHit() != 0) {
        *c = PlatformKeyRead();
        return 1;
    }
    *c = 0;
    return 0;
}
