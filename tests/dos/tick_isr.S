// TICK.COM's handlers and windows, which watch the kernel's tick handler
// from outside.

#include "os_cpu_frame.h"

    .code16
    .text

#define PIC_COMMAND 0x20
#define PIC_EOI 0x20
#define PIC_READ_ISR 0x0B
#define PIC_READ_IRR 0x0A
#define KBD_DATA 0x60
#define DOS_TICK_SLOTS 256
#define WINDOW_TICKS 12
#define SPIN_LIMIT 4000000

// AL <- the interrupt controller's in-service register. Interrupts off.
// Leaves the controller reading its request register again, as it was.
read_isr:
    movb $PIC_READ_ISR, %al
    outb %al, $PIC_COMMAND
    inb $PIC_COMMAND, %al
    pushw %ax
    movb $PIC_READ_IRR, %al
    outb %al, $PIC_COMMAND
    popw %ax
    ret

// Vector 0x08 while the test runs: counts the timer's interrupts and goes
// on to the kernel's tick handler.
    .globl TickCounter
TickCounter:
    incl %cs:TimerInterrupts
    jmp OSTickISR

// void MarkedDosCall(): a DOS call (the time of day) with InDosCall set
// around it, from inside the caller's critical section, to which it
// returns with interrupts disabled.
    .globl MarkedDosCall
MarkedDosCall:
    pushl %ebx
    movb $1, InDosCall
    movb $0x2C, %ah
    int $0x21
    cli
    movb $0, InDosCall
    popl %ebx
    retl

// Vector 0x81 while the test runs: notes the number of the kernel tick
// that calls DOS (OSTime + 1: the kernel counts it after), whether the
// interrupt was still unacknowledged then, and goes on to DOS's handler,
// which returns to the tick handler. Once, when NestForeignTick is set, it
// first plays a handler in DOS's chain that acknowledges the interrupt and
// lets the next tick in on a stack of its own (nest_foreign_tick).
    .globl DosTickRecorder
DosTickRecorder:
    pushl %eax
    pushl %ebx
    pushw %ds
    movw %cs, %ax
    movw %ax, %ds
    call read_isr
    testb $1, %al
    jnz 1f
    incl DosEarlyEoi
1:  cmpb $0, KbdWindowOpen
    je 4f
    incl WinDosTicks
4:  movl DosTickCount, %ebx
    cmpl $DOS_TICK_SLOTS, %ebx
    jae 2f
    movl OSTime, %eax
    incl %eax
    movl %eax, DosTickNumbers(,%ebx,4)
2:  incl DosTickCount
    cmpb $0, NestForeignTick
    je 3f
    movb $0, NestForeignTick
    call nest_foreign_tick
3:  popw %ds
    popl %ebx
    popl %eax
    ljmp *%cs:DosChain

// Acknowledges the tick, moves to the stack NestSegment:NEST_SP and waits
// with interrupts enabled until the next tick has been given to DOS or
// acknowledged (OSTickDOSCtr moves). Notes OSTime around it and what was
// left of the spin limit (0: no tick came). Near call, interrupts off,
// DS the program's; keeps all but EAX.
#define NEST_SP 256
nest_foreign_tick:
    pushl %ecx
    movb $PIC_EOI, %al
    outb %al, $PIC_COMMAND
    movl OSTime, %eax
    movl %eax, NestTimeBefore
    movl OSTickDOSCtr, %eax
    movl %eax, nest_counter
    movl %esp, nest_saved_esp
    movw %ss, nest_saved_ss
    movw NestSegment, %ax
    movw %ax, %ss
    movl $NEST_SP, %esp
    movl $SPIN_LIMIT, %ecx
    sti
1:  movl OSTickDOSCtr, %eax
    cmpl nest_counter, %eax
    jne 2f
    decl %ecx
    jnz 1b
2:  cli
    lssl nest_saved_esp, %esp
    movl %ecx, NestSpinLeft
    movl OSTime, %eax
    movl %eax, NestTimeAfter
    popl %ecx
    ret

