// Cortex-M3 port: the inline half of the port contract.
//
// Tasks run in thread mode on the process stack (PSP); handlers, the tick's
// included, run on the main stack (MSP), so a task's stack holds only the
// eight words the processor stacks on an exception's entry, never a
// handler's locals.
//
// Critical sections save, set and restore PRIMASK: every interrupt is held
// off, whatever its priority, as cli does on the PC. So any handler may call
// the kernel's services for handlers, and none runs inside a kernel critical
// section: an application's handler that must never wait that long has no
// way round it here (BASEPRI with a threshold would let such a handler
// through, at the cost of never calling the kernel from it).
//
// A task created with OS_TOPT_STK_CHK runs with an MPU region under its
// stack that faults on a write (os_cpu_frame.h), and its stack pointer and
// guard bytes are checked at every switch and tick, as on DOS. Any fault
// while its stack pointer is outside its stack is an overrun too, so that
// frames larger than the guard are named once their writes fault; what
// they wrote below the stack before that is not undone.
//
// Every switch goes through PendSV, at the lowest exception priority: a
// task's OS_TASK_SWITCH pends it and it runs once the task's critical
// section ends; OSIntCtxSw pends it too, and it tail-chains after the
// outermost handler returns.
//
// Where the port contract (os.hpp) reads differently here: OSCtxSw is
// PendSV's handler (PC_VectSet(0x80, ...) installs it there); OSIntCtxSw
// only pends PendSV and returns to OSIntExit, the switch following the
// outermost handler's return; OSTickISR, SysTick's handler, counts itself
// through OSIntEnter, so only once multitasking runs; and there is no
// OSTaskStkInit_FPE_x86 (no floating-point emulation on this processor).
#pragma once

#include <stdint.h>

using OS_STK = INT16U;
using OS_CPU_SR = INT16U;

// The saved word is PRIMASK as it lies in its register, and goes back so:
// the register holds 0 or 1 and PRIMASK takes bit 0 alone, so that neither
// end need clear its upper half.
inline OS_CPU_SR OS_CRIT_ENTER()
{
    OS_CPU_SR sr;
    asm volatile("mrs %0, primask\n\tcpsid i" : "=r"(sr) : : "memory");
    return sr;
}

inline void OS_CRIT_EXIT(OS_CPU_SR sr)
{
    asm volatile("msr primask, %0" : : "r"(sr) : "memory");
}

inline constexpr uintptr_t OS_CPU_ICSR = 0xE000ED04;
inline constexpr uint32_t OS_CPU_PENDSVSET = 1U << 28;

// PendSV pended; it is taken once interrupts are enabled again. The store
// is ordered after the kernel's choice of the task to run.
inline void OS_TASK_SWITCH()
{
    asm volatile("str %1, [%0]" : : "r"(OS_CPU_ICSR), "r"(OS_CPU_PENDSVSET) : "memory");
}

inline bool OS_CRIT_HELD()
{
    uint32_t primask;
    asm volatile("mrs %0, primask" : "=r"(primask));
    return (primask & 1) != 0;
}

// The idle task counts, as on the real PC: the statistics task measures the
// processor's use by it.
inline void OS_CPU_IDLE()
{
}

// The kernel's trace points: the board records nothing.
inline void OS_TRACE_TASK_READY(os_tcb* /*ptcb*/)
{
}

inline void OS_TRACE_TASK_CREATED(os_tcb* /*ptcb*/)
{
}

inline void OS_TRACE_TASK_DELETED(os_tcb* /*ptcb*/)
{
}

// The fewest OS_STK elements the idle and the statistics task's stacks may
// have (os_cfg.hpp): in QEMU, with the statistics task running and a timer
// interrupting, the statistics task used 108 bytes (its frame included), the
// idle task 76 (tests/board/stk_use.cpp); handlers run on the main stack and
// add only the processor's 32 bytes. Twice the larger use and the most the
// MPU's guard takes (62 bytes), 278 bytes, rounded up.
inline constexpr INT16U OS_CPU_STK_MIN = 144;

inline constexpr uintptr_t OS_CPU_ADDR_MAX = UINTPTR_MAX;

inline constexpr bool OS_CPU_CHECKS = false;

inline void OS_CPU_AssertFail(const char* /*what*/, const char* /*file*/, int /*line*/)
{
}
