// The kernel's benchmarks: every service path on the host port and the
// simulated PC, in virtual time, against the floor of a bare stack switch.
//
// Each kernel benchmark runs as a program on a freshly powered-on PC: its
// tasks run the measured loop and end the program when it is done. Every
// benchmark reports heap_allocs, the allocations made during its measured
// loop; the switching ones report per_raw_pair, their time per iteration in
// BM_RawSwitch iterations (two bare switches) measured in the same run.
//
// Own flag: --iterations=N runs every benchmark for exactly N iterations,
// once; with it the measured loops also turn callgrind's collection on and
// off (bench/instructions counts instructions that way).

#include "bench_objects.hpp"
#include "bench_pc.hpp"
#include "heap_count.hpp"

#include <demo.hpp>
#include <hooks.hpp>
#include <host_cpu.hpp>
#include <os.hpp>
#include <pc.hpp>
#include <pc_private.hpp>
#include <platform.hpp>
#include <sim_pc.hpp>

#include <benchmark/benchmark.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

int PcProgramMain();

namespace {

using namespace bench;

// ---------------------------------------------------------------------------
// Constants

constexpr INT16U kStackWords = 128;
// The application's tasks: the loop's and as many others as the sizes hold,
// each at a priority above the loop's.
constexpr int kStacks = CFG_MAX_TASKS;
// Waiters of the benchmarks that ready many: every task but the loop's,
// where there are priorities enough for them.
constexpr int kMostWaiters = std::min<int>(CFG_MAX_TASKS, CFG_LOWEST_PRIO - 1) - 1;
constexpr INT8U kPrioHigh = 1;     // the partner of a ping-pong
constexpr INT8U kPrioLow = 2;      // the task that runs the loop
constexpr INT8U kPrioPip = 0;      // the mutex's inheritance priority
// The task a deletion or suspension benchmark works on: less urgent than
// the loop's, above the statistics task.
constexpr INT8U kPrioLess = CFG_LOWEST_PRIO - 2;
constexpr INT16U kPitTick = 5966;  // one timer period at 200 Hz, in input clocks
constexpr INT16U kLongDelay = 60000;
// The tick benchmark's ticks per switch to the measuring task and back.
constexpr benchmark::IterationCount kTickBatch = 1000;
constexpr double kDemoSeconds = 60.0;
constexpr INT32U kBlocks = 4;
// The long partition: a put looks through every free block for the one put.
constexpr INT32U kBlocksLong = 65;
constexpr INT32U kBlockSize = 16;

// ---------------------------------------------------------------------------
// Private data

benchmark::State* g_state;
bool g_counting;          // --iterations given: callgrind counts the loops
bool g_failed;            // a benchmark's program failed: exit non-zero
alignas(void*) INT8U g_partition[kBlocksLong][kBlockSize];
OS_STK g_stacks[kStacks][kStackWords];

// One measured loop: the heap count and the wall clock at its start.
struct Loop {
    uint64_t heap;
    std::chrono::steady_clock::time_point start;
};
uint64_t g_heap_allocs;
double g_loop_ns;         // wall time per iteration of the last loop

// Time per iteration of the longest BM_RawSwitch runs of this process.
struct RawRun {
    benchmark::IterationCount iterations;
    double ns;
};
std::vector<RawRun> g_raw_runs;

// BM_IsrToTask's stamps: the handler's entry and the task's resumption.
std::chrono::steady_clock::time_point g_isr_entry;
std::chrono::steady_clock::time_point g_task_runs;

// ---------------------------------------------------------------------------
// Private functions: the measured loop

OS_STK* Top(int i)
{
    return &g_stacks[i][kStackWords - 1];
}

// The others' priorities: 0, 1, then from 3 on, spread up to the least
// urgent application priority.
INT8U OtherPrio(int i)
{
    if (i < 2) {
        return static_cast<INT8U>(i);
    }
    return static_cast<INT8U>(3 + (i - 2) * (CFG_LOWEST_PRIO - 5) / std::max(1, kMostWaiters - 2));
}

Loop LoopBegin(bool collect = true)
{
    if (g_counting && collect) {
        CALLGRIND_TOGGLE_COLLECT;
    }
    return Loop{HeapAllocations(), std::chrono::steady_clock::now()};
}

void LoopEnd(const Loop& loop, bool collect = true)
{
    auto end = std::chrono::steady_clock::now();
    if (g_counting && collect) {
        CALLGRIND_TOGGLE_COLLECT;
    }
    g_heap_allocs = HeapAllocations() - loop.heap;
    auto iterations = static_cast<double>(g_state->iterations());
    g_loop_ns = std::chrono::duration<double, std::nano>(end - loop.start).count() / iterations;
}

// The median time of the longest BM_RawSwitch runs, or 0 before it ran.
double RawPairNs()
{
    if (g_raw_runs.empty()) {
        return 0;
    }
    benchmark::IterationCount most = 0;
    for (const RawRun& r : g_raw_runs) {
        most = std::max(most, r.iterations);
    }
    std::vector<double> ns;
    for (const RawRun& r : g_raw_runs) {
        if (r.iterations == most) {
            ns.push_back(r.ns);
        }
    }
    std::sort(ns.begin(), ns.end());
    return ns[ns.size() / 2];
}

void Report(benchmark::State& state, bool switches)
{
    state.counters["heap_allocs"] = static_cast<double>(g_heap_allocs);
    double raw = RawPairNs();
    if (switches && raw > 0) {
        state.counters["per_raw_pair"] = g_loop_ns / raw;
    }
}

// ---------------------------------------------------------------------------
// Private functions: programs on the simulated PC

// entry as the program on a fresh PC (bench::RunOnPc), its failure or a
// refused call reported as the benchmark's error.
bool RunProgram(benchmark::State& state, void (*entry)(), void (*prepare)() = nullptr)
{
    g_state = &state;
    g_bad = 0;
    const sim::RunResult run = bench::RunOnPc(entry, prepare);
    if (!run.Ok() || g_bad != 0) {
        std::string why = run.Describe() + " result codes " + std::to_string(g_bad);
        state.SkipWithError(why.c_str());
        g_failed = true;
        return false;
    }
    return true;
}

OS_TASK_FN g_first;
INT8U g_first_prio;

// The usual start: OSInit, the trap's vector, the first task, OSStart.
void StartKernel()
{
    OSInit();
    PC_DOSSaveReturn();
    PC_VectSet(PC_VECT_CTX_SW, &OSCtxSw);
    g_bad |= OSTaskCreate(g_first, nullptr, Top(0), g_first_prio);
    OSStart();
}

bool RunKernel(benchmark::State& state, OS_TASK_FN first, INT8U prio = kPrioLow)
{
    g_first = first;
    g_first_prio = prio;
    return RunProgram(state, &StartKernel);
}

// The kernel's tick handler and the timer at 200 Hz, as the demonstration
// takes the PC over.
void TakeTimer(PC_VECT isr)
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PC_VectSet(PC_VECT_TICK, isr);
    PC_SetTickRate(CFG_TICKS_PER_SEC);
    OS_CRIT_EXIT(sr);
}

