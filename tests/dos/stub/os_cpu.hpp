// TEST STUB, not the real-mode port: just the two types that os.hpp needs,
// so that the DOS runtime and platform can be built and run before the
// port exists. Used only when the build has no target os_cpu_real.
#pragma once

using OS_STK = INT16U;
using OS_CPU_SR = INT16U;
