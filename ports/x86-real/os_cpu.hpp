// Real-mode x86 port: the inline half of the port contract.
//
// Critical sections keep the saved FLAGS in a local of the caller: the
// compiler addresses locals relative to the stack pointer, so FLAGS must not
// stay pushed between the entry and the exit.
#pragma once

using OS_STK = INT16U;
using OS_CPU_SR = INT16U;

inline OS_CPU_SR OS_CRIT_ENTER()
{
    OS_CPU_SR sr;
    asm volatile("pushfw\n\tpopw %0\n\tcli" : "=r"(sr) : : "memory");
    return sr;
}

inline void OS_CRIT_EXIT(OS_CPU_SR sr)
{
    asm volatile("pushw %0\n\tpopfw" : : "r"(sr) : "memory", "cc");
}

// The context-switch trap, handled by OSCtxSw through vector 0x80.
inline void OS_TASK_SWITCH()
{
    asm volatile("int $0x80" : : : "memory");
}

// Prepares a stack area for a task that uses the floating-point emulation
// (the kernel never calls it): the area gets a 16-byte aligned start of its
// own, holding a copy of the first 384 bytes of the caller's stack segment,
// and the top, bottom and size for OSTaskCreateExt are written back (the
// size less 200 elements). Refused, changing nothing, when a pointer is
// null, the size is 200 or less, the byte count less 16 does not fit 16
// bits, or the area does not lie in the program's segment above the 384
// bytes it copies.
extern "C" void OSTaskStkInit_FPE_x86(OS_STK** pptos, OS_STK** ppbos, INT32U* psize);

inline bool OS_CRIT_HELD()
{
    OS_CPU_SR flags;
    asm volatile("pushfw\n\tpopw %0" : "=r"(flags));
    return (flags & 0x0200) == 0;
}

// The idle task just counts on the real PC; the timer interrupts it.
inline void OS_CPU_IDLE()
{
}

// The kernel's trace points: the real PC records nothing.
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
// have (os_cfg.hpp): the idle task was measured using 230 bytes in DOSBox
// (226 in a later run, with FS and GS in the frames), its frame, a tick's
// and DOS's timer handler's on top of it; a real DOS with resident programs
// pushes more. Twice the measured use above the stack check's guard of 128
// bytes: 588 bytes.
inline constexpr INT16U OS_CPU_STK_MIN = 294;

// The highest address that kernel data may occupy: data lives in the
// program's one 64 KiB segment and a pointer carries its 16-bit offset.
inline constexpr uintptr_t OS_CPU_ADDR_MAX = 0xFFFF;

inline constexpr bool OS_CPU_CHECKS = false;

inline void OS_CPU_AssertFail(const char* /*what*/, const char* /*file*/, int /*line*/)
{
}
