// The int 80h handler of HELLO.COM: counts and returns.
    .code16
    .text
    .globl HelloTrap
HelloTrap:
    incw %cs:HelloTraps
    iret

    .data
    .globl HelloTraps
HelloTraps:
    .word 0

    .section .note.GNU-stack, "", @progbits
