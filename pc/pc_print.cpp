// Text to the program's standard output, one writer at a time.

#include <pc.hpp>

namespace {

// PC_PrintF's text, shared by every task: only the holder of the lock
// formats into it.
char g_text[PC_PRINT_SIZE];

}  // namespace

void PC_Print(const char* s)
{
    INT16U n = 0;
    while (n < 0xFFFF && s[n] != '\0') {
        ++n;
    }
    OSSchedLock();
    PlatformWrite(s, n);
    OSSchedUnlock();
}

void PC_PrintFormatted(PC_PRINT_FORMAT format, const void* call)
{
    OSSchedLock();
    int n = format(g_text, sizeof g_text, call);
    if (n < 0) {
        n = 0;
    } else if (n > static_cast<int>(sizeof g_text) - 1) {
        n = sizeof g_text - 1;
    }
    PlatformWrite(g_text, static_cast<INT16U>(n));
    OSSchedUnlock();
}
