// Task creation: refusals, reservation, control block contents, stack
// clearing, and preemption of the creator.

#include "harness.hpp"

#include "os_private.hpp"

namespace {

using test::Finish;
using test::Top;
using test::Trace;

// A non-zero fill, so that an element left alone can be told from one that was cleared to 0.
constexpr OS_STK kPattern = 0xA5C3;

void Idle(void*)
{
    for (;;) {
        OSTimeDly(1000);
    }
}

// Traces the character pdata points to when it first runs, then sleeps, so the place of that
// letter in the trace shows when the task got the CPU. The pointer is read again after each delay,
// so the character must outlive the code that created the task; the callers pass static storage.
void Tracer(void* pdata)
{
    for (;;) {
        Trace(*static_cast<const char*>(pdata));
        OSTimeDly(1000);
    }
}

// Overwrites the whole stack, so it may be used only on a stack that no existing task stands on.
void Fill(int stack, OS_STK value)
{
    for (OS_STK& e : test::g_stacks[stack]) {
        e = value;
    }
}

struct Refusal {
    INT8U prio;
    INT8U code;
};

void RefusedCreationsChangeNothing(void*)
{
    // The lowest priority here is 4, so 5 is the first value out of range. OS_PRIO_CURRENT is no
    // shorthand for a creation and is refused as out of range too.
    const Refusal cases[] = {
        {5, OS_RC_PRIO_RANGE},
        {200, OS_RC_PRIO_RANGE},
        {OS_PRIO_CURRENT, OS_RC_PRIO_RANGE},
        {4, OS_RC_PRIO_TAKEN},   // the idle task
        {3, OS_RC_PRIO_TAKEN},   // the statistics task
        {1, OS_RC_PRIO_TAKEN},   // the caller itself
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(testing::Message() << "priority " << int(c.prio));
        Fill(1, kPattern);
        // One snapshot serves both calls: neither the plain nor the extended creation may leave a
        // difference.
        const test::KernelState before = test::Snapshot();
        EXPECT_EQ(OSTaskCreate(&Idle, nullptr, Top(1), c.prio), c.code);
        EXPECT_EQ(test::Changes(before), "");
        // Clearing is requested on purpose. If the stack were cleared before the priority was
        // checked, zeros would replace the pattern and the loop below would find them.
        EXPECT_EQ(OSTaskCreateExt(&Idle, nullptr, Top(1), c.prio, 7, &test::g_stacks[1][0],
                                  test::kStackSize, nullptr, OS_TOPT_STK_CLR),
                  c.code);
        EXPECT_EQ(test::Changes(before), "");
        for (OS_STK e : test::g_stacks[1]) {
            ASSERT_EQ(e, kPattern) << "a refused creation touched the stack";
        }
    }
    // A reserved slot counts as taken.
    OSTCBPrioTbl[2] = OS_TCB_RESERVED;
    // Taken after the marker is planted, so the marker belongs to the expected state and must
    // survive the refused call.
    const test::KernelState before = test::Snapshot();
    EXPECT_EQ(OSTaskCreate(&Idle, nullptr, Top(1), 2), OS_RC_PRIO_TAKEN);
    EXPECT_EQ(test::Changes(before), "");
    OSTCBPrioTbl[2] = nullptr;
    Finish();
}

TEST(TaskCreate, RefusedCallsReturnTheirCodeAndChangeNothing)
{
    EXPECT_RUN_OK(test::RunTasks(&RefusedCreationsChangeNothing, 1));
}

void EachPriorityOnce(void*)
{
    // The caller holds 0; 1 and 2 are free once each.
    EXPECT_EQ(OSTaskCtr, 3);
    // The count starts at 3 for the idle task, the statistics task and the caller. It reaches 4
    // after p = 1 and 5 after p = 2, and the refused repeats leave it there. Those repeats name
    // stack 3, not the stack the task just created at p stands on.
    for (INT8U p = 1; p <= 2; p++) {
        EXPECT_EQ(OSTaskCreate(&Idle, nullptr, Top(p), p), OS_RC_OK) << int(p);
        EXPECT_EQ(OSTaskCtr, 3 + p);
        EXPECT_EQ(OSTaskCreate(&Idle, nullptr, Top(3), p), OS_RC_PRIO_TAKEN) << int(p);
        EXPECT_EQ(OSTaskCtr, 3 + p) << "only a successful creation counts";
    }
    EXPECT_EQ(OSTaskCreate(&Idle, nullptr, Top(3), 0), OS_RC_PRIO_TAKEN);
    // Five tasks use five blocks; the sixth stays free.
    EXPECT_EQ(OSTCBFreeList, &OSTCBTbl[5]);
    // The free list ends at this block, so exactly one is left.
    EXPECT_EQ(OSTCBTbl[5].OSTCBNext, nullptr);
    Finish();
}

TEST(TaskCreate, EachFreePrioritySucceedsOnce)
{
    EXPECT_RUN_OK(test::RunTasks(&EachPriorityOnce, 0));
}

void NoFreeBlock(void*)
{
    OS_TCB* saved = OSTCBFreeList;
    // Empties the free list by hand. Priority 2 is still free, so the refusal can come only from
    // the missing block, after the priority has been reserved.
    OSTCBFreeList = nullptr;
    INT8U tasks = OSTaskCtr;
    EXPECT_EQ(OSTaskCreate(&Idle, nullptr, Top(1), 2), OS_RC_NO_FREE_TCB);
    EXPECT_EQ(OSTCBPrioTbl[2], nullptr) << "the reservation is given back";
    EXPECT_EQ(OSTaskCtr, tasks);
    EXPECT_EQ(OSTaskCreateExt(&Idle, nullptr, Top(1), 2, 0, &test::g_stacks[1][0],
                              test::kStackSize, nullptr, 0),
              OS_RC_NO_FREE_TCB);
    EXPECT_EQ(OSTCBPrioTbl[2], nullptr);
    EXPECT_EQ(OSTaskCtr, tasks);
    // The list must be back before the last creation, which shows that the two failures did not
    // use up priority 2.
    OSTCBFreeList = saved;
    EXPECT_EQ(OSTaskCreate(&Idle, nullptr, Top(1), 2), OS_RC_OK) << "the priority is usable again";
    Finish();
}

TEST(TaskCreate, WithoutAFreeBlockTheReservationIsGivenBack)
{
    EXPECT_RUN_OK(test::RunTasks(&NoFreeBlock, 1));
}

// Builds the whole program itself instead of going through RunTasks: initialise, install the
// context switch entry, create three tasks, start. The tasks are created from least to most
// urgent, so creation order and running order differ.
void CreateBeforeStart()
{
    OSInit();
    PlatformVectWrite(0x80, &OSCtxSw);
    static const char low[] = "L";
    static const char high[] = "H";
    EXPECT_EQ(OSTaskCreate(&Tracer, const_cast<char*>(low), Top(0), 2), OS_RC_OK);
    EXPECT_EQ(OSTaskCreate(&Tracer, const_cast<char*>(high), Top(1), 1), OS_RC_OK);
    EXPECT_EQ(OSCtxSwCtr, 0u);
    EXPECT_EQ(OSRunning, 0);
    EXPECT_EQ(OSTCBCur, nullptr) << "nothing ran yet";
    // Created last but most urgent. It finishes the run as soon as it has traced, so the L and H
    // tasks never get the CPU and the trace is just "F".
    EXPECT_EQ(OSTaskCreate(
                  [](void*) {
                      Trace('F');
                      Finish();
                  },
                  nullptr, Top(2), 0),
              OS_RC_OK);
    OSStart();
}

TEST(TaskCreate, BeforeStartNothingRunsUntilOSStartPicksTheMostUrgent)
{
    EXPECT_RUN_OK(test::RunProgram(&CreateBeforeStart));
    EXPECT_EQ(test::TraceText(), "F");
}

TEST(TaskCreate, ALessUrgentCreatorIsPreemptedBeforeItsCallReturns)
{
    static const char urgent[] = "U";
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            Trace('a');
            // Priority 0 beats the creator's 2, so the new task traces U and goes to sleep inside
            // this call; b follows only when the creator gets the CPU back.
            EXPECT_EQ(OSTaskCreate(&Tracer, const_cast<char*>(urgent), Top(1), 0), OS_RC_OK);
            Trace('b');
            Finish();
        },
        2));
    EXPECT_EQ(test::TraceText(), "aUb");
}

