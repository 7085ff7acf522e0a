// The demonstration: two tasks write "M" and "Y" across the screen from a
// shared cursor, and its tick hook shows a tick count whenever YouTask's
// delay runs out; Escape returns to DOS. Its globals and tasks, for its tests.
#pragma once

#include <os.hpp>

inline constexpr INT16U DEMO_STK_SIZE = 512;

extern INT8U x;     // column of the shared cursor
extern INT8U y;     // row of the shared cursor
extern INT16S key;  // the last key read
extern OS_STK MyTaskStk[DEMO_STK_SIZE];
extern OS_STK YouTaskStk[DEMO_STK_SIZE];

// Priority 0: takes the timer over, calibrates the statistics, starts
// YouTask, then writes pdata's letter every half second and polls the keys.
void MyTask(void* pdata);
// Priority 2, where the tick display looks: writes pdata's letter every
// 2.5 s, or at once when MyTask wakes it.
void YouTask(void* pdata);

// The tick display's state, kept by the demonstration's OSTimeTickHook.
// Visible so that a test can put it back to its values at program load.

// The number of the current tick, from 1 at the first tick the kernel
// processes; wraps from 65535 to 0.
extern INT16U tt;
// The column of the next number; advances by 6, wrapping at 256.
extern INT8U d;
// The row base: numbers go on row l + 4.
extern INT8U l;
// The number as text: the longest, "-32768", and its terminator.
extern char s[7];
