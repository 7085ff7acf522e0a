// The kernel's cross-structure invariants, checked from outside the kernel.
// Call it where no kernel call is under way (between a task's calls, or
// after a run): inside a service, structures are legitimately half done.
#pragma once

#include <string>

namespace test {

// "" when every invariant holds, else the first one broken, in words.
std::string CheckInvariants();

}  // namespace test
