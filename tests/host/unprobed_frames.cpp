// Built with -fno-stack-clash-protection: each frame's stack pointer steps
// over the guard page below a stack without touching it.

#include "unprobed_frames.hpp"

namespace {

volatile int g_limit = 1 << 30;

}  // namespace

int DeeperByUnprobedFrames(int depth)
{
    volatile char frame[60 << 10];
    frame[0] = static_cast<char>(depth);
    return depth < g_limit ? DeeperByUnprobedFrames(depth + 1) + frame[0] : 0;
}
