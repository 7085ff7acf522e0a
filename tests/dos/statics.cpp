// STATWAIT.COM and STATREC.COM (RECURSIVE): function-local statics shared by
// tasks, on the real PC with the kernel's tick.
//   STATWAIT  a task at priority 2 is in the constructor of a static, which
//             computes until 10 ticks have gone by, when the task at
//             priority 1 wakes from its delay and calls the same function:
//             it must wait until the constructor has ended, which it then
//             sees done, and the constructor runs once. The report:
//             MADE=1 SEENDONE=1 VALUE=2A WAITED=1.
//   STATREC   the task at priority 1 calls a function whose static's
//             constructor calls it again: the program stops with
//             "recursive initialisation of a function-local static in task
//             1 (id 0x0031)" and status 254.

#include <os.hpp>
#include <pc.hpp>

#include "kernel_test.hpp"

namespace {

constexpr INT16U STK_WORDS = 512;
constexpr INT8U PRIO_URGENT = 1;
constexpr INT8U PRIO_MAKER = 2;
constexpr INT16U ID_URGENT = 0x0031;
constexpr INT16U ID_MAKER = 0x0032;
constexpr INT16U MAKING_TICKS = 10;

OS_STK stacks[2][STK_WORDS];
volatile INT16U made;
volatile INT16U constructed;
volatile INT16U seen_done;
volatile INT16U urgent_value;
volatile INT16U urgent_done;
volatile INT32U urgent_waited;   // ticks its call took

struct SlowToMake {
    INT16U value;
    SlowToMake() : value(0x2A)
    {
        made = made + 1;
        for (INT32U start = OSTimeGet(); OSTimeGet() - start < MAKING_TICKS;) {
        }
        constructed = 1;
    }
};

INT16U Shared()
{
    static SlowToMake slow;
    return slow.value;
}

#ifdef RECURSIVE
INT16U Recursive(INT16U depth);
struct ReachesItself {
    INT16U value;
    explicit ReachesItself(INT16U depth) : value(Recursive(static_cast<INT16U>(depth + 1))) {}
};
INT16U Recursive(INT16U depth)
{
    static ReachesItself again(depth);
    return depth < 3 ? again.value : depth;
}
#endif

void Urgent(void*)
{
#ifdef RECURSIVE
    (void)Recursive(0);
#else
    OSTimeDly(2);
    INT32U from = OSTimeGet();
    urgent_value = Shared();
    urgent_waited = OSTimeGet() - from;
    seen_done = constructed;
#endif
    urgent_done = 1;
    for (;;) {
        OSTimeDly(1000);
    }
}

void Maker(void*)
{
    kt::TakeTimer(&OSTickISR);
    OSTaskCreateExt(&Urgent, nullptr, &stacks[0][STK_WORDS - 1], PRIO_URGENT, ID_URGENT, &stacks[0][0],
                    STK_WORDS, nullptr, 0);
    (void)Shared();
    for (INT16U tick = 0; tick < 200 && urgent_done == 0; ++tick) {
        OSTimeDly(1);
    }
    kt::ReportClear();
    kt::Report("MADE", made);
    kt::Report("SEENDONE", seen_done);
    kt::Report("VALUE", urgent_value);
    kt::Report("WAITED", urgent_waited > 0 ? 1 : 0);
    kt::GiveTimerBack();
    PlatformExit(0);
}

}  // namespace

int main()
{
    OSInit();
    PC_VectSet(PC_VECT_CTX_SW, &OSCtxSw);
    OSTaskCreateExt(&Maker, nullptr, &stacks[1][STK_WORDS - 1], PRIO_MAKER, ID_MAKER, &stacks[1][0],
                    STK_WORDS, nullptr, 0);
    OSStart();
    return 1;
}
