// setjmp/longjmp for compiled -m16 code: the callee-saved registers of the
// i386 calling convention, the stack, the segment registers and FLAGS.
// The jmp_buf layout is described in setjmp.h.

    .code16
    .text

// int setjmp(jmp_buf env)
    .globl setjmp
setjmp:
    movl 4(%esp), %eax
    movl %ebx, 0(%eax)
    movl %esi, 4(%eax)
    movl %edi, 8(%eax)
    movl %ebp, 12(%eax)
    leal 4(%esp), %ecx
    movl %ecx, 16(%eax)
    movw %ss, 20(%eax)
    movw %ds, 22(%eax)
    movl (%esp), %ecx
    movl %ecx, 24(%eax)
    movw %es, 28(%eax)
    pushfw
    popw 30(%eax)
    xorl %eax, %eax
    retl

// void longjmp(jmp_buf env, int value): setjmp returns value there, 1 for 0.
    .globl longjmp
longjmp:
    movl 4(%esp), %edx
    movl 8(%esp), %eax
    testl %eax, %eax
    jnz 1f
    incl %eax
1:  movl 0(%edx), %ebx
    movl 4(%edx), %esi
    movl 8(%edx), %edi
    movl 12(%edx), %ebp
    movw 28(%edx), %es
    lssl 16(%edx), %esp
    pushl 24(%edx)
    pushw 30(%edx)
    movw 22(%edx), %ds
    popfw
    retl

    .section .note.GNU-stack, "", @progbits
