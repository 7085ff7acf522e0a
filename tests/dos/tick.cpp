// TICK.COM: the kernel's tick handler and the PC. For 2000 kernel ticks
// (10 s) it records which ticks reach DOS's handler (vector 0x81 goes to
// DosTickRecorder first), reads the interrupt controller on every tick,
// holds IRQ1 in service across some ticks to count their end-of-interrupt
// commands exactly, and runs some ticks on a stack that is not the
// program's, as they would arrive inside a DOS call (tick_isr.S). Then DOS
// calls, which under the runner's shim let ticks in on a stack of its own,
// and a count of the timer's interrupts against the kernel's ticks (vector
// 0x08 counts them on the way to the tick handler). After the
// measurements, one more foreign window in which a handler in DOS's chain
// lets a tick in on a stack of its own. Then it gives the timer back,
// reports (kernel_test.hpp) and ends with status 0.
//
//   Hi (priority 0) delays one tick, for ever, counting its runs.
//   Ctl (priority 1) installs the tick, measures and runs the windows.

#include <os.hpp>

#include "dos_far.hpp"
#include "kernel_test.hpp"

extern "C" {
void TickCounter();
void DosTickRecorder();
void MarkedDosCall();
extern volatile INT32U TimerInterrupts;
extern volatile INT8U InDosCall;
void KbdWindowIsr();
INT32U ForeignWindow(INT16U segment, INT16U sp, INT32U ticks);
extern PC_VECT DosChain;
extern volatile INT32U DosTickCount;
extern volatile INT32U DosEarlyEoi;
extern INT32U DosTickNumbers[256];
extern volatile INT32U WinTicks, WinDosTicks, WinEoiMissing, WinExtraEoi, WinStalls,
    WinNotInService;
extern volatile INT8U KbdWindowDone;
extern volatile INT8U OnForeignStack;
extern INT16U NestSegment;
extern volatile INT8U NestForeignTick;
extern INT32U NestTimeBefore, NestTimeAfter, NestSpinLeft;
}

namespace {

constexpr INT32U RUN_TICKS = 2000;
constexpr INT32U WINDOW_GAP = 140;
constexpr INT32U FOREIGN_TICKS = 3;
constexpr INT32U NESTED_TICKS = 12;  // so that one of them goes to DOS
constexpr int DOS_CALLS = 40;
constexpr INT8U VECT_KEYBOARD = 0x09;
constexpr INT16U KBD_DATA = 0x60;
constexpr INT8U KBD_ECHO = 0xEE;
constexpr INT16U PIC_COMMAND = 0x20;
constexpr INT8U PIC_READ_ISR = 0x0B;
constexpr INT8U PIC_READ_IRR = 0x0A;
constexpr INT16U BIOS_DATA = 0x0040;
constexpr INT16U BIOS_TICKS = 0x006C;
constexpr int FOREIGN_BYTES = 512;
constexpr INT8U FOREIGN_FILL = 0xE7;

OS_STK hi_stack[512];
OS_STK ctl_stack[512];
alignas(16) INT8U foreign_area[FOREIGN_BYTES];
alignas(16) INT8U nest_area[256];

volatile INT32U hi_runs;
volatile INT32U hi_runs_foreign;
INT32U hook_ticks;
INT32U hook_eoi_missing;
INT32U hook_nesting_wrong;

volatile INT32U hi_runs_in_dos_call;
INT32U dos_calls_ticked;     // a tick came inside the call
INT32U dos_calls_switched;   // a task ran inside the call
INT32U dos_calls_caught_up;  // ticked, and Hi ran at the next kernel call

INT32U foreign_windows;
INT32U foreign_timeouts;
INT32U foreign_caught_up;
INT32U foreign_depth;
INT32U kbd_windows;

INT32U DayHundredths()
{
    INT8U hour, minute, second, hundredths;
    PlatformGetTime(&hour, &minute, &second, &hundredths);
    return ((static_cast<INT32U>(hour) * 60 + minute) * 60 + second) * 100 + hundredths;
}

// The segment whose offset 0 is the area, which must be 16-byte aligned.
INT16U SegmentOf(const void* area)
{
    INT16U cs;
    asm("movw %%cs, %0" : "=r"(cs));
    return static_cast<INT16U>(cs + kt::Offset(area) / 16);
}

void Foreign()
{
    for (INT8U& b : foreign_area) {
        b = FOREIGN_FILL;
    }
    INT32U runs = hi_runs;
    if (ForeignWindow(SegmentOf(foreign_area), FOREIGN_BYTES, FOREIGN_TICKS) == 0) {
        ++foreign_timeouts;
    }
    ++foreign_windows;
    INT32U depth = 0;
    for (int i = 0; i < FOREIGN_BYTES; ++i) {
        if (foreign_area[i] != FOREIGN_FILL) {
            depth = static_cast<INT32U>(FOREIGN_BYTES - i);
            break;
        }
    }
    if (depth > foreign_depth) {
        foreign_depth = depth;
    }
    // Hi, made ready meanwhile, runs as soon as Ctl gives up the processor.
    OSTimeDly(1);
    if (hi_runs > runs) {
        ++foreign_caught_up;
    }
}

void Keyboard()
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PC_VECT saved = PlatformVectRead(VECT_KEYBOARD);
    PlatformVectWrite(VECT_KEYBOARD, KbdWindowIsr);
    KbdWindowDone = 0;
    OS_CRIT_EXIT(sr);
    PlatformOut(KBD_DATA, KBD_ECHO);
    for (INT32U spin = 0; KbdWindowDone == 0 && spin < 4000000; ++spin) {
    }
    if (KbdWindowDone != 0) {
        ++kbd_windows;
    }
    sr = OS_CRIT_ENTER();
    PlatformVectWrite(VECT_KEYBOARD, saved);
    OS_CRIT_EXIT(sr);
}

