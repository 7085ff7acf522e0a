// A task that overruns its stack, created with OS_TOPT_STK_CHK as the
// demonstration's tasks are, with a neighbour's stack right below it. The
// program takes the PC over through the PC services, as the demonstration
// does; half a second later the task recurses past the bottom of its stack:
//   STKEDGE  8 bytes past it, its last frame a few more, and back, then
//            delays: the switch finds the guard overwritten;
//   STKJUMP  200 bytes past it in frames of 108 bytes each, touching
//            only its lowest byte (and the call's return address), and
//            back, then delays: frames deeper than a shallow guard would
//            step over it;
//   STKDEEP  300 bytes into the neighbour's stack, over the neighbour's
//            saved frame, and waits there for the tick, which finds the
//            stack pointer outside the stack;
//   STKFAR   through everything below the stacks, the data and the top of
//            the constants, with 'X' in every byte of its frames, and waits
//            there for the tick.
// The port must stop the program at that switch or tick, before the
// neighbour runs again: "stack overrun in task 1 (id 0x0011)", status 254,
// the timer and DOS's vectors given back. Not stopped, the program ends by
// itself after 3 s with status 0 (or never, when the neighbour resumes on
// its ruined frame).

#include <os.hpp>
#include <pc.hpp>

extern "C" const char __image_end[];  // the linker script's: the data's end

namespace {

constexpr INT16U STK_WORDS = 256;
constexpr INT8U PRIO_CTL = 0;
constexpr INT8U PRIO_RUNAWAY = 1;
constexpr INT8U PRIO_NEIGHBOUR = 2;
constexpr INT16U ID_RUNAWAY = 0x0011;
constexpr INT16U ID_NEIGHBOUR = 0x0012;
constexpr INT16U OPTIONS = OS_TOPT_STK_CHK | OS_TOPT_STK_CLR;

// How far below the bottom the recursion goes, how deep its frames are,
// whether it writes all of each and waits at the deepest for the tick.
struct Overrun {
    INT32S beyond;
    bool to_image_end;  // beyond counted from the end of the program's image
    INT16U frame;
    bool touch_all;
    bool wait_there;
};
#if defined(OVERRUN_DEEP)
constexpr Overrun OVERRUN{300, false, 16, true, true};
#elif defined(OVERRUN_JUMP)
constexpr Overrun OVERRUN{200, false, 100, false, false};
#elif defined(OVERRUN_FAR)
constexpr Overrun OVERRUN{256, true, 64, true, true};
#else
constexpr Overrun OVERRUN{8, false, 16, true, false};
#endif
constexpr INT8U FILL = 'X';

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

// Frames of non-zero bytes down to the floor; at the deepest, waits for
// the next tick if told to.
[[gnu::noinline]] void Recurse(INT32U floor)
{
    volatile INT8U fill[OVERRUN.frame];
    if (OVERRUN.touch_all) {
        for (volatile INT8U& b : fill) {
            b = FILL;
        }
    } else {
        fill[0] = FILL;
    }
    if (StackPointer() > floor) {
        Recurse(floor);
    } else if (OVERRUN.wait_there) {
        for (INT32U start = OSTimeGet(); OSTimeGet() == start;) {
        }
    }
    fill[0] = FILL;  // the frame stays live across the recursion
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
    const void* from = OVERRUN.to_image_end ? static_cast<const void*>(__image_end)
                                            : static_cast<const void*>(&stacks[1][0]);
    auto base = static_cast<INT32S>(reinterpret_cast<uintptr_t>(from));
    Recurse(static_cast<INT32U>(base - OVERRUN.beyond));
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
