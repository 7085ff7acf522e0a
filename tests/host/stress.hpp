// Seeded random stress of the whole kernel: three application tasks (up to
// eight at larger sizes) and an interrupt source make random service calls,
// good and bad, interleaved with ticks, with interrupts nesting, and
// start-up code makes a few before OSStart. After every call the kernel's invariants are checked, and so is
// what can be computed from the calls themselves: every result code, each message
// received once and only from where it was posted, a block never handed out
// twice, semaphore counts, mutex owners, every task present exactly once and
// at its own priority or a mutex's inheritance priority. A run in which no
// task makes a call for a long stretch fails too: its tasks wait for good.
//
// The operations come from a source: a generator seeded with a number, or the
// bytes of a fuzzer's input. Either way the run is a pure function of it, so
// a seed (or an input file) replays a failure exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace stress {

struct Outcome {
    bool ok = false;
    std::string failure;       // the first check that failed, with where
    uint64_t ops = 0;          // service calls made
    uint64_t checks = 0;       // invariant checks made
    uint64_t ticks = 0;        // clock ticks
    uint64_t switches = 0;     // context switches
    std::string seen;          // what the run went through, in words
    uint64_t handoffs = 0;     // waits ended by a post or a release
    uint64_t timeouts = 0;     // waits ended by a timeout or a deletion
    uint64_t raised = 0;       // checks that found a mutex owner raised
    uint64_t deleted = 0;      // tasks deleted by another task
    uint64_t self_deleted = 0; // tasks that deleted themselves
    uint64_t task_ticks = 0;   // OSTimeTick called by a task
    uint64_t nested = 0;       // interrupt handlers entered inside another
    uint64_t isr_locks = 0;    // scheduler locks taken inside a handler
    uint64_t long_delays = 0;  // OSTimeDlyHMSM of 65,536 ticks or more
    uint64_t time_sets = 0;    // OSTimeSet
    uint64_t double_puts = 0;  // OSMemPut of a block that is free already
    uint64_t raised_again = 0; // owners raised from one PIP to a more urgent one
    uint64_t displays = 0;     // PC display calls
    uint64_t start_up = 0;     // calls made before OSStart
    uint64_t quiet_max = 0;    // the longest stretch of ticks without a task's call
};

// `ops` calls drawn from a generator seeded with `seed`. With `trace`, each
// call is printed as it is made.
Outcome RunSeed(uint64_t seed, uint64_t ops, bool trace = false);

// Calls drawn from data until it runs out (or `max_ops` calls are made).
Outcome RunBytes(const uint8_t* data, size_t size, uint64_t max_ops = 20000, bool trace = false);

}  // namespace stress
