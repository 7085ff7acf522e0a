// The stack frame of the Cortex-M3 port, shared by os_cpu_a.S and C++, and
// the task control block's fields that the port's stack check reads.
//
// A task that is not running keeps its context on its own stack (PSP), and
// its OSTCBStkPtr holds the address of the lowest word. Lowest address
// first: r4 to r11 as the switch stores them, then what the processor
// stacks on an exception's entry: r0-r3, r12, lr, the return address and
// xPSR.
#pragma once

#define OS_FRAME_SOFT_SIZE 32
#define OS_FRAME_R0 32
#define OS_FRAME_LR 52
#define OS_FRAME_PC 56
#define OS_FRAME_XPSR 60
#define OS_FRAME_SIZE 64

#define OS_TCB_STKPTR 0
#define OS_TCB_STKBOTTOM 8
#define OS_TCB_STKSIZE 12
#define OS_TCB_OPT 16
#define OS_TCB_PRIO 45
#define OS_TCB_OPT_STK_CHK 0x0001

// A checked stack's lowest bytes, its guard: the zeros its creation wrote
// there must still be there at every switch and tick.
#define OS_STK_GUARD_BYTES 16

// The MPU's guard under a checked task's stack while it runs: region 0,
// the 32 bytes from the first 32-byte boundary at or above the stack's
// bottom, read-only (OSTaskStkChk reads it), never executed. A write there,
// the processor's own stacking included, faults at once. The guard lies in
// the stack's lowest 62 bytes at most.
#define OS_MPU_RBAR 0xE000ED9C
#define OS_MPU_RASR_OFFSET 4
#define OS_MPU_CTRL 0xE000ED94
#define OS_MPU_ENABLE_PRIVDEFENA 5
#define OS_MPU_GUARD_BYTES 32
#define OS_MPU_GUARD_SPAN 62
#define OS_MPU_RBAR_VALID_REGION0 0x10
// XN, AP = read-only at both levels, SIZE = 4 (2^(4+1) = 32 bytes), enabled.
#define OS_MPU_RASR_GUARD ((1 << 28) | (6 << 24) | (4 << 1) | 1)
#define OS_CPU_SHCSR 0xE000ED24
#define OS_CPU_MEMFAULT_ENA (1 << 16)
#define OS_CPU_EXC_HARDFAULT 3
#define OS_CPU_EXC_MEMMANAGE 4
#define OS_CPU_CFSR 0xE000ED28   // its low byte: the memory-protection fault's status

// Why the port stops the program (OSCPUStop).
#define OS_CPU_STOP_STK_OVERRUN 1

// Exception priorities (SHPR3's top byte each): PendSV the lowest, so that
// a switch waits for every handler; the tick just above it, below every
// device interrupt, which keeps the default 0.
#define OS_CPU_SHPR3 0xE000ED20
#define OS_CPU_PRIO_PENDSV 0xFF
#define OS_CPU_PRIO_SYSTICK 0xC0

#ifndef __ASSEMBLER__

#include <os.hpp>

struct OS_CM3_FRAME {
    INT32U R4_R11[8];
    INT32U R0;
    INT32U R1;
    INT32U R2;
    INT32U R3;
    INT32U R12;
    INT32U LR;
    INT32U PC;
    INT32U XPSR;
};

static_assert(offsetof(OS_CM3_FRAME, R0) == OS_FRAME_R0);
static_assert(offsetof(OS_CM3_FRAME, LR) == OS_FRAME_LR);
static_assert(offsetof(OS_CM3_FRAME, PC) == OS_FRAME_PC);
static_assert(offsetof(OS_CM3_FRAME, XPSR) == OS_FRAME_XPSR);
static_assert(sizeof(OS_CM3_FRAME) == OS_FRAME_SIZE);
static_assert(offsetof(OS_TCB, OSTCBStkPtr) == OS_TCB_STKPTR);
static_assert(offsetof(OS_TCB, OSTCBStkBottom) == OS_TCB_STKBOTTOM);
static_assert(offsetof(OS_TCB, OSTCBStkSize) == OS_TCB_STKSIZE);
static_assert(offsetof(OS_TCB, OSTCBOpt) == OS_TCB_OPT);
static_assert(offsetof(OS_TCB, OSTCBPrio) == OS_TCB_PRIO);
static_assert(OS_TOPT_STK_CHK == OS_TCB_OPT_STK_CHK);
// The frame's 64 bytes, 8 more for aligning the top, the MPU's guard.
static_assert(OS_CPU_STK_MIN * sizeof(OS_STK) >= OS_FRAME_SIZE + 8 + OS_MPU_GUARD_SPAN);
static_assert(OS_MPU_GUARD_SPAN == 2 * OS_MPU_GUARD_BYTES - sizeof(OS_STK));

extern "C" {
// From the switch and the tick, for a task created with OS_TOPT_STK_CHK:
// returns when sp lies inside its stack above the guard and the guard is
// intact; else stops the program.
void OSCPUStkCheck(const OS_STK* sp, const OS_TCB* ptcb);
// From a fault: nonzero when ptcb, running with multitasking started and
// created with OS_TOPT_STK_CHK, has sp outside its stack or in its guard.
INT32U OSCPUStkLeft(const OS_STK* sp, const OS_TCB* ptcb);
[[noreturn]] void OSCPUStop(INT32U why, const OS_TCB* ptcb);

}

#endif
