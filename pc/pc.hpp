// PC services: direct text-screen output, text to standard output, taking
// the PC over from DOS and giving it back, interrupt vectors, the timer
// rate, the keyboard, a microsecond stopwatch and the date and time as text. Written once against
// the platform interface, so that every build of the PC uses the same code.
#pragma once

#include <os.hpp>
#include <platform.hpp>

// ---------------------------------------------------------------------------
// Fixed values of the PC.

inline constexpr INT8U PC_DISP_COLS = 80;
inline constexpr INT8U PC_DISP_ROWS = 25;
inline constexpr INT8U PC_DISP_WHITE = 0x0F;   // bright white on black

inline constexpr INT8U PC_VECT_TICK = 0x08;       // the timer interrupt
// The context-switch trap: OSCtxSw goes there before OSStart. On the host a
// program that never puts it there is stopped at its first switch, with a
// message naming the vector; on DOS that switch runs whatever DOS left.
inline constexpr INT8U PC_VECT_CTX_SW = 0x80;
inline constexpr INT8U PC_VECT_DOS_TICK = 0x81;   // DOS's timer handler, for the port

inline constexpr INT16U PC_DOS_TICKS_PER_SEC = 18;   // the timer rate DOS expects
// The slowest rate with a reload value that fits 16 bits; PC_SetTickRate
// gives a slower one DOS's rate, the slowest of all.
inline constexpr INT16U PC_TICK_RATE_MIN = 19;
static_assert(CFG_TICKS_PER_SEC >= PC_TICK_RATE_MIN,
              "CFG_TICKS_PER_SEC must be at least 19 on the PC: its timer runs no slower");

inline constexpr INT16S PC_KEY_ESCAPE = 0x1B;

// The longest text PC_PrintF writes, its terminator included.
inline constexpr INT16U PC_PRINT_SIZE = 128;

// The caller's buffer for PC_GetDateTime: 20 characters and the terminator.
inline constexpr INT16U PC_DATE_TIME_SIZE = 21;