// ---------------------------------------------------------------------------
// One task, no switch: a post that finds nobody waiting, then a pend that
// finds what it posted.

template <typename Object>
void PostPendTask(void* /*pdata*/)
{
    g_bad |= Object::Create(0) ? 0 : 0x40;
    Loop loop = LoopBegin();
    for ([[maybe_unused]] const auto& _ : *g_state) {
        Object::Post(0);
        Object::Pend(0);
    }
    LoopEnd(loop);
    PlatformExit(0);
}

template <typename Object>
void BM_PostPend(benchmark::State& state)
{
    if (RunKernel(state, &PostPendTask<Object>)) {
        Report(state, false);
    }
}

void MutexTask(void* /*pdata*/)
{
    INT8U err;
    OS_EVENT* mutex = OSMutexCreate(kPrioPip, &err);
    g_bad |= err;
    Loop loop = LoopBegin();
    for ([[maybe_unused]] const auto& _ : *g_state) {
        OSMutexPend(mutex, 0, &err);
        g_bad |= err;
        g_bad |= OSMutexPost(mutex);
    }
    LoopEnd(loop);
    PlatformExit(0);
}

void BM_MutexPendPost(benchmark::State& state)
{
    if (RunKernel(state, &MutexTask)) {
        Report(state, false);
    }
}

