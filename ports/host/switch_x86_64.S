// Host context switch for x86-64: the callee-saved registers and the stack
// pointer, nothing else.

    .text

// void HostSwitch(void** save_sp, void* load_sp)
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
    movq %rsi, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .cfi_endproc
    .size HostSwitch, . - HostSwitch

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
