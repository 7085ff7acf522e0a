// Mailboxes: one message at a time, hand-over to waiters, broadcast,
// timeouts, deletion, refusals, and the services allowed at interrupt level.

#include "event_harness.hpp"
#include "invariants.hpp"

#include "os_private.hpp"

namespace {

using test::Finish;
using test::Top;
using test::Trace;

// The event pointers sit at file scope because the task bodies and the refusal rows are lambdas
// without captures and can reach them in no other way.
OS_EVENT* g_mbox;
OS_EVENT* g_other;
// Only the addresses of these two ints matter: they give two distinct, non-null messages, and
// their values are not read.
int g_m1;
int g_m2;
void* const kM1 = &g_m1;
void* const kM2 = &g_m2;

// Reports a failed query with EXPECT, since a GoogleTest ASSERT returns void and would not compile
// in a function that returns a value. It is called both from tasks and at interrupt level.
OS_MBOX_DATA Query(OS_EVENT* pevent)
{
    OS_MBOX_DATA d{};
    EXPECT_EQ(OSMboxQuery(pevent, &d), OS_RC_OK);
    return d;
}

// What each waiter received, by priority.
void* g_got[CFG_LOWEST_PRIO];
// Indexed by the receiver's priority, like the messages above, so a receiver must run below
// CFG_LOWEST_PRIO.
INT8U g_got_err[CFG_LOWEST_PRIO];

// The priority is read before the pend and serves as the slot for both the message and the error
// code. The trace comes after the pend returns, so the trace text gives the order in which waiters
// were released and ran, and a task still waiting leaves no digit. One character per task limits
// the priority to 0 through 9.
void Receiver(void*)
{
    INT8U prio = OSTCBCur->OSTCBPrio;
    g_got[prio] = OSMboxPend(g_mbox, 0, &g_got_err[prio]);
    Trace(static_cast<char>('0' + prio));
    test::Park(nullptr);
}

// The rows expect g_mbox to hold kM1 already and g_other to be an event of another kind. They also
// pin the order of the checks: a null event is reported before a null message, and a null message
// before a wrong kind. Calls that return a pointer are mapped to 0 for null and 1 otherwise, so an
// expected 0 means refused.
const test::Refusal kRefusals[] = {
    {"post, null event and null message", [] { return OSMboxPost(nullptr, nullptr); },
     OS_RC_NULL_EVENT},
    {"post, null message", [] { return OSMboxPost(g_mbox, nullptr); }, OS_RC_NULL_MSG},
    {"post, null message to another kind", [] { return OSMboxPost(g_other, nullptr); },
     OS_RC_NULL_MSG},
    {"post, full", [] { return OSMboxPost(g_mbox, kM2); }, OS_RC_MBOX_FULL},
    {"post with options, null", [] { return OSMboxPostOpt(nullptr, kM2, 0); },
     OS_RC_NULL_EVENT},
    {"post with options, null message",
     [] { return OSMboxPostOpt(g_mbox, nullptr, OS_POSTOPT_BROADCAST); }, OS_RC_NULL_MSG},
    {"post with options, other kind", [] { return OSMboxPostOpt(g_other, kM2, 0); },
     OS_RC_WRONG_KIND},
    {"post with options, full, broadcast",
     [] { return OSMboxPostOpt(g_mbox, kM2, OS_POSTOPT_BROADCAST); }, OS_RC_MBOX_FULL},
    {"accept, null",
     [] { return static_cast<INT8U>(OSMboxAccept(nullptr) == nullptr ? 0 : 1); }, 0},
    {"accept, other kind",
     [] { return static_cast<INT8U>(OSMboxAccept(g_other) == nullptr ? 0 : 1); }, 0},
    {"create, pool empty",
     [] { return static_cast<INT8U>(OSMboxCreate(kM1) == nullptr ? 0 : 1); }, 0},
};

// The mailbox is created with a message in it, so that the rows posting kM2 meet a full mailbox.
TEST(Mbox, RefusedCallsReturnTheirCodeAndChangeNothing)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            g_mbox = OSMboxCreate(kM1);
            g_other = OSSemCreate(0);
            test::ExpectRefused(kRefusals);
            EXPECT_EQ(OSMboxAccept(g_mbox), kM1) << "the refused posts left the first message";
            Finish();
        },
        1));
}

