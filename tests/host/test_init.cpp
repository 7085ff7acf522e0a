// OSInit: the state it leaves, the pools it chains and the system tasks.

#include "harness.hpp"

#include "os_private.hpp"

namespace {

// Finishes without calling OSStart, so no task runs and the globals keep exactly what OSInit left
// in them.
void InitOnly()
{
    OSInit();
    test::Finish();
}

class Init : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so every one inspects a newly initialised kernel. The
    // kernel's globals outlive the simulated run, which lets the test bodies read them directly. A
    // failed assertion here makes the framework skip the test body.
    void SetUp() override
    {
        sim::RunResult run = test::RunProgram(&InitOnly);
        ASSERT_TRUE(run.Ok()) << run.Describe();
    }
};

TEST_F(Init, PublishesTheTwoSystemTasks)
{
    OS_TCB* idle = &OSTCBTbl[0];
    OS_TCB* stat = &OSTCBTbl[1];
    EXPECT_EQ(OSTaskCtr, 2);
    EXPECT_EQ(OSTCBPrioTbl[4], idle);
    EXPECT_EQ(OSTCBPrioTbl[3], stat);
    for (int p = 0; p < 3; p++) {
        EXPECT_EQ(OSTCBPrioTbl[p], nullptr) << "priority " << p;
    }
    // The list runs from the statistics task in block 1 to the idle task in block 0, the reverse
    // of table order. Both directions are checked, since removing a task from the middle of a list
    // relies on both links.
    EXPECT_EQ(OSTCBList, stat);
    EXPECT_EQ(stat->OSTCBPrev, nullptr);
    EXPECT_EQ(stat->OSTCBNext, idle);
    EXPECT_EQ(idle->OSTCBPrev, stat);
    EXPECT_EQ(idle->OSTCBNext, nullptr);
    // 0x18 is bit 3 (0x08) for the statistics task plus bit 4 (0x10) for the idle task. Both
    // priorities are below 8 and share row 0, so the group byte has only bit 0 set.
    EXPECT_EQ(OSRdyTbl[0], 0x18);
    EXPECT_EQ(OSRdyGrp, 0x01);
    // A lower number is more urgent, so of the ready bits 3 and 4 the search must return 3.
    EXPECT_EQ(OS_BitmapHighest(OSRdyGrp, OSRdyTbl), 3) << "the statistics task runs first";
    EXPECT_EQ(OSRunning, 0);
    EXPECT_EQ(OSIntNesting, 0);
    EXPECT_EQ(OSLockNesting, 0);
    EXPECT_EQ(OSCtxSwCtr, 0u);
    EXPECT_EQ(OSTime, 0u);
    EXPECT_EQ(OSIdleCtr, 0u);
    EXPECT_EQ(OSStatRdy, 0);
}

TEST_F(Init, LeavesTheOtherBlocksFreeInTableOrder)
{
    // Blocks 0 and 1 belong to the system tasks, so the chain starts at block 2 and ends with a
    // null link in block 5.
    EXPECT_EQ(OSTCBFreeList, &OSTCBTbl[2]);
    EXPECT_EQ(OSTCBTbl[2].OSTCBNext, &OSTCBTbl[3]);
    EXPECT_EQ(OSTCBTbl[3].OSTCBNext, &OSTCBTbl[4]);
    EXPECT_EQ(OSTCBTbl[4].OSTCBNext, &OSTCBTbl[5]);
    EXPECT_EQ(OSTCBTbl[5].OSTCBNext, nullptr);
}

// The values expected in one system task's control block. The stack pointer names element 0, the
// lowest address of that task's 512-element stack.
struct SystemTask {
    const char* name;
    OS_TCB* tcb;
    INT8U prio;
    INT16U id;
    OS_STK* stack;
};

TEST_F(Init, FillsBothSystemControlBlocksAndClearsTheirStacks)
{
    const SystemTask tasks[] = {
        {"idle", &OSTCBTbl[0], 4, OS_ID_IDLE, OSTaskIdleStk},
        {"statistics", &OSTCBTbl[1], 3, OS_ID_STAT, OSTaskStatStk},
    };
    for (const SystemTask& t : tasks) {
        SCOPED_TRACE(t.name);
        const OS_TCB* b = t.tcb;
        EXPECT_EQ(b->OSTCBPrio, t.prio);
        EXPECT_EQ(b->OSTCBId, t.id);
        EXPECT_EQ(b->OSTCBOpt, OS_TOPT_STK_CHK | OS_TOPT_STK_CLR);
        EXPECT_EQ(b->OSTCBStkSize, 512u);
        EXPECT_EQ(b->OSTCBStkBottom, &t.stack[0]);
        EXPECT_EQ(b->OSTCBExtPtr, nullptr);
        EXPECT_EQ(b->OSTCBStat, OS_TS_READY);
        EXPECT_EQ(b->OSTCBDly, 0);
        EXPECT_EQ(b->OSTCBDelReq, OS_RC_OK);
        EXPECT_EQ(b->OSTCBEventPtr, nullptr);
        EXPECT_EQ(b->OSTCBFlagNode, nullptr);
        EXPECT_EQ(b->OSTCBMsg, nullptr);
        // A priority splits into a bit position (low three bits) and a row (the rest). Priority 4
        // gives X = 4 and Y = 0; the stored masks must match these, because the ready list is
        // updated through them.
        EXPECT_EQ(b->OSTCBX, t.prio & 7);
        EXPECT_EQ(b->OSTCBY, t.prio >> 3);
        EXPECT_EQ(b->OSTCBBitX, OSMapTbl[t.prio & 7]);
        EXPECT_EQ(b->OSTCBBitY, OSMapTbl[t.prio >> 3]);
        // The frame the port wrote sits at the top; all below it is zero.
        OS_STK* sp = b->OSTCBStkPtr;
        // These bounds are assertions because the code below reads *sp and walks up to sp; a
        // pointer outside the array would send both astray.
        ASSERT_GE(sp, &t.stack[0]);
        ASSERT_LE(sp, &t.stack[511]);
        // A nonzero word here ends the run of cleared elements, so a count of zeros up from the
        // stack's bottom stops exactly at the frame.
        EXPECT_NE(*sp, 0) << "the lowest frame word is never zero";
        for (OS_STK* p = &t.stack[0]; p < sp; p++) {
            ASSERT_EQ(*p, 0) << "element " << (p - t.stack);
        }
    }
}

