// The stack frames of the real-mode port, shared by os_cpu_a.S and C++, and
// the assembler macros that build them, for the port and for an
// application's own kernel-aware interrupt handlers; the task control
// block's fields that the port's stack check reads.
//
// A task that is not running keeps its context on its own stack, and its
// OSTCBStkPtr holds the offset of the lowest word. Lowest address first:
// DS, ES, FS and GS (16 bits), the eight general registers as the 32-bit
// push-all stores them (EDI lowest, the ESP slot ignored on restore), then
// IP, CS and FLAGS as the processor pushes them on an interrupt. FS and GS
// belong to the task: the program requires a 386, so code built for it, a
// library or the application's own assembly may keep a segment there.
//
// A new task's frame has the same context and, above it, what a call of the
// task function leaves: a 32-bit return address and the 32-bit argument.
// Pointers in this program are 32-bit offsets with a zero high half, so
// these words are the return address and argument of a `calll task`.
//
// The byte offsets are macros so that the assembly can use and check them;
// the records below are checked against the same macros.
#pragma once

#define OS_FRAME_DS 0
#define OS_FRAME_ES 2
#define OS_FRAME_FS 4
#define OS_FRAME_GS 6
#define OS_FRAME_EDI 8
#define OS_FRAME_ESI 12
#define OS_FRAME_EBP 16
#define OS_FRAME_ESP 20
#define OS_FRAME_EBX 24
#define OS_FRAME_EDX 28
#define OS_FRAME_ECX 32
#define OS_FRAME_EAX 36
#define OS_FRAME_IP 40
#define OS_FRAME_CS 42
#define OS_FRAME_FLAGS 44
#define OS_FRAME_SIZE 46

#define OS_START_TASK_RETURN 46
#define OS_START_TASK_ARG 50
#define OS_START_SIZE 54

// Where the stack pointer is kept in OS_TCB, and what the stack check reads
// there: the lowest element, the size in elements and the options.
#define OS_TCB_STKPTR 0
#define OS_TCB_STKBOTTOM 8
#define OS_TCB_STKSIZE 12
#define OS_TCB_OPT 16
#define OS_TCB_OPT_STK_CHK 0x0001

// A checked stack's lowest bytes, its guard: the zeros its creation wrote
// there must still be there at every check. A call writes its return
// address (never zero in its low word) right below its caller's frame, so a
// recursion whose frames are at most this deep cannot step over the guard
// without writing into it; the deepest frame of the kernel and the PC
// services is 92 bytes.
#define OS_STK_GUARD_BYTES 128

// Why the port stops the program (OSCPUStop).
#define OS_CPU_STOP_STK_OVERRUN 1
#define OS_CPU_STOP_INT_STK_BUSY 2

// The port's stack for application handlers that find a foreign stack
// segment: its bytes, and what its top holds while one runs there, the
// foreign SS:ESP.
#define OS_INT_STK_SIZE 1024
#define OS_INT_STK_SAVED 8

// The timer counts of one of DOS's ticks (os.hpp's OS_DOS_TICK_COUNTS).
#define OS_TICK_DOS_PERIOD 0x10000

#ifdef __ASSEMBLER__

// The frame is pushed by the processor (FLAGS, CS, IP), then by pushal
// (EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI, from high to low address), then
// GS, FS, ES and DS: the offsets above must be that order.
.if OS_FRAME_DS != 0 || OS_FRAME_ES != 2 || OS_FRAME_FS != 4 || OS_FRAME_GS != 6
    .error "frame: DS, ES, FS, GS"
.endif
.if OS_FRAME_EDI != 8 || OS_FRAME_ESI != 12 || OS_FRAME_EBP != 16 || OS_FRAME_ESP != 20
    .error "frame: pushal's EDI, ESI, EBP, ESP"
.endif
.if OS_FRAME_EBX != 24 || OS_FRAME_EDX != 28 || OS_FRAME_ECX != 32 || OS_FRAME_EAX != 36
    .error "frame: pushal's EBX, EDX, ECX, EAX"
.endif
.if OS_FRAME_IP != 40 || OS_FRAME_CS != 42 || OS_FRAME_FLAGS != 44 || OS_FRAME_SIZE != 46
    .error "frame: the interrupt's IP, CS and FLAGS end it"
.endif

.macro OS_SAVE_CONTEXT
    pushal
    pushw %gs
    pushw %fs
    pushw %es
    pushw %ds
.endm

.macro OS_RESTORE_CONTEXT
    popw %ds
    popw %es
    popw %fs
    popw %gs
    popal
    iret
.endm

// DS and ES <- the program's segment, DF <- 0, as compiled code expects.
// Leaves the segment in AX.
.macro OS_LOAD_SEGMENTS
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    cld
.endm

// OSIntNesting counted, and the stack pointer kept in the current task's
// control block by the outermost handler only, which checks the stack of
// the task it interrupted: a nested one runs on a stack whose task is
// already saved. Changes EAX, EBX, ECX, EDX and EDI.
.macro OS_ISR_COUNT
    incb OSIntNesting
    cmpb $1, OSIntNesting
    jne .Los_isr_nested\@
    movl OSTCBCur, %ebx
    movzwl %sp, %eax
    movl %eax, OS_TCB_STKPTR(%ebx)
    OS_STK_CHECK
.Los_isr_nested\@:
.endm

// The stack check of the task whose control block EBX addresses, when it
// was created with OS_TOPT_STK_CHK: its saved stack pointer inside its stack
// and above the guard, the guard intact; else the program stops
// (os_cpu_a.S). Interrupts disabled, DS and ES the program's, DF clear;
// changes EAX, ECX, EDX and EDI.
.macro OS_STK_CHECK
    testb $OS_TCB_OPT_STK_CHK, OS_TCB_OPT(%ebx)
    jz .Los_stk_unchecked\@
    call OSStkCheck
