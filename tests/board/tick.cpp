// The tick from SysTick at CFG_TICKS_PER_SEC, and delays counted in it: a
// delay of n ticks ends on the n-th tick, and a second of ticks is a second
// of the board's 25 MHz clock (the dual timer, which the stopwatch reads).

#include "board_test.hpp"

namespace {

constexpr INT16U STK = 256;
constexpr INT8U TASK_PRIO = 3;
constexpr uintptr_t DUAL_VALUE = 0x40002004;

OS_STK TaskStk[STK];

void Task(void*)
{
    BoardTestTakeTick();

    OSTimeDly(1);   // in step with the tick
    const INT16U delays[] = {1, 2, 10, 50};
    for (INT16U n : delays) {
        INT32U before = OSTimeGet();
        OSTimeDly(n);
        BOARD_CHECK(OSTimeGet() - before == n);
    }

    // The dual timer counts down at 25 MHz.
    INT32U start = BoardReg(DUAL_VALUE);
    OSTimeDly(CFG_TICKS_PER_SEC);
    INT32U counts = start - BoardReg(DUAL_VALUE);
    BoardTestShow("counts_per_second", static_cast<INT32S>(counts));
    BOARD_CHECK(counts > BOARD_CLOCK_HZ - BOARD_CLOCK_HZ / CFG_TICKS_PER_SEC / 10);
    BOARD_CHECK(counts < BOARD_CLOCK_HZ + BOARD_CLOCK_HZ / CFG_TICKS_PER_SEC / 10);

    // OSTimeDlyHMSM in whole ticks, and the stopwatch over a known delay.
    INT32U before = OSTimeGet();
    BOARD_CHECK(OSTimeDlyHMSM(0, 0, 0, 100) == OS_RC_OK);
    BOARD_CHECK(OSTimeGet() - before == CFG_TICKS_PER_SEC / 10);
    PC_ElapsedInit();
    OSTimeDly(1);
    PC_ElapsedStart();
    OSTimeDly(4);
    INT16U us = PC_ElapsedStop();
    BoardTestShow("stopwatch_4_ticks_us", us);
    BOARD_CHECK(us > 19000 && us < 21000);
    BoardTestPass();
}

}  // namespace

int main()
{
    OSInit();
    PC_DOSSaveReturn();
    PC_VectSet(PC_VECT_CTX_SW, &OSCtxSw);
    OSTaskCreate(&Task, nullptr, &TaskStk[STK - 1], TASK_PRIO);
    OSStart();
    return 1;
}
