// A task created with OS_TOPT_STK_CHK that goes deeper and deeper into its
// stack, a tick's wait at each step: the check at a switch or a tick, or the
// MPU's guard, stops the program with a message that names the task, before
// it runs on. Built with NO_SWITCH, the task goes down without a tick or a
// switch: only the guard can stop it. Built with BIG_FRAMES as well, each
// frame is larger than the guard and touches only its lowest byte and the
// words the call saves at its top: the writes step over the guard, and the
// fault they end in, below the stack, names the overrun.

#include "board_test.hpp"

namespace {

constexpr INT16U STK = 512;   // 1 KiB
constexpr INT8U TASK_PRIO = 5;
constexpr INT16U TASK_ID = 0x1234;

// In the board's .stacks, below every other variable: the overrun meets
// the bottom of RAM before any of the kernel's data.
[[gnu::section(".stacks")]] OS_STK TaskStk[STK];

#ifdef BIG_FRAMES
extern "C" uint32_t __ram_start[];   // the lowest address of RAM (the linker's)
#endif

void Deeper(INT32U level);
// Through a pointer, so that the compiler neither sees nor removes the
// recursion.
void (*volatile next)(INT32U) = &Deeper;

#ifdef BIG_FRAMES
constexpr INT32U PAD = 248;
#else
constexpr INT32U PAD = 56;
#endif

// PAD + 8 bytes deeper at each level.
void Deeper(INT32U level)
{
    volatile INT8U pad[PAD];
    pad[0] = static_cast<INT8U>(level);
#ifndef BIG_FRAMES
    pad[PAD - 1] = pad[0];
#endif
#ifndef NO_SWITCH
    OSTimeDly(1);
#endif
    BoardTestShow("level", static_cast<INT32S>(level));
#ifdef BIG_FRAMES
    // Twice as deep as the bottom of RAM: the fault there has not stopped it.
    const INT32U deepest = 2 * (reinterpret_cast<uintptr_t>(&TaskStk[STK]) -
                                reinterpret_cast<uintptr_t>(__ram_start)) / sizeof pad;
#else
    // Four times as deep as the stack: the check has missed it.
    const INT32U deepest = 4 * STK * sizeof(OS_STK) / sizeof pad;
#endif
    if (level > deepest) {
        BoardTestFail("the overrun went unnoticed", __LINE__);
    }
    next(level + 1);
    pad[1] = pad[0];   // after the call: no tail call that would reuse the frame
}

void Task(void*)
{
#ifndef NO_SWITCH
    BoardTestTakeTick();
#endif
    Deeper(1);
}

}  // namespace

int main()
{
    OSInit();
    PC_DOSSaveReturn();
    PC_VectSet(PC_VECT_CTX_SW, &OSCtxSw);
    OSTaskCreateExt(&Task, nullptr, &TaskStk[STK - 1], TASK_PRIO, TASK_ID, &TaskStk[0], STK,
                    nullptr, OS_TOPT_STK_CHK | OS_TOPT_STK_CLR);
    OSStart();
    return 1;
}