.Los_stk_unchecked\@:
.endm

// A kernel-aware interrupt handler, with interrupts disabled on entry:
//     OS_ISR_ENTER
//     ... the body: compiled code may be called
//     OS_ISR_EXIT
// An interrupt that finds a stack segment other than the program's (on a
// real DOS, a task inside a DOS call, which runs on DOS's own stack) pushes
// only its frame there: the body runs on the port's stack for handlers,
// counted as a nested interrupt so that nothing switches tasks in the
// middle of DOS, and a task it made ready runs at the next tick or kernel
// call. One such handler at a time: one that finds that stack in use (a
// handler's body let another in on a foreign stack) stops the program.
.macro OS_ISR_ENTER
    OS_SAVE_CONTEXT
    OS_LOAD_SEGMENTS
    movw %ss, %dx
    cmpw %ax, %dx
    je .Los_isr_own\@
    call OSIntStkEnter
.Los_isr_own\@:
    OS_ISR_COUNT
.endm

.macro OS_ISR_EXIT
    calll OSIntExit
    cmpl $OSIntStkTop - OS_INT_STK_SAVED, %esp
    je OSIntStkLeave
    OS_RESTORE_CONTEXT
.endm

#else

#include <os.hpp>

struct [[gnu::packed]] OS_REAL_FRAME {
    INT16U DS;
    INT16U ES;
    INT16U FS;
    INT16U GS;
    INT32U EDI;
    INT32U ESI;
    INT32U EBP;
    INT32U ESP;  // written by push-all, skipped by pop-all
    INT32U EBX;
    INT32U EDX;
    INT32U ECX;
    INT32U EAX;
    INT16U IP;
    INT16U CS;
    INT16U FLAGS;
};

struct [[gnu::packed]] OS_REAL_START_FRAME {
    OS_REAL_FRAME Context;
    OS_TASK_FN TaskReturn;  // the task's own entry: task functions never return
    void* TaskArg;
};

static_assert(offsetof(OS_REAL_FRAME, DS) == OS_FRAME_DS);
static_assert(offsetof(OS_REAL_FRAME, ES) == OS_FRAME_ES);
static_assert(offsetof(OS_REAL_FRAME, FS) == OS_FRAME_FS);
static_assert(offsetof(OS_REAL_FRAME, GS) == OS_FRAME_GS);
static_assert(offsetof(OS_REAL_FRAME, EDI) == OS_FRAME_EDI);
static_assert(offsetof(OS_REAL_FRAME, ESI) == OS_FRAME_ESI);
static_assert(offsetof(OS_REAL_FRAME, EBP) == OS_FRAME_EBP);
static_assert(offsetof(OS_REAL_FRAME, ESP) == OS_FRAME_ESP);
static_assert(offsetof(OS_REAL_FRAME, EBX) == OS_FRAME_EBX);
static_assert(offsetof(OS_REAL_FRAME, EDX) == OS_FRAME_EDX);
static_assert(offsetof(OS_REAL_FRAME, ECX) == OS_FRAME_ECX);
static_assert(offsetof(OS_REAL_FRAME, EAX) == OS_FRAME_EAX);
static_assert(offsetof(OS_REAL_FRAME, IP) == OS_FRAME_IP);
static_assert(offsetof(OS_REAL_FRAME, CS) == OS_FRAME_CS);
static_assert(offsetof(OS_REAL_FRAME, FLAGS) == OS_FRAME_FLAGS);
static_assert(sizeof(OS_REAL_FRAME) == OS_FRAME_SIZE);
static_assert(offsetof(OS_REAL_START_FRAME, TaskReturn) == OS_START_TASK_RETURN);
static_assert(offsetof(OS_REAL_START_FRAME, TaskArg) == OS_START_TASK_ARG);
static_assert(sizeof(OS_REAL_START_FRAME) == OS_START_SIZE);
static_assert(sizeof(OS_TASK_FN) == 4 && sizeof(void*) == 4,
              "the frame holds 32-bit pointers, as calll and the task's argument slot have them");
static_assert(OS_FRAME_SIZE % sizeof(OS_STK) == 0 && OS_START_SIZE % sizeof(OS_STK) == 0);
static_assert(offsetof(OS_TCB, OSTCBStkPtr) == OS_TCB_STKPTR);
static_assert(offsetof(OS_TCB, OSTCBStkBottom) == OS_TCB_STKBOTTOM);
static_assert(offsetof(OS_TCB, OSTCBStkSize) == OS_TCB_STKSIZE);
static_assert(offsetof(OS_TCB, OSTCBOpt) == OS_TCB_OPT);
static_assert(sizeof(OS_STK*) == 4 && sizeof(INT32U) == 4 && sizeof(INT16U) == 2,
              "the stack check reads a 32-bit bottom and size, a 16-bit option word");
static_assert(OS_TOPT_STK_CHK == OS_TCB_OPT_STK_CHK && OS_TOPT_STK_CHK < 0x100,
              "the stack check tests the option in the low byte");
static_assert(OS_DOS_TICK_COUNTS == OS_TICK_DOS_PERIOD);

static_assert(OS_CPU_STK_MIN * sizeof(OS_STK) >=
                  OS_START_SIZE + OS_FRAME_SIZE + OS_STK_GUARD_BYTES,
              "the smallest system task stack holds its first frame, a tick's and the guard");

inline constexpr INT16U OS_FRAME_WORDS = OS_FRAME_SIZE / sizeof(OS_STK);
inline constexpr INT16U OS_START_WORDS = OS_START_SIZE / sizeof(OS_STK);

#endif
