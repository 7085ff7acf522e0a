// The Cortex-M3 port's routines that move the stack pointer: the first
// task's start, the switch (PendSV's handler, for a task's switch and the
// one at the end of the outermost handler alike) and OSIntCtxSw, which only
// pends it. Frames are those of os_cpu_frame.h.

#include "os_cpu_frame.h"

#define ICSR 0xE000ED04
#define PENDSVSET (1 << 28)
#define VTOR 0xE000ED08
#define CONTROL_PSP 2
#define EXC_RETURN_THREAD_PSP 0xFFFFFFFD

    .syntax unified
    .thumb
    .text

// The MPU's guard (os_cpu_frame.h) for the task whose control block r2
// addresses, created with OS_TOPT_STK_CHK; r12 holds OS_MPU_RBAR. Uses r3.
// A task without the option runs with region 0 off.
.macro GUARD_ON
    ldr r3, [r2, #OS_TCB_STKBOTTOM]
    adds r3, r3, #(OS_MPU_GUARD_BYTES - 1)
    bic r3, r3, #(OS_MPU_GUARD_BYTES - 1)
    orr r3, r3, #OS_MPU_RBAR_VALID_REGION0
    str r3, [r12]
    ldr r3, =OS_MPU_RASR_GUARD
    str r3, [r12, #OS_MPU_RASR_OFFSET]
.endm

// void OSStartHighRdy(): from OSStart, which has made OSTCBHighRdy current.
// The exceptions' priorities set, the guard's fault handler in the vector
// table and the MPU on; the first task starts in thread mode on its own
// stack (PSP), and the main stack, which the start-up code ran on, goes
// back to its top for the handlers.
    .globl OSStartHighRdy
    .type OSStartHighRdy, %function
    .thumb_func
OSStartHighRdy:
    cpsid i
    ldr r0, =OS_CPU_SHPR3
    ldr r1, [r0]
    bic r1, r1, #0xFF000000
    bic r1, r1, #0x00FF0000
    orr r1, r1, #(OS_CPU_PRIO_SYSTICK << 24)
    orr r1, r1, #(OS_CPU_PRIO_PENDSV << 16)
    str r1, [r0]
    ldr r0, =VTOR
    ldr r0, [r0]
    ldr r1, [r0, #(OS_CPU_EXC_HARDFAULT * 4)]
    ldr r2, =fault_next
    str r1, [r2]
    ldr r1, =OSCPUFault
    str r1, [r0, #(OS_CPU_EXC_HARDFAULT * 4)]
    str r1, [r0, #(OS_CPU_EXC_MEMMANAGE * 4)]
    ldr r0, =OS_CPU_SHCSR
    ldr r1, [r0]
    orr r1, r1, #OS_CPU_MEMFAULT_ENA
    str r1, [r0]
    ldr r0, =OS_MPU_CTRL
    movs r1, #OS_MPU_ENABLE_PRIVDEFENA
    str r1, [r0]
    bl OSTaskSwHook
    ldr r0, =OSRunning
    movs r1, #1
    strb r1, [r0]
    ldr r2, =OSTCBHighRdy
    ldr r2, [r2]
    ldr r12, =OS_MPU_RBAR
    ldrh r3, [r2, #OS_TCB_OPT]
    lsls r3, r3, #31
    bpl 1f
    GUARD_ON
1:  ldr r0, [r2, #OS_TCB_STKPTR]
    ldr r1, [r0, #OS_FRAME_PC]
    ldr lr, [r0, #OS_FRAME_LR]
    ldr r2, [r0, #OS_FRAME_R0]
    adds r0, r0, #OS_FRAME_SIZE
    msr psp, r0
    ldr r0, =VTOR
    ldr r0, [r0]
    ldr r0, [r0]
    msr msp, r0
    movs r0, #CONTROL_PSP
    msr control, r0
    dsb
    isb
    mov r0, r2
    orr r1, r1, #1
    cpsie i
    bx r1
    .size OSStartHighRdy, . - OSStartHighRdy

// PendSV's handler: the switch from OSTCBCur to OSTCBHighRdy. The
// processor has stacked r0-r3, r12, lr, pc and xPSR on the task's stack;
// r4-r11 go below them. Interrupts are held off while the current task
// changes, so no handler sees it half made. The MPU's guard moves to the
// incoming task's stack, or goes off. r4-r11, saved, are free here: r4
// keeps &OSTCBCur over the calls. PendSV, the lowest priority, only ever
// interrupts a task, so its return is always to thread mode on the process
// stack, and lr need not be kept either.
    .globl OSCtxSw
    .type OSCtxSw, %function
    .thumb_func
OSCtxSw:
    cpsid i
    mrs r0, psp
    stmdb r0!, {r4-r11}
    ldr r4, =OSTCBCur
    ldr r2, [r4]
    str r0, [r2, #OS_TCB_STKPTR]
    ldrh r3, [r2, #OS_TCB_OPT]
    lsls r3, r3, #31
    bmi .Lcheck
.Lchecked:
    bl OSTaskSwHook
    ldr r2, =OSTCBHighRdy
    ldr r2, [r2]
    str r2, [r4]
    // OSPrioHighRdy's value, from the task it names: one load less.
    ldrb r3, [r2, #OS_TCB_PRIO]
    ldr r1, =OSPrioCur
    strb r3, [r1]
    ldrh r3, [r2, #OS_TCB_OPT]
    ldr r12, =OS_MPU_RBAR
    lsls r3, r3, #31
    bmi .Lguard
    str r3, [r12, #OS_MPU_RASR_OFFSET]
.Lguarded:
    ldr r0, [r2, #OS_TCB_STKPTR]
    ldmia r0!, {r4-r11}
    msr psp, r0
    cpsie i
    mvn lr, #(~EXC_RETURN_THREAD_PSP)
    bx lr
// The incoming task's guard; the exception return makes it take effect
// before the task runs.
.Lguard:
    GUARD_ON
    b .Lguarded
// The stack check of a task created with OS_TOPT_STK_CHK (os_cpu_c.cpp),
// which returns only when the stack is whole.
.Lcheck:
    mov r1, r2
    bl OSCPUStkCheck
    b .Lchecked
    .size OSCtxSw, . - OSCtxSw

// MemManage's handler and HardFault's: a memory-protection fault, which
// only the guard raises, is a write into the running task's guard (the
// processor's stacking or the task's own code); one inside a critical
// section, which holds MemManage off, arrives as a HardFault. A fault of a
// checked task whose stack pointer has left its stack is an overrun too:
// frames larger than the guard step over it, and the fault comes later,
// where the overrun's writes reach. The decision reads only registers and
// the task's control block, never the task's stack. Every other fault goes
// to the handler the table held before, with lr as it came.
    .type OSCPUFault, %function
    .thumb_func
OSCPUFault:
    ldr r1, =OSTCBCur
    ldr r1, [r1]
    ldr r0, =OS_CPU_CFSR
    ldrb r0, [r0]
    cbnz r0, 2f
    tst lr, #4
    beq 1f
    mrs r0, psp
    push {r1, lr}
    bl OSCPUStkLeft
    pop {r1, lr}
    cbnz r0, 2f
1:  ldr r0, =fault_next
    ldr r0, [r0]
    bx r0
2:  movs r0, #OS_CPU_STOP_STK_OVERRUN
    b OSCPUStop
    .size OSCPUFault, . - OSCPUFault

// void OSIntCtxSw(): from OSIntExit inside its critical section. PendSV
// runs once the outermost handler has returned, tail-chained to it, and
// makes the switch the same way as for a task.
    .globl OSIntCtxSw
    .type OSIntCtxSw, %function
    .thumb_func
OSIntCtxSw:
    ldr r0, =ICSR
    mov r1, #PENDSVSET
    str r1, [r0]
    bx lr
    .size OSIntCtxSw, . - OSIntCtxSw

    .ltorg

    .bss
    .p2align 2
fault_next:
    .space 4
