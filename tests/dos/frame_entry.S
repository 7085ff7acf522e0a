// Task entries of FRAME.COM that record every register at their first
// instruction (through CS, touching nothing else), then give compiled code
// the segments it needs and go on in C++ with the stack as the kernel
// built it: the body finds the task's return address and argument.

#include "frame_capture.h"

    .code16
    .text

.macro CAPTURE_ENTRY entry, record, body
    .globl \entry
\entry:
    movw %ds, %cs:\record + 4 * CAP_DS
    movw %es, %cs:\record + 4 * CAP_ES
    movw %fs, %cs:\record + 4 * CAP_FS
    movw %gs, %cs:\record + 4 * CAP_GS
    movl %eax, %cs:\record + 4 * CAP_EAX
    movl %ebx, %cs:\record + 4 * CAP_EBX
    movl %ecx, %cs:\record + 4 * CAP_ECX
    movl %edx, %cs:\record + 4 * CAP_EDX
    movl %esi, %cs:\record + 4 * CAP_ESI
    movl %edi, %cs:\record + 4 * CAP_EDI
    movl %ebp, %cs:\record + 4 * CAP_EBP
    movl %esp, %cs:\record + 4 * CAP_ESP
    movw %ss, %cs:\record + 4 * CAP_SS
    movw %cs, %cs:\record + 4 * CAP_CS
    pushfw
    popw %cs:\record + 4 * CAP_FLAGS
    movl %ss:(%esp), %eax
    movl %eax, %cs:\record + 4 * CAP_RET
    movl %ss:4(%esp), %eax
    movl %eax, %cs:\record + 4 * CAP_ARG
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    cld
    jmp \body
.endm

    CAPTURE_ENTRY FrameEntryA, FrameCaptureA, FrameBodyA
    CAPTURE_ENTRY FrameEntryB, FrameCaptureB, FrameBodyB

    .bss
    .p2align 2
    .globl FrameCaptureA, FrameCaptureB
FrameCaptureA:
    .space 4 * CAP_SLOTS
FrameCaptureB:
    .space 4 * CAP_SLOTS

    .section .note.GNU-stack, "", @progbits
