// The Cortex-M3 port's C++ half: new tasks' frames, the tick's handler, the
// stack check, and the program's stop when it cannot go on.

#include <os.hpp>
#include <platform.hpp>

#include "os_cpu_frame.h"
#include "static_init.hpp"

// ---------------------------------------------------------------------------
// Constants

namespace {

constexpr INT32U XPSR_THUMB = 1U << 24;
constexpr INT32U MARK_BASE = 0x01010101;   // r4 reads 0x04040404, r5 0x05050505 ...
constexpr INT32U MARK_R12 = 0x12121212;
constexpr uintptr_t FRAME_ALIGN = 8;       // the procedure call standard's, at entry
constexpr INT8U STOP_STATUS = 0xFE;

// A stack's guard is read as whole words.
static_assert(OS_STK_GUARD_BYTES % 4 == 0);

}  // namespace

// ---------------------------------------------------------------------------
// Globals

extern "C" {
// The PC's DOS clock has no counterpart here: PC_SetTickRate still keeps
// the timer counts of a tick, which nothing reads.
INT32U OSTickDOSCtr = OS_DOS_TICK_COUNTS;
INT32U OSTickTimerCounts = OS_DOS_TICK_COUNTS;
}

// ---------------------------------------------------------------------------
// Public functions

// The frame lies below ptos rounded down to 8 bytes: stacks are arrays of
// 16-bit elements, and a task's code expects an 8-byte aligned stack. The
// task's return address is its own entry (task functions never return), as
// on the other ports. opt changes nothing.
OS_STK* OSTaskStkInit(OS_TASK_FN task, void* pdata, OS_STK* ptos, INT16U /*opt*/)
{
    uintptr_t top = reinterpret_cast<uintptr_t>(ptos + 1) & ~(FRAME_ALIGN - 1);
    auto* frame = reinterpret_cast<OS_CM3_FRAME*>(top - sizeof(OS_CM3_FRAME));
    for (INT32U r = 0; r < 8; r++) {
        frame->R4_R11[r] = MARK_BASE * (r + 4);
    }
    auto entry = static_cast<INT32U>(reinterpret_cast<uintptr_t>(task));
    frame->R0 = static_cast<INT32U>(reinterpret_cast<uintptr_t>(pdata));
    frame->R1 = MARK_BASE;
    frame->R2 = MARK_BASE * 2;
    frame->R3 = MARK_BASE * 3;
    frame->R12 = MARK_R12;
    frame->LR = entry;
    frame->PC = entry & ~static_cast<INT32U>(1);
    frame->XPSR = XPSR_THUMB;
    return reinterpret_cast<OS_STK*>(frame);
}

namespace {

// sp inside ptcb's stack, above its guard.
bool InsideStack(const OS_STK* sp, const OS_TCB* ptcb)
{
    uintptr_t offset = reinterpret_cast<uintptr_t>(sp) -
                       reinterpret_cast<uintptr_t>(ptcb->OSTCBStkBottom);
    return offset < ptcb->OSTCBStkSize * sizeof(OS_STK) && offset >= OS_STK_GUARD_BYTES;
}

}  // namespace

// The bottom may be only 2-byte aligned; the processor reads unaligned words.
void OSCPUStkCheck(const OS_STK* sp, const OS_TCB* ptcb)
{
    bool inside = InsideStack(sp, ptcb);
    const auto* bottom = reinterpret_cast<const INT8U*>(ptcb->OSTCBStkBottom);
    INT32U guard = 0;
    for (INT32U i = 0; inside && i < OS_STK_GUARD_BYTES; i += 4) {
        INT32U word;
        __builtin_memcpy(&word, bottom + i, sizeof word);
        guard |= word;
    }
    if (!inside || guard != 0) {
        OSCPUStop(OS_CPU_STOP_STK_OVERRUN, ptcb);
    }
}

INT32U OSCPUStkLeft(const OS_STK* sp, const OS_TCB* ptcb)
{
    bool checked = OSRunning == 1 && (ptcb->OSTCBOpt & OS_TOPT_STK_CHK) != 0;
    return checked && !InsideStack(sp, ptcb) ? 1 : 0;
}

// Nothing of the program can safely run on after a stack overrun: the
// message goes out on the console and the program ends with status 254.
void OSCPUStop(INT32U /*why*/, const OS_TCB* ptcb)
{
    asm volatile("cpsid i" : : : "memory");
    char line[80];
    int n = PlatformFormat(line, sizeof line, "stack overrun in task %d (id 0x%04X)\r\n",
                           ptcb->OSTCBPrio, ptcb->OSTCBId);
    PlatformWrite(line, static_cast<INT16U>(n));
    PlatformExit(STOP_STATUS);
}

// From the task or handler that met the static, interrupts disabled: a stop
// like an overrun's, with a line of its own.
void OSPortStaticStop(const char* what, const OS_TCB* ptcb)
{
    asm volatile("cpsid i" : : : "memory");
    char line[120];
    int n = ptcb != nullptr ? PlatformFormat(line, sizeof line, "%s in task %d (id 0x%04X)\r\n",
                                             what, ptcb->OSTCBPrio, ptcb->OSTCBId)
                            : PlatformFormat(line, sizeof line, "%s\r\n", what);
    PlatformWrite(line, static_cast<INT16U>(n));
    PlatformExit(STOP_STATUS);
}

// SysTick's handler: a plain function, as every kernel-aware handler is on
// this port. Each tick that interrupts a task checks that task's stack: the
// process stack pointer is the task's wherever the tick came in.
void OSTickISR()
{
    OSIntEnter();
    if (OSRunning == 1) {
        const OS_TCB* ptcb = OSTCBCur;
        if ((ptcb->OSTCBOpt & OS_TOPT_STK_CHK) != 0) {
            const OS_STK* psp;
            asm volatile("mrs %0, psp" : "=r"(psp));
            OSCPUStkCheck(psp, ptcb);
        }
    }
    OSTimeTick();
    OSIntExit();
}
