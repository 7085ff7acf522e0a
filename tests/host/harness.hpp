// Test harness of the host build: every scenario gets a fresh kernel and a
// freshly powered-on simulated PC, runs as kernel tasks, and hands control
// back when the program ends.
#pragma once

#include <os.hpp>
#include <platform.hpp>
#include <sim_pc.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test {

inline constexpr INT16U kStackSize = 512;
// One for every task control block: six at the specified sizes.
inline constexpr int kStacks = CFG_TCB_COUNT;
// The timer's period at 200 ticks per second, in its input clocks.
inline constexpr uint64_t kTick = 5966;

// Zeroes every kernel and port global, as at program load.
void ResetKernel();

// A fresh kernel and PC, then entry as the program (in virtual time).
sim::RunResult RunProgram(void (*entry)(), sim::Options options = {});

// The usual program: OSInit, OSCtxSw in vector 0x80, `first` created at
// `prio` with `pdata`, OSStart.
sim::RunResult RunTasks(OS_TASK_FN first, INT8U prio, void* pdata = nullptr,
                        sim::Options options = {});

// From a task: OSTickISR in vector 0x08 and the timer at `hz`, as the
// application's first task does it (the first tick then goes to DOS).
void InstallTick(INT16U hz = CFG_TICKS_PER_SEC);

// Ends the program with status 0. Like any program exit it abandons every
// task's stack: nothing that owns memory (a std::string, a SCOPED_TRACE) may
// be alive in a task when it calls this.
[[noreturn]] void Finish();

// Runs body as an interrupt handler (entered through a spare vector,
// counted in OSIntNesting, ended by OSIntExit).
void AsInterrupt(void (*body)());

// Test task stacks; Top(i) is the top element of stack i.
extern OS_STK g_stacks[kStacks][kStackSize];
OS_STK* Top(int i);

// A token trace: tasks append, tests compare with the expected text.
void Trace(char c);
void Trace(const char* s);
std::string TraceText();

// Every byte of kernel state, for before/after comparisons of refused calls.
// Kept off the heap: a task may end the program while one is alive.
struct KernelState {
    uint8_t bytes[8192];
    size_t size = 0;
};
KernelState Snapshot();
// The globals whose bytes differ from `before`, or "" when none does.
std::string Changes(const KernelState& before);

// Counts of hook calls and actions the recording hooks run.
struct Hooks {
    int init_begin = 0;
    int init_end = 0;
    int tcb_init = 0;
    int task_create = 0;
    int task_del = 0;
    int idle = 0;
    int stat = 0;
    int task_sw = 0;
    int time_tick = 0;
    INT8U tasks_at_init_begin = 0xFF;   // OSTaskCtr when OSInitHookBegin ran
    INT8U tasks_at_init_end = 0xFF;
    void (*on_tick)() = nullptr;        // runs inside OSTimeTickHook
    void (*on_switch)() = nullptr;      // runs inside OSTaskSwHook
    void (*on_task_del)(OS_TCB* ptcb) = nullptr;   // runs inside OSTaskDelHook
    void (*on_tcb_init)(OS_TCB* ptcb) = nullptr;   // runs inside OSTCBInitHook
};
extern Hooks g_hooks;

}  // namespace test

// Runs a program and expects it to end with status 0 and no fault.
#define EXPECT_RUN_OK(...)                                                     \
    do {                                                                       \
        const sim::RunResult run_result_ = (__VA_ARGS__);                      \
        EXPECT_TRUE(run_result_.Ok()) << run_result_.Describe();               \
    } while (0)
