@ The board tracer's check of itself (bench/board_trace --check): a program
@ of known lengths, with nothing of the kernel. Its steps lie between calls
@ of window_trace.hpp's marks, WindowStepBegin and WindowStepEnd, as in the
@ benchmark programs:
@   nothing                   the marks' own instructions
@   a window of known length  100 instructions begun with PRIMASK set
@   a step of known length    1000 instructions more than the marks'
@   bare switch round trips   kTrips round trips between two stacks through
@                             PendSV, also timed by TIMER0
@   the round trips' count    TIMER0's count of them, as the step's n
@ It then ends QEMU with status 0 through semihosting.

    .syntax unified
    .cpu cortex-m3
    .thumb

    .equ kStackTop, 0x20010000
    .equ kMainTop, 0x2000f000
    .equ kPeerTop, 0x2000e000
    .equ kIcsr, 0xe000ed04
    .equ kPendSvSet, 0x10000000
    .equ kShpr3, 0xe000ed20
    .equ kTimer0, 0x40000000
    .equ kTrips, 400

    .section .vectors, "a"
    .word kStackTop
    .word Reset
    .rept 12
    .word Fault
    .endr
    .word PendSv
    .word Fault

    .text

@ WindowStepBegin(service, path, n, unit) and WindowStepEnd(), by their
@ C++ names, and a call of the first with its arguments.
    .macro begin service, path, n
    adr r0, 8f
    adr r1, 9f
    movs r2, #\n
    adr r3, 7f
    bl _Z15WindowStepBeginPKcS0_iS0_
    b 6f
    .align 2
7:  .asciz ""
    .align 2
8:  .asciz "\service"
    .align 2
9:  .asciz "\path"
    .align 1
6:
    .endm

    .thumb_func
    .global _Z15WindowStepBeginPKcS0_iS0_
_Z15WindowStepBeginPKcS0_iS0_:
    bx lr

    .thumb_func
    .global _Z13WindowStepEndv
_Z13WindowStepEndv:
    bx lr

    .thumb_func
Fault:
    movs r1, #1
    b Exit

@ The switch: the rest of the leaving stack's frame saved, the other's
@ loaded; g_sp holds the two stack pointers, the running one's first.
    .thumb_func
PendSv:
    mrs r0, psp
    stmdb r0!, {r4-r11}
    ldr r1, =g_sp
    ldr r2, [r1, #4]
    str r0, [r1, #4]
    ldmia r2!, {r4-r11}
    msr psp, r2
    bx lr

    .thumb_func
Reset:
    ldr r0, =kTimer0
    mvn r1, #0
    str r1, [r0, #8]
    str r1, [r0, #4]
    movs r1, #1
    str r1, [r0]
    ldr r0, =kShpr3
    mov r1, #0x00ff0000
    str r1, [r0]
    @ The peer's first frame: r4-r11, then what the hardware unstacks.
    ldr r0, =kPeerTop - 64
    ldr r1, =kIcsr
    str r1, [r0]
    ldr r1, =kPendSvSet
    str r1, [r0, #4]
    ldr r1, =Peer
    str r1, [r0, #56]
    mov r1, #0x01000000
    str r1, [r0, #60]
    ldr r1, =g_sp
    str r0, [r1, #4]
    @ Thread mode on the process stack, as tasks run.
    ldr r0, =kMainTop
    msr psp, r0
    movs r0, #2
    msr control, r0
    isb

    begin "check", "nothing", 0
    bl _Z13WindowStepEndv

    begin "check", "a window of known length", 100
    cpsid i
    .rept 99
    nop
    .endr
    cpsie i
    bl _Z13WindowStepEndv

    begin "check", "a step of known length", 1000
    .rept 1000
    nop
    .endr
    bl _Z13WindowStepEndv

    ldr r4, =kIcsr
    ldr r5, =kPendSvSet
    ldr r7, =kTimer0
    begin "check", "bare switch round trips", kTrips
    mov r6, #kTrips
    ldr r8, [r7, #4]
1:  str r5, [r4]
    subs r6, #1
    bne 1b
    ldr r9, [r7, #4]
    bl _Z13WindowStepEndv
    @ The timer's count of them, handed to the tracer as a step's n.
    sub r8, r8, r9
    adr r0, 8f
    adr r1, 9f
    mov r2, r8
    adr r3, 7f
    bl _Z15WindowStepBeginPKcS0_iS0_
    bl _Z13WindowStepEndv
    movs r1, #0
    b Exit
    .align 2
7:  .asciz "TIMER0 counts"
    .align 2
8:  .asciz "check"
    .align 2
9:  .asciz "the round trips' count"
    .align 1

@ Ends QEMU with status r1 (SYS_EXIT_EXTENDED, application exit).
Exit:
    ldr r0, =g_exit
    ldr r2, =0x20026
    str r2, [r0]
    str r1, [r0, #4]
    mov r1, r0
    movs r0, #0x20
    bkpt 0xab
    b .

    .thumb_func
Peer:
1:  str r5, [r4]
    b 1b

    .ltorg

    .bss
g_sp:
    .space 8
g_exit:
    .space 8
