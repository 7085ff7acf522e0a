// Counts every instruction the host build executes with the simulated CPU's
// interrupt flag clear, one window at a time, in a scenario program.
//
// The program forks: the child runs the scenarios, the parent single-steps
// it (ptrace) inside each step they mark and reads the flag's byte before
// every instruction. The build is position-dependent and the child a fork
// of the parent, so the flag, the step's mark and every function lie at the
// same addresses in both. A window is a run of instructions that each begin
// with the flag clear: from the one after the store that clears it to the
// store that sets it again, whatever code runs in between (a switch to
// another task, an interrupt handler, the simulated PC). x86-64 Linux.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Marks a step of the scenario: what it measures (a service and its path)
// and the number it grows with (n of unit: tasks, waiters, ...). Every
// window that opens between the two calls belongs to it, and the step's
// instructions are counted whole. The end may be called by another task
// than the beginning: the step runs on wherever the switches take it. Both
// are called with interrupts enabled, so that no window holds a mark.
void WindowStepBegin(const char* service, const char* path, int n = 0, const char* unit = "");
void WindowStepEnd();

struct TracedStep {
    std::string service;
    std::string path;
    int n;
    std::string unit;
    uint64_t instructions;   // from the first mark to the second, both included
};

struct TracedWindow {
    size_t step;             // index into TraceResult::steps
    uint64_t length;         // instructions begun with the flag clear
    uint64_t in_ranges;      // of them, in the address ranges given
    uintptr_t first;         // the first one's address
    uintptr_t last;          // the last one's: the store that sets the flag
};

struct TraceResult {
    int status = -1;         // the child's exit status
    std::string error;       // why tracing failed, or empty
    std::vector<TracedStep> steps;
    std::vector<TracedWindow> windows;
};

// Runs scenarios() in a child traced as above. ranges (sorted start, end
// pairs) is code whose share of each window is counted apart: the simulated
// PC's. Untraced, as in the smoke run, the steps' marks do nothing.
TraceResult WindowTraceRun(int (*scenarios)(),
                           const std::vector<std::pair<uintptr_t, uintptr_t>>& ranges);
