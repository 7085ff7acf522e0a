// The tick display's state, kept by the tick hook (OSTimeTickHook). Visible
// so that a test can put it back to its values at program load.
#pragma once

#include <os.hpp>

// The number of the current tick, from 1 at the first tick the kernel
// processes; wraps from 65535 to 0.
extern INT16U tt;
// The column of the next number; advances by 6, wrapping at 256.
extern INT8U d;
// The row base: numbers go on row l + 4.
extern INT8U l;
// The number as text: the longest, "-32768", and its terminator.
extern char s[7];
