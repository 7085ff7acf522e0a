// The memory functions that compiled code calls for record copies and
// clears (the toolchain makes the compiler call them rather than use string
// instructions itself). All addresses are offsets below 64 KiB in DS, so
// the 16-bit string instructions (SI, DI, CX) cover them. Compiled code
// makes no assumption about ES (a new task starts with ES = 0x4444), so
// each function loads ES from DS for its string instruction and gives the
// caller's back.

    .code16
    .text

// void* memcpy(void* dst, const void* src, size_t n)
    .globl memcpy
memcpy:
    pushl %esi
    pushl %edi
    movl 12(%esp), %edi
    movl 16(%esp), %esi
    movl 20(%esp), %ecx
    movl %edi, %eax
    pushw %es
    pushw %ds
    popw %es
    shrw $1, %cx
    rep movsw
    adcw %cx, %cx
    rep movsb
    popw %es
    popl %edi
    popl %esi
    retl

// void* memmove(void* dst, const void* src, size_t n)
    .globl memmove
memmove:
    pushl %esi
    pushl %edi
    movl 12(%esp), %edi
    movl 16(%esp), %esi
    movl 20(%esp), %ecx
    movl %edi, %eax
    pushw %es
    pushw %ds
    popw %es
    cmpw %si, %di
    jbe 1f
    // dst above src: copy from the end so that an overlap is read first
    addw %cx, %si
    addw %cx, %di
    decw %si
    decw %di
    std
    rep movsb
    cld
    jmp 2f
1:  rep movsb
2:  popw %es
    popl %edi
    popl %esi
    retl

// void* memset(void* dst, int c, size_t n)
    .globl memset
memset:
    pushl %edi
    movl 8(%esp), %edi
    movb 12(%esp), %al
    movb %al, %ah
    movl 16(%esp), %ecx
    movl %edi, %edx
    pushw %es
    pushw %ds
    popw %es
    shrw $1, %cx
    rep stosw
    adcw %cx, %cx
    rep stosb
    popw %es
    movl %edx, %eax
    popl %edi
    retl

// int memcmp(const void* a, const void* b, size_t n)
    .globl memcmp
memcmp:
    pushl %esi
    pushl %edi
    movl 12(%esp), %esi
    movl 16(%esp), %edi
    movl 20(%esp), %ecx
    xorl %eax, %eax
    pushw %es
    pushw %ds
    popw %es
    jcxz 1f
    repe cmpsb
    je 1f
    movzbl -1(%si), %eax
    movzbl -1(%di), %edx
    subl %edx, %eax
1:  popw %es
    popl %edi
    popl %esi
    retl

    .section .note.GNU-stack, "", @progbits