// A get and the put of that block; at the put, Blocks - 1 blocks are free.
template <INT32U Blocks>
void MemTask(void* /*pdata*/)
{
    INT8U err;
    OS_MEM* part = OSMemCreate(g_partition, Blocks, kBlockSize, &err);
    g_bad |= err;
    Loop loop = LoopBegin();
    for ([[maybe_unused]] const auto& _ : *g_state) {
        void* block = OSMemGet(part, &err);
        g_bad |= err;
        g_bad |= OSMemPut(part, block);
    }
    LoopEnd(loop);
    PlatformExit(0);
}

template <INT32U Blocks>
void BM_MemGetPut(benchmark::State& state)
{
    if (RunKernel(state, &MemTask<Blocks>)) {
        Report(state, false);
    }
}

// ---------------------------------------------------------------------------
// Ping-pong: the loop's task posts object 0, which readies the more urgent
// partner waiting there (switch); the partner posts object 1, where nobody
// waits yet, and waits on object 0 again (switch back); the loop's task then
// finds object 1 posted. Two switches per round trip.

template <typename Object>
void PingPongTask(void* /*pdata*/)
{
    g_bad |= Object::Create(0) && Object::Create(1) ? 0 : 0x40;
    g_bad |= OSTaskCreate(&PingPongPartner<Object>, nullptr, Top(1), kPrioHigh);
    Loop loop = LoopBegin();
    for ([[maybe_unused]] const auto& _ : *g_state) {
        Object::Post(0);
        Object::Pend(1);
    }
    LoopEnd(loop);
    PlatformExit(0);
}

template <typename Object>
void BM_PingPong(benchmark::State& state)
{
    if (RunKernel(state, &PingPongTask<Object>)) {
        Report(state, true);
    }
}

// ---------------------------------------------------------------------------
// Mutex contention with priority inheritance. The loop's task takes the
// mutex and posts a semaphore on which the more urgent partner waits
// (switch); the partner's pend on the mutex raises the owner to the
// inheritance priority and waits (switch back); the owner's post lowers it
// and hands the mutex over (switch); the partner frees it and waits on the
// semaphore again (switch back). Four switches per iteration.

OS_EVENT* g_mutex;

void MutexPartner(void* /*pdata*/)
{
    for (;;) {
        Sem::Pend(0);
        INT8U err;
        OSMutexPend(g_mutex, 0, &err);
        g_bad |= err;
        g_bad |= OSMutexPost(g_mutex);
    }
}

void MutexInheritTask(void* /*pdata*/)
{
    INT8U err;
    g_mutex = OSMutexCreate(kPrioPip, &err);
    g_bad |= err;
    g_bad |= Sem::Create(0) ? 0 : 0x40;
    g_bad |= OSTaskCreate(&MutexPartner, nullptr, Top(1), kPrioHigh);
    Loop loop = LoopBegin();
    for ([[maybe_unused]] const auto& _ : *g_state) {
        OSMutexPend(g_mutex, 0, &err);
        g_bad |= err;
        Sem::Post(0);
        g_bad |= OSTCBCur->OSTCBPrio == kPrioPip ? 0 : 0x80;   // raised meanwhile
        g_bad |= OSMutexPost(g_mutex);
    }
    LoopEnd(loop);
    PlatformExit(0);
}

void BM_MutexInherit(benchmark::State& state)
{
    if (RunKernel(state, &MutexInheritTask)) {
        Report(state, true);
    }
}

// A flag post readying N waiters: N more urgent tasks wait for flag 0x01 to
// be set, then for it to be clear; the loop's task, the least urgent, sets
// it (readying all N, each of which runs and waits for the clear) and clears
// it (readying all N again). Two posts and 2 N + 2 switches per iteration.

uint64_t g_flag_wakes;   // the waiters' returns from their pends

