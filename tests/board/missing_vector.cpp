// A program that forgets to install the task switch, or (NO_TICK) the tick
// while it sets the tick's rate: it stops with a message that names the
// missing vector instead of hanging in its first delay.

#include "board_test.hpp"

namespace {

constexpr INT16U STK = 256;
constexpr INT8U TASK_PRIO = 1;

OS_STK TaskStk[STK];

void Task(void*)
{
#ifdef NO_TICK
    PC_SetTickRate(CFG_TICKS_PER_SEC);
#endif
    OSTimeDly(2);
    BoardTestFail("the task ran on without the vector", __LINE__);
}

}  // namespace

int main()
{
    OSInit();
    PC_DOSSaveReturn();
#ifdef NO_TICK
    PC_VectSet(PC_VECT_CTX_SW, &OSCtxSw);
#endif
    BOARD_CHECK(OSTaskCreate(&Task, nullptr, &TaskStk[STK - 1], TASK_PRIO) == OS_RC_OK);
    OSStart();
    return 1;
}
