// The timer handler of TIMER.COM: counts, and like the kernel's passes
// every 11th tick, the first included, to DOS's handler in vector 0x81,
// which acknowledges the interrupt controller itself.
    .code16
    .text
    .globl TimerTick
TimerTick:
    pushw %ax
    addl $1, %cs:TimerTicks
    decb %cs:to_dos
    jnz 1f
    movb $11, %cs:to_dos
    int $0x81
    jmp 2f
1:  movb $0x20, %al
    outb %al, $0x20
2:  popw %ax
    iret

    .data
    .p2align 2
    .globl TimerTicks
TimerTicks:
    .long 0
to_dos:
    .byte 1

    .section .note.GNU-stack, "", @progbits
