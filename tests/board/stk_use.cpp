// The system tasks' stack use, at the specified sizes, with the statistics
// task running and two timers interrupting: what OS_CPU_STK_MIN, twice the
// larger use and the MPU's guard, is made of. Handlers run on the main stack, so
// each interrupt adds only the processor's frame to a task's stack.

#include "board_test.hpp"

#include <os_cpu_frame.h>

namespace {

constexpr INT16U STK = 256;
constexpr INT8U TASK_PRIO = 0;

OS_STK TaskStk[STK];

void TimerIsr()
{
    OSIntEnter();
    BoardTimerAck(BOARD_TIMER0);
    OSIntExit();
}

void Task(void*)
{
    BoardTestTakeTick();
    OSStatInit();
    PC_VectSet(static_cast<INT8U>(BOARD_VECT_IRQ + BOARD_IRQ_TIMER0), &TimerIsr);
    BoardIrqEnable(BOARD_IRQ_TIMER0);
    BoardTimerStart(BOARD_TIMER0, 997);
    OSTimeDly(2 * CFG_TICKS_PER_SEC);
    BoardTimerStart(BOARD_TIMER0, 0);

    const INT8U prios[] = {CFG_LOWEST_PRIO, CFG_LOWEST_PRIO - 1};
    const char* names[] = {"idle_used_bytes", "stat_used_bytes"};
    for (INT8U i = 0; i < 2; i++) {
        OS_STK_DATA data;
        BOARD_CHECK(OSTaskStkChk(prios[i], &data) == OS_RC_OK);
        BoardTestShow(names[i], static_cast<INT32S>(data.OSUsed));
        BOARD_CHECK(2 * data.OSUsed + OS_MPU_GUARD_SPAN <= OS_CPU_STK_MIN * sizeof(OS_STK));
    }
    BOARD_CHECK(OSCPUUsage >= 0 && OSCPUUsage <= 100);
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
