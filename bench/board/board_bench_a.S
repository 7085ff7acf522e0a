// The board benchmark's bare switch: PendSV's handler for BM_RawSwitch,
// which swaps the process stack with the one in BareSwitchSp, r4-r11 saved
// below the processor's frame; and the loop its peer runs, pending PendSV
// for ever. Nothing of the kernel.

    .syntax unified
    .thumb
    .text

    .globl BareSwitch
    .type BareSwitch, %function
    .thumb_func
BareSwitch:
    mrs r0, psp
    stmdb r0!, {r4-r11}
    ldr r1, =BareSwitchSp
    ldr r2, [r1]
    str r0, [r1]
    ldmia r2!, {r4-r11}
    msr psp, r2
    bx lr
    .size BareSwitch, . - BareSwitch

// The peer's first frame holds r4 = ICSR and r5 = PENDSVSET.
    .globl BarePeer
    .type BarePeer, %function
    .thumb_func
BarePeer:
1:  str r5, [r4]
    b 1b
    .size BarePeer, . - BarePeer