void FlagWaiter(void* /*pdata*/)
{
    for (;;) {
        INT8U err;
        (void)OSFlagPend(g_flags[0], kFlag, OS_FW_ALL_SET, 0, &err);
        g_bad |= err;
        (void)OSFlagPend(g_flags[0], kFlag, OS_FW_ALL_CLEAR, 0, &err);
        g_bad |= err;
        g_flag_wakes += 2;
    }
}

int g_flag_waiters;

void FlagManyTask(void* /*pdata*/)
{
    g_bad |= Flag::Create(0) ? 0 : 0x40;
    for (int i = 0; i < g_flag_waiters; i++) {
        g_bad |= OSTaskCreate(&FlagWaiter, nullptr, Top(i + 1), OtherPrio(i));
    }
    g_flag_wakes = 0;
    Loop loop = LoopBegin();
    for ([[maybe_unused]] const auto& _ : *g_state) {
        INT8U err;
        (void)OSFlagPost(g_flags[0], kFlag, OS_FPOST_SET, &err);
        g_bad |= err;
        (void)OSFlagPost(g_flags[0], kFlag, OS_FPOST_CLEAR, &err);
        g_bad |= err;
    }
    LoopEnd(loop);
    // Every waiter ran after each post: none was less urgent than the loop.
    uint64_t wakes = uint64_t{2} * static_cast<uint64_t>(g_flag_waiters) *
                     static_cast<uint64_t>(g_state->iterations());
    g_bad |= g_flag_wakes == wakes ? 0 : 0x80;
    PlatformExit(0);
}

void BM_FlagPostReadies(benchmark::State& state, int waiters)
{
    g_flag_waiters = waiters;
    if (RunKernel(state, &FlagManyTask, kPrioLess)) {
        Report(state, true);
        state.counters["waiters"] = waiters;
    }
}

void BM_FlagPostReadiesOne(benchmark::State& state)
{
    BM_FlagPostReadies(state, 1);
}

void BM_FlagPostReadiesAll(benchmark::State& state)
{
    BM_FlagPostReadies(state, kMostWaiters);
}

// A queue going full and empty: posts until the last slot fills, one more
// refused with OS_RC_Q_FULL, pends until it is empty and an accept that
// finds it so. One task, no switch.
void QueueFullEmptyTask(void* /*pdata*/)
{
    g_bad |= Queue::Create(0) ? 0 : 0x40;
    Loop loop = LoopBegin();
    for ([[maybe_unused]] const auto& _ : *g_state) {
        for (INT16U i = 0; i < kQueueSize; i++) {
            Queue::Post(0);
        }
        g_bad |= OSQPost(g_event[0], Message()) == OS_RC_Q_FULL ? 0 : 0x80;
        for (INT16U i = 0; i < kQueueSize; i++) {
            Queue::Pend(0);
        }
        g_bad |= OSQAccept(g_event[0]) == nullptr ? 0 : 0x80;
    }
    LoopEnd(loop);
    PlatformExit(0);
}

void BM_QFullEmpty(benchmark::State& state)
{
    if (RunKernel(state, &QueueFullEmptyTask)) {
        Report(state, false);
    }
}

// Task management from the loop's task (the most urgent), on a task less
// urgent than it: no switch. Creation and deletion; suspension and resumption of a ready task.
void IdleLoop(void* /*pdata*/)
{
    for (;;) {
        OSTimeDly(kLongDelay);
    }
}

void TaskCreateDelTask(void* /*pdata*/)
{
    Loop loop = LoopBegin();
    for ([[maybe_unused]] const auto& _ : *g_state) {
        g_bad |= OSTaskCreate(&IdleLoop, nullptr, Top(1), kPrioLess);
        g_bad |= OSTaskDel(kPrioLess);
    }
    LoopEnd(loop);
    PlatformExit(0);
}

void BM_TaskCreateDel(benchmark::State& state)
{
    if (RunKernel(state, &TaskCreateDelTask, 0)) {
        Report(state, false);
    }
}

