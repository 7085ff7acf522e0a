// What each task keeps as its own, in real time: the floating-point control
// state across its switches, the vector registers across a preemption by the
// host's timer, and a function-local static another task is initialising.
// Each scenario ends at a wall-clock deadline of its own if the ticks do
// not come.

#include "harness.hpp"
#include "vector_work.hpp"

#include <cfenv>
#include <chrono>
#include <cstdint>

namespace {

using Clock = std::chrono::steady_clock;
using test::Finish;
using test::Top;

constexpr INT16U kFastTickHz = 1000;

sim::Options RealTime()
{
    sim::Options options;
    options.real_time = true;
    options.time_limit = 60 * sim::kPitHz;
    return options;
}

// ---------------------------------------------------------------------------
// The floating-point control state: MXCSR's control bits (rounding, masks,
// flush to zero) and the x87 control word.

struct FpControl {
    uint32_t mxcsr;
    uint16_t x87;
    bool operator==(const FpControl&) const = default;
};

// The ABI's state at process start, which a new task starts with.
constexpr FpControl kFpAtStart{0x1F80, 0x037F};
constexpr uint32_t kMxcsrControl = 0xFFC0;   // without the sticky flags

FpControl FpNow()
{
    uint32_t mxcsr = 0;
    uint16_t x87 = 0;
    asm volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(mxcsr), "=m"(x87));
    return {mxcsr & kMxcsrControl, x87};
}

constexpr int kRounds = 200;

struct FpTask {
    int mode;             // its rounding mode
    bool unmask;          // it also unmasks the invalid-operation exception
    FpControl at_start;
    FpControl own;        // what it set
    int rounds;
    int kept;             // rounds after which it found its own again
};

struct FpScenario {
    FpTask tasks[2];
    Clock::time_point deadline;
};
FpScenario g_fp;

void KeepsItsRounding(void* pdata)
{
    auto* t = static_cast<FpTask*>(pdata);
    t->at_start = FpNow();
    (void)std::fesetround(t->mode);
    if (t->unmask) {
        (void)feenableexcept(FE_INVALID);
    }
    t->own = FpNow();
    while (t->rounds < kRounds && Clock::now() < g_fp.deadline) {
        OSTimeDly(1);
        t->rounds++;
        if (FpNow() == t->own) {
            t->kept++;
        }
    }
    for (;;) {
        OSTimeDly(60000);
    }
}

void StartsTwoRoundingTasks(void* /*pdata*/)
{
    test::InstallTick(kFastTickHz);
    for (int i = 0; i < 2; i++) {
        if (OSTaskCreate(&KeepsItsRounding, &g_fp.tasks[i], Top(i + 1), static_cast<INT8U>(i + 1)) !=
            OS_RC_OK) {
            PlatformExit(1);
        }
    }
    while ((g_fp.tasks[0].rounds < kRounds || g_fp.tasks[1].rounds < kRounds) &&
           Clock::now() < g_fp.deadline) {
        OSTimeDly(10);
    }
    Finish();
}

TEST(TaskState, EachTaskKeepsItsOwnFloatingPointControlState)
{
    g_fp = {};
    g_fp.tasks[0].mode = FE_UPWARD;
    g_fp.tasks[0].unmask = true;
    g_fp.tasks[1].mode = FE_DOWNWARD;
    g_fp.deadline = Clock::now() + std::chrono::seconds(10);
    EXPECT_RUN_OK(test::RunTasks(&StartsTwoRoundingTasks, 0, nullptr, RealTime()));
    EXPECT_EQ(FpNow(), kFpAtStart) << "the harness's state was changed by a task";
    for (const FpTask& t : g_fp.tasks) {
        EXPECT_EQ(t.at_start, kFpAtStart) << "rounding mode " << t.mode;
        EXPECT_EQ(t.rounds, kRounds) << "rounding mode " << t.mode << ": the deadline came first";
        EXPECT_EQ(t.kept, t.rounds) << "rounding mode " << t.mode;
    }
}

// ---------------------------------------------------------------------------
// The vector registers at a preemption: a task computes with its values in
// all 256 bits of ymm0 to ymm7 while a more urgent one, woken by every tick,
// fills them with its own.

constexpr uint64_t kComputingPattern = 0x0123456789ABCDEFULL;
constexpr uint64_t kUrgentPattern = 0xFEDCBA9876543210ULL;
constexpr uint64_t kSpins = 1U << 20;
constexpr int kPreemptedRuns = 100;

struct VectorScenario {
    volatile int wakes;
    int runs;
    int preempted;       // runs during which the urgent task ran
    int lost;            // of those, runs that found the registers changed
    Clock::time_point deadline;
};
VectorScenario g_vec;

void FillsOnEveryTick(void* /*pdata*/)
{
    for (;;) {
        VectorFill(kUrgentPattern);
        g_vec.wakes = g_vec.wakes + 1;
        OSTimeDly(1);
    }
}