extern "C" {

// What vector 0x08 held when PC_DOSSaveReturn ran: DOS's timer handler.
extern PC_VECT PC_TickISR;

// ---------------------------------------------------------------------------
// Text screen. On the board it is drawn on UART0 with ANSI cursor
// addressing and colours, each cell when it changes; a character outside
// printable ASCII shows as '?', and the blink bit is ignored. The drawing
// is UART0's transmit interrupt's, at the lowest priority (device
// interrupt 1 is the screen's): a cell written by a handler or with
// interrupts held off reaches the terminal once they are let through.
// Cells are addressed linearly, cell y * 80 + x, so a column
// of 80 or more continues on the following rows. A cell past the last one
// on the screen (index 2000 or more) is not written. Task or interrupt level.

void PC_DispChar(INT8U x, INT8U y, INT8U c, INT8U color);
// The characters of s up to its terminating zero, into consecutive cells.
// s is read no further than the character for the screen's last cell, so a
// string that runs to the end of the screen needs no terminator there.
void PC_DispStr(INT8U x, INT8U y, const char* s, INT8U color);
void PC_DispClrScr(INT8U color);
void PC_DispClrRow(INT8U y, INT8U color);
void PC_DispClrCol(INT8U x, INT8U color);

// ---------------------------------------------------------------------------
// Text to the program's standard output: the console, or the file or pipe
// it is redirected to (PROGRAM.COM > OUT.TXT on DOS, the shell's
// redirection on the host; a host program in a terminal shows it when it
// ends). On DOS each "\n" is written as CR LF. Task level, or in main
// before OSStart; never from an interrupt, as DOS cannot be reentered.
//
// Safe from several tasks: a call holds the scheduler lock while it formats
// and writes, so texts never mix and no other task runs meanwhile;
// interrupts stay enabled and are taken. The lock is held for one write of
// the platform: on DOS one int 21h call (to the console about the time the
// text takes to show, to a file until DOS has it in its buffers, which may
// be a disk write), on the host one write to the output.

// The characters of s up to its terminating zero, at most 65535.
void PC_Print(const char* s);

// ---------------------------------------------------------------------------
// Taking the PC over and giving it back.

// On the board (platforms/mps2-an385) there is no DOS: the return ends QEMU
// with status 0 through semihosting, and "DOS's timer handler" is a handler
// that does nothing.
//
// Once, after OSInit and before any vector or the timer rate changes: keeps
// what the return to DOS gives back, makes DOS's timer handler vector 0x81
// and lets the first kernel tick go to DOS.
void PC_DOSSaveReturn();
// From any task: the timer back to DOS's rate, vectors 0x08, 0x80 and 0x81
// back to what they held before PC_DOSSaveReturn, the screen blank in white
// on black, and the program ends with status 0. Called before
// PC_DOSSaveReturn, it only ends the program with status 0.
[[noreturn]] void PC_DOSReturn();

// Vector table entries, read and written whole. Task or interrupt level.
// On the board, 0x08 is SysTick, 0x80 PendSV and 0x20 + n the device
// interrupt n (board.hpp); the other numbers are slots no hardware reads.
// A board program whose first switch finds 0x80 not set stops with status
// 253 and a message naming it, where DOS hangs.
// 0x21, UART0's transmit interrupt, draws the screen: taking it over
// leaves the screen undrawn.
PC_VECT PC_VectGet(INT8U vect);
void PC_VectSet(INT8U vect, PC_VECT isr);

// Timer interrupts per second. 18 and anything below 19 give DOS's rate,
// the slowest the timer can run. The tick handler learns the timer counts
// of a tick here (OSTickTimerCounts), by which it keeps DOS's clock. Task or
// interrupt level. On the board SysTick runs at the PC timer's period for
// the rate, to the nearest count of its 25 MHz clock, and a program rate
// that keeps reaching DOS's handler with tasks running (OSTickISR never
// installed on 0x08) stops the program with status 253 and a message.
void PC_SetTickRate(INT16U freq);

// 1 and the key in *c if one was waiting, 0 and 0 otherwise. Never waits.
// On DOS the keyboard is read through the BIOS, never through DOS's console
// calls, whose break check would print "^C" and could end the program; a key
// without a character (Ctrl-Break's, a function key) reads as 0. Task level.
// On the board a key is a byte from UART0: a terminal's escape sequence for
// an arrow or function key reads as Escape and what follows it.
BOOLEAN PC_GetKey(INT16S* c);

// ---------------------------------------------------------------------------
// Stopwatch on the timer's counter 2, for sections shorter than 54.9 ms. On
// the board the counts come from the dual timer, at the PC's 0.838 µs.

// Measures the stopwatch's own cost, which every later measurement leaves out.
void PC_ElapsedInit();
void PC_ElapsedStart();
// Microseconds since PC_ElapsedStart less that cost, modulo 65536 (a
// section faster than the calibration gives a value just below 65536).
INT16U PC_ElapsedStop();

// "YYYY-MM-DD  HH:MM:SS" into s, which holds PC_DATE_TIME_SIZE characters.
// Task level. The board has no clock of the day: it gives the date
// 2000-01-01 and the time since reset.
void PC_GetDateTime(char* s);

}  // extern "C"

// How PC_PrintF hands its text over: format writes it into buf, which holds
// size bytes, and returns its length as snprintf counts it.
using PC_PRINT_FORMAT = int (*)(char* buf, INT16U size, const void* call);
extern "C" void PC_PrintFormatted(PC_PRINT_FORMAT format, const void* call);

// PC_Print of the text PlatformFormat makes of fmt and args (on every build
// the conversions d i u x X c s and %%, the flags 0 and -, a width and the
// length letters h and l), formatted under the same lock into the service's
// own buffer: the calling task's stack holds none of it. A text longer than
// PC_PRINT_SIZE - 1 characters is cut there.
template <typename... Args>
void PC_PrintF(const char* fmt, Args... args)
{
    auto format = [&](char* buf, INT16U size) { return PlatformFormat(buf, size, fmt, args...); };
    PC_PrintFormatted(
        [](char* buf, INT16U size, const void* call) {
            return (*static_cast<const decltype(format)*>(call))(buf, size);
        },
        &format);
}
