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
#include "heap_count.hpp"

#include <demo.hpp>
#include <hooks.hpp>
#include <host_cpu.hpp>
#include <os.hpp>
#include <pc.hpp>
#include <pc_private.hpp>
#include <platform.hpp>
#include <program_reset.hpp>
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
constexpr int kStacks = 3;
constexpr INT8U kPrioHigh = 1;     // the partner of a ping-pong
constexpr INT8U kPrioLow = 2;      // the task that runs the loop
constexpr INT8U kPrioPip = 0;      // the mutex's inheritance priority
constexpr INT16U kPitTick = 5966;  // one timer period at 200 Hz, in input clocks
constexpr INT16U kLongDelay = 60000;
// The tick benchmark's ticks per switch to the measuring task and back.
constexpr benchmark::IterationCount kTickBatch = 1000;
constexpr double kDemoSeconds = 60.0;
constexpr INT32U kBlocks = 4;
constexpr INT32U kBlockSize = 16;

// ---------------------------------------------------------------------------
// Private data

benchmark::State* g_state;
bool g_counting;          // --iterations given: callgrind counts the loops
bool g_failed;            // a benchmark's program failed: exit non-zero
alignas(void*) INT8U g_partition[kBlocks][kBlockSize];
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

// A powered-on PC in virtual time with no time limit, then entry as the
// program; prepare (if any) runs on the PC before the program starts.
bool RunProgram(benchmark::State& state, void (*entry)(), void (*prepare)() = nullptr)
{
    g_state = &state;
    g_bad = 0;
    sim::Options options;
    options.time_limit = UINT64_MAX;
    sim::Reset(options);
    HostProgramReset();
    if (prepare != nullptr) {
        prepare();
    }
    const sim::RunResult run = sim::Run(entry);
    if (!run.Ok() || g_bad != 0) {
        std::string why = run.Describe() + " result codes " + std::to_string(g_bad);
        state.SkipWithError(why.c_str());
        g_failed = true;
        return false;
    }
    return true;
}

OS_TASK_FN g_first;

// The usual start: OSInit, the trap's vector, the first task, OSStart.
void StartKernel()
{
    OSInit();
    PC_DOSSaveReturn();
    PC_VectSet(PC_VECT_CTX_SW, &OSCtxSw);
    g_bad |= OSTaskCreate(g_first, nullptr, Top(0), kPrioLow);
    OSStart();
}

bool RunKernel(benchmark::State& state, OS_TASK_FN first)
{
    g_first = first;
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

void MemTask(void* /*pdata*/)
{
    INT8U err;
    OS_MEM* part = OSMemCreate(g_partition, kBlocks, kBlockSize, &err);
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

void BM_MemGetPut(benchmark::State& state)
{
    if (RunKernel(state, &MemTask)) {
        Report(state, false);
    }
}

// ---------------------------------------------------------------------------
// Ping-pong: the loop's task posts object 0, which readies the more urgent
// partner waiting there (switch); the partner posts object 1, where nobody
// waits yet, and waits on object 0 again (switch back); the loop's task then
// finds object 1 posted. Two switches per round trip.

template <typename Object>
void PingPongPartner(void* /*pdata*/)
{
    for (;;) {
        Object::Pend(0);
        Object::Post(1);
    }
}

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

void Rearm()
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    for (INT8U prio = 0; prio < CFG_LOWEST_PRIO; prio++) {
        if (prio != kPrioLow) {
            OSTCBPrioTbl[prio]->OSTCBDly = kLongDelay;
        }
    }
    OS_CRIT_EXIT(sr);
}

void TickTask(void* /*pdata*/)
{
    TakeTimer(&OSTickISR);
    g_bad |= OSTaskCreate(&DelayedTask, nullptr, Top(1), kPrioHigh);
    g_bad |= OSTaskCreate(&DelayedTask, nullptr, Top(2), 0);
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
    if (RunKernel(state, &TickTask)) {
        Report(state, false);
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
    {"BM_SemPingPong", &BM_PingPong<Sem>, false},
    {"BM_MboxPingPong", &BM_PingPong<Mbox>, false},
    {"BM_QPingPong", &BM_PingPong<Queue>, false},
    {"BM_FlagPingPong", &BM_PingPong<Flag>, false},
    {"BM_SemPostPend", &BM_PostPend<Sem>, false},
    {"BM_MboxPostPend", &BM_PostPend<Mbox>, false},
    {"BM_QPostPend", &BM_PostPend<Queue>, false},
    {"BM_FlagPostPend", &BM_PostPend<Flag>, false},
    {"BM_MemGetPut", &BM_MemGetPut, false},
    {"BM_MutexPendPost", &BM_MutexPendPost, false},
    {"BM_TickFourTasks", &BM_TickFourTasks, false},
    {"BM_IsrToTask", &BM_IsrToTask, true},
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
