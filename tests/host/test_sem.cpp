// Counting semaphores: counts, waiting and hand-over, timeouts, deletion,
// refusals, and the services allowed at interrupt level.

#include "event_harness.hpp"
#include "invariants.hpp"

#include "os_private.hpp"

namespace {

using test::Finish;
using test::Top;
using test::Trace;

// Exercises counting semaphores from a starter task, which creates them, calls the services and
// reads the result back through Query. The semaphore under test sits in a global because the task
// functions and the captureless lambdas in the tables cannot receive it otherwise. Tests about
// waiting add Taker tasks, whose traced digits and letters show who got a unit and when. Refusals
// are kept in tables that ExpectRefused runs, so the globals they use must be set before it is
// called.
OS_EVENT* g_sem;
OS_EVENT* g_other;   // an event of another kind
INT8U g_err;

OS_SEM_DATA Query(OS_EVENT* pevent)
{
    // Zeroed first, so a failed query yields zeros rather than stack leftovers.
    OS_SEM_DATA d{};
    EXPECT_EQ(OSSemQuery(pevent, &d), OS_RC_OK);
    return d;
}

// Pends on g_sem without a timeout and traces its priority digit with 'k'
// for a unit received, 't' for a timeout.
void Taker(void*)
{
    // Pends again after each unit, so once a post has been served the task is back on the wait
    // list.
    for (;;) {
        // Preset so that a pend which leaves the code unwritten shows up as '?' in the trace.
        INT8U err = 0xEE;
        OSSemPend(g_sem, 0, &err);
        // Gives one character, so it fits priorities 0 to 9.
        Trace(static_cast<char>('0' + OSTCBCur->OSTCBPrio));
        Trace(err == OS_RC_OK ? 'k' : err == OS_RC_TIMEOUT ? 't' : '?');
        if (err != OS_RC_OK) {
            test::Park(nullptr);
        }
    }
}

// Results that are not error codes are cast to INT8U to fit the table: an accept gives its count,
// a create gives 0 for a null result.
const test::Refusal kRefusals[] = {
    {"post at 65535", [] { return OSSemPost(g_sem); }, OS_RC_SEM_OVERFLOW},
    {"accept, null", [] { return static_cast<INT8U>(OSSemAccept(nullptr)); }, 0},
    {"accept, other kind", [] { return static_cast<INT8U>(OSSemAccept(g_other)); }, 0},
    {"create, pool empty",
     [] { return static_cast<INT8U>(OSSemCreate(1) == nullptr ? 0 : 1); }, 0},
};

TEST(Sem, RefusedCallsReturnTheirCodeAndChangeNothing)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            // The largest 16-bit count; one more post would wrap it to 0 if it were not refused.
            g_sem = OSSemCreate(65535);
            g_other = OSMboxCreate(nullptr);
            ASSERT_NE(g_sem, nullptr);
            ASSERT_NE(g_other, nullptr);
            test::ExpectRefused(kRefusals);
            EXPECT_EQ(Query(g_sem).OSCnt, 65535) << "an overflowing post keeps the count";
            Finish();
        },
        1));
}

const test::Refusal kIsrRefusals[] = {
    {"create", [] { return static_cast<INT8U>(OSSemCreate(1) == nullptr ? 0 : 1); }, 0},
};

TEST(Sem, AtInterruptLevelCreateIsRefusedAndPostAcceptQueryWork)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            g_sem = OSSemCreate(2);
            // The count goes from 2 to 1 with the accept, then to 2 and 3 with the posts, as no
            // task is waiting.
            test::AsInterrupt([] {
                test::ExpectRefused(kIsrRefusals);
                EXPECT_EQ(OSSemAccept(g_sem), 2);
                EXPECT_EQ(OSSemPost(g_sem), OS_RC_OK);
                EXPECT_EQ(OSSemPost(g_sem), OS_RC_OK);
                EXPECT_EQ(Query(g_sem).OSCnt, 3);
            });
            EXPECT_EQ(test::CheckInvariants(), "");
            Finish();
        },
        1));
}

// One accept: the starting count, the value returned and the count left. The value returned is the
// count before the unit is taken, so 5 returns 5 and leaves 4, while 0 returns 0 and stays 0.
struct AcceptCase {
    INT16U cnt;
    INT16U returned;
    INT16U left;
};

TEST(Sem, AcceptReturnsTheCountAndTakesAUnitOnlyWhenThereIsOne)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            const AcceptCase cases[] = {{5, 5, 4}, {1, 1, 0}, {0, 0, 0}, {65535, 65535, 65534}};
            for (const AcceptCase& c : cases) {
                OS_EVENT* s = OSSemCreate(c.cnt);
                ASSERT_NE(s, nullptr);
                EXPECT_EQ(OSSemAccept(s), c.returned) << "count " << c.cnt;
                EXPECT_EQ(Query(s).OSCnt, c.left) << "count " << c.cnt;
                // Gives the event block back, so the cases do not use up the pool. The call
                // returns null when the deletion succeeded.
                EXPECT_EQ(OSSemDel(s, OS_DELOPT_NO_PEND, &g_err), nullptr);
            }
            Finish();
        },
        1));
}

