// BENCH.COM's routines at instruction level: a bare stack switch, the floor
// under the kernel's switch, and a kernel-aware interrupt handler that
// posts a semaphore.

#include "os_cpu_frame.h"

    .code16
    .text

// void BareSwitch(INT32U* save_sp, INT32U load_sp): saves the registers
// that compiled code expects kept across a call, and the stack pointer in
// *save_sp; resumes the context whose stack pointer is load_sp. Arguments
// are 4-byte slots above the 4-byte return address.
    .globl BareSwitch
BareSwitch:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %eax
    movl %esp, (%eax)
    movl 24(%esp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl

// The handler of the benchmark's interrupt, as the port's contract has every
// kernel-aware handler (os_cpu_frame.h).
    .globl BenchIsr
BenchIsr:
    OS_ISR_ENTER
    calll BenchIsrBody
    OS_ISR_EXIT

    .section .note.GNU-stack, "", @progbits
