// Task query and stack checking: refusals, the snapshot copy, and what the
// stack check counts, bounded by the stack's size.

#include "harness.hpp"

#include "os_private.hpp"

#include <cstring>

namespace {

using test::Finish;
using test::Top;

// The frame the host port writes below a new task's top of stack.
constexpr INT32U kFrameWords = 2;

// Never returns: each pass delays again, and 60000 ticks is far longer than a test here runs, so
// once started it stays delayed.
void Sleeper(void*)
{
    for (;;) {
        OSTimeDly(60000);
    }
}

// Every field of two control blocks, the links included, is the same.
void ExpectSameBlock(const OS_TCB& a, const OS_TCB& b, const char* what)
{
    // Comparing member by member leaves padding bytes out and lets a failure name the field. A
    // field added to OS_TCB has to be added here by hand, or it goes unchecked.
    EXPECT_EQ(a.OSTCBStkPtr, b.OSTCBStkPtr) << what;
    EXPECT_EQ(a.OSTCBExtPtr, b.OSTCBExtPtr) << what;
    EXPECT_EQ(a.OSTCBStkBottom, b.OSTCBStkBottom) << what;
    EXPECT_EQ(a.OSTCBStkSize, b.OSTCBStkSize) << what;
    EXPECT_EQ(a.OSTCBOpt, b.OSTCBOpt) << what;
    EXPECT_EQ(a.OSTCBId, b.OSTCBId) << what;
    EXPECT_EQ(a.OSTCBNext, b.OSTCBNext) << what;
    EXPECT_EQ(a.OSTCBPrev, b.OSTCBPrev) << what;
    EXPECT_EQ(a.OSTCBEventPtr, b.OSTCBEventPtr) << what;
    EXPECT_EQ(a.OSTCBMsg, b.OSTCBMsg) << what;
    EXPECT_EQ(a.OSTCBFlagNode, b.OSTCBFlagNode) << what;
    EXPECT_EQ(a.OSTCBFlagsRdy, b.OSTCBFlagsRdy) << what;
    EXPECT_EQ(a.OSTCBDly, b.OSTCBDly) << what;
    EXPECT_EQ(a.OSTCBStat, b.OSTCBStat) << what;
    EXPECT_EQ(a.OSTCBPrio, b.OSTCBPrio) << what;
    EXPECT_EQ(a.OSTCBX, b.OSTCBX) << what;
    EXPECT_EQ(a.OSTCBY, b.OSTCBY) << what;
    EXPECT_EQ(a.OSTCBBitX, b.OSTCBBitX) << what;
    EXPECT_EQ(a.OSTCBBitY, b.OSTCBBitY) << what;
    EXPECT_EQ(a.OSTCBDelReq, b.OSTCBDelReq) << what;
}

// The two services are tried on the same priority but may answer differently, so each row holds a
// code for both.
struct QueryRefusal {
    const char* what;
    INT8U prio;
    INT8U query_code;
    INT8U check_code;
};

// Each row starts from a new kernel snapshot, so a change is blamed on the row that made it.
TEST(TaskQuery, RefusalsReturnTheirCodesAndChangeNothing)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            // Created without the stack-check option.
            ASSERT_EQ(OSTaskCreate(&Sleeper, nullptr, Top(1), 2), OS_RC_OK);
            // The reserved mark fills the table entry without there being a control block behind
            // it. Both services have to recognise it before they read a block through the pointer.
            OSTCBPrioTbl[0] = OS_TCB_RESERVED;
            const QueryRefusal cases[] = {
                {"5", 5, OS_RC_PRIO_RANGE, OS_RC_PRIO_RANGE},
                {"254", 254, OS_RC_PRIO_RANGE, OS_RC_PRIO_RANGE},
                {"reserved", 0, OS_RC_PRIO_ABSENT, OS_RC_NO_TASK},
                {"created without the option", 2, OS_RC_OK, OS_RC_TASK_OPT},
            };
            for (const QueryRefusal& c : cases) {
                const test::KernelState before = test::Snapshot();
                OS_TCB copy;
                std::memset(&copy, 0xEE, sizeof copy);
                EXPECT_EQ(OSTaskQuery(c.prio, &copy), c.query_code) << c.what;
                // The non-zero pattern tells a record left alone (still 0xEEEEEEEE) from one that
                // was cleared (0). For priority 2 the query succeeds, yet the check refuses and
                // both counts read 0.
                OS_STK_DATA d{0xEEEEEEEE, 0xEEEEEEEE};
                EXPECT_EQ(OSTaskStkChk(c.prio, &d), c.check_code) << c.what;
                EXPECT_EQ(test::Changes(before), "") << c.what;
                // Out of range leaves the record alone; the other refusals clear it.
                INT32U expected = c.check_code == OS_RC_PRIO_RANGE ? 0xEEEEEEEE : 0;
                EXPECT_EQ(d.OSFree, expected) << c.what;
                EXPECT_EQ(d.OSUsed, expected) << c.what;
            }
            // Takes the mark away again; the empty entry must then give the same two codes as the
            // reserved one.
            OSTCBPrioTbl[0] = nullptr;
            OS_TCB empty_copy;
            EXPECT_EQ(OSTaskQuery(0, &empty_copy), OS_RC_PRIO_ABSENT) << "empty";
            OS_STK_DATA empty_data;
            EXPECT_EQ(OSTaskStkChk(0, &empty_data), OS_RC_NO_TASK) << "empty";
            Finish();
        },
        1));
}