void TaskSuspendResumeTask(void* /*pdata*/)
{
    g_bad |= OSTaskCreate(&IdleLoop, nullptr, Top(1), kPrioLess);
    Loop loop = LoopBegin();
    for ([[maybe_unused]] const auto& _ : *g_state) {
        g_bad |= OSTaskSuspend(kPrioLess);
        g_bad |= OSTaskResume(kPrioLess);
    }
    LoopEnd(loop);
    PlatformExit(0);
}

void BM_TaskSuspendResume(benchmark::State& state)
{
    if (RunKernel(state, &TaskSuspendResumeTask, 0)) {
        Report(state, false);
    }
}

// The scheduler's lock and unlock, nothing readied meanwhile.
void SchedLockTask(void* /*pdata*/)
{
    Loop loop = LoopBegin();
    for ([[maybe_unused]] const auto& _ : *g_state) {
        OSSchedLock();
        OSSchedUnlock();
    }
    LoopEnd(loop);
    PlatformExit(0);
}

void BM_SchedLockUnlock(benchmark::State& state)
{
    if (RunKernel(state, &SchedLockTask)) {
        Report(state, false);
    }
}

// Nested interrupts: a software interrupt whose handler raises a second
// one, whose handler posts a semaphore on which a more urgent task waits;
// the inner exit does not switch, the outer one does, and the task waits
// again (switch back).
constexpr INT8U kVectOuter = 0x61;
constexpr INT8U kVectInner = 0x62;

void InnerIsr()
{
    OSIntEnter();
    g_bad |= OSSemPost(g_event[0]);
    OSIntExit();
}

void OuterIsr()
{
    OSIntEnter();
    HostCpuSoftInt(kVectInner);
    OSIntExit();
}

void SemWaiter(void* /*pdata*/)
{
    for (;;) {
        Sem::Pend(0);
    }
}

void NestedIsrTask(void* /*pdata*/)
{
    g_bad |= Sem::Create(0) ? 0 : 0x40;
    g_bad |= OSTaskCreate(&SemWaiter, nullptr, Top(1), kPrioHigh);
    PC_VectSet(kVectOuter, &OuterIsr);
    PC_VectSet(kVectInner, &InnerIsr);
    Loop loop = LoopBegin();
    for ([[maybe_unused]] const auto& _ : *g_state) {
        HostCpuSoftInt(kVectOuter);
    }
    LoopEnd(loop);
    PlatformExit(0);
}

void BM_NestedIsr(benchmark::State& state)
{
    if (RunKernel(state, &NestedIsrTask)) {
        Report(state, true);
    }
}

// ---------------------------------------------------------------------------
// The floor: two bare contexts of the port switching to each other.

HostContext* g_raw_caller;
HostContext* g_raw_peer;

void RawPeer(void* /*arg*/)
{
    for (;;) {
        HostCpuBareSwitch(g_raw_peer, g_raw_caller);
    }
}

void BM_RawSwitch(benchmark::State& state)
{
    g_state = &state;
    g_raw_caller = HostCpuBareCaller();
    g_raw_peer = HostCpuBareMake(&RawPeer, nullptr);
    Loop loop = LoopBegin();
    for ([[maybe_unused]] const auto& _ : state) {
        HostCpuBareSwitch(g_raw_caller, g_raw_peer);
    }
    LoopEnd(loop);
    g_raw_runs.push_back({state.iterations(), g_loop_ns});
    state.counters["heap_allocs"] = static_cast<double>(g_heap_allocs);
}

// ---------------------------------------------------------------------------
// What the port keeps around an asynchronous interrupt, with nothing to
// take: the call that keeps every register, the general ones pushed and the
// extended state saved and restored (xsave), that the host's timer makes
// the stopped code run before any handler.

void BM_InterruptKeeping(benchmark::State& state)
{
    g_state = &state;
    Loop loop = LoopBegin();
    for ([[maybe_unused]] const auto& _ : state) {
        HostCpuTakeInterruptsKeeping();
    }
    LoopEnd(loop);
    state.counters["heap_allocs"] = static_cast<double>(g_heap_allocs);
}