// The computation with the stack pointer moved down by `words` quadwords:
// where the signal's record of the registers lies depends on it, to 64 bytes.
[[gnu::noinline]] bool KeptWithTheStackMoved(unsigned words)
{
    auto* pad = static_cast<volatile uint64_t*>(__builtin_alloca(sizeof(uint64_t) * (words + 1)));
    pad[0] = words;
    return VectorKeptAcross(kComputingPattern, kSpins);
}

void ComputesWithVectors(void* /*pdata*/)
{
    test::InstallTick(kFastTickHz);
    if (OSTaskCreate(&FillsOnEveryTick, nullptr, Top(1), 1) != OS_RC_OK) {
        PlatformExit(1);
    }
    while (g_vec.preempted < kPreemptedRuns && Clock::now() < g_vec.deadline) {
        const int before = g_vec.wakes;
        const bool kept = KeptWithTheStackMoved(static_cast<unsigned>(g_vec.runs % 8));
        g_vec.runs++;
        if (g_vec.wakes != before) {
            g_vec.preempted++;
            g_vec.lost += kept ? 0 : 1;
        }
    }
    Finish();
}

TEST(TaskState, VectorRegistersSurviveAnAsynchronousPreemption)
{
    if (!VectorWorkAvailable()) {
        GTEST_SKIP() << "the processor has no AVX2";
    }
    g_vec = {};
    g_vec.deadline = Clock::now() + std::chrono::seconds(10);
    EXPECT_RUN_OK(test::RunTasks(&ComputesWithVectors, 2, nullptr, RealTime()));
    EXPECT_EQ(g_vec.preempted, kPreemptedRuns) << "of " << g_vec.runs << " runs: the deadline came first";
    EXPECT_EQ(g_vec.lost, 0) << "of " << g_vec.preempted << " preempted runs";
}

// ---------------------------------------------------------------------------
// A function-local static whose constructor a less urgent task is in when
// the tick preempts it, reached meanwhile by a more urgent task.

constexpr auto kConstruction = std::chrono::milliseconds(40);

struct StaticScenario {
    volatile uint64_t spins;
    int constructions;
    bool constructed;          // the constructor has ended
    bool urgent_saw_it_ended;  // when the urgent task's call returned
    int urgent_value;
    bool urgent_done;
    Clock::time_point deadline;
};
StaticScenario g_static;

struct SlowToMake {
    int value;
    SlowToMake() : value(42)
    {
        g_static.constructions++;
        // Computing in the program's own code, where the tick can stop it.
        const Clock::time_point end = Clock::now() + kConstruction;
        while (Clock::now() < end) {
            for (int i = 0; i < 4096; i++) {
                g_static.spins = g_static.spins + 1;
            }
        }
        g_static.constructed = true;
    }
};

int Shared()
{
    static SlowToMake made;
    return made.value;
}

void ReachesItWhileUnderWay(void* /*pdata*/)
{
    OSTimeDly(5);
    g_static.urgent_value = Shared();
    g_static.urgent_saw_it_ended = g_static.constructed;
    g_static.urgent_done = true;
    for (;;) {
        OSTimeDly(60000);
    }
}

void MakesTheStaticSlowly(void* /*pdata*/)
{
    test::InstallTick(kFastTickHz);
    if (OSTaskCreate(&ReachesItWhileUnderWay, nullptr, Top(1), 1) != OS_RC_OK) {
        PlatformExit(1);
    }
    (void)Shared();
    while (!g_static.urgent_done && Clock::now() < g_static.deadline) {
        OSTimeDly(1);
    }
    Finish();
}

TEST(TaskState, ATaskWaitsForAnotherTasksInitialisationOfAStatic)
{
    g_static = {};
    g_static.deadline = Clock::now() + std::chrono::seconds(10);
    EXPECT_RUN_OK(test::RunTasks(&MakesTheStaticSlowly, 2, nullptr, RealTime()));
    ASSERT_TRUE(g_static.urgent_done) << "the deadline came first";
    EXPECT_EQ(g_static.constructions, 1);
    EXPECT_TRUE(g_static.urgent_saw_it_ended);
    EXPECT_EQ(g_static.urgent_value, 42);
}

// Within one task a static whose constructor reaches it again still stops
// the program: no wait could end.
int Recursive(int depth);
struct ReachesItself {
    int value;
    explicit ReachesItself(int depth) : value(Recursive(depth + 1)) {}
};
int Recursive(int depth)
{
    static ReachesItself made(depth);
    return depth < 3 ? made.value : depth;
}

TEST(TaskState, AStaticThatReachesItselfInItsInitialisationStopsTheProgram)
{
    const sim::RunResult run = test::RunTasks(
        [](void*) {
            (void)Recursive(0);
            Finish();
        },
        1, nullptr, RealTime());
    EXPECT_EQ(run.failure, "recursive initialisation of a function-local static in task 1 (id 0x0000)");
}

}  // namespace
