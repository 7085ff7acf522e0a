// The real-mode port's routines that move the stack pointer and return
// through the interrupt mechanism: the first task's start, the task-level
// switch (the int 80h trap), the switch at interrupt exit and the timer
// interrupt handler; the foreign-stack steps of application handlers; the
// stack check of the task being left, and the program's stop when it fails.
//
// Task contexts are the frames of os_cpu_frame.h. The program is one
// segment (CS = DS = ES = SS for compiled code), and compiled code also
// needs DF = 0 and the high half of ESP zero, which it always is here. An
// interrupt handler may be entered with any DS and ES, so each routine loads
// them from CS before it touches a kernel variable or calls compiled code.
// Calls to and from compiled code are 32-bit: calll, retl.

#include "os_cpu_frame.h"

// Vectors and ports.
#define VECT_DOS_TIMER 0x81
#define PIC_COMMAND 0x20
#define PIC_EOI 0x20
#define FOREIGN_TICK_STACK 1024

    .code16

    .text

// void OSStartHighRdy(): from OSStart, which has made OSTCBHighRdy current.
// Abandons the stack it is called on.
    .globl OSStartHighRdy
OSStartHighRdy:
    OS_LOAD_SEGMENTS
    calll OSTaskSwHook
    movb $1, OSRunning
    jmp ResumeHighRdy

// The handler of the trap that OS_TASK_SWITCH raises (int 80h), from
// OS_Sched with interrupts disabled and OSTCBHighRdy chosen. The caller
// continues after its int instruction when it is switched in again.
    .globl OSCtxSw
OSCtxSw:
    OS_SAVE_CONTEXT
    OS_LOAD_SEGMENTS
    movl OSTCBCur, %ebx
    movzwl %sp, %eax
    movl %eax, OS_TCB_STKPTR(%ebx)
    OS_STK_CHECK
    calll OSTaskSwHook
    movl OSTCBHighRdy, %eax
    movl %eax, OSTCBCur
    movb OSPrioHighRdy, %al
    movb %al, OSPrioCur
    jmp ResumeHighRdy

// void OSIntCtxSw(): from OSIntExit, inside its critical section, when the
// outermost interrupt ends with a switch due. The interrupted task's frame
// and stack pointer were saved when the interrupt was entered; the return
// addresses and OSIntExit's own frame below them are simply abandoned.
    .globl OSIntCtxSw
OSIntCtxSw:
    OS_LOAD_SEGMENTS
    movl OSTCBCur, %ebx
    OS_STK_CHECK
    calll OSTaskSwHook
    movl OSTCBHighRdy, %eax
    movl %eax, OSTCBCur
    movb OSPrioHighRdy, %al
    movb %al, OSPrioCur
    jmp ResumeHighRdy

// What a tick owes the PC: DOS's handler once the timer counts since DOS
// was last due make up one of its periods (os.hpp's OSTickDOSCtr), which
// acknowledges the interrupt controller itself; else the acknowledgement.
// The counts stay below two periods, so their high word is the number of
// periods due, 0 or 1. \eoi names the acknowledgement, \done the place
// where both go on.
.macro TICK_ACKNOWLEDGE eoi, done
.if OS_TICK_DOS_PERIOD != 0x10000
    .error "the high word of OSTickDOSCtr counts DOS's periods"
.endif
    movl OSTickTimerCounts, %eax
    cmpw $0, OSTickDOSCtr + 2
    je \eoi
    decw OSTickDOSCtr + 2
    addl %eax, OSTickDOSCtr
    int $VECT_DOS_TIMER
    jmp \done
\eoi:
    addl %eax, OSTickDOSCtr
    movb $PIC_EOI, %al
    outb %al, $PIC_COMMAND
.endm

// The timer interrupt (vector 08h), installed only once multitasking runs.
// Interrupts stay disabled throughout. Each tick checks the stack of the
// task it interrupted.
    .globl OSTickISR
OSTickISR:
    OS_SAVE_CONTEXT
    OS_LOAD_SEGMENTS
    movw %ss, %dx
    cmpw %ax, %dx
    jne TickOnForeignStack
    OS_ISR_COUNT
    TICK_ACKNOWLEDGE OSTICKISR2, OSTICKISR3
OSTICKISR3:
    calll OSTimeTick
    calll OSIntExit
    OS_RESTORE_CONTEXT

