// Host processor port: the inline half of the port contract.
//
// The kernel runs on a simulated x86 CPU inside one host thread. Its
// interrupt-enable flag is a variable; interrupts are taken when that flag
// goes from disabled to enabled while the interrupt controller requests one,
// when the CPU halts, or at an explicit port call. In virtual time that is
// all, so every run is reproducible. In real time the board's host timer
// also stops the program's own code between two instructions, as the PC's
// timer does (os_cpu_c.cpp), but never a host library call.
#pragma once

using OS_STK = INT16U;
using OS_CPU_SR = INT16U;

extern "C" {
extern INT8U HostCpuIF;    // interrupt-enable flag, 1 = enabled
extern INT8U HostCpuINTR;  // the interrupt controller has a request waiting
// The interrupt vector table in the board's memory, which the CPU reads at
// every interrupt (the board defines it).
extern void (*BoardVectors[256])();
void HostCpuTakeInterrupts();
// HostCpuTakeInterrupts for a call that the compiler does not see: every
// register is kept (x86-64; switch_x86_64.S).
void HostCpuTakeInterruptsKeeping();
void HostCpuSoftInt(INT8U vect);
// HLT: waits for the next interrupt request and takes it.
void HostCpuHalt();
[[noreturn]] void HostCpuAssertFail(const char* what, const char* file, int line);
// 1 while the scheduling recorder (trace.hpp) runs; 0, the default, leaves
// each trace point one test of this flag.
extern INT8U HostTraceOn;
void HostTraceTaskReady(os_tcb* ptcb);
void HostTraceTaskCreated(os_tcb* ptcb);
void HostTraceTaskDeleted(os_tcb* ptcb);
}
// Runs the handler of vector vect between the recorder's records of its
// entry and exit (trace.hpp).
void HostTraceHandler(INT8U vect);

// What the compiler may not move a memory access across: in real time an
// interrupt can come between any two instructions, and it must find the flag
// as the program order left it, with no access of a critical section moved
// out of it. No instruction of its own.
inline void HostCpuOrder()
{
    asm volatile("" ::: "memory");
}

// The saved state lives in a local of the caller, never on a stack the
// compiler does not know about.
inline OS_CPU_SR OS_CRIT_ENTER()
{
    OS_CPU_SR sr = HostCpuIF;
    HostCpuIF = 0;
    HostCpuOrder();
    return sr;
}

// Taking a request that became due while interrupts were disabled, at the
// exit that enables them again. The request is rare, the exit frequent: an
// ordinary call would make every function that exits a critical section
// keep its live values out of the registers a call may change. The hidden
// call passes the stack's red zone, which the compiler may be using.
inline void HostCpuTakePending()
{
#if defined(__x86_64__)
    asm volatile("lea -128(%%rsp), %%rsp\n\t"
                 "call HostCpuTakeInterruptsKeeping\n\t"
                 "lea 128(%%rsp), %%rsp"
                 :
                 :
                 : "memory", "cc");
#else
    HostCpuTakeInterrupts();
#endif
}

inline void OS_CRIT_EXIT(OS_CPU_SR sr)
{
    HostCpuOrder();
    HostCpuIF = static_cast<INT8U>(sr);
    if ((sr & HostCpuINTR) != 0) {
        HostCpuTakePending();
    }
}

// The handler that the vector table holds for vect, run on the current
// stack with interrupts disabled.
inline void HostCpuDispatch(INT8U vect)
{
    if (HostTraceOn != 0) [[unlikely]] {
        HostTraceHandler(vect);
    } else {
        BoardVectors[vect]();
    }
}

// Interrupt vect as the processor runs it: the flag saved and cleared, the
// handler run, the flag restored on the way back (IRET).
inline void HostCpuInterrupt(INT8U vect)
{
    INT8U flags = HostCpuIF;
    HostCpuIF = 0;
    HostCpuDispatch(vect);
    HostCpuIF = flags;
}

// INT vect: the interrupt, then a request that became due meanwhile taken
// if the restored flag enables interrupts. Inline, since every task-level
// switch goes through it.
inline void HostCpuInt(INT8U vect)
{
    HostCpuInterrupt(vect);
    if ((HostCpuIF & HostCpuINTR) != 0) {
        HostCpuTakeInterrupts();
    }
}

// The context-switch trap, software interrupt 0x80, whose vector holds OSCtxSw.
inline void OS_TASK_SWITCH()
{
    HostCpuInt(0x80);
}

// True while interrupts are disabled: what kernel-internal functions that
// must run inside a critical section assert.
inline bool OS_CRIT_HELD()
{
    return HostCpuIF == 0;
}

// The idle task's pause: the simulated CPU halts until the next interrupt,
// so that simulated time can move on.
inline void OS_CPU_IDLE()
{
    HostCpuHalt();
}

// The kernel's trace points: a task was made ready, created (about to be
// published), deleted. They only record; nothing the kernel sees changes.
inline void OS_TRACE_TASK_READY(os_tcb* ptcb)
{
    if (HostTraceOn != 0) [[unlikely]] {
        HostTraceTaskReady(ptcb);
    }
}

inline void OS_TRACE_TASK_CREATED(os_tcb* ptcb)
{
    if (HostTraceOn != 0) [[unlikely]] {
        HostTraceTaskCreated(ptcb);
    }
}

inline void OS_TRACE_TASK_DELETED(os_tcb* ptcb)
{
    if (HostTraceOn != 0) [[unlikely]] {
        HostTraceTaskDeleted(ptcb);
    }
}

// The fewest OS_STK elements the idle and the statistics task's stacks may
// have (os_cfg.hpp): a task runs on a host stack of the port's, and its own
// holds only the two words that name it (os_cpu_c.cpp).
inline constexpr INT16U OS_CPU_STK_MIN = 2;

// The highest address that kernel data may occupy: the whole host address
// space.
inline constexpr uintptr_t OS_CPU_ADDR_MAX = UINTPTR_MAX;

#ifdef NDEBUG
inline constexpr bool OS_CPU_CHECKS = false;
#else
inline constexpr bool OS_CPU_CHECKS = true;
#endif

inline void OS_CPU_AssertFail(const char* what, const char* file, int line)
{
    HostCpuAssertFail(what, file, line);
}
