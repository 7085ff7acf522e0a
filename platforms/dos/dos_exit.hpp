// The runtime's way out of a DOS program (crt0.S), for every exit after the
// start: it gives back the vectors the start-up took (1Bh, Ctrl-Break, and
// 23h, Ctrl-C) and ends the program through DOS with this status.
#pragma once

#include <stdint.h>

extern "C" [[noreturn]] void DosExit(uint8_t status);

// The status of a program that the real-mode port stopped: a task overran
// its stack, or an interrupt found no stack it could run on.
inline constexpr uint8_t DOS_EXIT_STOPPED = 0xFE;
