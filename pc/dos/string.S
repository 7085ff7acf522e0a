// The memory functions that compiled code calls for record copies and
// clears. All addresses are offsets below 64 KiB in DS (= ES), so the
// 16-bit string instructions (SI, DI, CX) cover them.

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
    shrw $1, %cx
    rep movsw
    adcw %cx, %cx
    rep movsb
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
2:  popl %edi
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
    shrw $1, %cx
    rep stosw
    adcw %cx, %cx
    rep stosb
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
    jcxz 1f
    repe cmpsb
    je 1f
    movzbl -1(%si), %eax
    movzbl -1(%di), %edx
    subl %edx, %eax
1:  popl %edi
    popl %esi
    retl

    .section .note.GNU-stack, "", @progbits
