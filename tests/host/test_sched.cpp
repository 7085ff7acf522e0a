// The scheduler: both scheduling points, the scheduler lock, OSStart.

#include "harness.hpp"

#include "os_private.hpp"

namespace {

using test::Finish;
using test::Top;
using test::Trace;

// Leaves one H in the trace each time it gets the processor, then sleeps for 1000 ticks. The tests
// that read the trace end long before that delay does, so the place of the H shows where a switch
// to it took place.
void Urgent(void*)
{
    for (;;) {
        Trace('H');
        OSTimeDly(1000);
    }
}

// The loop locks 256 times but the depth stops at 255, so the last call adds nothing and 255
// unlocks are enough to come back to 0.
void LockCountsToTheLimit(void*)
{
    for (int i = 0; i < 256; i++) {
        OSSchedLock();
    }
    EXPECT_EQ(OSLockNesting, 255);
    for (int i = 0; i < 255; i++) {
        OSSchedUnlock();
    }
    EXPECT_EQ(OSLockNesting, 0);
    INT32U switches = OSCtxSwCtr;
    // One unlock too many: the depth has to stay at 0 rather than wrap round to 255, which would
    // leave the scheduler locked.
    OSSchedUnlock();
    EXPECT_EQ(OSLockNesting, 0);
    EXPECT_EQ(OSCtxSwCtr, switches) << "an unlock at depth 0 does not reschedule";
    Finish();
}

TEST(SchedLock, NestsUpTo255AndNeverBelowZero)
{
    EXPECT_RUN_OK(test::RunTasks(&LockCountsToTheLimit, 2));
}

// Services that hold the scheduler lock across steps of their own, each
// run by a task at priority 1 that holds the lock `level` times; a task at
// priority 2 sleeps, to be deleted or moved.
struct StepsCase {
    const char* what;
    void (*run)();
};
// The row and depth for the next run, set by the test before RunTasks and read by LockedSteps
// inside the program.
const StepsCase* g_steps_case;
INT8U g_steps_level;
// Room for exactly the 48 blocks of 16 bytes that the partition rows create.
alignas(16) INT8U g_steps_area[48 * 16];
void* g_steps_msgs[4];

void Sleeps(void*)
{
    for (;;) {
        OSTimeDly(60000);
    }
}

// Takes the lock g_steps_level times, runs the service and compares the depth. As the lock is held
// throughout, a row that creates a task at priority 0, or moves one there, does not lose the
// processor before the check.
void LockedSteps(void*)
{
    ASSERT_EQ(OSTaskCreate(&Sleeps, nullptr, Top(1), 2), OS_RC_OK);
    for (int i = 0; i < g_steps_level; i++) {
        OSSchedLock();
    }
    ASSERT_EQ(OSLockNesting, g_steps_level);
    g_steps_case->run();
    EXPECT_EQ(int{OSLockNesting}, int{g_steps_level}) << g_steps_case->what;
    Finish();
}

TEST(SchedLock, EveryServiceThatLocksForItsStepsGivesBackWhatItTookAtEveryDepth)
{
    const StepsCase cases[] = {
        {"OSTaskCreate", [] { EXPECT_EQ(OSTaskCreate(&Urgent, nullptr, Top(2), 0), OS_RC_OK); }},
        {"OSTaskCreateExt",
         [] {
             EXPECT_EQ(OSTaskCreateExt(&Urgent, nullptr, Top(2), 0, 7, &test::g_stacks[2][0],
                                       test::kStackSize, nullptr, OS_TOPT_STK_CHK),
                       OS_RC_OK);
         }},
        {"OSTaskDel of another task", [] { EXPECT_EQ(OSTaskDel(2), OS_RC_OK); }},
        {"OSTaskChangePrio", [] { EXPECT_EQ(OSTaskChangePrio(2, 0), OS_RC_OK); }},
        {"OSSemCreate", [] { EXPECT_NE(OSSemCreate(1), nullptr); }},
        {"OSMboxCreate", [] { EXPECT_NE(OSMboxCreate(nullptr), nullptr); }},
        {"OSQCreate", [] { EXPECT_NE(OSQCreate(g_steps_msgs, 4), nullptr); }},
        {"OSMutexCreate",
         [] {
             // The mutex takes priority 0 for itself, which is free here because the tasks of this
             // run sit at 1 and 2.
             INT8U err;
             EXPECT_NE(OSMutexCreate(0, &err), nullptr);
         }},
        {"OSMemCreate",
         [] {
             INT8U err;
             EXPECT_NE(OSMemCreate(g_steps_area, 48, 16, &err), nullptr);
         }},
        {"OSMemPut that looks in steps",
         [] {
             INT8U err;
             OS_MEM* pmem = OSMemCreate(g_steps_area, 48, 16, &err);
             void* first = OSMemGet(pmem, &err);
             (void)OSMemGet(pmem, &err);
             // Its link names a block that is out: only a look can tell.
             EXPECT_EQ(OSMemPut(pmem, first), OS_RC_OK);
         }},
        {"OSTimeTick from a task", [] { OSTimeTick(); }},
    };
    for (const StepsCase& c : cases) {
        // At 254 a service's own lock brings the depth to the limit of 255. At 255 its lock cannot
        // count, so a service that unlocked regardless would come back at 254 and fail the check.
        for (INT8U level : {INT8U{1}, INT8U{254}, INT8U{255}}) {
            g_steps_case = &c;
            g_steps_level = level;
            EXPECT_RUN_OK(test::RunTasks(&LockedSteps, 1));
        }
    }
}

// The new task is more urgent (1 against 2) yet must wait through b. The unlock that reaches 0
// runs it, and c follows once it sleeps, which gives abHc.
void LockHoldsOffACreatedUrgentTask(void*)
{
    OSSchedLock();
    Trace('a');
    EXPECT_EQ(OSTaskCreate(&Urgent, nullptr, Top(1), 1), OS_RC_OK);
    Trace('b');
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
    // The delay gives the processor to priority 2, which traces its H. The next tick wakes this
    // task for b, so the caller must have installed the tick first.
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

// The j directly after i shows that creating a more urgent task at interrupt level returns to the
// handler without a switch. The H comes at the interrupt's exit, before the interrupted task
// reaches k.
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
            test::AsInterrupt(&CreateUrgentInIsr);
            Trace('k');
            Finish();
        },
        2));
    EXPECT_EQ(test::TraceText(), "ijHk");
}

