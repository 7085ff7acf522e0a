// ISRTEST.COM: an application's own kernel-aware interrupt handlers, built
// with OS_ISR_ENTER and OS_ISR_EXIT (isr_test_isr.S), interrupting a task
// that runs on a stack segment other than the program's, as a task inside a
// real DOS call does. Each handler readies the more urgent task; it must not
// run until the interrupted one is back on its own stack, and then at once.
//
//   Hi (priority 0) waits on a semaphore for ever, counting its runs.
//   Ctl (priority 1) takes the timer and runs the windows:
//     aliased  vector 0x60 raised on the program's stack seen through
//              another segment, interrupts enabled for a while after;
//     keyed    a DOS call with the keyboard's interrupt pending, which comes
//              in once the call enables interrupts: under the runner's shim,
//              on the shim's stack;
//     nesting  last, vector 0x62 raised from a foreign stack: its body moves
//              to another one and lets vector 0x61 in there while the port's
//              stack for handlers is in use. That stops the program, with
//              its line on row 0 and status 254.
// The report (kernel_test.hpp) starts on row 1.

#include <os.hpp>

#include "dos_far.hpp"
#include "kernel_test.hpp"

extern "C" {
void AppIsr();
void KbdIsr();
void NestingIsr();
void AliasedRaise(INT16U alias, INT32U sp, INT32U vect);
void KeyedDosCall();
extern INT16U NestSegment;
extern volatile INT8U InWindow;
void AppIsrBody();
}

namespace {

constexpr int WINDOWS = 20;
constexpr INT8U VECT_KEYBOARD = 0x09;
constexpr INT8U VECT_APP = 0x60;
constexpr INT8U VECT_APP_INNER = 0x61;
constexpr INT8U VECT_NESTING = 0x62;
constexpr INT16U ALIAS_PARAGRAPHS = 0x10;   // the alias segment starts 256 bytes further on
constexpr INT16U ALIAS_BYTES = 512;

OS_STK hi_stack[512];
OS_STK ctl_stack[512];
alignas(16) INT8U alias_area[ALIAS_BYTES + 16 * ALIAS_PARAGRAPHS];
alignas(16) INT8U nest_area[256];
OS_EVENT* sem;

volatile INT32U hi_runs;
volatile INT32U hi_runs_inside;   // Hi ran while Ctl was in a window
INT32U posts;
INT32U posts_foreign;             // the body ran counted as nested, on the program's SS
INT32U posts_wrong_ss;            // the body ran with SS not the program's
INT32U caught_up[2];              // per kind: Hi ran right after the window
INT32U windows[2];

INT16U Segment()
{
    INT16U cs;
    asm("movw %%cs, %0" : "=r"(cs));
    return cs;
}

INT16U SegmentOf(const void* area)
{
    return static_cast<INT16U>(Segment() + kt::Offset(area) / 16);
}

void Hi(void*)
{
    for (;;) {
        INT8U err;
        OSSemPend(sem, 0, &err);
        hi_runs = hi_runs + 1;
        if (InWindow != 0) {
            hi_runs_inside = hi_runs_inside + 1;
        }
    }
}

// One window of the given kind: Hi is readied inside it and must run at
// Ctl's next kernel call, if no tick has let it run already.
void Window(int kind)
{
    INT32U runs = hi_runs;
    if (kind == 0) {
        // The top of alias_area, through a segment that starts 256 bytes
        // into it.
        AliasedRaise(static_cast<INT16U>(SegmentOf(alias_area) + ALIAS_PARAGRAPHS), ALIAS_BYTES,
                     VECT_APP);
    } else {
        KeyedDosCall();
    }
    OSSchedLock();
    OSSchedUnlock();
    ++windows[kind];
    if (hi_runs == runs + 1) {
        ++caught_up[kind];
    }
}

void Ctl(void*)
{
    kt::TakeTimer(OSTickISR);
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PC_VECT keyboard = PlatformVectRead(VECT_KEYBOARD);
    PlatformVectWrite(VECT_APP, AppIsr);
    PlatformVectWrite(VECT_APP_INNER, AppIsr);
    PlatformVectWrite(VECT_NESTING, NestingIsr);
    PlatformVectWrite(VECT_KEYBOARD, KbdIsr);
    OS_CRIT_EXIT(sr);
    for (int i = 0; i < WINDOWS; ++i) {
        Window(0);
        Window(1);
        OSTimeDly(1);
    }
    sr = OS_CRIT_ENTER();
    PlatformVectWrite(VECT_KEYBOARD, keyboard);
    OS_CRIT_EXIT(sr);

    kt::ReportClear();
    kt::report_cell = 80;
    kt::Report("HI.RUNS", hi_runs);
    kt::Report("HI.INSIDE", hi_runs_inside);
    kt::Report("POSTS", posts);
    kt::Report("POSTS.FOREIGN", posts_foreign);
    kt::Report("POSTS.WRONGSS", posts_wrong_ss);
    for (int kind = 0; kind < 2; ++kind) {
        kt::ReportAt("WINDOWS", kind, windows[kind]);
        kt::ReportAt("CAUGHTUP", kind, caught_up[kind]);
    }
    kt::Report("NEST", OSIntNesting);

    NestSegment = SegmentOf(nest_area);
    AliasedRaise(static_cast<INT16U>(SegmentOf(alias_area) + ALIAS_PARAGRAPHS), ALIAS_BYTES,
                 VECT_NESTING);
    kt::GiveTimerBack();
    kt::Report("NOTSTOPPED", 1);
    PlatformExit(0);
}

}  // namespace

// The handlers' body: on the program's stack segment, since compiled code
// needs SS = DS; counted as a nested interrupt when it came from a foreign
// stack, so that its exit switches nothing.
extern "C" void AppIsrBody()
{
    INT16U ss;
    asm volatile("movw %%ss, %0" : "=r"(ss));
    ++posts;
    if (ss != Segment()) {
        ++posts_wrong_ss;
    } else if (InWindow != 0 && OSIntNesting >= 2) {
        ++posts_foreign;
    }
    (void)OSSemPost(sem);
}

int main()
{
    OSInit();
    PlatformVectWrite(kt::VECT_SWITCH, OSCtxSw);
    sem = OSSemCreate(0);
    OSTaskCreate(Hi, nullptr, &hi_stack[511], 0);
    OSTaskCreate(Ctl, nullptr, &ctl_stack[511], 1);
    OSStart();
    return 1;
}