TEST(Sem, APendOnACountTakesAUnitWithoutWaiting)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            g_sem = OSSemCreate(2);
            INT32U switches = OSCtxSwCtr;
            // Two units serve two pends, leaving 1 and then 0. The timeout of 5 never comes into
            // play, and the unchanged switch count shows that neither pend blocked.
            for (INT16U left : {1, 0}) {
                INT8U err = 0xEE;
                OSSemPend(g_sem, 5, &err);
                EXPECT_EQ(err, OS_RC_OK);
                EXPECT_EQ(Query(g_sem).OSCnt, left);
            }
            EXPECT_EQ(OSCtxSwCtr, switches);
            Finish();
        },
        1));
}

TEST(Sem, APendOnZeroWaitsAndAPostHandsTheUnitOverWithoutCountingIt)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            g_sem = OSSemCreate(0);
            ASSERT_EQ(OSTaskCreate(&Taker, nullptr, Top(1), 1), OS_RC_OK);   // waits at once
            OS_SEM_DATA d = Query(g_sem);
            // Priority 1 lies in group 0 (1 >> 3), hence group bit 0x01, and is bit 1 of that
            // group (1 & 7), hence 0x02.
            EXPECT_EQ(d.OSEventGrp, 0x01);
            EXPECT_EQ(d.OSEventTbl[0], 0x02);
            Trace('p');
            // Taker traces "1k" and pends again before this call returns, so 'r' comes after it.
            // The unit never shows in the count.
            EXPECT_EQ(OSSemPost(g_sem), OS_RC_OK);   // the more urgent waiter runs first
            Trace('r');
            d = Query(g_sem);
            EXPECT_EQ(d.OSCnt, 0);
            EXPECT_EQ(d.OSEventGrp, 0x01) << "the taker waits again";
            EXPECT_EQ(OSSemPost(g_sem), OS_RC_OK);
            EXPECT_EQ(test::CheckInvariants(), "");
            Finish();
        },
        2));
    EXPECT_EQ(test::TraceText(), "p1kr1k");
}

TEST(Sem, APendTimesOutOnItsLastTickOffTheWaitListWithTheCountUnchanged)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            g_sem = OSSemCreate(0);
            // Starts the measurement just after a tick, so that the timeout of 3 spans three whole
            // ticks.
            OSTimeDly(1);
            INT32U start = OSTimeGet();
            INT8U err = 0xEE;
            OSSemPend(g_sem, 3, &err);
            EXPECT_EQ(err, OS_RC_TIMEOUT);
            EXPECT_EQ(OSTimeGet() - start, 3u);
            OS_SEM_DATA d = Query(g_sem);
            // The timeout must undo the wait completely: no unit taken, no bit left in the wait
            // list, and no event or pending state left in the control block.
            EXPECT_EQ(d.OSCnt, 0);
            EXPECT_EQ(d.OSEventGrp, 0);
            EXPECT_EQ(d.OSEventTbl[0], 0);
            EXPECT_EQ(OSTCBCur->OSTCBStat, OS_TS_READY);
            EXPECT_EQ(OSTCBCur->OSTCBEventPtr, nullptr);
            EXPECT_EQ(test::CheckInvariants(), "");
            Finish();
        },
        1));
}

TEST(Sem, OnePostReadiesTheMostUrgentWaiterWhicheverWaitedFirst)
{
    // The starter needs priority 3, which the statistics task holds in a normal run. It must be
    // less urgent than both takers so that they block before it goes on.
    EXPECT_RUN_OK(test::RunTasksNoStat(
        [](void*) {
            g_sem = OSSemCreate(0);
            // This one waits first but is the less urgent of the two, so serving in order of
            // arrival would trace "2k".
            ASSERT_EQ(OSTaskCreate(&Taker, nullptr, Top(1), 2), OS_RC_OK);
            ASSERT_EQ(OSTaskCreate(&Taker, nullptr, Top(2), 1), OS_RC_OK);
            EXPECT_EQ(OSSemPost(g_sem), OS_RC_OK);
            OS_SEM_DATA d = Query(g_sem);
            // 0x06 is bit 1 plus bit 2, one for each taker.
            EXPECT_EQ(d.OSEventTbl[0], 0x06) << "2 still waits, 1 waits again";
            Trace('|');
            Finish();
        },
        3));
    EXPECT_EQ(test::TraceText(), "1k|");
}

}  // namespace