// The guide's way to a task that does not run yet: created and suspended
// under the scheduler lock, a more urgent task first runs when resumed.
TEST(TaskCreate, CreatedAndSuspendedUnderTheLockATaskRunsFirstWhenResumed)
{
    static const char kW = 'W';
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            // Without the lock the creation would switch to the new task at once and W would come
            // before a. The suspension has to happen before the unlock for the same reason.
            OSSchedLock();
            EXPECT_EQ(OSTaskCreate(&Tracer, const_cast<char*>(&kW), Top(1), 0), OS_RC_OK);
            EXPECT_EQ(OSTaskSuspend(0), OS_RC_OK);
            OSSchedUnlock();
            Trace('a');
            EXPECT_EQ(OSTaskResume(0), OS_RC_OK);
            Trace('b');
            Finish();
        },
        2));
    EXPECT_EQ(test::TraceText(), "aWb");
}

TEST(TaskCreate, AMoreUrgentCreatorContinuesAtOnce)
{
    static const char lower[] = "L";
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            // The tick is needed here because the creator sleeps for one tick below and must wake
            // again.
            test::InstallTick();
            Trace('a');
            EXPECT_EQ(OSTaskCreate(&Tracer, const_cast<char*>(lower), Top(1), 2), OS_RC_OK);
            Trace('b');
            // The creator at 0 keeps the CPU until it blocks here. Only then does the task at 2
            // trace L, and the next tick brings c.
            OSTimeDly(1);
            Trace('c');
            Finish();
        },
        0));
    EXPECT_EQ(test::TraceText(), "abLc");
}

