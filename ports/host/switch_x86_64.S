// Host context switch for x86-64: the callee-saved registers and the stack
// pointer, nothing else.

    .text

// void HostSwitch(void** save_sp, void* const* load_sp): the save comes
// first, so that a switch to the same context continues where it is.
    .globl HostSwitch
    .type HostSwitch, @function
HostSwitch:
    .cfi_startproc
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    movq %rsp, (%rdi)
    movq (%rsi), %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .cfi_endproc
    .size HostSwitch, . - HostSwitch

// void HostCpuTakeInterruptsKeeping(): HostCpuTakeInterrupts with every
// register kept, the general ones on the stack and the x87 and SSE state by
// fxsave, for a call from inline assembly that declares no clobbers beyond
// memory and flags. The stack is realigned for the call whatever it was.
    .globl HostCpuTakeInterruptsKeeping
    .type HostCpuTakeInterruptsKeeping, @function
HostCpuTakeInterruptsKeeping:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    pushq %rax
    pushq %rcx
    pushq %rdx
    pushq %rsi
    pushq %rdi
    pushq %r8
    pushq %r9
    pushq %r10
    pushq %r11
    subq $512, %rsp
    andq $-16, %rsp
    fxsave64 (%rsp)
    call HostCpuTakeInterrupts@PLT
    fxrstor64 (%rsp)
    leaq -72(%rbp), %rsp
    popq %r11
    popq %r10
    popq %r9
    popq %r8
    popq %rdi
    popq %rsi
    popq %rdx
    popq %rcx
    popq %rax
    popq %rbp
    .cfi_def_cfa %rsp, 8
    ret
    .cfi_endproc
    .size HostCpuTakeInterruptsKeeping, . - HostCpuTakeInterruptsKeeping

// First code of a new context: its HostContext arrives in rbx.
    .globl HostContextEntry
    .type HostContextEntry, @function
HostContextEntry:
    .cfi_startproc
    .cfi_undefined rip
    movq %rbx, %rdi
    call HostContextStart
    ud2
    .cfi_endproc
    .size HostContextEntry, . - HostContextEntry

    .section .note.GNU-stack, "", @progbits