TEST_F(Init, ChainsEveryPoolInTableOrder)
{
    ASSERT_EQ(OSEventFreeList, &OSEventTbl[0]);
    for (int i = 0; i < CFG_MAX_EVENTS; i++) {
        EXPECT_EQ(OSEventTbl[i].OSEventType, OS_EK_FREE);
        // While an event is free, OSEventPtr serves as the link to the next free one, and the last
        // entry holds null. The type must read OS_EK_FREE so that a free event cannot pass for a
        // live one.
        EXPECT_EQ(OSEventTbl[i].OSEventPtr, i + 1 < CFG_MAX_EVENTS ? &OSEventTbl[i + 1] : nullptr);
    }
    ASSERT_EQ(OSQFreeList, &OSQTbl[0]);
    for (int i = 0; i < CFG_MAX_QS; i++) {
        EXPECT_EQ(OSQTbl[i].OSQPtr, i + 1 < CFG_MAX_QS ? &OSQTbl[i + 1] : nullptr);
    }
    ASSERT_EQ(OSFlagFreeList, &OSFlagTbl[0]);
    for (int i = 0; i < CFG_MAX_FLAGS; i++) {
        EXPECT_EQ(OSFlagTbl[i].OSFlagType, OS_EK_FREE) << "flag group " << i;
        // A free flag group is chained through OSFlagWaitList, the field that leads to its waiting
        // nodes once it is in use.
        EXPECT_EQ(OSFlagTbl[i].OSFlagWaitList, i + 1 < CFG_MAX_FLAGS ? &OSFlagTbl[i + 1] : nullptr);
    }
    ASSERT_EQ(OSMemFreeList, &OSMemTbl[0]);
    for (int i = 0; i < CFG_MAX_MEM_PART; i++) {
        const OS_MEM& m = OSMemTbl[i];
        EXPECT_EQ(m.OSMemAddr, nullptr);
        EXPECT_EQ(m.OSMemBlkSize, 0u);
        EXPECT_EQ(m.OSMemNBlks, 0u);
        EXPECT_EQ(m.OSMemNFree, 0u);
        // A free partition's OSMemFreeList links to the next free control block; in a partition in
        // use it heads the chain of free memory blocks. The address and counts above must be blank
        // for a free entry.
        EXPECT_EQ(m.OSMemFreeList, i + 1 < CFG_MAX_MEM_PART ? &OSMemTbl[i + 1] : nullptr);
    }
}

TEST_F(Init, CallsItsHooksFirstAndLast)
{
    EXPECT_EQ(test::g_hooks.init_begin, 1);
    EXPECT_EQ(test::g_hooks.init_end, 1);
    EXPECT_EQ(test::g_hooks.tasks_at_init_begin, 0) << "begin hook before any task exists";
    EXPECT_EQ(test::g_hooks.tasks_at_init_end, 2) << "end hook after both system tasks";
    // Each system task passes through both of these hooks once, which gives 2 for each counter.
    EXPECT_EQ(test::g_hooks.tcb_init, 2);
    EXPECT_EQ(test::g_hooks.task_create, 2);
}

// A second OSInit over a used kernel gives the same state.
void InitTwice()
{
    OSInit();
    // The values from here to the second OSInit dirty different parts of the kernel: a reserved
    // slot, a full ready row, the clock and an event pool that looks empty. Anything OSInit failed
    // to rebuild would show up in the comparison with a single initialisation.
    OSTCBPrioTbl[1] = OS_TCB_RESERVED;
    OSRdyTbl[0] = 0xFF;
    OSTime = 77;
    OSEventFreeList = nullptr;
    OSInit();
    test::Finish();
}

TEST(InitAgain, StartsFromScratch)
{
    sim::RunResult run = test::RunProgram(&InitOnly);
    ASSERT_TRUE(run.Ok()) << run.Describe();
    // The copy has to be taken before the second program runs, since that run works on the same
    // globals. Changes then compares the live kernel with the copy and returns an empty string
    // when they agree.
    const test::KernelState once = test::Snapshot();
    run = test::RunProgram(&InitTwice);
    ASSERT_TRUE(run.Ok()) << run.Describe();
    EXPECT_EQ(test::Changes(once), "");
}

}  // namespace