// ---------------------------------------------------------------------------
// The tick: the measuring task and two others delayed with the statistics
// task, the idle task halts and every timer interrupt walks four delayed
// tasks and returns to it. The measuring task wakes once a batch, when it
// also puts the others' delays back up so that none ever runs out.

void DelayedTask(void* /*pdata*/)
{
    for (;;) {
        OSTimeDly(kLongDelay);
    }
}

// Every task but the loop's and the idle task delayed long again.
void Rearm()
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    for (INT8U prio = 0; prio < CFG_LOWEST_PRIO; prio++) {
        OS_TCB* ptcb = OSTCBPrioTbl[prio];
        if (prio != kPrioLow && ptcb != nullptr && ptcb != OS_TCB_RESERVED) {
            ptcb->OSTCBDly = kLongDelay;
        }
    }
    OS_CRIT_EXIT(sr);
}

int g_tick_others;   // the delayed tasks besides the loop's and the statistics task

void TickTask(void* /*pdata*/)
{
    TakeTimer(&OSTickISR);
    for (int i = 0; i < g_tick_others; i++) {
        g_bad |= OSTaskCreate(&DelayedTask, nullptr, Top(i + 1), OtherPrio(i));
    }
    OSTimeDly(1);   // every other task has run and waits now
    Loop loop = LoopBegin();
    while (g_state->KeepRunningBatch(kTickBatch)) {
        Rearm();
        OSTimeDly(static_cast<INT16U>(kTickBatch));
    }
    LoopEnd(loop);
    PlatformExit(0);
}

void BM_TickFourTasks(benchmark::State& state)
{
    g_tick_others = 2;
    if (RunKernel(state, &TickTask)) {
        Report(state, false);
    }
}

// The same with every task the sizes hold delayed.
void BM_TickAllTasks(benchmark::State& state)
{
    g_tick_others = std::min<int>(CFG_MAX_TASKS - 1, CFG_LOWEST_PRIO - 2);
    if (RunKernel(state, &TickTask)) {
        Report(state, false);
        state.counters["tasks"] = g_tick_others + 2;
    }
}

// A tick that wakes a task: the loop's task delays itself for one tick, the
// idle task halts, the tick readies it and the interrupt's exit switches
// back.
void TickWakeTask(void* /*pdata*/)
{
    TakeTimer(&OSTickISR);
    Loop loop = LoopBegin();
    for ([[maybe_unused]] const auto& _ : *g_state) {
        OSTimeDly(1);
    }
    LoopEnd(loop);
    PlatformExit(0);
}

void BM_TickWake(benchmark::State& state)
{
    if (RunKernel(state, &TickWakeTask)) {
        Report(state, true);
    }
}

// A pend that ends by its timeout: the loop's task waits one tick on a
// semaphore nobody posts; the tick readies it with OS_RC_TIMEOUT.
void PendTimeoutTask(void* /*pdata*/)
{
    TakeTimer(&OSTickISR);
    g_bad |= Sem::Create(0) ? 0 : 0x40;
    Loop loop = LoopBegin();
    for ([[maybe_unused]] const auto& _ : *g_state) {
        INT8U err;
        OSSemPend(g_event[0], 1, &err);
        g_bad |= err == OS_RC_TIMEOUT ? 0 : 0x80;
    }
    LoopEnd(loop);
    PlatformExit(0);
}

void BM_PendTimeout(benchmark::State& state)
{
    if (RunKernel(state, &PendTimeoutTask)) {
        Report(state, true);
    }
}

// ---------------------------------------------------------------------------
// From an interrupt to a task: the timer's interrupt, with a handler of its
// own, posts a semaphore on which a more urgent task waits; the interrupt's
// exit switches to it. Timed from the handler's entry until the task runs.

void IsrHandler()
{
    if (g_counting) {
        CALLGRIND_TOGGLE_COLLECT;
    } else {
        g_isr_entry = std::chrono::steady_clock::now();
    }
    OSIntEnter();
    g_bad |= OSSemPost(g_event[0]);
    PlatformOut(0x20, 0x20);   // end of interrupt
    OSIntExit();
}

