// A program that forgets to install the task switch: its first switch stops
// it with a message that names the missing vector.

#include "board_test.hpp"

namespace {

constexpr INT16U STK = 256;

OS_STK TaskStk[STK];

void Task(void*)
{
    OSTimeDly(1);
    BoardTestFail("the task ran on without a switch", __LINE__);
}

}  // namespace

int main()
{
    OSInit();
    PC_DOSSaveReturn();
    OSTaskCreate(&Task, nullptr, &TaskStk[STK - 1], 5);
    OSStart();
    return 1;
}
