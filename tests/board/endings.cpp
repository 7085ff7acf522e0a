// How a program ends, each built with one of these: MAIN_RETURNS returns 7
// from main, the program's status; UNDEFINED runs an undefined instruction
// in a task, an exception without a handler (status 253, where); BAD_SP
// pushes with the stack pointer outside memory, where the exception has no
// frame to read (status 253, the stack pointer).

#include "board_test.hpp"

namespace {

constexpr INT16U STK = 256;
constexpr INT8U TASK_PRIO = 5;
constexpr int MAIN_STATUS = 7;

OS_STK TaskStk[STK];

void Task(void*)
{
#if defined(UNDEFINED)
    asm volatile("udf #0");
#elif defined(BAD_SP)
    asm volatile("mov r1, sp\n\tmov sp, %0\n\tpush {r0}\n\tmov sp, r1"
                 :
                 : "r"(0x30000000)
                 : "r1", "memory");
#endif
    BoardTestFail("the task ran on", __LINE__);
}

}  // namespace

int main()
{
    OSInit();
    PC_DOSSaveReturn();
    PC_VectSet(PC_VECT_CTX_SW, &OSCtxSw);
    BOARD_CHECK(OSTaskCreate(&Task, nullptr, &TaskStk[STK - 1], TASK_PRIO) == OS_RC_OK);
#ifdef MAIN_RETURNS
    return MAIN_STATUS;
#endif
    OSStart();
    return 1;
}
