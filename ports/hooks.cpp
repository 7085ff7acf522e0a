// The hooks the kernel calls at fixed points, shared by the ports. All are
// empty but the tick hook, which shows a tick counter on the screen whenever
// the delay of the task at priority 2 runs out.
//
// Each is weak: an application that defines a hook itself, such as an empty
// OSTimeTickHook for a screen without the tick display, replaces this one.

#include "hooks.hpp"

#include <pc.hpp>

// ---------------------------------------------------------------------------
// Constants

namespace {

constexpr INT8U OS_TICK_SHOW_PRIO = 2;
constexpr INT8U OS_TICK_SHOW_ROW = 4;   // below the row base l
constexpr INT8U OS_TICK_SHOW_STEP = 6;  // columns from one number to the next

}  // namespace

// ---------------------------------------------------------------------------
// The tick display's state, as at program load.

INT16U tt = 1;
INT8U d = 0;
INT8U l = 0;
char s[7];

// ---------------------------------------------------------------------------
// The hooks

extern "C" {

[[gnu::weak]] void OSInitHookBegin()
{
}

[[gnu::weak]] void OSInitHookEnd()
{
}

[[gnu::weak]] void OSTCBInitHook(OS_TCB* /*ptcb*/)
{
}

[[gnu::weak]] void OSTaskCreateHook(OS_TCB* /*ptcb*/)
{
}

[[gnu::weak]] void OSTaskDelHook(OS_TCB* /*ptcb*/)
{
}

// The port decides what an idle pass costs: nothing on the real PC and the
// board, a halt until the next interrupt on the simulated PC.
[[gnu::weak]] void OSTaskIdleHook()
{
    OS_CPU_IDLE();
}

[[gnu::weak]] void OSTaskStatHook()
{
}

[[gnu::weak]] void OSTaskSwHook()
{
}

// Interrupt level: nothing else runs meanwhile. A delay still at 1 runs out
// on this very tick.
[[gnu::weak]] void OSTimeTickHook()
{
    OS_TCB* ptcb = OSTCBPrioTbl[OS_TICK_SHOW_PRIO];
    if (ptcb != nullptr && ptcb != OS_TCB_RESERVED && ptcb->OSTCBDly == 1) {
        PlatformFormat(s, sizeof s, "%5d", static_cast<INT16S>(tt));
        PC_DispStr(d, static_cast<INT8U>(l + OS_TICK_SHOW_ROW), s, PC_DISP_WHITE);
        d = static_cast<INT8U>(d + OS_TICK_SHOW_STEP);
    }
    tt++;
}

}  // extern "C"
