// The board's own devices and vector numbers, for programs and tests that
// go beyond the PC services: QEMU's mps2-an385, a Cortex-M3.
#pragma once

#include <stdint.h>

// PC_VectSet's vector numbers on the board. The PC's 0x08 is SysTick and
// 0x80 PendSV (the switch); BOARD_VECT_IRQ + n is the device interrupt n.
// Every other number is a slot of the table that no hardware reads.
inline constexpr uint8_t BOARD_VECT_IRQ = 0x20;
inline constexpr uint8_t BOARD_IRQ_COUNT = 32;
inline constexpr uint8_t BOARD_IRQ_UART0_RX = 0;
// The screen's: its handler draws the cells written (pc.hpp).
inline constexpr uint8_t BOARD_IRQ_UART0_TX = 1;
inline constexpr uint8_t BOARD_IRQ_TIMER0 = 8;
inline constexpr uint8_t BOARD_IRQ_TIMER1 = 9;

inline constexpr uint32_t BOARD_CLOCK_HZ = 25000000;

// CMSDK APB timers: a 32-bit down counter at the board's clock that
// interrupts when it reaches zero and reloads.
inline constexpr uintptr_t BOARD_TIMER0 = 0x40000000;
inline constexpr uintptr_t BOARD_TIMER1 = 0x40001000;

inline volatile uint32_t& BoardReg(uintptr_t address)
{
    return *reinterpret_cast<volatile uint32_t*>(address);
}

extern "C" {

// Device interrupt n enabled, disabled, raised by software; its priority
// (0 the highest, 0xFF the lowest; the kernel's tick is 0xC0, PendSV 0xFF).
void BoardIrqEnable(uint8_t irq);
void BoardIrqDisable(uint8_t irq);
void BoardIrqPend(uint8_t irq);
void BoardIrqPriority(uint8_t irq, uint8_t priority);

// A CMSDK timer interrupting every `counts` clock counts; 0 stops it. The
// handler acknowledges each interrupt with BoardTimerAck.
void BoardTimerStart(uintptr_t timer, uint32_t counts);
void BoardTimerAck(uintptr_t timer);

}  // extern "C"