// DOS calls, each in a critical section of Ctl's with interrupts enabled
// only by DOS (on a real DOS, or under the shim, on its own stack): a tick
// inside readies Hi, which must run at the next kernel call, not in DOS.
void DosCalls()
{
    for (int i = 0; i < DOS_CALLS; ++i) {
        OS_CPU_SR sr = OS_CRIT_ENTER();
        INT32U runs = hi_runs;
        INT32U time = OSTime;
        MarkedDosCall();
        bool ticked = OSTime != time;
        bool switched = hi_runs != runs;
        OS_CRIT_EXIT(sr);
        OSSchedLock();
        OSSchedUnlock();
        dos_calls_ticked += ticked ? 1 : 0;
        dos_calls_switched += switched ? 1 : 0;
        dos_calls_caught_up += ticked && !switched && hi_runs != runs ? 1 : 0;
    }
}

void Hi(void*)
{
    for (;;) {
        OSTimeDly(1);
        hi_runs = hi_runs + 1;
        if (OnForeignStack != 0) {
            hi_runs_foreign = hi_runs_foreign + 1;
        }
        if (InDosCall != 0) {
            hi_runs_in_dos_call = hi_runs_in_dos_call + 1;
        }
    }
}

void Ctl(void*)
{
    // The starting values belong to the moment of the takeover. A DOS call
    // may let interrupts in (a real DOS does), so it comes first.
    OS_CPU_SR sr = OS_CRIT_ENTER();
    INT32U time_start = DayHundredths();
    INT32U bios_start = FarRead32(BIOS_DATA, BIOS_TICKS);
    INT32U time_start_ticks = OSTime;
    kt::TakeTimer(TickCounter, DosTickRecorder, &DosChain);
    OS_CRIT_EXIT(sr);

    for (int window = 0; OSTime + 2 * WINDOW_GAP < RUN_TICKS; ++window) {
        OSTimeDly(WINDOW_GAP);
        if (window % 2 == 0) {
            Foreign();
        } else {
            Keyboard();
        }
    }
    sr = OS_CRIT_ENTER();
    INT32U left = RUN_TICKS - OSTime;
    OS_CRIT_EXIT(sr);
    OSTimeDly(static_cast<INT16U>(left));
    sr = OS_CRIT_ENTER();
    INT32U end_ticks = OSTime;
    INT32U bios_end = FarRead32(BIOS_DATA, BIOS_TICKS);
    INT32U dos_count = DosTickCount;
    INT32U hook_count = hook_ticks;
    OS_CRIT_EXIT(sr);
    INT32U time_end = DayHundredths();

    DosCalls();
    sr = OS_CRIT_ENTER();
    INT32U lost = TimerInterrupts - OSTime;
    OS_CRIT_EXIT(sr);

    NestSegment = SegmentOf(nest_area);
    NestForeignTick = 1;
    INT32U nested_left = ForeignWindow(SegmentOf(foreign_area), FOREIGN_BYTES, NESTED_TICKS);
    kt::GiveTimerBack();

    kt::ReportClear();
    kt::Report("TICKS", hook_count);
    kt::Report("END", end_ticks);
    kt::Report("HOOK.EOIMISSING", hook_eoi_missing);
    kt::Report("HOOK.NEST", hook_nesting_wrong);
    kt::Report("DOS.COUNT", dos_count);
    // The kernel ticks between DOS's: a bit per gap, set for 10 ticks, clear
    // for 11; any other gap is counted apart.
    OS_STK short_gaps[16] = {};
    INT32U odd_gaps = 0;
    INT32U recorded = dos_count < 256 ? dos_count : 256;
    // dos_count comes from the tick handler (assembly), which the analyser
    // does not see write DosTickCount: it takes the count for 0.
    // cppcheck-suppress knownConditionTrueFalse
    for (INT32U i = 1; i < recorded; ++i) {
        INT32U gap = DosTickNumbers[i] - DosTickNumbers[i - 1];
        if (gap == 10) {
            short_gaps[(i - 1) / 16] |= static_cast<OS_STK>(1U << ((i - 1) % 16));
        } else if (gap != 11) {
            ++odd_gaps;
        }
    }
    kt::ReportWords("DOS.SHORTGAPS.WORDS", short_gaps, static_cast<int>((recorded + 14) / 16));
    kt::Report("DOS.ODDGAPS", odd_gaps);
    for (int i = 0; i < 4; ++i) {
        kt::ReportAt("DOS.TICK", i, DosTickNumbers[i]);
    }
    // cppcheck-suppress knownConditionTrueFalse
    kt::Report("DOS.LAST", recorded > 0 ? DosTickNumbers[recorded - 1] : 0);
    kt::Report("DOS.EARLYEOI", DosEarlyEoi);
    kt::Report("BIOS.DELTA", bios_end - bios_start);
    kt::Report("TIME.STARTTICK", time_start_ticks);
    kt::Report("TIME.START", time_start);
    kt::Report("TIME.END", time_end);
    kt::Report("WIN.COUNT", kbd_windows);
    kt::Report("WIN.TICKS", WinTicks);
    kt::Report("WIN.DOS", WinDosTicks);
    kt::Report("WIN.EOIMISSING", WinEoiMissing);
    kt::Report("WIN.EXTRAEOI", WinExtraEoi);
    kt::Report("WIN.STALLS", WinStalls);
    kt::Report("WIN.NOTINSERVICE", WinNotInService);
    kt::Report("FOREIGN.COUNT", foreign_windows);
    kt::Report("FOREIGN.TIMEOUTS", foreign_timeouts);
    kt::Report("FOREIGN.HIRUNS", hi_runs_foreign);
    kt::Report("FOREIGN.CAUGHTUP", foreign_caught_up);
    kt::Report("FOREIGN.DEPTH", foreign_depth);
    kt::Report("HI.RUNS", hi_runs);
    kt::Report("LOST", lost);
    kt::Report("DOSCALL.TICKED", dos_calls_ticked);
    kt::Report("DOSCALL.SWITCHED", dos_calls_switched);
    kt::Report("DOSCALL.HIRUNS", hi_runs_in_dos_call);
    kt::Report("DOSCALL.CAUGHTUP", dos_calls_caught_up);
    kt::Report("NEST.ASKED", NestForeignTick == 0);
    kt::Report("NEST.SPINLEFT", NestSpinLeft);
    kt::Report("NEST.KERNELTICKS", NestTimeAfter - NestTimeBefore);
    kt::Report("NEST.WINDOWLEFT", nested_left);
    INT16U cs;
    asm("movw %%cs, %0" : "=r"(cs));
    kt::Report("SEG.CS", cs);
    kt::Report("VECT.TICK", kt::Offset(reinterpret_cast<void*>(TickCounter)));
    kt::Report("VECT.DOS", kt::Offset(reinterpret_cast<void*>(DosTickRecorder)));
    PlatformExit(0);
}

