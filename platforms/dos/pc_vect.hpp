// PC_VECT on DOS: one entry of the real-mode interrupt vector table, in the
// table's own layout (offset word, then segment word).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dos_far.hpp"

struct PC_VECT {
    uint16_t offset = 0;
    uint16_t segment = 0;

    PC_VECT() = default;
    constexpr PC_VECT(uint16_t seg, uint16_t off) : offset(off), segment(seg) {}
    // A handler of this program: its address is an offset in the program's
    // segment. Implicit, so that PC_VectSet(0x80, OSCtxSw) reads the same on
    // both builds.
    // cppcheck-suppress noExplicitConstructor
    PC_VECT(void (*isr)())
        : offset(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(isr))),
          segment(DosProgramSegment()) {}

    friend bool operator==(const PC_VECT&, const PC_VECT&) = default;
};

static_assert(sizeof(PC_VECT) == 4 && offsetof(PC_VECT, offset) == 0 &&
                  offsetof(PC_VECT, segment) == 2,
              "PC_VECT has the vector table's layout");
