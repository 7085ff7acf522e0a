// A runaway recursion in code built without -fstack-clash-protection, as an
// application's own build may leave it.
#pragma once

// Recurses without end in frames of 60 KiB that write only their lowest
// byte.
int DeeperByUnprobedFrames(int depth);
