// The stress as a program: runs seeds and prints what each did, or the first
// failure with the seed that replays it.
//
//   stress [--seed N] [--seeds K] [--ops M] [--trace]
//   stress --input FILE [--trace]
//
// runs seeds N to N + K - 1 (default 1 and 1), M calls each (default
// 250000); or replays a fuzzer's input file.

#include "stress.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

// Two modes share the options parsed here: with --input the file's bytes go to RunBytes and the
// other numbers are ignored; otherwise RunSeed runs once per seed, in order, and stops at the
// first failure. The totals are printed only when every seed passed. The exit status is 0 for no
// failure, 1 for a failed check and 2 for a bad command line.
int main(int argc, char** argv)
{
    unsigned long long seed = 1;
    unsigned long long seeds = 1;
    unsigned long long ops = 250000;
    bool trace = false;
    const char* input = nullptr;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        // An option that needs a value but stands last fails its own test, reaches the final else
        // and gets the usage text.
        bool has_value = i + 1 < argc;
        if (std::strcmp(a, "--seed") == 0 && has_value) {
            // Base 0 lets the number be decimal, 0x hexadecimal or octal with a leading 0.
            seed = std::strtoull(argv[++i], nullptr, 0);
        } else if (std::strcmp(a, "--seeds") == 0 && has_value) {
            seeds = std::strtoull(argv[++i], nullptr, 0);
        } else if (std::strcmp(a, "--ops") == 0 && has_value) {
            ops = std::strtoull(argv[++i], nullptr, 0);
        } else if (std::strcmp(a, "--input") == 0 && has_value) {
            input = argv[++i];
        } else if (std::strcmp(a, "--trace") == 0) {
            trace = true;
        } else {
            (void)std::fprintf(stderr,
                               "usage: %s [--seed N] [--seeds K] [--ops M] [--trace]\n"
                               "       %s --input FILE [--trace]\n",
                               argv[0], argv[0]);
            return 2;
        }
    }
    if (input != nullptr) {
        std::ifstream in(input, std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        // The cap of 20000 calls is fixed here, so --ops does not change a replay.
        stress::Outcome out = stress::RunBytes(data.data(), data.size(), 20000, trace);
        std::printf("%s: %llu calls, %s\n", input, static_cast<unsigned long long>(out.ops),
                    out.ok ? "no failure" : out.failure.c_str());
        return out.ok ? 0 : 1;
    }
    unsigned long long total = 0;
    // The end is exclusive: --seed 5 --seeds 3 runs 5, 6 and 7.
    for (unsigned long long s = seed; s < seed + seeds; s++) {
        stress::Outcome out = stress::RunSeed(s, ops, trace);
        total += out.ops;
        if (!out.ok) {
            // The replay line repeats --ops because the run depends on the number of calls as well
            // as on the seed.
            std::printf("FAILED %s\nreplay: %s --seed %llu --ops %llu\n", out.failure.c_str(),
                        argv[0], s, ops);
            return 1;
        }
        std::printf("seed %llu: %llu calls, %llu invariant checks, %llu ticks, %llu switches\n", s,
                    static_cast<unsigned long long>(out.ops),
                    static_cast<unsigned long long>(out.checks),
                    static_cast<unsigned long long>(out.ticks),
                    static_cast<unsigned long long>(out.switches));
        std::printf("  %s\n", out.seen.c_str());
    }
    std::printf("%llu seeds, %llu calls: no failure\n", seeds, total);
    return 0;
}