INT8U PicInService()
{
    PlatformOut(PIC_COMMAND, PIC_READ_ISR);
    INT8U isr = PlatformIn(PIC_COMMAND);
    PlatformOut(PIC_COMMAND, PIC_READ_IRR);
    return isr;
}

}  // namespace

// The hooks of this program (in place of ports/hooks.cpp).
extern "C" {

// Every tick, after the handler has passed it to DOS or acknowledged it:
// the timer's interrupt is no longer in service.
void OSTimeTickHook()
{
    ++hook_ticks;
    if ((PicInService() & 0x01) != 0) {
        ++hook_eoi_missing;
    }
    if (OSIntNesting == 0) {
        ++hook_nesting_wrong;
    }
}

void OSInitHookBegin() {}
void OSInitHookEnd() {}
void OSTCBInitHook(OS_TCB*) {}
void OSTaskCreateHook(OS_TCB*) {}
void OSTaskDelHook(OS_TCB*) {}
void OSTaskIdleHook() {}
void OSTaskStatHook() {}
void OSTaskSwHook() {}

}  // extern "C"

int main()
{
    OSInit();
    PlatformVectWrite(kt::VECT_SWITCH, OSCtxSw);
    OSTaskCreate(Hi, nullptr, &hi_stack[511], 0);
    OSTaskCreate(Ctl, nullptr, &ctl_stack[511], 1);
    OSStart();
    return 1;  // OSStart does not come back
}
