// The kernel's cross-structure invariants, checked from outside the kernel.
// Call it where no kernel call is under way (between a task's calls, or
// after a run): inside a service, structures are legitimately half done.
#pragma once

#include <cstddef>
#include <string>

namespace test {

// "" when every invariant holds, else the first one broken, in words.
std::string CheckInvariants();

// A corruption of a sound kernel, and the words its report must hold.
struct Corruption {
    const char* what;
    void (*apply)();
    const char* reported;
};

// For each case, a fresh kernel just after OSInit, found sound, then the
// corruption applied and reported (test_invariants.cpp, for the tests).
void ExpectReported(const Corruption* cases, size_t count);

template <size_t N>
void ExpectReported(const Corruption (&cases)[N])
{
    ExpectReported(cases, N);
}

}  // namespace test
