// STKEDGE.COM and STKDEEP.COM (OVERRUN_DEEP): a task that overruns its
// stack, created with OS_TOPT_STK_CHK as the demonstration's tasks are, with
// a neighbour's stack right below it. The program takes the PC over through
// the PC services, as the demonstration does; half a second later the task
// recurses past the bottom of its stack:
//   STKEDGE  8 bytes past it, its last frame a few more, and back, then
//            delays: the switch finds the guard overwritten;
//   STKDEEP  300 bytes into the neighbour's stack, over the neighbour's
//            saved frame, and waits there for the tick, which finds the
//            stack pointer outside the stack.
// The port must stop the program at that switch or tick, before the
// neighbour runs again: "stack overrun in task 1 (id 0x0011)", status 254,
// the timer given back. Not stopped, the program ends by itself after 3 s
// with status 0 (or never, when the neighbour resumes on its ruined frame).

#include <os.hpp>
#include <pc.hpp>

namespace {

constexpr INT16U STK_WORDS = 256;
constexpr INT8U PRIO_CTL = 0;
constexpr INT8U PRIO_RUNAWAY = 1;
constexpr INT8U PRIO_NEIGHBOUR = 2;
constexpr INT16U ID_RUNAWAY = 0x0011;
constexpr INT16U ID_NEIGHBOUR = 0x0012;
constexpr INT16U OPTIONS = OS_TOPT_STK_CHK | OS_TOPT_STK_CLR;
#ifdef OVERRUN_DEEP
constexpr INT32S BEYOND = 300;   // bytes below the bottom, where recursion ends
#else
constexpr INT32S BEYOND = 8;
#endif

OS_STK ctl_stack[STK_WORDS];
// The neighbour's stack right below the runaway's.
OS_STK stacks[2][STK_WORDS];
OS_EVENT* nudge;
volatile INT32U neighbour_runs;

INT32U StackPointer()
{
    INT32U sp;
    asm volatile("movl %%esp, %0" : "=r"(sp));
    return sp;
}

// Frames of non-zero words down to the floor; at the deepest, the deep
// variant waits for the next tick.
[[gnu::noinline]] void Recurse(INT32U floor)
{
    volatile INT16U fill[8];
    for (volatile INT16U& w : fill) {
        w = 0xA5A5;
    }
    if (StackPointer() > floor) {
        Recurse(floor);
    } else if (BEYOND > 100) {
        for (INT32U start = OSTimeGet(); OSTimeGet() == start;) {
        }
    }
    fill[0] = fill[1];
}

// Runs on every tick, woken by Ctl (not by a delay, which the tick display
// of the port's hooks would show).
void Neighbour(void*)
{
    for (;;) {
        INT8U err;
        OSSemPend(nudge, 0, &err);
        neighbour_runs = neighbour_runs + 1;
    }
}

void Runaway(void*)
{
    OSTimeDly(CFG_TICKS_PER_SEC / 2);
    auto bottom = static_cast<INT32U>(reinterpret_cast<uintptr_t>(&stacks[1][0]));
    Recurse(static_cast<INT32U>(static_cast<INT32S>(bottom) - BEYOND));
    for (;;) {
        OSTimeDly(1);
    }
}

void Ctl(void*)
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PC_VectSet(PC_VECT_TICK, &OSTickISR);
    PC_SetTickRate(CFG_TICKS_PER_SEC);
    OS_CRIT_EXIT(sr);
    OSTaskCreateExt(&Neighbour, nullptr, &stacks[0][STK_WORDS - 1], PRIO_NEIGHBOUR, ID_NEIGHBOUR,
                    &stacks[0][0], STK_WORDS, nullptr, OPTIONS);
    OSTaskCreateExt(&Runaway, nullptr, &stacks[1][STK_WORDS - 1], PRIO_RUNAWAY, ID_RUNAWAY,
                    &stacks[1][0], STK_WORDS, nullptr, OPTIONS);
    for (INT16U tick = 0; tick < 3 * CFG_TICKS_PER_SEC; ++tick) {
        OSTimeDly(1);
        (void)OSSemPost(nudge);
    }
    PC_DOSReturn();
}

}  // namespace

int main()
{
    OSInit();
    PC_DOSSaveReturn();
    PC_VectSet(PC_VECT_CTX_SW, &OSCtxSw);
    nudge = OSSemCreate(0);
    OSTaskCreate(&Ctl, nullptr, &ctl_stack[STK_WORDS - 1], PRIO_CTL);
    OSStart();
    return 1;
}
