// The scheduler: both scheduling points, the scheduler lock, OSStart.

#include "harness.hpp"

#include "os_private.hpp"

namespace {

using test::Finish;
using test::Top;
using test::Trace;

// Checks when the kernel switches tasks, by letting a starter task create or ready a more urgent
// one and comparing the order of the traced letters. This helper traces 'H' and then sleeps for
// 1000 ticks, so the place of the H in the text shows the moment it got the CPU. RunTasks starts
// the given function at the priority in its second argument, where a lower number is more urgent.
// Switch counts and nesting depths are read inside the tasks, the trace text after the run has
// ended.
void Urgent(void*)
{
    for (;;) {
        Trace('H');
        OSTimeDly(1000);
    }
}

void LockCountsToTheLimit(void*)
{
    // One lock more than the limit: the 256th must leave the depth at 255, since a wrap to 0 would
    // open the scheduler.
    for (int i = 0; i < 256; i++) {
        OSSchedLock();
    }
    EXPECT_EQ(OSLockNesting, 255);
    for (int i = 0; i < 255; i++) {
        OSSchedUnlock();
    }
    EXPECT_EQ(OSLockNesting, 0);
    INT32U switches = OSCtxSwCtr;
    OSSchedUnlock();
    EXPECT_EQ(OSLockNesting, 0);
    EXPECT_EQ(OSCtxSwCtr, switches) << "an unlock at depth 0 does not reschedule";
    Finish();
}

TEST(SchedLock, NestsUpTo255AndNeverBelowZero)
{
    EXPECT_RUN_OK(test::RunTasks(&LockCountsToTheLimit, 2));
}

void LockHoldsOffACreatedUrgentTask(void*)
{
    OSSchedLock();
    Trace('a');
    // Priority 1 beats the caller's 2, so without the lock 'H' would come before 'b'.
    EXPECT_EQ(OSTaskCreate(&Urgent, nullptr, Top(1), 1), OS_RC_OK);
    Trace('b');
    // The depth goes from 1 to 0 here, and the switch happens inside this call, before 'c'.
    OSSchedUnlock();
    Trace('c');
    Finish();
}

TEST(SchedLock, UnlockToZeroSwitchesToTheTaskReadiedMeanwhile)
{
    EXPECT_RUN_OK(test::RunTasks(&LockHoldsOffACreatedUrgentTask, 2));
    EXPECT_EQ(test::TraceText(), "abHc");
}

void CreatesALessUrgentTask(void*)
{
    INT32U switches = OSCtxSwCtr;
    EXPECT_EQ(OSTaskCreate(&Urgent, nullptr, Top(1), 2), OS_RC_OK);
    EXPECT_EQ(OSCtxSwCtr, switches) << "no switch when the running task stays the most urgent";
    Trace('a');
    // Sleeping gives the CPU to the created task; the tick installed by the starter brings this
    // one back after the H.
    OSTimeDly(1);
    Trace('b');
    Finish();
}

TEST(Sched, NoSwitchWhileTheRunningTaskIsTheMostUrgent)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            CreatesALessUrgentTask(nullptr);
        },
        0));
    EXPECT_EQ(test::TraceText(), "aHb");
}

void CreateUrgentInIsr()
{
    Trace('i');
    EXPECT_EQ(OSTaskCreate(&Urgent, nullptr, Top(1), 1), OS_RC_OK);
    Trace('j');
}

TEST(Sched, AtInterruptLevelTheSwitchWaitsForTheInterruptExit)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            // Inside the handler the creation only readies the task, so 'j' follows 'i'. The H
            // comes at the handler's exit, before 'k'.
            test::AsInterrupt(&CreateUrgentInIsr);
            Trace('k');
            Finish();
        },
        2));
    EXPECT_EQ(test::TraceText(), "ijHk");
}

void InnerIsr()
{
    EXPECT_EQ(OSIntNesting, 2);
    EXPECT_EQ(OSTaskCreate(&Urgent, nullptr, Top(1), 1), OS_RC_OK);
    Trace('i');
}

void OuterIsr()
{
    test::AsInterrupt(&InnerIsr);
    // The new task is ready by now, yet 'o' is traced before the H because one handler is still
    // active.
    EXPECT_EQ(OSIntNesting, 1) << "the inner exit only counts down";
    Trace('o');
}

TEST(Sched, OnlyTheOutermostInterruptExitSwitches)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::AsInterrupt(&OuterIsr);
            Trace('k');
            Finish();
        },
        2));
    EXPECT_EQ(test::TraceText(), "ioHk");
}

TEST(Sched, InterruptExitAtNestingZeroStillDecides)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            EXPECT_EQ(OSTaskCreate(&Urgent, nullptr, Top(1), 1), OS_RC_OK);   // runs, then waits
            Trace('a');
            // Interrupts stay disabled while the task is readied by hand, until after the exit
            // call has decided.
            OS_CPU_SR sr = OS_CRIT_ENTER();
            OS_TCB* urgent = OSTCBPrioTbl[1];
            // Ends the 1000-tick delay the way a tick would, without any scheduling point, so the
            // task is ready but has not run.
            urgent->OSTCBDly = 0;
            OS_RdyInsert(urgent);
            // The depth must not wrap below 0, and the switch must still happen: the second H
            // comes before 'b'.
            OSIntExit();   // OSIntNesting is 0
            EXPECT_EQ(OSIntNesting, 0);
            OS_CRIT_EXIT(sr);
            Trace('b');
            Finish();
        },
        2));
    EXPECT_EQ(test::TraceText(), "HaHb");
}

TEST(Start, ASecondCallReturnsAtOnce)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            INT32U switches = OSCtxSwCtr;
            OSStart();
            EXPECT_EQ(OSCtxSwCtr, switches);
            EXPECT_EQ(OSPrioCur, 2);
            Finish();
        },
        2));
}

TEST(Start, RunsTheMostUrgentReadyTaskWithoutCountingASwitch)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            EXPECT_EQ(OSRunning, 1);
            EXPECT_EQ(OSCtxSwCtr, 0u);
            EXPECT_EQ(OSTCBCur, OSTCBPrioTbl[1]);
            EXPECT_EQ(OSTCBHighRdy, OSTCBCur);
            EXPECT_EQ(OSPrioCur, 1);
            EXPECT_EQ(OSPrioHighRdy, 1);
            EXPECT_EQ(test::g_hooks.task_sw, 1) << "the start calls the switch hook once";
            Finish();
        },
        1));
}

TEST(Version, Is252)
{
    EXPECT_EQ(OSVersion(), 252);
}

void BeforeStartChangesNothing()
{
    OSInit();
    // Taken after OSInit, so the comparisons cover just the calls that follow. OSStart is not
    // called in this program.
    const test::KernelState before = test::Snapshot();
    OSIntEnter();
    EXPECT_EQ(test::Changes(before), "") << "OSIntEnter";
    OSIntExit();
    EXPECT_EQ(test::Changes(before), "") << "OSIntExit";
    OSSchedLock();
    EXPECT_EQ(test::Changes(before), "") << "OSSchedLock";
    OSSchedUnlock();
    EXPECT_EQ(test::Changes(before), "") << "OSSchedUnlock";
    Finish();
}

TEST(Sched, BeforeStartTheSchedulerCallsChangeNothing)
{
    EXPECT_RUN_OK(test::RunProgram(&BeforeStartChangesNothing));
}

}  // namespace