TEST(TaskQuery, CopiesEveryFieldOfTheCallersOrTheNamedTasksBlock)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            OS_TCB copy;
            EXPECT_EQ(OSTaskQuery(OS_PRIO_CURRENT, &copy), OS_RC_OK);
            EXPECT_EQ(copy.OSTCBPrio, 1);
            // Compares against the live block, so nothing that changes the caller's block may come
            // between the query and this line.
            ExpectSameBlock(copy, *OSTCBCur, "the caller");

            ASSERT_EQ(OSTaskCreate(&Sleeper, nullptr, Top(1), 2), OS_RC_OK);
            // The new task at 2 is less urgent than the caller at 1, so it first runs when the
            // caller blocks here. The block then queried holds a running delay.
            OSTimeDly(1);   // it starts its delay
            const OS_TCB* t = OSTCBPrioTbl[2];
            EXPECT_EQ(OSTaskQuery(2, &copy), OS_RC_OK);
            ExpectSameBlock(copy, *t, "a delayed task");
            Finish();
        },
        1));
}

// What a stack check reports for a stack with given contents.
struct StackCase {
    const char* what;
    INT32U size;        // OSTCBStkSize given at creation
    int mark;           // an element made non-zero by hand, or -1
    // Counted in stack elements from the bottom. The service reports two per element, hence the
    // factor 2 in the checks: 100 free elements give an OSFree of 200.
    INT32U free_words;
};

// The task body is a lambda without captures, so it reaches the current case through this pointer.
// It is set before RunTasks and points into the test's local array.
const StackCase* g_stack_case;

TEST(TaskStkChk, CountsTheZerosFromTheBottomUpToTheFirstUsedWordAndNeverPastTheSize)
{
    // A mark at element 100 leaves elements 0 to 99 zero, so 100 are free. With size 64 the frame
    // lies above the counted area, so the scan must stop at the size and not at a used word; with
    // size 0 it must count nothing.
    const StackCase cases[] = {
        {"not run yet: only its frame is used", test::kStackSize, -1,
         test::kStackSize - kFrameWords},
        {"used down to element 100", test::kStackSize, 100, 100},
        {"used down to the bottom", test::kStackSize, 0, 0},
        {"zeros above a used word do not count", test::kStackSize, 3, 3},
        {"an all-zero area is all free", 64, -1, 64},
        {"an all-zero area of one word", 1, -1, 1},
        {"an area of no words", 0, -1, 0},
    };
    for (const StackCase& c : cases) {
        g_stack_case = &c;
        // Every case needs a zeroed stack to begin with: element 0 is marked in the third case and
        // must be zero again for the fourth to count 3.
        EXPECT_RUN_OK(test::RunTasks(
            [](void*) {
                // The top of the stack stays where it is, whatever size is given.
                ASSERT_EQ(OSTaskCreateExt(&Sleeper, nullptr, Top(1), 2, 7, &test::g_stacks[1][0],
                                          g_stack_case->size, nullptr, OS_TOPT_STK_CHK),
                          OS_RC_OK);
                if (g_stack_case->mark >= 0) {
                    // The low byte of 0x0100 is zero, so a scan that looked at low bytes alone
                    // would pass over this element and count too many.
                    test::g_stacks[1][g_stack_case->mark] = 0x0100;
                }
                OS_STK_DATA d;
                EXPECT_EQ(OSTaskStkChk(2, &d), OS_RC_OK) << g_stack_case->what;
                EXPECT_EQ(d.OSFree, g_stack_case->free_words * 2) << g_stack_case->what;
                EXPECT_EQ(d.OSUsed, (g_stack_case->size - g_stack_case->free_words) * 2) << g_stack_case->what;
                EXPECT_EQ(d.OSFree + d.OSUsed, g_stack_case->size * 2) << g_stack_case->what;
                Finish();
            },
            1));
    }
}

// The caller at priority 1 has not blocked yet, so the idle task's stack still holds just its
// starting frame.
TEST(TaskStkChk, TheIdleTaskBeforeItFirstRunsAndTheInterruptedTaskAtInterruptLevel)
{
    // Static, because the captureless handlers below cannot reach the locals of the test.
    static OS_STK_DATA in_isr;
    static INT8U isr_rc;
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            OS_STK_DATA d;
            ASSERT_EQ(OSTaskStkChk(CFG_LOWEST_PRIO, &d), OS_RC_OK);
            EXPECT_EQ(d.OSUsed, kFrameWords * 2);
            EXPECT_EQ(d.OSFree, (CFG_IDLE_STK_SIZE - kFrameWords) * 2);
            // OS_PRIO_CURRENT names the interrupted task: this one, made
            // without the option.
            test::AsInterrupt([] { isr_rc = OSTaskStkChk(OS_PRIO_CURRENT, &in_isr); });
            // The idle task's check succeeded above, so this refusal shows that the check looked
            // at the interrupted task and not at the idle one.
            EXPECT_EQ(isr_rc, OS_RC_TASK_OPT);
            static OS_TCB isr_copy;
            test::AsInterrupt([] { isr_rc = OSTaskQuery(OS_PRIO_CURRENT, &isr_copy); });
            EXPECT_EQ(isr_rc, OS_RC_OK);
            EXPECT_EQ(isr_copy.OSTCBPrio, 1);
            EXPECT_EQ(isr_copy.OSTCBNext, OSTCBCur->OSTCBNext);
            Finish();
        },
        1));
}

}  // namespace
