// What the host CPU needs from the board it sits on: the interrupt
// controller's acknowledge, the vector table (BoardVectors, declared with the
// CPU's flags in os_cpu.hpp), I/O writes, a wait for the next interrupt, the
// real-time catch-up and the time. The simulated PC provides these;
// HostCpuINTR is the controller's request line into the CPU.
#pragma once

#include <os.hpp>

// The interrupt acknowledge cycle: the vector of the request being served.
INT8U BoardIrqAcknowledge();

// An OUT instruction.
void BoardOut(INT16U port, INT8U value);

// The CPU halted with interrupts enabled: return once HostCpuINTR is set
// (time passes meanwhile), or stop the run when it never will.
void BoardWaitForInterrupt();

// Real time, inside a host call, where the CPU may take an interrupt: the
// board brings its timer up to the host's clock (a tick that is due is
// requested), serves the terminal and sets its next signal.
void BoardCatchUp();

// From the signal handler, which could not look now: the next signal comes
// shortly. Async-signal-safe.
void BoardRetrySoon();

// The board's clock: input clocks of the 8254 since power-on.
inline constexpr uint64_t kBoardClockHz = 1193180;
uint64_t BoardClock();
