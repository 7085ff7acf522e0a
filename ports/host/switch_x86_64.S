// Host context switch for x86-64 (the callee-saved registers, the
// floating-point control state and the stack pointer), and the two calls from code that does not expect
// one, which keep every register.

    .text

// Calls `target` with every register that a call may change kept: the
// general ones pushed here, every extended state component the system has
// enabled (x87, SSE, AVX and whatever else XCR0 holds) by xsave into an area
// of the size CPUID leaf 0Dh reports, on a stack realigned for it whatever
// it was. The frame pointer is set, and `below` bytes lie pushed between it
// and the stack pointer.
.macro CALL_KEEPING target, below
    pushq %rax
    pushq %rcx
    pushq %rdx
    pushq %rsi
    pushq %rdi
    pushq %r8
    pushq %r9
    pushq %r10
    pushq %r11
    subq HostCpuXsaveBytes(%rip), %rsp
    andq $-64, %rsp
    // xsave writes only the header's first field; xrstor refuses any other
    // bits than zeros there.
    movq $0, 512(%rsp)
    movq $0, 520(%rsp)
    movq $0, 528(%rsp)
    movq $0, 536(%rsp)
    movq $0, 544(%rsp)
    movq $0, 552(%rsp)
    movq $0, 560(%rsp)
    movq $0, 568(%rsp)
    movl HostCpuXsaveMask(%rip), %eax
    movl HostCpuXsaveMask+4(%rip), %edx
    xsave64 (%rsp)
    call \target@PLT
    movl HostCpuXsaveMask(%rip), %eax
    movl HostCpuXsaveMask+4(%rip), %edx
    xrstor64 (%rsp)
    leaq -(\below + 72)(%rbp), %rsp
    popq %r11
    popq %r10
    popq %r9
    popq %r8
    popq %rdi
    popq %rsi
    popq %rdx
    popq %rcx
    popq %rax
.endm

// void HostSwitch(void** save_sp, void* const* load_sp): the save comes
// first, so that a switch to the same context continues where it is. MXCSR's
// control bits and the x87 control word are callee-saved too: each task keeps
// its own rounding and exception masks (one word below the registers, MXCSR
// in its low half).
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
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq (%rsi), %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .globl HostSwitchEnd
HostSwitchEnd:
    .cfi_endproc
    .size HostSwitch, . - HostSwitch

// void HostCpuTakeInterruptsKeeping(): HostCpuTakeInterrupts with every
// register kept, the general ones on the stack and the extended state by
// xsave, for a call from inline assembly that declares no clobbers beyond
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
    CALL_KEEPING HostCpuTakeInterrupts, 0
    popq %rbp
    .cfi_def_cfa %rsp, 8
    ret
    .cfi_endproc
    .size HostCpuTakeInterruptsKeeping, . - HostCpuTakeInterruptsKeeping

// HostCpuAsyncEnter: where the signal handler makes the stopped code go on,
// with the stack pointer below its 128-byte red zone. It pushes the address
// the code stopped at, for HostCpuAsyncEntry's return.
    .globl HostCpuAsyncEnter
    .type HostCpuAsyncEnter, @function
HostCpuAsyncEnter:
    .cfi_startproc
    .cfi_signal_frame
    .cfi_def_cfa %rsp, 128
    .cfi_undefined rip
    pushq HostCpuAsyncResume(%rip)
    .cfi_endproc
    .size HostCpuAsyncEnter, . - HostCpuAsyncEnter

// void HostCpuAsyncEntry(): what HostCpuAsyncEnter falls into, with the
// return address at the top of the stack and the stopped code's red zone
// above it. It calls
// HostCpuAsyncInterrupt with every register and the flags kept (the general
// registers on the stack, the extended state by xsave, the direction flag
// cleared for the call) and returns past the red zone. The frame
// pointer chain runs through it, for the sanitizer's and gdb's backtraces.
    .globl HostCpuAsyncEntry
    .type HostCpuAsyncEntry, @function
HostCpuAsyncEntry:
    .cfi_startproc
    .cfi_signal_frame
    .cfi_def_cfa %rsp, 136
    .cfi_offset %rip, -136
    pushq %rbp
    .cfi_def_cfa_offset 144
    .cfi_offset %rbp, -144
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    pushfq
    cld
    CALL_KEEPING HostCpuAsyncInterrupt, 8
    popfq
    popq %rbp
    .cfi_def_cfa %rsp, 136
    ret $128
    .cfi_endproc
    .size HostCpuAsyncEntry, . - HostCpuAsyncEntry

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
