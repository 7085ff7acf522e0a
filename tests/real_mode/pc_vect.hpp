// STAND-IN, only for compiling the PC services, the hooks and the
// demonstration as real-mode code on the host build. It is not the DOS
// platform's vector type: that one comes with the DOS platform, which
// replaces this file in the check once it exists.
//
// What the shared code relies on: an offset/segment record that can be
// default-constructed, copied, and made from one of the program's own
// handlers.
#pragma once

struct PC_VECT {
    INT16U Offset;
    INT16U Segment;
    PC_VECT() = default;
    PC_VECT(void (*isr)());
};
