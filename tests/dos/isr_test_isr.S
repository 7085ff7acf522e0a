// ISRTEST.COM's handlers, built with the port's macros, and the stacks it
// runs them from.

#include "os_cpu_frame.h"

    .code16
    .text

#define PIC_COMMAND 0x20
#define PIC_EOI 0x20
#define KBD_DATA 0x60
#define KBD_ECHO 0xEE
#define VECT_APP 0x60
#define VECT_APP_INNER 0x61
#define VECT_NESTING 0x62
#define DOS_GET_TIME 0x2C
#define SPIN 20000

// Vectors 0x60 and 0x61, raised by software: posts the semaphore Hi waits on.
    .globl AppIsr
AppIsr:
    OS_ISR_ENTER
    calll AppIsrBody
    OS_ISR_EXIT

// The keyboard (vector 09h), raised by the keyboard's answer to an echo
// command: the byte read, the interrupt acknowledged, the semaphore posted.
    .globl KbdIsr
KbdIsr:
    OS_ISR_ENTER
    inb $KBD_DATA, %al
    movb $PIC_EOI, %al
    outb %al, $PIC_COMMAND
    calll AppIsrBody
    OS_ISR_EXIT

// Vector 0x62: a handler whose body moves to yet another stack segment,
// as a handler in DOS's chain may, and lets vector 0x61 in there: from a
// foreign stack, while it runs on the port's stack for handlers itself.
    .globl NestingIsr
NestingIsr:
    OS_ISR_ENTER
    movl %esp, nesting_saved_esp
    movw %ss, nesting_saved_ss
    movw NestSegment, %ax
    movw %ax, %ss
    movl $256, %esp
    int $VECT_APP_INNER
    lssl nesting_saved_esp, %esp
    OS_ISR_EXIT

// void AliasedRaise(INT16U alias, INT32U sp, INT32U vect): raises vector
// 0x60 or 0x62 on the stack segment alias at sp, the same memory as the
// program's own stack seen through another segment, with interrupts enabled
// for a while after, as a task inside a DOS call runs on DOS's stack.
// InWindow is 1 meanwhile.
    .globl AliasedRaise
AliasedRaise:
    pushl %ebp
    movl 8(%esp), %eax
    movl 12(%esp), %edx
    movl 16(%esp), %ecx
    cli
    movl %esp, window_saved_esp
    movw %ss, window_saved_ss
    movw %ax, %ss
    movl %edx, %esp
    movb $1, InWindow
    cmpb $VECT_NESTING, %cl
    je 2f
    int $VECT_APP
    jmp 3f
2:  int $VECT_NESTING
3:  movl $SPIN, %ecx
    sti
1:  decl %ecx
    jnz 1b
    cli
    movb $0, InWindow
    lssl window_saved_esp, %esp
    sti
    popl %ebp
    retl

// void KeyedDosCall(): a DOS call (the time of day) with the keyboard's
// answer to an echo command pending, so that its interrupt comes in once
// the call enables interrupts: on a real DOS, on DOS's own stack. InWindow
// is 1 from before the echo until the call has returned.
    .globl KeyedDosCall
KeyedDosCall:
    pushl %ebx
    cli
    movb $1, InWindow
    movb $KBD_ECHO, %al
    outb %al, $KBD_DATA
    movb $DOS_GET_TIME, %ah
    int $0x21
    cli
    movb $0, InWindow
    sti
    popl %ebx
    retl

    .data
    .p2align 2
window_saved_esp:
    .long 0
window_saved_ss:
    .word 0
    .p2align 2
nesting_saved_esp:
    .long 0
nesting_saved_ss:
    .word 0
    .globl NestSegment, InWindow
NestSegment:
    .word 0
InWindow:
    .byte 0

    .section .note.GNU-stack, "", @progbits