// A tick that finds a stack other than the program's: on a real DOS, one
// that arrives inside a DOS call, which runs on DOS's own stack. Compiled
// code cannot run there, and no task may be switched out in the middle of
// DOS. So the kernel's tick runs on a stack of the port's own, counted as a
// nested interrupt so that nothing switches; a task it made ready runs at
// the next tick that finds a task's stack, or at the next kernel call. Only
// the frame above is pushed on the foreign stack. A foreign tick while that
// stack is in use (DOS's handler let one in on a stack of its own) is given
// to DOS or acknowledged, but not counted by the kernel.
TickOnForeignStack:
    cmpb $0, foreign_stack_busy
    jne 2f
    movb $1, foreign_stack_busy
    movw %ss, foreign_saved_ss
    movl %esp, foreign_saved_esp
    movw %ax, %ss
    movl $foreign_stack + FOREIGN_TICK_STACK, %esp
    incb OSIntNesting
    call AcknowledgeTick
    calll OSTimeTick
    decb OSIntNesting
    lssl foreign_saved_esp, %esp
    movb $0, foreign_stack_busy
    OS_RESTORE_CONTEXT
2:  call AcknowledgeTick
    OS_RESTORE_CONTEXT

// What a tick owes the PC, as OSTickISR does it after counting itself.
// Near call.
AcknowledgeTick:
    TICK_ACKNOWLEDGE AcknowledgeTickEoi, AcknowledgeTickDone
AcknowledgeTickDone:
    ret

// The stack check of OS_STK_CHECK (os_cpu_frame.h), EBX the task's control
// block, its stack pointer just saved. The offset of the stack pointer from
// the bottom wraps to a large value when it lies below, so one unsigned
// comparison with the stack's size in bytes sees both ends. Near call.
    .globl OSStkCheck
OSStkCheck:
    movl OS_TCB_STKBOTTOM(%ebx), %edi
    movl OS_TCB_STKPTR(%ebx), %edx
    subl %edi, %edx
    movl OS_TCB_STKSIZE(%ebx), %ecx
    shll $1, %ecx
    cmpl %ecx, %edx
    jae 1f
    cmpl $OS_STK_GUARD_BYTES, %edx
    jb 1f
.if OS_STK_GUARD_BYTES % 4 != 0
    .error "the guard is read in double words"
.endif
    xorl %eax, %eax
    movl $OS_STK_GUARD_BYTES / 4, %ecx
    repe scasl
    jne 1f
    ret
1:  movb $OS_CPU_STOP_STK_OVERRUN, %al
    jmp PortStop

// Ends the program from wherever it is, for good: AL says why, EBX the task
// for a stack overrun. Nothing it interrupted is resumed, so any stack of
// the program's serves: the top of the one for foreign ticks. Interrupts
// disabled, DS the program's.
PortStop:
    movzbl %al, %eax
    movw %cs, %dx
    movw %dx, %ss
    movl $foreign_stack + FOREIGN_TICK_STACK, %esp
    pushl %ebx
    pushl %eax
    calll OSCPUStop

// Resumes OSTCBHighRdy from its frame; DS is the program's. Loading SS
// holds interrupts off for the next instruction, so none can run on the new
// SS with the old stack pointer.
ResumeHighRdy:
    movl OSTCBHighRdy, %ebx
    movw %cs, %ax
    movw %ax, %ss
    movl OS_TCB_STKPTR(%ebx), %esp
    OS_RESTORE_CONTEXT

    .data
    .p2align 2
foreign_saved_esp:
    .long 0
foreign_saved_ss:
    .word 0
foreign_stack_busy:
    .byte 0

    .bss
    .p2align 2
foreign_stack:
    .space FOREIGN_TICK_STACK

// The port's stack for application handlers (OS_ISR_ENTER), in sections of
// their own: a program whose handlers never use it links none of it.
    .section .text.OSIntStk, "ax"

// From OS_ISR_ENTER, on a stack segment other than the program's: the frame
// is pushed there, DS = ES = AX = CS, interrupts disabled. Returns on the
// port's stack for handlers with the foreign SS:ESP kept at its top and
// OSIntNesting counted once more, so that the handler's exit switches
// nothing. Near call.
    .globl OSIntStkEnter
OSIntStkEnter:
    popw %dx
    cmpb $0, OSIntStkBusy
    jne 1f
    movb $1, OSIntStkBusy
    movl %esp, %ebx
    movw %ss, %cx
    movw %ax, %ss
    movl $OSIntStkTop, %esp
    pushl %ecx
    pushl %ebx
    incb OSIntNesting
    jmp *%dx
1:  xorl %ebx, %ebx
    movb $OS_CPU_STOP_INT_STK_BUSY, %al
    jmp PortStop

// From OS_ISR_EXIT after OSIntExit, on that stack's top: back to the foreign
// stack and the frame there.
    .globl OSIntStkLeave
OSIntStkLeave:
    cli
    decb OSIntNesting
    movb $0, OSIntStkBusy
    lssl (%esp), %esp
    OS_RESTORE_CONTEXT

    .section .bss.OSIntStk, "aw", @nobits
    .p2align 2
OSIntStk:
    .space OS_INT_STK_SIZE
    .globl OSIntStkTop
OSIntStkTop:
OSIntStkBusy:
    .byte 0

    .section .note.GNU-stack, "", @progbits
