// The host program: the PC program built with it (the demonstration, or
// another that the build names) runs on the simulated PC in real time, with
// the user's terminal as the PC's screen and keyboard. It takes no
// arguments.

#include "host_cpu.hpp"
#include "sim_pc.hpp"
#include "terminal.hpp"

#include <cstdint>
#include <cstdio>

// The PC program's own main, renamed by the build.
int PcProgramMain();

namespace {

#ifndef HOST_PROGRAM_NAME
#define HOST_PROGRAM_NAME "demo"
#endif
constexpr const char* kName = HOST_PROGRAM_NAME;

void Program()
{
    PcProgramMain();
}

}  // namespace

int main(int argc, char** /*argv*/)
{
    if (argc > 1) {
        (void)std::fprintf(stderr, "%s: takes no arguments\n", kName);
        return 2;
    }
    if (const char* why = TerminalOpen()) {
        (void)std::fprintf(stderr, "%s: %s\n", kName, why);
        return 1;
    }
    sim::Options options;
    options.real_time = true;
    options.time_limit = UINT64_MAX;   // it runs until the user ends it
    sim::Reset(options);
    sim::SetPanel(&TerminalPoll);
    HostCpuOnStop(&TerminalGiveBack);
    const sim::RunResult run = sim::Run(&Program);
    TerminalClose();
    if (!run.exited || !run.failure.empty()) {
        (void)std::fprintf(stderr, "%s: the program stopped: %s\n", kName, run.Describe().c_str());
        return 1;
    }
    return run.status;
}
