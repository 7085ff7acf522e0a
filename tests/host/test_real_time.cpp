// Real time on the host: the host's timer interrupts a task that computes
// in its own code, as the PC's timer does, and never a host library call.
// Each scenario ends at a wall-clock deadline of its own if the ticks do not
// come, and judges timing loosely, so that a slow, loaded machine passes.
// Tasks only record, into a record of the scenario's that its test clears;
// the checks run after the program has ended.

#include "invariants.hpp"
#include "pc_harness.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

int BasicProcessingMain();

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using test::Finish;
using test::Top;

constexpr INT8U kVectTick = 0x08;
constexpr INT16U kFastTickHz = 1000;

sim::Options RealTime()
{
    sim::Options options;
    options.real_time = true;
    options.time_limit = 60 * sim::kPitHz;
    return options;
}

// The computing tasks' work: written in their own code, read by handlers
// and other tasks.
volatile uint64_t g_count;

// Computes in the task's own code, with no kernel call, until done() or the
// deadline; false at the deadline.
template <typename Done>
bool ComputeUntil(Clock::time_point deadline, Done done)
{
    while (!done()) {
        for (int i = 0; i < 4096; i++) {
            g_count = g_count + 1;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
    }
    return true;
}

void ComputeFor(Clock::duration d)
{
    (void)ComputeUntil(Clock::now() + d, [] { return false; });
}

// OSTime as the tick handler leaves it, read by a task that makes no
// kernel call.
INT32U TimeNow()
{
    return *static_cast<volatile INT32U*>(&OSTime);
}

void InstallHandler(INT16U hz, PC_VECT handler)
{
    test::InstallTick(hz);
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PlatformVectWrite(kVectTick, handler);
    OS_CRIT_EXIT(sr);
}

// An application's own timer handler: a look at the program where the tick
// stopped it, then the kernel's tick handler.
void (*g_sample)();

void SampledTick()
{
    g_sample();
    OSTickISR();
}

void InstallSampledTick(INT16U hz, void (*sample)())
{
    g_sample = sample;
    InstallHandler(hz, &SampledTick);
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// ---------------------------------------------------------------------------
// A task at priority 2 computes and never calls the kernel; the task at
// priority 1 wakes from a delay of four ticks ten times meanwhile.

constexpr int kWakes = 10;
constexpr INT16U kWakeDelay = 4;

struct Wake {
    INT32U tick;             // OSTime when it ran
    uint64_t count;          // the computing task's count then
    uint64_t count_at_tick;  // its count when the latest tick stopped it
    Clock::time_point at;
};

struct Preemption {
    Wake wakes[kWakes];
    int woken;
    INT32U first_tick;
    uint64_t count_at_tick;
    bool computed_to_deadline;
};
Preemption g_pre;
volatile bool g_urgent_done;

void Urgent(void* /*pdata*/)
{
    g_pre.first_tick = OSTimeGet();
    for (Wake& w : g_pre.wakes) {
        OSTimeDly(kWakeDelay);
        w = Wake{OSTimeGet(), g_count, g_pre.count_at_tick, Clock::now()};
        g_pre.woken++;
    }
    g_urgent_done = true;
    for (;;) {
        OSTimeDly(60000);
    }
}

void ComputesWhileUrgentWakes(void* /*pdata*/)
{
    InstallSampledTick(CFG_TICKS_PER_SEC, [] { g_pre.count_at_tick = g_count; });
    if (OSTaskCreate(&Urgent, nullptr, Top(1), 1) != OS_RC_OK) {
        PlatformExit(1);
    }
    g_pre.computed_to_deadline =
        !ComputeUntil(Clock::now() + std::chrono::seconds(5), [] { return g_urgent_done; });
    Finish();
}

TEST(RealTime, AComputingTaskIsPreemptedWhenAMoreUrgentDelayEnds)
{
    g_pre = {};
    g_urgent_done = false;
    EXPECT_RUN_OK(test::RunTasks(&ComputesWhileUrgentWakes, 2, nullptr, RealTime()));
    EXPECT_FALSE(g_pre.computed_to_deadline) << "the urgent task woke " << g_pre.woken << " times in 5 s";
    ASSERT_EQ(g_pre.woken, kWakes);
    uint64_t before = 0;
    std::vector<double> gaps;
    for (int i = 0; i < kWakes; i++) {
        const Wake& w = g_pre.wakes[i];
        EXPECT_EQ(w.tick, g_pre.first_tick + kWakeDelay * (i + 1)) << "wake " << i;
        EXPECT_EQ(w.count, w.count_at_tick)
            << "wake " << i << ": the computing task ran on after the tick that ended the delay";
        EXPECT_GT(w.count, before) << "wake " << i << ": no computing since the last one";
        before = w.count;
        if (i > 0) {
            gaps.push_back(Ms(w.at - g_pre.wakes[i - 1].at));
        }
    }
    // The median, which a few late ticks and their catching up leave alone.
    std::sort(gaps.begin(), gaps.end());
    const double period = 1000.0 / CFG_TICKS_PER_SEC;
    EXPECT_GE(gaps[gaps.size() / 2], (kWakeDelay - 2) * period);
    EXPECT_LE(gaps[gaps.size() / 2], (kWakeDelay + 4) * period);
}

// ---------------------------------------------------------------------------
// OSTime while a task computes: the time the program's timer rate gives for
// a number of ticks, from one tick to a later one.

struct Rate {
    INT16U hz;
    INT32U ticks;
};

struct RateRun {
    Rate rate;
    bool reached;
    Clock::duration took;
};

void MeasuresTheTickRate(void* pdata)
{
    auto* run = static_cast<RateRun*>(pdata);
    test::InstallTick(run->rate.hz);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    const INT32U edge = TimeNow();
    run->reached = ComputeUntil(deadline, [edge] { return TimeNow() != edge; });
    const INT32U start = TimeNow();
    const Clock::time_point from = Clock::now();
    run->reached = run->reached &&
                   ComputeUntil(deadline, [start, run] { return TimeNow() - start >= run->rate.ticks; });
    run->took = Clock::now() - from;
    Finish();
}

TEST(RealTime, OSTimeFollowsTheProgrammedRateWhileATaskComputes)
{
    const Rate rates[] = {{50, 25}, {CFG_TICKS_PER_SEC, 100}, {kFastTickHz, 500}};
    for (const Rate& rate : rates) {
        RateRun run{rate, false, {}};
        EXPECT_RUN_OK(test::RunTasks(&MeasuresTheTickRate, 1, &run, RealTime()));
        ASSERT_TRUE(run.reached) << rate.hz << " Hz: " << rate.ticks << " ticks did not come in 5 s";
        const double expected = 1000.0 * rate.ticks / rate.hz;
        EXPECT_GE(Ms(run.took), 0.8 * expected) << rate.hz << " Hz";
        EXPECT_LE(Ms(run.took), 1.3 * expected + 50) << rate.hz << " Hz";
    }
}

// ---------------------------------------------------------------------------
// A task's own critical section, around two counts it keeps equal, against
// a tick handler that compares them.

struct Section {
    volatile uint64_t first_half;
    volatile uint64_t second_half;
    int compared;
    int seen_apart;
};
Section g_section;

void KeepsTwoCountsEqual(void* /*pdata*/)
{
    InstallSampledTick(kFastTickHz, [] {
        g_section.compared++;
        if (g_section.first_half != g_section.second_half) {
            g_section.seen_apart++;
        }
    });
    const Clock::time_point end = Clock::now() + milliseconds(400);
    while (Clock::now() < end) {
        for (int i = 0; i < 64; i++) {
            OS_CPU_SR sr = OS_CRIT_ENTER();
            g_section.first_half = g_section.first_half + 1;
            for (int k = 0; k < 16; k++) {
                g_count = g_count + 1;
            }
            g_section.second_half = g_section.second_half + 1;
            OS_CRIT_EXIT(sr);
        }
    }
    Finish();
}

TEST(RealTime, ATasksCriticalSectionHoldsTheTimerOff)
{
    g_section.first_half = 0;
    g_section.second_half = 0;
    g_section.compared = 0;
    g_section.seen_apart = 0;
    EXPECT_RUN_OK(test::RunTasks(&KeepsTwoCountsEqual, 1, nullptr, RealTime()));
    // Ticks come late to a task that keeps interrupts disabled most of the
    // time; a few are enough to tell.
    EXPECT_GE(g_section.compared, 20);
    EXPECT_EQ(g_section.seen_apart, 0) << "of " << g_section.compared << " ticks";
}

// ---------------------------------------------------------------------------
// Tasks that compute between kernel calls, and a timer handler of the
// application's that posts a semaphore, wherever the tick stops them: the
// kernel stays whole and no post or wait goes astray.

struct Traffic {
    OS_EVENT* tick_sem;
    OS_EVENT* pair_sem;
    int posted;        // by the handler
    int waited;        // by the task at priority 0
    int pair_posted;   // by the task at priority 1
    int pair_waited;   // by the task at priority 2
    int bad_codes;
    int busy_ticks;    // that stopped a task other than the idle task
};
Traffic g_traffic;

// A kernel-aware handler: counted in OSIntNesting around its call of the
// kernel and of the kernel's tick handler, which it runs nested.
void PostingTick()
{
    g_traffic.busy_ticks += OSTCBCur->OSTCBPrio != CFG_LOWEST_PRIO ? 1 : 0;
    OSIntEnter();
    if (OSSemPost(g_traffic.tick_sem) == OS_RC_OK) {
        g_traffic.posted++;
    } else {
        g_traffic.bad_codes++;
    }
    OSTickISR();
    OSIntExit();
}

// Long enough that ticks fall inside it, whatever the machine's speed.
void Compute(int hundreds_of_us)
{
    ComputeFor(microseconds(100 * hundreds_of_us));
}

void WaitsForTicks(void* /*pdata*/)
{
    for (;;) {
        INT8U err;
        OSSemPend(g_traffic.tick_sem, 0, &err);
        g_traffic.bad_codes += err != OS_RC_OK ? 1 : 0;
        g_traffic.waited++;
    }
}

void PostsToItsPartner(void* /*pdata*/)
{
    for (int n = 0;; n++) {
        Compute(n % 13);
        if (OSSemPost(g_traffic.pair_sem) == OS_RC_OK) {
            g_traffic.pair_posted++;
        } else {
            g_traffic.bad_codes++;
        }
        Compute(n % 5);
        OSTimeDly(static_cast<INT16U>(1 + n % 3));
    }
}

void WaitsForItsPartner(void* /*pdata*/)
{
    g_traffic.tick_sem = OSSemCreate(0);
    g_traffic.pair_sem = OSSemCreate(0);
    if (g_traffic.tick_sem == nullptr || g_traffic.pair_sem == nullptr ||
        OSTaskCreate(&WaitsForTicks, nullptr, Top(1), 0) != OS_RC_OK ||
        OSTaskCreate(&PostsToItsPartner, nullptr, Top(2), 1) != OS_RC_OK) {
        PlatformExit(1);
    }
    InstallHandler(kFastTickHz, &PostingTick);
    const Clock::time_point end = Clock::now() + milliseconds(500);
    for (int n = 0; Clock::now() < end; n++) {
        INT8U err;
        OSSemPend(g_traffic.pair_sem, 3, &err);
        if (err == OS_RC_OK) {
            g_traffic.pair_waited++;
        } else if (err != OS_RC_TIMEOUT) {
            g_traffic.bad_codes++;
        }
        Compute(n % 17);
    }
    Finish();
}

TEST(RealTime, TasksThatComputeBetweenKernelCallsKeepTheKernelWhole)
{
    g_traffic = {};
    EXPECT_RUN_OK(test::RunTasks(&WaitsForItsPartner, 2, nullptr, RealTime()));
    EXPECT_EQ(test::CheckInvariants(), "");
    EXPECT_EQ(g_traffic.bad_codes, 0);
    ASSERT_GT(g_traffic.posted, 100);
    EXPECT_GT(g_traffic.busy_ticks, g_traffic.posted / 5) << "the ticks found the tasks idle: they tell nothing";
    // The waiter is the most urgent task: every post it was readied by has
    // been counted by the time the program ends.
    EXPECT_EQ(g_traffic.posted, g_traffic.waited + g_traffic.tick_sem->OSEventCnt);
    EXPECT_GT(g_traffic.pair_waited, 10);
    EXPECT_EQ(g_traffic.pair_posted, g_traffic.pair_waited + g_traffic.pair_sem->OSEventCnt);
}

// ---------------------------------------------------------------------------
// A task fills a large buffer through the C library over and over, with a
// little computing of its own in between. A tick handler that found the
// fill half done would have stopped the library call in the middle.

constexpr size_t kBufferBytes = size_t{16} << 20;
constexpr size_t kProbeStep = size_t{256} << 10;

unsigned char g_buffer[kBufferBytes];

struct Fill {
    int ticks;
    int torn;
    Clock::duration inside;
    Clock::duration total;      // of the filling
    int due;                    // ticks by its end
    bool caught_up;             // those ticks all came, later
    Clock::duration checked;    // when that was seen
    int ticks_then;
};
Fill g_fill;

int FillTicks()
{
    return *static_cast<volatile int*>(&g_fill.ticks);
}

bool Uniform()
{
    for (size_t at = kProbeStep; at < kBufferBytes; at += kProbeStep) {
        if (g_buffer[at] != g_buffer[0]) {
            return false;
        }
    }
    return g_buffer[kBufferBytes - 1] == g_buffer[0];
}

void FillsThroughTheLibrary(void* /*pdata*/)
{
    InstallSampledTick(kFastTickHz, [] {
        g_fill.ticks++;
        if (!Uniform()) {
            g_fill.torn++;
        }
    });
    // Through a pointer, so that the compiler cannot turn the call into code
    // of the program's own.
    void* (*volatile fill)(void*, int, size_t) = &std::memset;
    const Clock::time_point start = Clock::now();
    for (int round = 1; Clock::now() - start < milliseconds(600); round++) {
        const Clock::time_point t = Clock::now();
        fill(g_buffer, round & 0xFF, kBufferBytes);
        g_fill.inside += Clock::now() - t;
        ComputeFor(microseconds(200));
    }
    g_fill.total = Clock::now() - start;
    g_fill.due = static_cast<int>(Ms(g_fill.total) * kFastTickHz / 1000.0);
    g_fill.caught_up =
        ComputeUntil(Clock::now() + std::chrono::seconds(2), [] { return FillTicks() >= g_fill.due - 2; });
    g_fill.ticks_then = FillTicks();
    g_fill.checked = Clock::now() - start;
    Finish();
}

TEST(RealTime, AHostLibraryCallIsNeverInterruptedInTheMiddle)
{
    g_fill = {};
    EXPECT_RUN_OK(test::RunTasks(&FillsThroughTheLibrary, 1, nullptr, RealTime()));
    ASSERT_GT(g_fill.inside, g_fill.total / 4) << "too little time inside the library for the test to tell";
    EXPECT_EQ(g_fill.torn, 0) << "of " << g_fill.ticks << " ticks";
    // The ticks that fell due inside a call were taken after it, not lost,
    // and none twice.
    EXPECT_TRUE(g_fill.caught_up) << g_fill.ticks_then << " of " << g_fill.due << " ticks";
    EXPECT_LE(g_fill.ticks_then, Ms(g_fill.checked) * kFastTickHz / 1000.0 + 2);
}

// ---------------------------------------------------------------------------
// A program that never installs the context-switch trap: its first delay
// stops it, naming the vector, instead of returning at once.

struct Forgotten {
    int delays;                  // delays that returned
    Clock::time_point deadline;
};
Forgotten g_forgotten;

void DelaysOverAndOver(void* /*pdata*/)
{
    test::InstallTick(kFastTickHz);
    while (g_forgotten.delays < 1000 && Clock::now() < g_forgotten.deadline) {
        OSTimeDly(1);
        g_forgotten.delays++;
    }
    Finish();
}

TEST(RealTime, AProgramThatNeverInstallsTheContextSwitchIsStopped)
{
    g_forgotten = {0, Clock::now() + std::chrono::seconds(5)};
    const sim::RunResult run = test::RunProgram(
        [] {
            OSInit();
            (void)OSTaskCreate(&DelaysOverAndOver, nullptr, Top(0), 1);
            OSStart();
        },
        RealTime());
    EXPECT_EQ(run.failure, "vector 0x80, the context switch, was never installed: "
                           "PC_VectSet(PC_VECT_CTX_SW, &OSCtxSw) before OSStart");
    EXPECT_EQ(g_forgotten.delays, 0);
}

// ---------------------------------------------------------------------------
// The basic-processing program (basic_processing.cpp) as it stands: its
// counting task never calls the kernel, and its reporter must still wake.

constexpr int kReports = 3;
constexpr INT8U kFirstReportRow = 2;
constexpr INT8U kReportTextCol = 11;
constexpr INT8U kReportLastCol = 34;   // the last letter of a whole report row

struct Reports {
    char rows[kReports][PC_DISP_COLS + 1];
    bool kept;
};
Reports g_reports;

// DOS's timer handler with a look at the screen: the program chains to it
// every 11th tick. Once the first reports are all written, they are kept and
// Escape is typed.
void WatchingDosTimer()
{
    sim::DosTimerHandler()();
    if (g_reports.kept) {
        return;
    }
    for (int r = 0; r < kReports; r++) {
        if (sim::TextChar(kReportLastCol, static_cast<INT8U>(kFirstReportRow + r)) != 'd') {
            return;
        }
    }
    for (int r = 0; r < kReports; r++) {
        for (INT8U col = 0; col < PC_DISP_COLS; col++) {
            g_reports.rows[r][col] =
                static_cast<char>(sim::TextChar(col, static_cast<INT8U>(kFirstReportRow + r)));
        }
        g_reports.rows[r][PC_DISP_COLS] = '\0';
    }
    g_reports.kept = true;
    sim::TypeKey(PC_KEY_ESCAPE);
}

TEST(RealTime, TheBasicProcessingProgramReportsWhileItsTaskCounts)
{
    g_reports = {};
    // Without ticks its counting task would never stop, and nothing in the
    // run could end it: a thread of the test's own does.
    std::promise<void> ended;
    std::thread watchdog([until = ended.get_future()] {
        if (until.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
            (void)std::fprintf(stderr, "the basic-processing program did not end in 30 s\n");
            std::_Exit(1);
        }
    });
    const Clock::time_point start = Clock::now();
    EXPECT_RUN_OK(test::RunPcProgram([] { BasicProcessingMain(); },
                                     [] { PlatformVectWrite(kVectTick, &WatchingDosTimer); },
                                     RealTime()));
    ended.set_value();
    watchdog.join();
    ASSERT_TRUE(g_reports.kept);
    for (const char* row : g_reports.rows) {
        EXPECT_GT(std::strtoul(row, nullptr, 10), 0u) << "'" << row << "'";
        EXPECT_EQ(std::string(row + kReportTextCol, kReportLastCol + 1 - kReportTextCol),
                  "counted in half a second")
            << "'" << row << "'";
    }
    EXPECT_GE(Ms(Clock::now() - start), 1000.0 * kReports / 2) << "reports came faster than half a second";
}

}  // namespace