void IsrWaiter(void* /*pdata*/)
{
    for (;;) {
        Sem::Pend(0);
        if (g_counting) {
            CALLGRIND_TOGGLE_COLLECT;
        } else {
            g_task_runs = std::chrono::steady_clock::now();
        }
    }
}

// What an empty pair of stamps measures: the cost of one clock read.
double StampCost()
{
    constexpr int kReads = 1001;
    std::vector<double> gaps;
    for (int i = 0; i < kReads; i++) {
        auto a = std::chrono::steady_clock::now();
        auto b = std::chrono::steady_clock::now();
        gaps.push_back(std::chrono::duration<double>(b - a).count());
    }
    std::sort(gaps.begin(), gaps.end());
    return gaps[gaps.size() / 2];
}

double g_stamp_cost;

void IsrTask(void* /*pdata*/)
{
    g_bad |= Sem::Create(0) ? 0 : 0x40;
    g_bad |= OSTaskCreate(&IsrWaiter, nullptr, Top(1), kPrioHigh);
    TakeTimer(&IsrHandler);
    Loop loop = LoopBegin(false);
    for ([[maybe_unused]] const auto& _ : *g_state) {
        sim::Spend(kPitTick);
        if (!g_counting) {
            double t = std::chrono::duration<double>(g_task_runs - g_isr_entry).count();
            g_state->SetIterationTime(t > g_stamp_cost ? t - g_stamp_cost : 0);
        }
    }
    LoopEnd(loop, false);
    PlatformExit(0);
}

void BM_IsrToTask(benchmark::State& state)
{
    g_stamp_cost = StampCost();
    if (RunKernel(state, &IsrTask)) {
        Report(state, false);
    }
}

// ---------------------------------------------------------------------------
// The demonstration, headless, for a simulated minute: Escape is typed at
// the first DOS tick after 60 s, which the program reads within half a
// second and returns to DOS.

void DemoDosTimer()
{
    sim::DosTimerHandler()();
    if (sim::Seconds() >= kDemoSeconds && sim::KeysWaiting() == 0) {
        sim::TypeKey(PC_KEY_ESCAPE);
    }
}

void DemoPrepare()
{
    PlatformVectWrite(PC_VECT_TICK, &DemoDosTimer);
}

void Demo()
{
    PcProgramMain();
}

void BM_VirtualTimeDemo(benchmark::State& state)
{
    double simulated = 0;
    bool ok = true;
    Loop loop = LoopBegin();
    for ([[maybe_unused]] const auto& _ : state) {
        ok = RunProgram(state, &Demo, &DemoPrepare) && ok;
        simulated += sim::Seconds();
    }
    LoopEnd(loop);
    if (ok) {
        state.counters["heap_allocs"] = static_cast<double>(g_heap_allocs);
        state.counters["sim_s_per_wall_s"] = benchmark::Counter(simulated, benchmark::Counter::kIsRate);
        state.counters["sim_s"] = benchmark::Counter(simulated, benchmark::Counter::kAvgIterations);
    }
}

// ---------------------------------------------------------------------------
// The table

struct Entry {
    const char* name;
    void (*run)(benchmark::State&);
    bool manual_time;
};

