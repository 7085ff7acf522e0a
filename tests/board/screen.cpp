// Cells written with interrupts held off, then a line printed and the
// program ended without letting them through, as a stop from a handler or
// a critical section does: the cells reach the terminal, before the line.
#include "board_test.hpp"

int main()
{
    (void)OS_CRIT_ENTER();
    PC_DispStr(0, 2, "DRAWN", PC_DISP_WHITE);
    BoardTestPass();
}
