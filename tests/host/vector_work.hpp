// Work on the full 256-bit vector registers, as a maths library built for
// the machine does it: compiled with -mavx2 in a file of its own, which
// includes nothing of the kernel.
#pragma once

#include <cstdint>

// True when the processor and the system give the program AVX2.
bool VectorWorkAvailable();

// Fills ymm0 to ymm7 with `pattern` in every quadword, computes on other
// registers for `spins` rounds, then reports whether all eight still hold
// all 256 bits of it.
bool VectorKeptAcross(uint64_t pattern, uint64_t spins);

// Fills ymm0 to ymm7 with `pattern` and leaves them so.
void VectorFill(uint64_t pattern);
