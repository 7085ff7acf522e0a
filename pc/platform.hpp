// What the PC services need from the machine under them: port I/O, the
// interrupt vector table, text memory, the keyboard, the clock, formatting
// and program exit. pc/host/ simulates a PC; pc/dos/ is the real one.
#pragma once

#include <os.hpp>
#include <stdarg.h>

// PC_VECT, one entry of the interrupt vector table, is the platform's own:
// a host function pointer on the simulated PC, a segment:offset pair on DOS.
#include <pc_vect.hpp>

inline constexpr INT16U PLATFORM_TEXT_SIZE = 32768;  // bytes of text memory

void PlatformOut(INT16U port, INT8U value);
INT8U PlatformIn(INT16U port);

// Vector table entries, whole. Callers hold a critical section so that no
// interrupt sees an entry half written.
PC_VECT PlatformVectRead(INT8U vect);
void PlatformVectWrite(INT8U vect, PC_VECT isr);

// One byte of colour text memory; offset below PLATFORM_TEXT_SIZE.
void PlatformTextWrite(INT16U offset, INT8U value);

// The console: a test that does not wait, and a read without echo.
BOOLEAN PlatformKeyHit();
INT16S PlatformKeyRead();

void PlatformGetTime(INT8U* hour, INT8U* minute, INT8U* second, INT8U* hundredths);
void PlatformGetDate(INT16U* year, INT8U* month, INT8U* day);

// printf-style formatting into buf (at most size bytes, always terminated).
// Only what the system uses is promised: %d with an optional 0 flag and width.
int PlatformFormat(char* buf, INT16U size, const char* fmt, ...);

// The program's standard output: n bytes of s as they are, at task level.
void PlatformWrite(const char* s, INT16U n);

// Ends the program with this exit status. Never returns.
[[noreturn]] void PlatformExit(INT8U status);
