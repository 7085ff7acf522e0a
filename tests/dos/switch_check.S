// SWITCH.COM's checking loops: every register holds the calling task's own
// pattern (DS, ES, FS and GS too) while the task spins or raises the trap,
// and is checked after every pass, so that a switch or a tick that gives a
// task anything but its own registers and stack back is seen at once.
//
// Each routine keeps its state on the task's stack (addressed through SS,
// which stays the program's) in this frame, from ESP up:
//    0..27  the pattern's EAX EBX ECX EDX ESI EDI EBP, 28 DS, 30 ES, 32 FS, 34 GS
//   36, 40  canaries: the complements of the EAX and EBX patterns
//   44 passes done (EDI = pattern EDI + passes done)    48 passes wanted
//   52 the resume counter to watch    56 its value before the spin
//   60 mismatches    64 the check under way    68 the last check that failed
//   72 the pattern's address
// A check is numbered: 1 EAX, 2 EBX, 3 ECX, 4 EDX, 5 ESI, 6 EBP, 7 EDI,
// 8 DS, 9 ES, 10 FS, 11 GS, 12 and 13 the canaries.

    .code16
    .text

#define LOCALS 76
#define ARGS (LOCALS + 16 + 4)
#define PATTERN_DWORDS 11
#define PATTERN_LAST_BAD 44

.macro ENTER
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    subl $LOCALS, %esp
    movl ARGS(%esp), %esi
    movl %esi, 72(%esp)
    movl %esp, %edi
    movl $PATTERN_DWORDS, %ecx
    pushw %ds
    popw %es
    rep movsl
    movl $0, 44(%esp)
    movl $0, 60(%esp)
    movl $0, 68(%esp)
.endm

.macro LOAD_PATTERN
    movl 0(%esp), %eax
    movl 4(%esp), %ebx
    movl 8(%esp), %ecx
    movl 12(%esp), %edx
    movl 16(%esp), %esi
    movl 20(%esp), %edi
    addl 44(%esp), %edi
    movl 24(%esp), %ebp
    movw 28(%esp), %ds
    movw 30(%esp), %es
    movw 32(%esp), %fs
    movw 34(%esp), %gs
.endm

.macro CHECK_ALL bad
    movl $1, 64(%esp)
    cmpl 0(%esp), %eax
    jne \bad
    movl $2, 64(%esp)
    cmpl 4(%esp), %ebx
    jne \bad
    movl $3, 64(%esp)
    cmpl 8(%esp), %ecx
    jne \bad
    movl $4, 64(%esp)
    cmpl 12(%esp), %edx
    jne \bad
    movl $5, 64(%esp)
    cmpl 16(%esp), %esi
    jne \bad
    movl $6, 64(%esp)
    cmpl 24(%esp), %ebp
    jne \bad
    pushl %eax
    movl $7, 4+64(%esp)
    movl %edi, %eax
    subl 4+20(%esp), %eax
    cmpl 4+44(%esp), %eax
    jne 1f
    movl $8, 4+64(%esp)
    movw %ds, %ax
    cmpw 4+28(%esp), %ax
    jne 1f
    movl $9, 4+64(%esp)
    movw %es, %ax
    cmpw 4+30(%esp), %ax
    jne 1f
    movl $10, 4+64(%esp)
    movw %fs, %ax
    cmpw 4+32(%esp), %ax
    jne 1f
    movl $11, 4+64(%esp)
    movw %gs, %ax
    cmpw 4+34(%esp), %ax
    jne 1f
    movl $12, 4+64(%esp)
    movl 4+36(%esp), %eax
    notl %eax
    cmpl 4+0(%esp), %eax
    jne 1f
    movl $13, 4+64(%esp)
    movl 4+40(%esp), %eax
    notl %eax
    cmpl 4+4(%esp), %eax
    jne 1f
    popl %eax
    jmp 2f
1:  popl %eax
    jmp \bad
2:
.endm

// INT32U SpinChecked(SpinPattern* p, INT32U passes, const volatile INT32U* resumes,
//                    INT32U seen)
// Spins for the given number of passes, or with passes 0 until *resumes is
// no longer seen (the task was switched out and in again). Returns the
// number of passes that found a mismatch; p->last_bad the last check that
// failed, 0 for none.
    .globl SpinChecked
SpinChecked:
    ENTER
    movl ARGS+4(%esp), %eax
    movl %eax, 48(%esp)
    movl ARGS+8(%esp), %eax
    movl %eax, 52(%esp)
    movl ARGS+12(%esp), %eax
    movl %eax, 56(%esp)
spin_load:
    LOAD_PATTERN
spin_pass:
    CHECK_ALL spin_bad
    incl %edi
    incl 44(%esp)
spin_next:
    cmpl $0, 48(%esp)
    je spin_watch
    pushl %eax
    movl 4+44(%esp), %eax
    cmpl 4+48(%esp), %eax
    popl %eax
    jb spin_pass
    jmp checked_done
spin_watch:
    pushl %eax
    movl 4+52(%esp), %eax
    movl %cs:(%eax), %eax
    cmpl 4+56(%esp), %eax
    popl %eax
    je spin_pass
    jmp checked_done
// A pass that found a mismatch counts too: the registers get their
// pattern again and the spin goes on.
spin_bad:
    call record_bad
    incl 44(%esp)
    LOAD_PATTERN
    jmp spin_next

// INT32U TrapChecked(SpinPattern* p): with interrupts disabled and
// OSTCBHighRdy chosen, as OS_Sched leaves them, raises the trap with the
// pattern in every register and checks them all when the task is back.
    .globl TrapChecked
TrapChecked:
    ENTER
    LOAD_PATTERN
    int $0x80
    CHECK_ALL trap_bad
    jmp checked_done
trap_bad:
    call record_bad

// The common end: compiled code's segments back, the result out.
checked_done:
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movl 72(%esp), %esi
    movl 68(%esp), %eax
    movl %eax, PATTERN_LAST_BAD(%esi)
    movl 60(%esp), %eax
    addl $LOCALS, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl

// Counts a mismatch and keeps which check it was (near call: the frame is
// 2 bytes further up).
record_bad:
    pushl %eax
    movl 6+64(%esp), %eax
    movl %eax, 6+68(%esp)
    popl %eax
    incl 2+60(%esp)
    ret

    .section .note.GNU-stack, "", @progbits