TEST(Mbox, APostWithANullMessageIsRefusedEvenWhenTasksWait)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            g_mbox = OSMboxCreate(nullptr);
            // The receiver at 1 is more urgent than this task at 2, so it runs on creation and is
            // already waiting when the snapshot is taken.
            ASSERT_EQ(OSTaskCreate(&Receiver, nullptr, Top(1), 1), OS_RC_OK);
            const test::KernelState before = test::Snapshot();
            EXPECT_EQ(OSMboxPost(g_mbox, nullptr), OS_RC_NULL_MSG);
            EXPECT_EQ(OSMboxPostOpt(g_mbox, nullptr, OS_POSTOPT_BROADCAST), OS_RC_NULL_MSG);
            EXPECT_EQ(test::Changes(before), "");
            Finish();
        },
        2));
    // An empty trace shows that the receiver never returned from its pend.
    EXPECT_EQ(test::TraceText(), "");
}

const test::Refusal kIsrRefusals[] = {
    {"create", [] { return static_cast<INT8U>(OSMboxCreate(kM1) == nullptr ? 0 : 1); }, 0},
};

// The steps inside the interrupt depend on each other: the accept empties the mailbox, which makes
// room for kM2, and that message in turn makes the broadcast fail as full.
TEST(Mbox, AtInterruptLevelCreateIsRefusedAndPostAcceptQueryWork)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            g_mbox = OSMboxCreate(kM1);
            test::AsInterrupt([] {
                test::ExpectRefused(kIsrRefusals);
                EXPECT_EQ(Query(g_mbox).OSMsg, kM1);
                EXPECT_EQ(OSMboxAccept(g_mbox), kM1);
                EXPECT_EQ(OSMboxPost(g_mbox, kM2), OS_RC_OK);
                EXPECT_EQ(OSMboxPostOpt(g_mbox, kM1, OS_POSTOPT_BROADCAST), OS_RC_MBOX_FULL);
            });
            EXPECT_EQ(Query(g_mbox).OSMsg, kM2);
            Finish();
        },
        1));
}

TEST(Mbox, AMessageGivenAtCreationIsTakenAtOnceByAPendOrAnAccept)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            g_mbox = OSMboxCreate(kM1);
            INT32U switches = OSCtxSwCtr;
            INT8U err = 0xEE;
            EXPECT_EQ(OSMboxPend(g_mbox, 5, &err), kM1);
            EXPECT_EQ(err, OS_RC_OK);
            // An unchanged switch count shows that the pend returned without blocking, although it
            // was given a timeout.
            EXPECT_EQ(OSCtxSwCtr, switches);
            EXPECT_EQ(Query(g_mbox).OSMsg, nullptr);
            OS_EVENT* second = OSMboxCreate(kM2);
            EXPECT_EQ(OSMboxAccept(second), kM2);
            EXPECT_EQ(OSMboxAccept(second), nullptr) << "the accept emptied it";
            Finish();
        },
        1));
}

TEST(Mbox, AFullMailboxKeepsItsFirstMessage)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            g_mbox = OSMboxCreate(nullptr);
            EXPECT_EQ(OSMboxPost(g_mbox, kM1), OS_RC_OK);
            EXPECT_EQ(OSMboxPost(g_mbox, kM2), OS_RC_MBOX_FULL);
            INT8U err = 0xEE;
            EXPECT_EQ(OSMboxPend(g_mbox, 0, &err), kM1);
            EXPECT_EQ(err, OS_RC_OK);
            EXPECT_EQ(OSMboxPost(g_mbox, kM2), OS_RC_OK) << "room again";
            Finish();
        },
        1));
}

struct PostOptCase {
    const char* what;
    INT8U opt;
    const char* receivers;   // in the order they ran
    // Bit n stands for priority n: with receivers at 1, 2 and 3, releasing only 1 leaves bits 2
    // and 3, which is 0x0C.
    INT8U still_waiting;     // the wait-list row afterwards
};

const PostOptCase* g_case;

