// The platform on a real PC under DOS: port instructions, far memory for
// the vector table and text memory, the BIOS for the keyboard, DOS calls
// for standard output, the clock and the exit.

#include <platform.hpp>

#include "dos_exit.hpp"
#include "dos_far.hpp"

namespace {

constexpr INT16U TEXT_SEGMENT = 0xB800;
constexpr INT16U VECTOR_SEGMENT = 0x0000;

// The keyboard through the BIOS (int 16h, function in AH): DOS's own
// console calls test for Ctrl-C and Ctrl-Break, and then print "^C" and may
// end the program through int 23h while it holds the timer.
constexpr INT16U BIOS_KEY_READ = 0x0000;
constexpr INT16U BIOS_KEY_TEST = 0x0100;

// DOS services (int 21h, function in AH)
constexpr INT16U DOS_GET_DATE = 0x2A00;
constexpr INT16U DOS_GET_TIME = 0x2C00;
constexpr INT16U DOS_WRITE = 0x4000;     // BX handle, CX count, DS:DX bytes
constexpr INT16U DOS_STDOUT = 1;          // redirected by COMMAND.COM's ">"

// One DOS write of n bytes to standard output; a short write (a full disk)
// is not retried.
void StdoutWrite(const char* s, INT16U n) {
    if (n == 0) {
        return;
    }
    INT16U ax = DOS_WRITE;
    INT16U bx = DOS_STDOUT;
    INT16U cx = n;
    asm volatile("int $0x21"
                 : "+a"(ax), "+b"(bx), "+c"(cx)
                 : "d"(static_cast<INT16U>(reinterpret_cast<uintptr_t>(s)))
                 : "memory", "cc");
}

}  // namespace

void PlatformOut(INT16U port, INT8U value) {
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port) : "memory");
}

INT8U PlatformIn(INT16U port) {
    INT8U value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

PC_VECT PlatformVectRead(INT8U vect) {
    INT32U entry = FarRead32(VECTOR_SEGMENT, static_cast<INT16U>(vect * 4));
    return PC_VECT(static_cast<INT16U>(entry >> 16), static_cast<INT16U>(entry));
}

// One 32-bit store: no interrupt can see the entry half written, even
// outside the caller's critical section.
void PlatformVectWrite(INT8U vect, PC_VECT isr) {
    FarWrite32(VECTOR_SEGMENT, static_cast<INT16U>(vect * 4),
               (static_cast<INT32U>(isr.segment) << 16) | isr.offset);
}

// Writes beyond the text memory would land in whatever the adapter maps
// there; they are dropped.
void PlatformTextWrite(INT16U offset, INT8U value) {
    if (offset < PLATFORM_TEXT_SIZE) {
        FarWrite8(TEXT_SEGMENT, offset, value);
    }
}

// The BIOS clears ZF when a key is waiting and leaves it in the buffer.
BOOLEAN PlatformKeyHit() {
    INT16U ax = BIOS_KEY_TEST;
    INT8U waiting;
    asm volatile("int $0x16\n\tsetnz %1" : "+a"(ax), "=qm"(waiting) : : "memory", "cc");
    return waiting;
}

// The character of the key; 0 for a key that has none (a function key,
// Ctrl-Break).
INT16S PlatformKeyRead() {
    INT16U ax = BIOS_KEY_READ;
    asm volatile("int $0x16" : "+a"(ax) : : "memory", "cc");
    return static_cast<INT16S>(ax & 0xFF);
}

void PlatformGetTime(INT8U* hour, INT8U* minute, INT8U* second, INT8U* hundredths) {
    INT16U ax = DOS_GET_TIME;
    INT16U cx;
    INT16U dx;
    asm volatile("int $0x21" : "+a"(ax), "=c"(cx), "=d"(dx) : : "memory", "cc");
    *hour = static_cast<INT8U>(cx >> 8);
    *minute = static_cast<INT8U>(cx);
    *second = static_cast<INT8U>(dx >> 8);
    *hundredths = static_cast<INT8U>(dx);
}

void PlatformGetDate(INT16U* year, INT8U* month, INT8U* day) {
    INT16U ax = DOS_GET_DATE;
    INT16U cx;
    INT16U dx;
    asm volatile("int $0x21" : "+a"(ax), "=c"(cx), "=d"(dx) : : "memory", "cc");
    *year = cx;
    *month = static_cast<INT8U>(dx >> 8);
    *day = static_cast<INT8U>(dx);
}

// DOS text ends its lines with CR LF: a line at a time, then the pair.
void PlatformWrite(const char* s, INT16U n) {
    static const char kLineEnd[2] = {'\r', '\n'};
    INT16U start = 0;
    for (INT16U i = 0; i < n; ++i) {
        if (s[i] == '\n') {
            StdoutWrite(s + start, static_cast<INT16U>(i - start));
            StdoutWrite(kLineEnd, sizeof kLineEnd);
            start = static_cast<INT16U>(i + 1);
        }
    }
    StdoutWrite(s + start, static_cast<INT16U>(n - start));
}

void PlatformExit(INT8U status) {
    DosExit(status);
}
