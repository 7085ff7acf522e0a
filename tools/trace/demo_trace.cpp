// The demonstration's first seconds for the scheduling recorder: runs it on
// the simulated PC in virtual time (no terminal, no keys) and ends, so that
// OS_TRACE writes what it did.
//
//     OS_TRACE=demo.json,demo.vcd demo-trace [SECONDS]
//
// SECONDS of simulated time, 10 when left out.

#include <sim_pc.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The PC program's own main, renamed by the build.
int PcProgramMain();

namespace {

constexpr const char* kName = "demo-trace";
constexpr unsigned long kDefaultSeconds = 10;
constexpr unsigned long kMaxSeconds = 3600;

void Program()
{
    PcProgramMain();
}

}  // namespace

int main(int argc, char** argv)
{
    unsigned long seconds = kDefaultSeconds;
    if (argc > 2) {
        (void)std::fprintf(stderr, "usage: OS_TRACE=FILE.json[,FILE.vcd] %s [SECONDS]\n", kName);
        return 2;
    }
    if (argc == 2) {
        char* end = nullptr;
        seconds = std::strtoul(argv[1], &end, 10);
        if (end == argv[1] || *end != '\0' || seconds == 0 || seconds > kMaxSeconds) {
            (void)std::fprintf(stderr, "%s: SECONDS must be 1 to %lu\n", kName, kMaxSeconds);
            return 2;
        }
    }
    const char* outputs = std::getenv("OS_TRACE");
    if (outputs == nullptr || *outputs == '\0') {
        (void)std::fprintf(stderr, "%s: set OS_TRACE=FILE.json[,FILE.vcd] to say where the trace goes\n",
                           kName);
        return 2;
    }
    for (const char* p = outputs; *p != '\0';) {
        const char* end = std::strchr(p, ',');
        size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        bool json = n >= 5 && std::strncmp(p + n - 5, ".json", 5) == 0;
        bool vcd = n >= 4 && std::strncmp(p + n - 4, ".vcd", 4) == 0;
        if (!json && !vcd) {
            (void)std::fprintf(stderr, "%s: each name in OS_TRACE must end in .json or .vcd\n", kName);
            return 2;
        }
        p += end != nullptr ? n + 1 : n;
    }
    sim::Options options;
    options.time_limit = seconds * sim::kPitHz;
    sim::Reset(options);
    const sim::RunResult run = sim::Run(&Program);
    // The demonstration runs until Escape: here it ends at the time limit.
    if (!run.timed_out || !run.failure.empty()) {
        (void)std::fprintf(stderr, "%s: the demonstration stopped: %s\n", kName, run.Describe().c_str());
        return 1;
    }
    (void)std::printf("%s: %lu s of the demonstration written to %s\n", kName, seconds, outputs);
    return 0;
}
