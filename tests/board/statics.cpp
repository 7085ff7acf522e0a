// Function-local statics shared by tasks, with the kernel's tick. A task is
// preempted inside the constructor of a static, which computes until 10
// ticks have gone by; a more urgent task wakes from its delay meanwhile and
// calls the same function: it waits until the constructor has ended, then
// sees it done, and the constructor runs once. Built with RECURSIVE, a
// static's constructor calls its own function again: the program stops
// with a message naming the task and status 254.

#include "board_test.hpp"

namespace {

constexpr INT16U STK = 512;
constexpr INT8U URGENT_PRIO = 1;
constexpr INT8U MAKER_PRIO = 3;   // not 2, whose delays the hooks display
constexpr INT16U URGENT_ID = 0x0031;
constexpr INT16U MAKING_TICKS = 10;

OS_STK UrgentStk[STK];
OS_STK MakerStk[STK];
volatile INT16U Made;
volatile INT16U Constructed;
volatile INT16U SeenDone;
volatile INT16U UrgentValue;
volatile bool UrgentDone;
volatile INT32U UrgentWaited;   // ticks its call took

struct SlowToMake {
    INT16U value;
    SlowToMake() : value(0x2A)
    {
        Made = Made + 1;
        for (INT32U start = OSTimeGet(); OSTimeGet() - start < MAKING_TICKS;) {
        }
        Constructed = 1;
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
    BoardTestFail("the recursive initialisation went on", __LINE__);
#else
    OSTimeDly(2);
    INT32U from = OSTimeGet();
    UrgentValue = Shared();
    UrgentWaited = OSTimeGet() - from;
    SeenDone = Constructed;
    UrgentDone = true;
    for (;;) {
        OSTimeDly(1000);
    }
#endif
}

void Maker(void*)
{
    BoardTestTakeTick();
    OSTaskCreateExt(&Urgent, nullptr, &UrgentStk[STK - 1], URGENT_PRIO, URGENT_ID, &UrgentStk[0],
                    STK, nullptr, 0);
    (void)Shared();
    for (INT16U tick = 0; tick < 200 && !UrgentDone; ++tick) {
        OSTimeDly(1);
    }
    BOARD_CHECK(UrgentDone);
    BOARD_CHECK(Made == 1);
    BOARD_CHECK(SeenDone == 1);
    BOARD_CHECK(UrgentValue == 0x2A);
    BOARD_CHECK(UrgentWaited > 0);
    BoardTestPass();
}

}  // namespace

int main()
{
    OSInit();
    PC_DOSSaveReturn();
    PC_VectSet(PC_VECT_CTX_SW, &OSCtxSw);
    OSTaskCreateExt(&Maker, nullptr, &MakerStk[STK - 1], MAKER_PRIO, 0x0032, &MakerStk[0], STK,
                    nullptr, 0);
    OSStart();
    return 1;
}