// The keyboard interrupt (vector 09h) for one window: the keyboard's answer
// to an echo command raises it. A kernel interrupt handler by the
// contract (os_cpu_frame.h). It holds IRQ1 in
// service with interrupts enabled across WINDOW_TICKS kernel ticks and
// after each reads the in-service register: IRQ0 must be acknowledged
// (bit 0 clear) and IRQ1 still in service (bit 1 set), which a second
// non-specific EOI from the tick would have cleared.
    .globl KbdWindowIsr
KbdWindowIsr:
    OS_ISR_ENTER
    inb $KBD_DATA, %al
    call read_isr
    testb $2, %al
    jnz 2f
    incl WinNotInService
2:  movl OSTime, %esi
    xorl %edi, %edi
    movl $SPIN_LIMIT, %ecx
    movb $1, KbdWindowOpen
    sti
3:  cmpl OSTime, %esi
    je 5f
    cli
    call read_isr
    sti
    testb $1, %al
    jz 4f
    incl WinEoiMissing
4:  testb $2, %al
    jnz 6f
    incl WinExtraEoi
6:  movl OSTime, %esi
    incl WinTicks
    incl %edi
    cmpl $WINDOW_TICKS, %edi
    jae 8f
5:  decl %ecx
    jnz 3b
    incl WinStalls
8:  cli
    movb $0, KbdWindowOpen
    movb $PIC_EOI, %al
    outb %al, $PIC_COMMAND
    movb $1, KbdWindowDone
    OS_ISR_EXIT

// INT32U ForeignWindow(INT16U segment, INT16U sp, INT32U ticks): runs on
// the stack segment:sp, which is not the program's stack segment, as a DOS
// call runs on DOS's stack, with interrupts enabled until the kernel has
// counted the given ticks. Returns what is left of the spin limit: 0 when
// the ticks did not come.
    .globl ForeignWindow
ForeignWindow:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %eax
    movl 24(%esp), %edx
    movl OSTime, %esi
    addl 28(%esp), %esi
    cli
    movl %esp, foreign_saved_esp
    movw %ss, foreign_saved_ss
    movw %ax, %ss
    movzwl %dx, %esp
    movb $1, OnForeignStack
    movl $SPIN_LIMIT, %ecx
    sti
1:  movl OSTime, %eax
    cmpl %esi, %eax
    jae 2f
    decl %ecx
    jnz 1b
2:  cli
    movb $0, OnForeignStack
    lssl foreign_saved_esp, %esp
    sti
    movl %ecx, %eax
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl

    .data
    .p2align 2
    .globl DosChain, DosTickCount, DosEarlyEoi, DosTickNumbers
DosChain:
    .long 0
DosTickCount:
    .long 0
DosEarlyEoi:
    .long 0
    .globl WinTicks, WinDosTicks, WinEoiMissing, WinExtraEoi, WinStalls, WinNotInService
WinTicks:
    .long 0
WinDosTicks:
    .long 0
WinEoiMissing:
    .long 0
WinExtraEoi:
    .long 0
WinStalls:
    .long 0
WinNotInService:
    .long 0
foreign_saved_esp:
    .long 0
foreign_saved_ss:
    .word 0
    .p2align 2
nest_saved_esp:
    .long 0
nest_saved_ss:
    .word 0
    .globl NestSegment, NestTimeBefore, NestTimeAfter, NestSpinLeft, NestForeignTick
NestSegment:
    .word 0
NestTimeBefore:
    .long 0
NestTimeAfter:
    .long 0
NestSpinLeft:
    .long 0
nest_counter:
    .long 0
NestForeignTick:
    .byte 0
    .globl TimerInterrupts, InDosCall
TimerInterrupts:
    .long 0
InDosCall:
    .byte 0
    .globl KbdWindowDone, OnForeignStack
KbdWindowDone:
    .byte 0
KbdWindowOpen:
    .byte 0
OnForeignStack:
    .byte 0

    .bss
    .p2align 2
DosTickNumbers:
    .space 4 * DOS_TICK_SLOTS

    .section .note.GNU-stack, "", @progbits
