// SWITCH.COM's checking loops: every register holds the calling task's own
// pattern (DS and ES too) while the task spins or raises the trap, and is
// checked after every pass, so that a switch or a tick that gives a task
// anything but its own registers and stack back is seen at once.
//
// Each routine keeps its state on the task's stack (addressed through SS,
// which stays the program's) in this frame, from ESP up:
//    0..27  the pattern's EAX EBX ECX EDX ESI EDI EBP, 28 DS, 30 ES
//   32, 36  canaries: the complements of the EAX and EBX patterns
//   40 passes done (EDI = pattern EDI + passes done)    44 passes wanted
//   48 the resume counter to watch    52 its value before the spin
//   56 mismatches    60 the check under way    64 the last check that failed
//   68 the pattern's address
// A check is numbered: 1 EAX, 2 EBX, 3 ECX, 4 EDX, 5 ESI, 6 EBP, 7 EDI,
// 8 DS, 9 ES, 10 and 11 the canaries.

    .code16
    .text

#define LOCALS 72
#define ARGS (LOCALS + 16 + 4)
#define PATTERN_DWORDS 10
#define PATTERN_LAST_BAD 40

.macro ENTER
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    subl $LOCALS, %esp
    movl ARGS(%esp), %esi
    movl %esi, 68(%esp)
    movl %esp, %edi
    movl $PATTERN_DWORDS, %ecx
    pushw %ds
    popw %es
    rep movsl
    movl $0, 40(%esp)
    movl $0, 56(%esp)
    movl $0, 64(%esp)
.endm

.macro LOAD_PATTERN
    movl 0(%esp), %eax
    movl 4(%esp), %ebx
    movl 8(%esp), %ecx
    movl 12(%esp), %edx
    movl 16(%esp), %esi
    movl 20(%esp), %edi
    addl 40(%esp), %edi
    movl 24(%esp), %ebp
    movw 28(%esp), %ds
    movw 30(%esp), %es
.endm

.macro CHECK_ALL bad
    movl $1, 60(%esp)
    cmpl 0(%esp), %eax
    jne \bad
    movl $2, 60(%esp)
    cmpl 4(%esp), %ebx
    jne \bad
    movl $3, 60(%esp)
    cmpl 8(%esp), %ecx
    jne \bad
    movl $4, 60(%esp)
    cmpl 12(%esp), %edx
    jne \bad
    movl $5, 60(%esp)
    cmpl 16(%esp), %esi
    jne \bad
    movl $6, 60(%esp)
    cmpl 24(%esp), %ebp
    jne \bad
    pushl %eax
    movl $7, 4+60(%esp)
    movl %edi, %eax
    subl 4+20(%esp), %eax
    cmpl 4+40(%esp), %eax
    jne 1f
    movl $8, 4+60(%esp)
    movw %ds, %ax
    cmpw 4+28(%esp), %ax
    jne 1f
    movl $9, 4+60(%esp)
    movw %es, %ax
    cmpw 4+30(%esp), %ax
    jne 1f
    movl $10, 4+60(%esp)
    movl 4+32(%esp), %eax
    notl %eax
    cmpl 4+0(%esp), %eax
    jne 1f
    movl $11, 4+60(%esp)
    movl 4+36(%esp), %eax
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
    movl %eax, 44(%esp)
    movl ARGS+8(%esp), %eax
    movl %eax, 48(%esp)
    movl ARGS+12(%esp), %eax
    movl %eax, 52(%esp)
spin_load:
    LOAD_PATTERN
spin_pass:
    CHECK_ALL spin_bad
    incl %edi
    incl 40(%esp)
spin_next:
    cmpl $0, 44(%esp)
    je spin_watch
    pushl %eax
    movl 4+40(%esp), %eax
    cmpl 4+44(%esp), %eax
    popl %eax
    jb spin_pass
    jmp checked_done
spin_watch:
    pushl %eax
    movl 4+48(%esp), %eax
    movl %cs:(%eax), %eax
    cmpl 4+52(%esp), %eax
    popl %eax
    je spin_pass
    jmp checked_done
// A pass that found a mismatch counts too: the registers get their
// pattern again and the spin goes on.
spin_bad:
    call record_bad
    incl 40(%esp)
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
    movl 68(%esp), %esi
    movl 64(%esp), %eax
    movl %eax, PATTERN_LAST_BAD(%esi)
    movl 56(%esp), %eax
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
    movl 6+60(%esp), %eax
    movl %eax, 6+64(%esp)
    popl %eax
    incl 2+56(%esp)
    ret

    .section .note.GNU-stack, "", @progbits