struct ClearCase {
    INT16U opt;
    bool cleared;
};

// The caller runs at 0 and does not block, so the task created at 2 never runs. Its stack
// therefore stays exactly as the creation left it while it is examined.
void StackClearing(void*)
{
    const ClearCase cases[] = {
        {0, false},
        {OS_TOPT_STK_CLR, true},
        {OS_TOPT_STK_CHK, true},
        {OS_TOPT_STK_CHK | OS_TOPT_STK_CLR, true},
        {0x0100, false},   // other bits are stored and ignored
    };
    for (const ClearCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "opt " << c.opt);
        Fill(1, kPattern);
        ASSERT_EQ(OSTaskCreateExt(&Idle, nullptr, Top(1), 2, 0x1234, &test::g_stacks[1][0],
                                  test::kStackSize, reinterpret_cast<void*>(0x55), c.opt),
                  OS_RC_OK);
        const OS_TCB* t = OSTCBPrioTbl[2];
        EXPECT_EQ(t->OSTCBOpt, c.opt);
        EXPECT_EQ(t->OSTCBId, 0x1234);
        EXPECT_EQ(t->OSTCBStkBottom, &test::g_stacks[1][0]);
        EXPECT_EQ(t->OSTCBStkSize, test::kStackSize);
        EXPECT_EQ(t->OSTCBExtPtr, reinterpret_cast<void*>(0x55));
        // The stack is filled from its top downwards, so the saved pointer is the lowest element
        // of the initial frame. Everything from the bottom up to it is unused and shows either the
        // pattern or zeros.
        const OS_STK* frame = t->OSTCBStkPtr;
        for (const OS_STK* p = &test::g_stacks[1][0]; p < frame; p++) {
            ASSERT_EQ(*p, c.cleared ? 0 : kPattern) << "element " << (p - test::g_stacks[1]);
        }
        // Clearing after the frame was built would leave 0 here.
        EXPECT_NE(*frame, c.cleared ? 0 : kPattern) << "the frame is written after the clearing";
        // Release the priority for the next case by hand; deletion is not the subject here.
        OS_CPU_SR sr = OS_CRIT_ENTER();
        OS_TCB* b = OSTCBPrioTbl[2];
        // Undoes the creation so that the next case finds priority 2 free and the block available.
        OS_RdyRemove(b);
        OSTCBPrioTbl[2] = nullptr;
        // Taking the head off is enough to unlink the block, because new tasks are put at the
        // front of OSTCBList. This has to come before OSTCBNext is reused as the free list link
        // below.
        OSTCBList = b->OSTCBNext;
        OSTCBList->OSTCBPrev = nullptr;
        b->OSTCBNext = OSTCBFreeList;
        OSTCBFreeList = b;
        OSTaskCtr--;
        OS_CRIT_EXIT(sr);
    }
    Finish();
}

TEST(TaskCreate, ExtClearsTheStackOnlyWhenAskedAndBeforeTheFrame)
{
    EXPECT_RUN_OK(test::RunTasks(&StackClearing, 0));
}

TEST(TaskCreate, BasicCreationRecordsNoStackDetails)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            Fill(1, kPattern);
            ASSERT_EQ(OSTaskCreate(&Idle, nullptr, Top(1), 2), OS_RC_OK);
            const OS_TCB* t = OSTCBPrioTbl[2];
            EXPECT_EQ(t->OSTCBStkBottom, nullptr);
            EXPECT_EQ(t->OSTCBStkSize, 0u);
            EXPECT_EQ(t->OSTCBId, 0);
            EXPECT_EQ(t->OSTCBExtPtr, nullptr);
            EXPECT_EQ(t->OSTCBOpt, 0);
            EXPECT_EQ(t->OSTCBPrio, 2);
            EXPECT_EQ(t->OSTCBStat, OS_TS_READY);
            EXPECT_EQ(t->OSTCBDly, 0);
            EXPECT_TRUE(OS_RdyHas(t));
            EXPECT_EQ(OSTCBList, t) << "newest first";
            EXPECT_EQ(test::g_stacks[1][0], kPattern) << "no clearing without options";
            // Four creations have run the hooks: the idle task, the statistics task, the caller
            // and this one.
            EXPECT_EQ(test::g_hooks.tcb_init, 4);
            EXPECT_EQ(test::g_hooks.task_create, 4);
            Finish();
        },
        0));
}

void ReceivesItsArgument(void* pdata)
{
    EXPECT_EQ(pdata, reinterpret_cast<void*>(0xC0FFEE));
    EXPECT_EQ(HostCpuIF, 1) << "a new task starts with interrupts enabled";
    // Proves that the body ran; without the letter, checks that were never reached would look like
    // a pass.
    Trace('n');
    Finish();
}

TEST(TaskCreate, TheNewTaskStartsWithItsArgumentAndInterruptsEnabled)
{
    EXPECT_RUN_OK(test::RunTasks(&ReceivesItsArgument, 2, reinterpret_cast<void*>(0xC0FFEE)));
    EXPECT_EQ(test::TraceText(), "n");
}

}  // namespace
