// The runner's pieces that must be instructions: the user timer hook (int
// 1Ch), the DOS EXEC call, an interrupt raised by number, and the shim that
// makes DOSBox's DOS behave as a real one does for the program under test.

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

// void RunnerRaise(INT32U vect): int vect, from the tick hook. The vector
// is patched into the instruction; the jump makes the processor fetch it
// afresh.
    .globl RunnerRaise
RunnerRaise:
    movb 4(%esp), %al
    movb %al, %cs:raise_insn + 1
    jmp raise_insn
raise_insn:
    int $0
    retl

// ---------------------------------------------------------------------------
// The shim: what a real DOS does, for this purpose, that DOSBox's does not.
// A real DOS runs each call on a stack of its own with interrupts enabled,
// so the program's interrupt handlers find a foreign stack segment; and its
// console calls test for Ctrl-C and Ctrl-Break, print "^C" and raise int
// 23h. In front of int 21h and int 16h while the program runs, the shim
// moves the caller onto a stack segment of its own, lets an interrupt in
// there (hlt with interrupts enabled: the next tick at the latest), makes
// the call on that stack and returns the call's result flags with the
// caller's others. Int 21h's console calls first do DOS's break check: a
// Ctrl-C waiting in the keyboard buffer, or a Ctrl-Break seen by the
// shim's int 1Bh (DOS's own in that vector when the program starts), is
// taken, "^C" printed through the BIOS and int 23h raised.
//
// Calls from inside a call (an interrupt handler's) go straight on, and so
// do EXEC, the exits and keep-resident, which never return to the caller
// in the ordinary way.

// The caller's FLAGS in its interrupt frame get the flags the call
// returned with (OF, SF, ZF, AF, PF, CF); then back to the caller. On the
// caller's stack, its frame on top.
#define RESULT_FLAGS 0x08D5
.macro SHIM_RETURN
    pushfw
    pushw %bp
    movw %sp, %bp
    pushw %ax
    movw 2(%bp), %ax
    andw $RESULT_FLAGS, %ax
    andw $~RESULT_FLAGS & 0xFFFF, 8(%bp)
    orw %ax, 8(%bp)
    popw %ax
    popw %bp
    addw $2, %sp
    iret
.endm

// To the shim's stack for the call: the caller's SS:ESP kept, SS:ESP loaded
// from the far pointer at \stack, an interrupt let in.
.macro SHIM_ENTER busy, saved, stack
    movb $1, %cs:\busy
    movw %ss, %cs:\saved + 4
    movl %esp, %cs:\saved
    lssl %cs:\stack, %esp
    sti
    hlt
.endm

.macro SHIM_LEAVE busy, saved
    cli
    lssl %cs:\saved, %esp
    movb $0, %cs:\busy
.endm

    .globl ShimInt21
ShimInt21:
    cmpb $0, %cs:shim21_busy
    jne 9f
    cmpb $0x00, %ah
    je 9f
    cmpb $0x31, %ah
    je 9f
    cmpb $0x4B, %ah
    je 9f
    cmpb $0x4C, %ah
    je 9f
    incl %cs:ShimCalls21
    SHIM_ENTER shim21_busy, shim21_saved, shim21_stack
    // DOS's break check: the console calls but 06h and 07h.
    cmpb $0x01, %ah
    jb 2f
    cmpb $0x0C, %ah
    ja 2f
    cmpb $0x06, %ah
    je 2f
    cmpb $0x07, %ah
    je 2f
    call break_check
2:  pushfw
    lcallw *%cs:ShimOld21
    SHIM_LEAVE shim21_busy, shim21_saved
    SHIM_RETURN
9:  ljmpw *%cs:ShimOld21

    .globl ShimInt16
ShimInt16:
    cmpb $0, %cs:shim16_busy
    jne 9f
    incl %cs:ShimCalls16
    SHIM_ENTER shim16_busy, shim16_saved, shim16_stack
    pushfw
    lcallw *%cs:ShimOld16
    SHIM_LEAVE shim16_busy, shim16_saved
    SHIM_RETURN
9:  ljmpw *%cs:ShimOld16

// DOS's int 1Bh: the BIOS saw Ctrl-Break; DOS's next check acts on it.
    .globl ShimInt1B
ShimInt1B:
    movb $1, %cs:shim_break_seen
    iret

// A Ctrl-Break seen, or a Ctrl-C (character 03h) first in the keyboard
// buffer: taken, "^C" and a new line printed at the cursor, int 23h.
// Near call on the shim's stack; keeps every register.
break_check:
    pushal
    cmpb $0, %cs:shim_break_seen
    jne 1f
    movb $0x01, %ah
    pushfw
    lcallw *%cs:ShimOld16
    jz 3f
    cmpb $0x03, %al
    jne 3f
    movb $0x00, %ah
    pushfw
    lcallw *%cs:ShimOld16
1:  movb $0, %cs:shim_break_seen
    incl %cs:ShimBreaks
    movw $0x0E5E, %ax
    xorw %bx, %bx
    int $0x10
    movw $0x0E43, %ax
    int $0x10
    movw $0x0E0D, %ax
    int $0x10
    movw $0x0E0A, %ax
    int $0x10
    int $0x23
3:  popal
    ret

    .data
    .p2align 2
    .globl ShimOld21, ShimOld16, ShimCalls21, ShimCalls16, ShimBreaks
    .globl ShimStack21, ShimStack16
ShimOld21:
    .long 0
ShimOld16:
    .long 0
ShimCalls21:
    .long 0
ShimCalls16:
    .long 0
ShimBreaks:
    .long 0
// Far pointers (offset, segment) to the tops of the shim's stacks, set by
// the runner: each a segment of its own.
shim21_stack:
ShimStack21:
    .long 0
    .word 0
    .p2align 2
shim16_stack:
ShimStack16:
    .long 0
    .word 0
    .p2align 2
shim21_saved:
    .long 0
    .word 0
    .p2align 2
shim16_saved:
    .long 0
    .word 0
shim21_busy:
    .byte 0
shim16_busy:
    .byte 0
shim_break_seen:
    .byte 0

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
