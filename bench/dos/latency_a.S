// LATENCY.COM's tick entry: reads the timer's counter 0 before anything
// else, then goes on to the kernel's tick handler.

    .code16
    .text

#define PIT_COMMAND 0x43
#define PIT_COUNTER0 0x40
#define PIT_LATCH0 0x00

// Vector 0x08 while the program measures: the count latched at the first
// instruction after the processor's interrupt, and the address at which the
// interrupt was taken, stored as sample LatencyCount while there is room;
// every register and flag as it found them. In a .COM program CS addresses
// the program's data whatever DS holds.
    .globl LatencyTickISR
LatencyTickISR:
    pushw %ax
    movb $PIT_LATCH0, %al
    outb %al, $PIT_COMMAND
    inb $PIT_COUNTER0, %al
    movb %al, %ah
    inb $PIT_COUNTER0, %al
    xchgb %al, %ah
    pushw %bx
    movw %cs:LatencyCount, %bx
    cmpw %cs:LatencyRoom, %bx
    jae 1f
    shlw $1, %bx
    movw %ax, %cs:LatencyCounts(%bx)
    pushw %bp
    movw %sp, %bp
    movw 6(%bp), %ax            // the interrupted IP, above BP, BX and AX
    movw %ax, %cs:LatencyIps(%bx)
    popw %bp
    incw %cs:LatencyCount
1:  popw %bx
    popw %ax
    jmp OSTickISR

    .section .note.GNU-stack, "", @progbits