const Entry kBenchmarks[] = {
    {"BM_RawSwitch", &BM_RawSwitch, false},
    {"BM_InterruptKeeping", &BM_InterruptKeeping, false},
    {"BM_SemPingPong", &BM_PingPong<Sem>, false},
    {"BM_MboxPingPong", &BM_PingPong<Mbox>, false},
    {"BM_QPingPong", &BM_PingPong<Queue>, false},
    {"BM_FlagPingPong", &BM_PingPong<Flag>, false},
    {"BM_SemPostPend", &BM_PostPend<Sem>, false},
    {"BM_MboxPostPend", &BM_PostPend<Mbox>, false},
    {"BM_QPostPend", &BM_PostPend<Queue>, false},
    {"BM_FlagPostPend", &BM_PostPend<Flag>, false},
    {"BM_MemGetPut", &BM_MemGetPut<kBlocks>, false},
    {"BM_MemGetPut64", &BM_MemGetPut<kBlocksLong>, false},
    {"BM_MutexPendPost", &BM_MutexPendPost, false},
    {"BM_MutexInherit", &BM_MutexInherit, false},
    {"BM_FlagPostReadiesOne", &BM_FlagPostReadiesOne, false},
    {"BM_FlagPostReadiesAll", &BM_FlagPostReadiesAll, false},
    {"BM_QFullEmpty", &BM_QFullEmpty, false},
    {"BM_TaskCreateDel", &BM_TaskCreateDel, false},
    {"BM_TaskSuspendResume", &BM_TaskSuspendResume, false},
    {"BM_SchedLockUnlock", &BM_SchedLockUnlock, false},
    {"BM_TickFourTasks", &BM_TickFourTasks, false},
    {"BM_TickAllTasks", &BM_TickAllTasks, false},
    {"BM_TickWake", &BM_TickWake, false},
    {"BM_PendTimeout", &BM_PendTimeout, false},
    {"BM_IsrToTask", &BM_IsrToTask, true},
    {"BM_NestedIsr", &BM_NestedIsr, false},
    {"BM_VirtualTimeDemo", &BM_VirtualTimeDemo, false},
};

// The library keeps what it registers until the process ends.
benchmark::internal::Benchmark* g_registered[std::size(kBenchmarks)];

// The display the flags choose, less the spread (stddev and cv rows) of a
// counter that was the same in every repetition: heap_allocs is 0 in each,
// and its coefficient of variation 0 / 0.
class SpreadReporter : public benchmark::BenchmarkReporter {
public:
    // The library owns the default display for the whole process.
    SpreadReporter() : display_(benchmark::CreateDefaultDisplayReporter()) {}

    bool ReportContext(const Context& context) override
    {
        return display_->ReportContext(context);
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        std::vector<std::string> constant;
        for (const Run& r : runs) {
            if (IsSpread(r, "stddev")) {
                for (const auto& [name, counter] : r.counters) {
                    if (counter.value == 0) {
                        constant.push_back(name);
                    }
                }
            }
        }
        std::vector<Run> shown = runs;
        for (Run& r : shown) {
            if (IsSpread(r, "stddev") || IsSpread(r, "cv")) {
                for (const std::string& name : constant) {
                    r.counters.erase(name);
                }
            }
        }
        display_->ReportRuns(shown);
    }

    void Finalize() override
    {
        display_->Finalize();
    }

private:
    static bool IsSpread(const Run& r, const char* statistic)
    {
        return r.run_type == Run::RT_Aggregate && r.aggregate_name == statistic;
    }

    benchmark::BenchmarkReporter* display_;
};

// Takes --iterations=N out of the arguments; 0 when absent.
long long TakeIterations(int* argc, char** argv)
{
    constexpr const char* kOption = "--iterations=";
    long long n = 0;
    int kept = 1;
    for (int i = 1; i < *argc; i++) {
        if (std::strncmp(argv[i], kOption, std::strlen(kOption)) == 0) {
            n = std::strtoll(argv[i] + std::strlen(kOption), nullptr, 10);
        } else {
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
    return n;
}

}  // namespace

int main(int argc, char** argv)
{
    // A counter that misses allocations would report zeros that mean nothing.
    uint64_t before = HeapAllocations();
    void* volatile probe = std::malloc(16);
    std::free(probe);
    if (HeapAllocations() == before) {
        (void)std::fprintf(stderr, "kernel_bench: the heap counter missed an allocation\n");
        return 2;
    }
    long long iterations = TakeIterations(&argc, argv);
    g_counting = iterations > 0;
    for (size_t i = 0; i < std::size(kBenchmarks); i++) {
        const Entry& e = kBenchmarks[i];
        benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(e.name, e.run);
        g_registered[i] = b;
        if (e.manual_time) {
            b->UseManualTime();
        }
        if (iterations > 0) {
            b->Iterations(iterations);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    SpreadReporter display;
    benchmark::RunSpecifiedBenchmarks(&display);
    benchmark::Shutdown();
    return g_failed ? 1 : 0;
}
