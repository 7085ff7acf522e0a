// The fuzzer: libFuzzer's input is read as the stress's stream of operations
// (tests/host/stress.hpp), so every input is a scenario of the stress's
// tasks and an interrupt source calling the kernel, checked after every
// call. A failed check aborts with its description, which libFuzzer reports
// as a crash and saves the input for replay. With KERNEL_FUZZ_TRACE set in the
// environment, each call is printed as it is made.

#include "stress.hpp"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool trace = std::getenv("KERNEL_FUZZ_TRACE") != nullptr;
    stress::Outcome out = stress::RunBytes(data, size, 20000, trace);
    if (!out.ok) {
        (void)std::fflush(stdout);
        (void)std::fprintf(stderr, "kernel fuzz: %s\n", out.failure.c_str());
        std::abort();
    }
    return 0;
}
