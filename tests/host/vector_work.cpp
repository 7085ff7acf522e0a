// The registers are named in assembly: the test needs the values to stay in
// them for the whole computation, which compiled code does not promise.

#include "vector_work.hpp"

// Checks for AVX2, fills ymm0 to ymm7 with a repeated quadword, and tests whether those registers
// keep it through a long loop. VectorWorkAvailable has to be asked first, since the other two run
// AVX2 instructions unconditionally. VectorKeptAcross does filling, waiting and comparing in one
// block of assembly, so that no compiled code comes between. VectorFill is the other side: run by
// another task meanwhile, it overwrites the same eight registers.
bool VectorWorkAvailable()
{
    return __builtin_cpu_supports("avx2");
}

// `spins` must not be 0: the loop decrements before it tests, so 0 would wrap round and run 2^64
// rounds. The pattern is loaded into ymm8 again after the loop, so the comparison uses a copy from
// the general register.
bool VectorKeptAcross(uint64_t pattern, uint64_t spins)
{
    uint32_t mask = 0;
    asm volatile("vmovq %[p], %%xmm8\n\t"
                 "vpbroadcastq %%xmm8, %%ymm8\n\t"
                 "vmovdqa %%ymm8, %%ymm0\n\t"
                 "vmovdqa %%ymm8, %%ymm1\n\t"
                 "vmovdqa %%ymm8, %%ymm2\n\t"
                 "vmovdqa %%ymm8, %%ymm3\n\t"
                 "vmovdqa %%ymm8, %%ymm4\n\t"
                 "vmovdqa %%ymm8, %%ymm5\n\t"
                 "vmovdqa %%ymm8, %%ymm6\n\t"
                 "vmovdqa %%ymm8, %%ymm7\n\t"
                 "1:\n\t"
                 "vpaddq %%ymm8, %%ymm9, %%ymm9\n\t"
                 "dec %[n]\n\t"
                 "jnz 1b\n\t"
                 "vmovq %[p], %%xmm8\n\t"
                 "vpbroadcastq %%xmm8, %%ymm8\n\t"
                 "vpcmpeqq %%ymm8, %%ymm0, %%ymm10\n\t"
                 "vpcmpeqq %%ymm8, %%ymm1, %%ymm11\n\t"
                 "vpand %%ymm11, %%ymm10, %%ymm10\n\t"
                 "vpcmpeqq %%ymm8, %%ymm2, %%ymm11\n\t"
                 "vpand %%ymm11, %%ymm10, %%ymm10\n\t"
                 "vpcmpeqq %%ymm8, %%ymm3, %%ymm11\n\t"
                 "vpand %%ymm11, %%ymm10, %%ymm10\n\t"
                 "vpcmpeqq %%ymm8, %%ymm4, %%ymm11\n\t"
                 "vpand %%ymm11, %%ymm10, %%ymm10\n\t"
                 "vpcmpeqq %%ymm8, %%ymm5, %%ymm11\n\t"
                 "vpand %%ymm11, %%ymm10, %%ymm10\n\t"
                 "vpcmpeqq %%ymm8, %%ymm6, %%ymm11\n\t"
                 "vpand %%ymm11, %%ymm10, %%ymm10\n\t"
                 "vpcmpeqq %%ymm8, %%ymm7, %%ymm11\n\t"
                 "vpand %%ymm11, %%ymm10, %%ymm10\n\t"
                 "vpmovmskb %%ymm10, %[mask]\n\t"
                 "vzeroupper"
                 : [mask] "=r"(mask), [n] "+r"(spins)
                 : [p] "r"(pattern)
                 : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                   "xmm10", "xmm11", "cc");
    // The mask has one bit for each of the 32 bytes, ANDed over the eight registers. One changed
    // quadword clears eight bits: a different top quadword in ymm3 gives 0x00FFFFFF.
    return mask == 0xFFFFFFFFU;
}

void VectorFill(uint64_t pattern)
{
    // There is no vzeroupper at the end, unlike in VectorKeptAcross: it would clear the upper 128
    // bits and leave only half of the pattern behind.
    asm volatile("vmovq %[p], %%xmm0\n\t"
                 "vpbroadcastq %%xmm0, %%ymm0\n\t"
                 "vmovdqa %%ymm0, %%ymm1\n\t"
                 "vmovdqa %%ymm0, %%ymm2\n\t"
                 "vmovdqa %%ymm0, %%ymm3\n\t"
                 "vmovdqa %%ymm0, %%ymm4\n\t"
                 "vmovdqa %%ymm0, %%ymm5\n\t"
                 "vmovdqa %%ymm0, %%ymm6\n\t"
                 "vmovdqa %%ymm0, %%ymm7"
                 :
                 : [p] "r"(pattern)
                 : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
}
