// The host port and the simulated CPU: critical sections, interrupts taken
// only at their points, each task's own interrupt state, and the faults the
// port reports instead of crashing.

#include "harness.hpp"

#include "os_private.hpp"

#include <host_cpu.hpp>

namespace {

using test::Finish;
using test::Top;
using test::Trace;

// One task makes a tick fall due while two sections are open, then closes them one at a time. The
// time_tick hook counter shows at which exit the interrupt is taken.
TEST(CriticalSection, NestsAndTakesAPendingInterruptOnlyAtTheOutermostExit)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            int ticks = test::g_hooks.time_tick;
            // Each entry returns the interrupt state it found, and the matching exit puts that
            // state back. Here outer holds the enabled state and inner holds 0, so the exits must
            // run in reverse order: restoring inner keeps interrupts off, and only restoring outer
            // turns them on.
            OS_CPU_SR outer = OS_CRIT_ENTER();
            OS_CPU_SR inner = OS_CRIT_ENTER();
            EXPECT_EQ(inner, 0) << "the inner section saved the disabled state";
            sim::Spend(test::kTick);
            EXPECT_EQ(HostCpuINTR, 1) << "the timer requested an interrupt";
            EXPECT_EQ(test::g_hooks.time_tick, ticks) << "not taken while disabled";
            OS_CRIT_EXIT(inner);
            EXPECT_EQ(test::g_hooks.time_tick, ticks) << "the inner exit leaves them disabled";
            OS_CRIT_EXIT(outer);
            EXPECT_EQ(test::g_hooks.time_tick, ticks + 1) << "taken at the outermost exit";
            EXPECT_EQ(HostCpuIF, 1);
            Finish();
        },
        1));
}

// Runs at priority 2, so it gets the CPU only once the priority 1 task has left the ready list.
// Its 60000-tick delay far outlasts that task's 2 ticks, so 'B' is traced once.
void StartsEnabled(void*)
{
    EXPECT_EQ(HostCpuIF, 1) << "a new task starts with interrupts enabled";
    Trace('B');
    OSTimeDly(60000);
}

// Switched away inside its critical section, a task gets its own disabled
// state back when it resumes, while the task that ran meanwhile had its own.
void SwitchesAwayDisabled(void*)
{
    ASSERT_EQ(OSTaskCreate(&StartsEnabled, nullptr, Top(1), 2), OS_RC_OK);
    test::InstallTick();
    OS_CPU_SR sr = OS_CRIT_ENTER();
    // A delay made by hand, so that the switch happens inside this function's own section. The
    // task must leave the ready list before OS_Sched, or it would still be the most urgent one and
    // no switch would follow.
    OS_RdyRemove(OSTCBCur);
    OSTCBCur->OSTCBDly = 2;
    OS_Sched();
    // StartsEnabled has run with HostCpuIF at 1 in the meantime, so the 0 seen here can only have
    // come back with this task's own context.
    EXPECT_EQ(HostCpuIF, 0) << "resumed inside its own critical section";
    OS_CRIT_EXIT(sr);
    EXPECT_EQ(HostCpuIF, 1);
    Trace('A');
    Finish();
}

TEST(CriticalSection, EachTaskKeepsItsOwnInterruptState)
{
    EXPECT_RUN_OK(test::RunTasks(&SwitchesAwayDisabled, 1));
    EXPECT_EQ(test::TraceText(), "BA");
}

TEST(VirtualTime, JumpsToTheNextTimerEventWhileTheCpuHalts)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            // A delay ends on a tick, so the start is read directly after InstallTick. A reading
            // taken part-way through a period would leave the difference short of 2000 whole
            // ticks.
            uint64_t start = sim::Now();
            OSTimeDly(10 * CFG_TICKS_PER_SEC);
            EXPECT_EQ(sim::Now() - start, 2000 * test::kTick);
            Finish();
        },
        1));
}

TEST(HostCpu, AProgramThatNeverEndsIsStoppedAtTheTimeLimit)
{
    sim::Options options;
    options.time_limit = 3 * sim::kPitHz;
    sim::RunResult run = test::RunTasks(
        [](void*) {
            test::InstallTick();
            // The task never calls Finish, which leaves the time limit as the only way for this
            // run to end.
            for (;;) {
                OSTimeDly(60000);
            }
        },
        1, nullptr, options);
    EXPECT_TRUE(run.timed_out) << run.Describe();
    EXPECT_FALSE(run.exited);
    // At least, not exactly: virtual time moves in jumps, so a run can stop somewhat past its
    // limit.
    EXPECT_GE(sim::Now(), options.time_limit);
}

// One row of the table below: task runs alone at priority 1, and message is a fragment that must
// occur in the run's failure text. The what field only labels a failed check.
struct Fault {
    const char* what;
    OS_TASK_FN task;
    const char* message;
};

TEST(HostCpu, ReportsProgramFaultsAndStopsTheRun)
{
    const Fault faults[] = {
        {"task returns", [](void*) {}, "a task function returned"},
        {"halt with interrupts off",
         [](void*) {
             (void)OS_CRIT_ENTER();
             // The saved state was thrown away and the section is still open, so no interrupt
             // could wake the CPU from this halt.
             HostCpuHalt();
         },
         "the CPU halted with interrupts disabled"},
        {"frame overwritten",
         [](void*) {
             ASSERT_EQ(OSTaskCreate(
                           [](void*) {
                               for (;;) {
                                   OSTimeDly(1);
                               }
                           },
                           nullptr, Top(1), 2),
                       OS_RC_OK);
             test::g_stacks[1][test::kStackSize - 2] = 0;   // the frame's marker
             // The priority 2 task has not run yet, so its stack still holds the frame
             // OSTaskCreate built. Giving up the CPU makes that task next, and the switch to it is
             // what meets the damaged frame.
             OSTimeDly(1);
         },
         "a task's stack frame was overwritten"},
        {"text memory overrun", [](void*) { PlatformTextWrite(32768, 0); },
         "a write past the end of text memory"},
    };
    for (const Fault& f : faults) {
        sim::RunResult run = test::RunTasks(f.task, 1);
        EXPECT_FALSE(run.exited) << f.what;
        EXPECT_NE(run.failure.find(f.message), std::string::npos) << f.what << ": " << run.Describe();
    }
}

// Through the trap to the task that already runs: it goes on from the trap,
// not from an older point of its own.
TEST(HostCpu, ASwitchToTheRunningTaskContinuesWhereItIs)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            Trace('a');
            OS_CPU_SR sr = OS_CRIT_ENTER();
            // With the current task named as the one to switch to, the trap saves and loads the
            // same context. Loading a context from before the save would resume at an older point
            // and spoil the "abc" trace.
            OSTCBHighRdy = OSTCBCur;
            OSPrioHighRdy = OSPrioCur;
            OS_TASK_SWITCH();
            OS_CRIT_EXIT(sr);
            Trace('b');
            // This run installs no tick, so a delay of 0 has to return without waiting for 'c' to
            // be traced.
            OSTimeDly(0);
            Trace('c');
            Finish();
        },
        1));
    EXPECT_EQ(test::TraceText(), "abc");
}

TEST(HostCpu, TaskStacksAreReusedAcrossRuns)
{
    for (int i = 0; i < 50; i++) {
        ASSERT_TRUE(test::RunTasks([](void*) { Finish(); }, 1).Ok()) << "run " << i;
    }
}

}  // namespace
