// What the DOS programs that test the kernel on the real port share: a
// report of name=HEX values written across the text screen, which the
// runner hands to the host side (kernel_report.py reads it back), and the
// timer taken over at 200 Hz the way the system does it and given back.
#pragma once

#include <platform.hpp>

namespace kt {

constexpr INT8U VECT_TIMER = 0x08;
constexpr INT8U VECT_SWITCH = 0x80;
constexpr INT8U VECT_DOS_TIMER = 0x81;
constexpr INT16U PIT_COMMAND = 0x43;
constexpr INT16U PIT_DATA0 = 0x40;
constexpr INT8U PIT_COUNTER0_SQUARE = 0x36;
constexpr INT16U RELOAD_200HZ = 5966;
constexpr INT8U ATTR = 0x07;
constexpr INT16U SCREEN_CELLS = 80 * 25;

inline INT16U report_cell;

inline void ReportClear()
{
    for (INT16U cell = 0; cell < SCREEN_CELLS; ++cell) {
        PlatformTextWrite(static_cast<INT16U>(cell * 2), ' ');
        PlatformTextWrite(static_cast<INT16U>(cell * 2 + 1), ATTR);
    }
    report_cell = 0;
}

// Appends "name=HEX " on the current row, or on the next one when it does
// not fit; a token never spans two rows.
inline void Report(const char* name, INT32U value)
{
    char token[40];
    int n = PlatformFormat(token, sizeof token, "%s=%lX ", name, value);
    if (n > 80) {
        return;
    }
    if (report_cell % 80 + n > 80) {
        report_cell = static_cast<INT16U>((report_cell / 80 + 1) * 80);
    }
    for (int i = 0; i < n && report_cell < SCREEN_CELLS; ++i, ++report_cell) {
        PlatformTextWrite(static_cast<INT16U>(report_cell * 2), static_cast<INT8U>(token[i]));
    }
}

// "name=" and the words as 4-digit hex, lowest address first; at most 16
// words, so that the token fits a row.
inline void ReportWords(const char* name, const OS_STK* words, int count)
{
    char token[80];
    int n = PlatformFormat(token, sizeof token, "%s=", name);
    for (int i = 0; i < count && i < 16; ++i) {
        n += PlatformFormat(token + n, static_cast<INT16U>(sizeof token - n), "%04X", words[i]);
    }
    if (report_cell % 80 + n + 1 > 80) {
        report_cell = static_cast<INT16U>((report_cell / 80 + 1) * 80);
    }
    for (int i = 0; i < n && report_cell < SCREEN_CELLS; ++i, ++report_cell) {
        PlatformTextWrite(static_cast<INT16U>(report_cell * 2), static_cast<INT8U>(token[i]));
    }
    ++report_cell;
}

// As Report, with an index in the name: "name.index=HEX".
inline void ReportAt(const char* name, int index, INT32U value)
{
    char indexed[32];
    PlatformFormat(indexed, sizeof indexed, "%s.%d", name, index);
    Report(indexed, value);
}

inline INT16U Offset(const void* p)
{
    return static_cast<INT16U>(reinterpret_cast<uintptr_t>(p));
}

inline void SetTimerReload(INT16U reload)
{
    PlatformOut(PIT_COMMAND, PIT_COUNTER0_SQUARE);
    PlatformOut(PIT_DATA0, static_cast<INT8U>(reload));
    PlatformOut(PIT_DATA0, static_cast<INT8U>(reload >> 8));
}

inline PC_VECT dos_timer;

// DOS's timer handler into vector 0x81 (or dos_isr there, which must go on
// to *dos_chain, DOS's handler) and the first tick to DOS, as the PC
// services prepare the return to DOS; then vector 0x08 and 200 Hz together.
// From a task: the tick handler needs multitasking running.
inline void TakeTimer(void (*tick_isr)(), void (*dos_isr)() = nullptr,
                      PC_VECT* dos_chain = nullptr)
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    dos_timer = PlatformVectRead(VECT_TIMER);
    if (dos_chain != nullptr) {
        *dos_chain = dos_timer;
    }
    PlatformVectWrite(VECT_DOS_TIMER, dos_isr != nullptr ? PC_VECT(dos_isr) : dos_timer);
    OSTickDOSCtr = OS_DOS_TICK_COUNTS;
    OSTickTimerCounts = RELOAD_200HZ;
    PlatformVectWrite(VECT_TIMER, tick_isr);
    SetTimerReload(RELOAD_200HZ);
    OS_CRIT_EXIT(sr);
}

inline void GiveTimerBack()
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    SetTimerReload(0);
    OSTickTimerCounts = OS_DOS_TICK_COUNTS;
    PlatformVectWrite(VECT_TIMER, dos_timer);
    OS_CRIT_EXIT(sr);
}

}  // namespace kt