// Readies the urgent task at depth 2. The inner exit goes down to 1 and returns to OuterIsr, so o
// is traced before H, and the switch comes when the outer exit reaches 0.
void InnerIsr()
{
    EXPECT_EQ(OSIntNesting, 2);
    EXPECT_EQ(OSTaskCreate(&Urgent, nullptr, Top(1), 1), OS_RC_OK);
    Trace('i');
}

void OuterIsr()
{
    test::AsInterrupt(&InnerIsr);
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
            OS_CPU_SR sr = OS_CRIT_ENTER();
            OS_TCB* urgent = OSTCBPrioTbl[1];
            // Readies the sleeping task by hand, as the end of its delay would: the delay is
            // cleared and the task put into the ready list, both with interrupts disabled. No
            // scheduling point is passed, so the second H can come from nothing but the OSIntExit
            // below.
            urgent->OSTCBDly = 0;
            OS_RdyInsert(urgent);
            // The depth must not wrap below 0, and the switch must still be made: an exit that
            // merely returned here would give Hab instead of HaHb.
            OSIntExit();   // OSIntNesting is 0
            EXPECT_EQ(OSIntNesting, 0);
            OS_CRIT_EXIT(sr);
            Trace('b');
            Finish();
        },
        2));
    EXPECT_EQ(test::TraceText(), "HaHb");
}

// The running task calls OSStart again and must get control back with the switch count and the
// current priority unchanged.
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

// The first task is entered with the switch counter still at 0, although the switch hook has
// already been called once.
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

// Runs after OSInit but without OSStart. Each call is compared with the same snapshot straight
// away, so an enter or a lock that counted would show before its counterpart could undo it.
void BeforeStartChangesNothing()
{
    OSInit();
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
