// Set-jump and long-jump of the real-mode build. No C library is packaged
// for 16-bit code, so this header stands in for the system's <setjmp.h>
// (and so for <csetjmp>) when pc/dos is on the include path.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// EBX, ESI, EDI, EBP; ESP and SS (in the order LSS loads them), DS; the
// resume address; ES and FLAGS. Laid out in setjmp.S.
typedef unsigned long jmp_buf[8];

int setjmp(jmp_buf env) __attribute__((__returns_twice__, __nothrow__));
void longjmp(jmp_buf env, int value) __attribute__((__noreturn__, __nothrow__));

#ifdef __cplusplus
}
#endif
