// The runner's two pieces that must be instructions: the user timer hook
// (int 1Ch) and the DOS EXEC call.

    .code16
    .text

// Int 1Ch, called by the BIOS timer handler on each DOS tick with
// interrupts disabled, on whatever stack was running: the program under
// test's, or DOS's own. The hook moves to a stack of its own in the
// runner's segment before it runs compiled code (which needs SS = DS),
// then goes on to the handler that was there before.
    .globl RunnerTickHook
RunnerTickHook:
    cmpb $0, %cs:hook_busy
    jne 1f
    movb $1, %cs:hook_busy
    movl %esp, %cs:hook_saved_esp
    movw %ss, %cs:hook_saved_ss
    movw %cs, %cs:hook_stack_seg
    lssl %cs:hook_stack_top, %esp
    pushal
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    cld
    calll RunnerTick
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popal
    lssl %cs:hook_saved_esp, %esp
    movb $0, %cs:hook_busy
1:  ljmp *%cs:RunnerOldTick

// INT32U RunnerExec(const char* path, void* params): DOS EXEC (4B00h) of
// the program at path with the given parameter block. Returns AX, with bit
// 16 set when DOS refused (carry). Returns with interrupts disabled, so the
// caller can look at the vectors before any tick of a badly ended program.
    .globl RunnerExec
RunnerExec:
    pushal
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    movl 44(%esp), %edx
    movl 48(%esp), %ebx
    movl %esp, %cs:exec_saved_esp
    movw %ss, %cs:exec_saved_ss
    movw $0x4B00, %ax
    int $0x21
    cli
    movw %ax, %cs:exec_ax
    setc %cs:exec_cf
    lssl %cs:exec_saved_esp, %esp
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popal
    movzwl %cs:exec_ax, %eax
    testb $1, %cs:exec_cf
    jz 2f
    orl $0x10000, %eax
2:  retl

    .data
    .p2align 2
hook_stack_top:
    .long hook_stack + 2048
hook_stack_seg:
    .word 0
    .p2align 2
hook_saved_esp:
    .long 0
hook_saved_ss:
    .word 0
    .p2align 2
exec_saved_esp:
    .long 0
exec_saved_ss:
    .word 0
exec_ax:
    .word 0
exec_cf:
    .byte 0
hook_busy:
    .byte 0

    .bss
    .p2align 2
hook_stack:
    .space 2048

    .section .note.GNU-stack, "", @progbits
