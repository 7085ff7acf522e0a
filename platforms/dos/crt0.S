// Program entry and exit of a .COM program. DOS has loaded the image at
// offset 0x100 of one segment, set CS = DS = ES = SS to it and SP near the
// top of it (0xFFFE when 64 KiB were free). Compiled code relies on that:
// SS = DS for pointers to locals, ES = DS for the string instructions, the
// upper half of ESP zero because it addresses the stack through ESP, DF
// clear.

// The preprocessor names the target "i386"; the assembler's .arch needs it.
#undef i386

#define DOS_EXIT_CANNOT_RUN 0xFF
#define VECT_BREAK 0x1B      // the BIOS's Ctrl-Break interrupt
#define VECT_CTRL_C 0x23     // DOS's Ctrl-C exit

    .code16

// Everything else is code for a 386 or later, so the processor is told
// apart first, in instructions that an 8086 runs (the assembler refuses any
// other here). FLAGS bits 12 to 15 read back as ones on an 8086 or 8088,
// whatever is written to them, and as zeros on a 286 in real mode.
    .arch i8086
    .section .text.entry, "ax"
    .globl _start
_start:
    cld
    pushf
    pop %bx
    mov %bx, %ax
    and $0x0FFF, %ax
    push %ax
    popf
    pushf
    pop %ax
    and $0xF000, %ax
    cmp $0xF000, %ax
    je too_old
    mov %bx, %ax
    or $0xF000, %ax
    push %ax
    popf
    pushf
    pop %ax
    push %bx
    popf
    test $0xF000, %ax
    jnz DosCpuChecked
too_old:
    mov $too_old_text, %dx
    mov $0x09, %ah
    int $0x21
    mov $(0x4C00 | DOS_EXIT_CANNOT_RUN), %ax
    int $0x21
    .globl DosCpuChecked
DosCpuChecked:
    .arch i386

    movzwl %sp, %esp
    andl $0xFFFC, %esp
    cmpl $__stack_limit, %esp
    jb no_room

    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb

    // Ctrl-Break (int 1Bh, from the BIOS's keyboard handler) and Ctrl-C
    // (int 23h, from DOS's break check) would end the program through DOS
    // while it may still hold the timer; ignoring both leaves the way out to
    // the program. DosExit gives them back.
    movw $0x3500 | VECT_BREAK, %ax
    int $0x21
    movw %bx, saved_break
    movw %es, saved_break + 2
    movw $0x3500 | VECT_CTRL_C, %ax
    int $0x21
    movw %bx, saved_ctrl_c
    movw %es, saved_ctrl_c + 2
    pushw %ds
    popw %es
    movw $0x2500 | VECT_BREAK, %ax
    movw $ignore_break, %dx
    int $0x21
    movw $0x2500 | VECT_CTRL_C, %ax
    int $0x21

    movl $__init_array_start, %ebx
1:  cmpl $__init_array_end, %ebx
    jae 2f
    calll *(%ebx)
    addl $4, %ebx
    jmp 1b
2:
    xorl %ebp, %ebp
    calll main
    pushl %eax
    calll DosExit

no_room:
    movb $0x09, %ah
    movw $no_room_text, %dx
    int $0x21
    movw $0x4C00 | DOS_EXIT_CANNOT_RUN, %ax
    int $0x21

ignore_break:
    iret

// [[noreturn]] void DosExit(INT8U status): every way out of the program
// after the start: vectors 1Bh and 23h back as DOS had them, then DOS's
// exit with the status. Interrupts may be in any state.
    .text
    .globl DosExit
DosExit:
    movb 4(%esp), %bl
    pushw %cs
    popw %ds
    movw $0x2500 | VECT_BREAK, %ax
    ldsw saved_break, %dx
    int $0x21
    pushw %cs
    popw %ds
    movw $0x2500 | VECT_CTRL_C, %ax
    ldsw saved_ctrl_c, %dx
    int $0x21
    movb $0x4C, %ah
    movb %bl, %al
    int $0x21

// DOS's vectors, kept with the code rather than the data: a task that
// overran its stack far down may have written the data before the port's
// stop ends the program here.
    .p2align 2
saved_break:
    .long 0
saved_ctrl_c:
    .long 0

    .section .rodata
no_room_text:
    .ascii "Not enough memory.\r\n$"
too_old_text:
    .ascii "needs a 386 or later\r\n$"

// Static objects live until DOS takes the program back, so their
// destructors are never registered.
    .text
    .globl __cxa_atexit
__cxa_atexit:
    xorl %eax, %eax
    retl

    .data
    .globl __dso_handle
__dso_handle:
    .long 0

    .section .note.GNU-stack, "", @progbits
