// Memory outside the program's segment (text memory, the vector table, the
// BIOS data area), reached through ES.
//
// The rule for every segment register that code here loads: use ES, and
// give back the value it held within the same asm statement. Every
// interrupt handler saves ES and every task switch restores it (it is in
// each task's frame, ports/x86-real/os_cpu_frame.h, as FS and GS are), so
// an interrupt between loading it and the access, even one that switches
// tasks, hands this code its own ES back. Compiled code makes no
// assumption about ES (cmake/dos-toolchain.cmake).
#pragma once

#include <stdint.h>

// The program's one segment: code, data and stack (a .COM program).
inline uint16_t DosProgramSegment() {
    uint16_t seg;
    asm("movw %%cs, %0" : "=r"(seg));
    return seg;
}

inline uint8_t FarRead8(uint16_t seg, uint16_t off) {
    uint8_t value;
    uint16_t saved;
    asm volatile("movw %%es, %w1\n\tmovw %w2, %%es\n\tmovb %%es:(%k3), %0\n\tmovw %w1, %%es"
                 : "=q"(value), "=&r"(saved)
                 : "r"(seg), "r"(uint32_t{off})
                 : "memory");
    return value;
}

inline uint16_t FarRead16(uint16_t seg, uint16_t off) {
    uint16_t value;
    uint16_t saved;
    asm volatile("movw %%es, %w1\n\tmovw %w2, %%es\n\tmovw %%es:(%k3), %0\n\tmovw %w1, %%es"
                 : "=r"(value), "=&r"(saved)
                 : "r"(seg), "r"(uint32_t{off})
                 : "memory");
    return value;
}

inline uint32_t FarRead32(uint16_t seg, uint16_t off) {
    uint32_t value;
    uint16_t saved;
    asm volatile("movw %%es, %w1\n\tmovw %w2, %%es\n\tmovl %%es:(%k3), %0\n\tmovw %w1, %%es"
                 : "=r"(value), "=&r"(saved)
                 : "r"(seg), "r"(uint32_t{off})
                 : "memory");
    return value;
}

inline void FarWrite8(uint16_t seg, uint16_t off, uint8_t value) {
    uint16_t saved;
    asm volatile("movw %%es, %w0\n\tmovw %w1, %%es\n\tmovb %3, %%es:(%k2)\n\tmovw %w0, %%es"
                 : "=&r"(saved)
                 : "r"(seg), "r"(uint32_t{off}), "q"(value)
                 : "memory");
}

inline void FarWrite16(uint16_t seg, uint16_t off, uint16_t value) {
    uint16_t saved;
    asm volatile("movw %%es, %w0\n\tmovw %w1, %%es\n\tmovw %3, %%es:(%k2)\n\tmovw %w0, %%es"
                 : "=&r"(saved)
                 : "r"(seg), "r"(uint32_t{off}), "r"(value)
                 : "memory");
}

inline void FarWrite32(uint16_t seg, uint16_t off, uint32_t value) {
    uint16_t saved;
    asm volatile("movw %%es, %w0\n\tmovw %w1, %%es\n\tmovl %3, %%es:(%k2)\n\tmovw %w0, %%es"
                 : "=&r"(saved)
                 : "r"(seg), "r"(uint32_t{off}), "r"(value)
                 : "memory");
}