// The posting task runs at 0, above all three receivers, so they run only while it delays. The
// wait list can therefore be checked after the post and before any released receiver has run.
TEST(Mbox, APostReachesTheMostUrgentWaiterAndABroadcastReachesEveryWaiter)
{
    const PostOptCase cases[] = {
        {"none", OS_POSTOPT_NONE, "1", 0x0C},
        {"broadcast", OS_POSTOPT_BROADCAST, "123", 0},
        {"front alone is ignored", OS_POSTOPT_FRONT, "1", 0x0C},
        {"unknown bits are ignored", 0xF0, "1", 0x0C},
        {"broadcast and others", 0xFF, "123", 0},
    };
    for (const PostOptCase& c : cases) {
        SCOPED_TRACE(c.what);
        g_case = &c;
        // The array outlives each run, so a kM1 left by an earlier case could hide a message that
        // was not delivered.
        for (void*& got : g_got) {
            got = nullptr;
        }
        EXPECT_RUN_OK(test::RunTasksNoStat(
            [](void*) {
                test::InstallTick();
                g_mbox = OSMboxCreate(nullptr);
                for (INT8U p = 1; p <= 3; p++) {
                    ASSERT_EQ(OSTaskCreate(&Receiver, nullptr, Top(p), p), OS_RC_OK);
                }
                OSTimeDly(1);   // all three wait
                EXPECT_EQ(OSMboxPostOpt(g_mbox, kM1, g_case->opt), OS_RC_OK);
                EXPECT_EQ(Query(g_mbox).OSMsg, nullptr) << "handed over, not stored";
                EXPECT_EQ(g_mbox->OSEventTbl[0], g_case->still_waiting);
                // Lets the released receivers run and record their results before the run is
                // finished.
                OSTimeDly(1);
                EXPECT_EQ(test::CheckInvariants(), "");
                Finish();
            },
            0));
        EXPECT_EQ(test::TraceText(), c.receivers);
        // Each digit of the expected order is also the index of that receiver's slot.
        for (const char* r = c.receivers; *r != '\0'; r++) {
            EXPECT_EQ(g_got[*r - '0'], kM1) << "priority " << *r;
            EXPECT_EQ(g_got_err[*r - '0'], OS_RC_OK) << "priority " << *r;
        }
    }
}

TEST(Mbox, APendTimesOutOnItsFifthTickWithNull)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            g_mbox = OSMboxCreate(nullptr);
            // Waiting for one tick first starts the measurement just after a tick, so the pend
            // spans five whole ticks.
            OSTimeDly(1);
            INT32U start = OSTimeGet();
            INT8U err = 0xEE;
            EXPECT_EQ(OSMboxPend(g_mbox, 5, &err), nullptr);
            EXPECT_EQ(err, OS_RC_TIMEOUT);
            EXPECT_EQ(OSTimeGet() - start, 5u);
            // The timeout must also take the task off the mailbox's wait list.
            EXPECT_EQ(Query(g_mbox).OSEventGrp, 0);
            EXPECT_EQ(OSTCBCur->OSTCBMsg, nullptr);
            EXPECT_EQ(test::CheckInvariants(), "");
            Finish();
        },
        1));
}

TEST(Mbox, QueryCopiesTheMessageAndTheWaitList)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            g_mbox = OSMboxCreate(nullptr);
            OS_MBOX_DATA d = Query(g_mbox);
            EXPECT_EQ(d.OSMsg, nullptr);
            EXPECT_EQ(d.OSEventGrp, 0);
            EXPECT_EQ(d.OSEventTbl[0], 0);
            // Both receivers are more urgent than this task at 2, so each blocks in its pend as
            // soon as it is created. Priorities 0 and 1 then give row 0 the value 0x03 and the
            // group byte 0x01.
            ASSERT_EQ(OSTaskCreate(&Receiver, nullptr, Top(1), 0), OS_RC_OK);
            ASSERT_EQ(OSTaskCreate(&Receiver, nullptr, Top(2), 1), OS_RC_OK);
            d = Query(g_mbox);
            EXPECT_EQ(d.OSEventGrp, 0x01);
            EXPECT_EQ(d.OSEventTbl[0], 0x03);
            EXPECT_EQ(OSMboxPostOpt(g_mbox, kM1, OS_POSTOPT_BROADCAST), OS_RC_OK);
            // The broadcast has released both waiters, so this message finds nobody waiting and
            // stays in the mailbox for the query to copy.
            EXPECT_EQ(OSMboxPost(g_mbox, kM2), OS_RC_OK);
            d = Query(g_mbox);
            EXPECT_EQ(d.OSMsg, kM2);
            EXPECT_EQ(d.OSEventGrp, 0);
            EXPECT_EQ(OSMboxAccept(g_mbox), kM2) << "the query took nothing";
            Finish();
        },
        2));
}

}  // namespace
