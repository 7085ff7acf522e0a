// Counts the process's heap allocations, so that a benchmark can show that
// the paths it measures allocate nothing.
#pragma once

#include <cstdint>

// Calls of malloc, calloc, realloc and the aligned allocators so far, from
// any code in the process (operator new goes through malloc).
uint64_t HeapAllocations();
