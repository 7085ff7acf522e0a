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

// The highest address that kernel data may occupy: data lives in the
// program's one 64 KiB segment and a pointer carries its 16-bit offset.
inline constexpr uintptr_t OS_CPU_ADDR_MAX = 0xFFFF;

inline constexpr bool OS_CPU_CHECKS = false;

inline void OS_CPU_AssertFail(const char* /*what*/, const char* /*file*/, int /*line*/)
{
}
