// Memory outside the program's segment (text memory, the vector table, the
// BIOS data area), reached through FS. Compiled code never uses FS; each
// helper loads it and puts it back within one asm statement, so that an
// interrupt handler that uses the helpers leaves FS as it found it.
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
    asm volatile("movw %%fs, %w1\n\tmovw %w2, %%fs\n\tmovb %%fs:(%k3), %0\n\tmovw %w1, %%fs"
                 : "=q"(value), "=&r"(saved)
                 : "r"(seg), "r"(uint32_t{off})
                 : "memory");
    return value;
}

inline uint16_t FarRead16(uint16_t seg, uint16_t off) {
    uint16_t value;
    uint16_t saved;
    asm volatile("movw %%fs, %w1\n\tmovw %w2, %%fs\n\tmovw %%fs:(%k3), %0\n\tmovw %w1, %%fs"
                 : "=r"(value), "=&r"(saved)
                 : "r"(seg), "r"(uint32_t{off})
                 : "memory");
    return value;
}

inline uint32_t FarRead32(uint16_t seg, uint16_t off) {
    uint32_t value;
    uint16_t saved;
    asm volatile("movw %%fs, %w1\n\tmovw %w2, %%fs\n\tmovl %%fs:(%k3), %0\n\tmovw %w1, %%fs"
                 : "=r"(value), "=&r"(saved)
                 : "r"(seg), "r"(uint32_t{off})
                 : "memory");
    return value;
}

inline void FarWrite8(uint16_t seg, uint16_t off, uint8_t value) {
    uint16_t saved;
    asm volatile("movw %%fs, %w0\n\tmovw %w1, %%fs\n\tmovb %3, %%fs:(%k2)\n\tmovw %w0, %%fs"
                 : "=&r"(saved)
                 : "r"(seg), "r"(uint32_t{off}), "q"(value)
                 : "memory");
}

inline void FarWrite16(uint16_t seg, uint16_t off, uint16_t value) {
    uint16_t saved;
    asm volatile("movw %%fs, %w0\n\tmovw %w1, %%fs\n\tmovw %3, %%fs:(%k2)\n\tmovw %w0, %%fs"
                 : "=&r"(saved)
                 : "r"(seg), "r"(uint32_t{off}), "r"(value)
                 : "memory");
}

inline void FarWrite32(uint16_t seg, uint16_t off, uint32_t value) {
    uint16_t saved;
    asm volatile("movw %%fs, %w0\n\tmovw %w1, %%fs\n\tmovl %3, %%fs:(%k2)\n\tmovw %w0, %%fs"
                 : "=&r"(saved)
                 : "r"(seg), "r"(uint32_t{off}), "r"(value)
                 : "memory");
}
