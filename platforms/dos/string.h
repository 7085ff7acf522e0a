// The memory functions of the real-mode runtime (string.S). No C library is
// packaged for 16-bit code, so this header stands in for the system's
// <string.h> when platforms/dos is on the include path; it declares only what the
// runtime defines, so <cstring>, which names the whole C set, does not work.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* memcpy(void* dst, const void* src, size_t n);
void* memmove(void* dst, const void* src, size_t n);
void* memset(void* dst, int c, size_t n);
int memcmp(const void* a, const void* b, size_t n);

#ifdef __cplusplus
}
#endif
