// What the board's start-up and its platform share.
#pragma once

#include <os.hpp>
#include <platform.hpp>

// The exceptions of the vector table: 16 of the processor's, 32 devices'.
inline constexpr INT16U BOARD_EXCEPTIONS = 48;
inline constexpr INT16U BOARD_EXC_PENDSV = 14;
inline constexpr INT16U BOARD_EXC_SYSTICK = 15;
inline constexpr INT16U BOARD_EXC_IRQ0 = 16;

extern "C" {
// The table in RAM that VTOR points to.
extern PC_VECT BoardVectors[BOARD_EXCEPTIONS];
// What SysTick's entry holds before the program installs the kernel's tick:
// the counterpart of DOS's timer handler, which does nothing.
void BoardDosTick();
// UART0 ready to send and receive, the dual timer counting for the stopwatch.
void BoardDevicesInit();
}
