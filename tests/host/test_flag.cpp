// Event flag groups: the wait conditions and consumption, refusals, the
// group pool, and waits ended by posts, timeouts and deletion, from tasks
// and interrupt handlers.

#include "event_harness.hpp"
#include "harness.hpp"
#include "invariants.hpp"

#include "os_private.hpp"

namespace {

using test::Finish;
using test::Top;
using test::Trace;

// The group under test, shared by a test's main task and its waiters. Waiter reads it when it
// first runs, not when it is created, so a test must assign it before it calls StartWaiter.
OS_FLAG_GRP* g_grp;

// A waiter's request and how its wait ended.
struct Wait {
    char name;
    OS_FLAGS bits;
    INT8U type;
    INT16U timeout;
    // What OSFlagPend returned: the whole flag word after any consumption, or 0 when the wait
    // ended in OS_RC_TIMEOUT. As 0 can also be a real flag word, it has to be read together with
    // err.
    OS_FLAGS got;
    INT8U err;
    INT32U ended_at;
    bool done;
};

// The wait type and the request to consume share one byte. The operands of | are promoted to int,
// hence the cast back. The refusal cases also pass an invalid type through here, so it must not
// check its argument.
constexpr INT8U Consuming(INT8U wait_type)
{
    return static_cast<INT8U>(wait_type | OS_FW_CONSUME);
}

Wait MakeWait(char name, OS_FLAGS bits, INT8U type, INT16U timeout = 0)
{
    // The result fields start at 0xDEAD and 0xEE, which no test expects as a result, so a waiter
    // whose pend never returned does not look like one that succeeded.
    return Wait{name, bits, type, timeout, 0xDEAD, 0xEE, 0, false};
}

void Waiter(void* p)
{
    Wait* w = static_cast<Wait*>(p);
    // Blocks until the wait ends. The lines after it run only once this task has the processor
    // again, so the letter traced below marks when the waiter ran, not when a post made it ready.
    w->got = OSFlagPend(g_grp, w->bits, w->type, w->timeout, &w->err);
    w->ended_at = OSTimeGet();
    w->done = true;
    Trace(w->name);
    // The task must not return, and it stays alive because tests look at its control block through
    // OSTCBPrioTbl after the wait. 60000 ticks outlast the few ticks any of these tests lets pass.
    for (;;) {
        OSTimeDly(60000);
    }
}

// Lower numbers are more urgent. If prio is below the caller's, the waiter runs at once and is
// already blocked when this returns; otherwise it has not pended yet, and the caller must sleep a
// tick first. The stack is picked by prio + 1, so waiters at different priorities do not share
// one.
void StartWaiter(Wait* w, INT8U prio)
{
    ASSERT_EQ(OSTaskCreate(&Waiter, w, Top(prio + 1), prio), OS_RC_OK) << w->name;
}

OS_FLAG_GRP* Create(OS_FLAGS flags)
{
    INT8U err = 0xEE;
    OS_FLAG_GRP* pgrp = OSFlagCreate(flags, &err);
    EXPECT_EQ(err, OS_RC_OK);
    EXPECT_NE(pgrp, nullptr);
    return pgrp;
}

// The number of nodes in a group's wait list; fails when the back links do
// not match the forward ones.
int Nodes(const OS_FLAG_GRP* pgrp)
{
    // Walks the forward links and checks three things at each node: the back link names the node
    // just left (null for the first), the node names this group, and its task's control block
    // points back at the node. A mismatch is reported but the walk goes on. An empty list gives 0.
    int n = 0;
    const OS_FLAG_NODE* prev = nullptr;
    for (auto* p = static_cast<const OS_FLAG_NODE*>(pgrp->OSFlagWaitList); p != nullptr;
         p = static_cast<const OS_FLAG_NODE*>(p->OSFlagNodeNext)) {
        EXPECT_EQ(p->OSFlagNodePrev, prev) << "node " << n;
        EXPECT_EQ(p->OSFlagNodeFlagGrp, pgrp) << "node " << n;
        EXPECT_EQ(static_cast<const OS_TCB*>(p->OSFlagNodeTCB)->OSTCBFlagNode, p) << "node " << n;
        prev = p;
        n++;
    }
    return n;
}

// One row: the word a group starts with, the request, and what must come out. returned equals
// after in each row, since the call reports the word as it leaves it even when the condition is
// unmet; only err tells the two outcomes apart.
struct AcceptCase {
    OS_FLAGS flags;
    OS_FLAGS bits;
    INT8U type;
    OS_FLAGS returned;
    INT8U err;
    OS_FLAGS after;
};

TEST(FlagAccept, TestsEveryWaitTypeAndConsumesOnlyWhenSatisfied)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            // First row: 0x0F & 0x03 is not zero, so "any set" is met, and consuming clears both
            // bits, leaving 0x0C. Consuming a clear condition sets the bits instead: 0xC0 with
            // 0x30 becomes 0xF0. With no bits asked, "all" holds trivially and "any" cannot. The
            // last two rows reach the top bit of the 16-bit word.
            const AcceptCase cases[] = {
                {0x0F, 0x03, Consuming(OS_FW_ANY_SET), 0x0C, OS_RC_OK, 0x0C},
                {0x0F, 0x03, OS_FW_ANY_SET, 0x0F, OS_RC_OK, 0x0F},
                {0x01, 0x03, Consuming(OS_FW_ANY_SET), 0x00, OS_RC_OK, 0x00},   // consumes what it found
                {0x01, 0x03, OS_FW_ALL_SET, 0x01, OS_RC_FLAGS_UNMET, 0x01},
                {0x01, 0x03, Consuming(OS_FW_ALL_SET), 0x01, OS_RC_FLAGS_UNMET, 0x01},
                {0x07, 0x03, Consuming(OS_FW_ALL_SET), 0x04, OS_RC_OK, 0x04},
                {0x00, 0x00, OS_FW_ALL_SET, 0x00, OS_RC_OK, 0x00},       // nothing asked: met
                {0xFF, 0x00, OS_FW_ALL_CLEAR, 0xFF, OS_RC_OK, 0xFF},
                {0xFF, 0x00, OS_FW_ANY_SET, 0xFF, OS_RC_FLAGS_UNMET, 0xFF},   // never met
                {0x00, 0x00, OS_FW_ANY_CLEAR, 0x00, OS_RC_FLAGS_UNMET, 0x00},
                {0x30, 0x30, OS_FW_ALL_CLEAR, 0x30, OS_RC_FLAGS_UNMET, 0x30},
                {0x20, 0x30, Consuming(OS_FW_ALL_CLEAR), 0x20, OS_RC_FLAGS_UNMET, 0x20},
                {0xC0, 0x30, Consuming(OS_FW_ALL_CLEAR), 0xF0, OS_RC_OK, 0xF0},
                {0x20, 0x30, Consuming(OS_FW_ANY_CLEAR), 0x30, OS_RC_OK, 0x30},
                {0x20, 0x30, OS_FW_ANY_CLEAR, 0x20, OS_RC_OK, 0x20},
                {0x30, 0x30, Consuming(OS_FW_ANY_CLEAR), 0x30, OS_RC_FLAGS_UNMET, 0x30},
                {0x8001, 0x8000, Consuming(OS_FW_ANY_SET), 0x0001, OS_RC_OK, 0x0001},
                {0x7FFF, 0xFFFF, Consuming(OS_FW_ANY_CLEAR), 0xFFFF, OS_RC_OK, 0xFFFF},
            };
            for (const AcceptCase& c : cases) {
                // A new group for each row, so that what one row consumed cannot affect the next.
                OS_FLAG_GRP* pgrp = Create(c.flags);
                INT8U err = 0xEE;
                EXPECT_EQ(OSFlagAccept(pgrp, c.bits, c.type, &err), c.returned)
                    << std::hex << "flags " << c.flags << " bits " << c.bits << " type " << int(c.type);
                EXPECT_EQ(err, c.err) << std::hex << "flags " << c.flags << " bits " << c.bits
                                      << " type " << int(c.type);
                // The stored word is read directly as well, because a correct return value alone
                // would not show that the consumption was written back.
                EXPECT_EQ(pgrp->OSFlagFlags, c.after)
                    << std::hex << "flags " << c.flags << " bits " << c.bits << " type " << int(c.type);
                INT8U del_err;
                // Returns the record to the pool, so the number of rows is not limited by
                // CFG_MAX_FLAGS.
                EXPECT_EQ(OSFlagDel(pgrp, OS_DELOPT_NO_PEND, &del_err), nullptr);
            }
            Finish();
        },
        1));
}

// A refused call: `returns_refusal` makes it and says whether its value is
// the one a refusal returns.
struct Refusal {
    const char* what;
    INT8U code;
    // A plain function pointer takes only lambdas without captures, which is why the groups these
    // calls use live at file scope rather than in the test.
    bool (*returns_refusal)(INT8U* err);
};

// Created and then deleted before the cases run, so it points at a real record of the table that
// is no longer a live group.
OS_FLAG_GRP* g_freed;
// Has the layout of a group but carries the semaphore kind, so a service can refuse it only by
// looking at the type field.
OS_FLAG_GRP g_fake;

TEST(FlagServices, RefusalsReturnTheirCodeAndChangeNothing)
{
    // Static because the task lambda captures nothing and the waiter task keeps a pointer to it.
    static Wait w = MakeWait('w', 0x01, OS_FW_ALL_SET);
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            g_grp = Create(0x00F0);
            g_freed = Create(0);
            INT8U del_err;
            ASSERT_EQ(OSFlagDel(g_freed, OS_DELOPT_NO_PEND, &del_err), nullptr);
            // The flags hold 0x1234 so that a service which writes to the record despite its wrong
            // kind is noticed after the case.
            g_fake = OS_FLAG_GRP{OS_EK_SEM, nullptr, 0x1234};
            // The waiter asks for 0x01 while the group holds 0x00F0, so it stays blocked
            // throughout. It gives the delete without OS_DELOPT_ALWAYS something to refuse, and it
            // would show if a refused delete or post released anyone.
            StartWaiter(&w, 1);   // waits on g_grp
            ASSERT_EQ(Nodes(g_grp), 1);
            // A refused delete returns the pointer it was given, whereas a successful one returns
            // null; for the null group both look the same and only the code decides. The other
            // refused calls return 0, which could be a valid flag word, so there too the code is
            // what counts.
            const Refusal cases[] = {
                {"del null", OS_RC_NULL_FLAG_GRP,
                 [](INT8U* e) { return OSFlagDel(nullptr, OS_DELOPT_ALWAYS, e) == nullptr; }},
                {"del freed", OS_RC_WRONG_KIND,
                 [](INT8U* e) { return OSFlagDel(g_freed, OS_DELOPT_ALWAYS, e) == g_freed; }},
                {"del other kind", OS_RC_WRONG_KIND,
                 [](INT8U* e) { return OSFlagDel(&g_fake, OS_DELOPT_ALWAYS, e) == &g_fake; }},
                {"del bad option", OS_RC_BAD_OPT,
                 [](INT8U* e) { return OSFlagDel(g_grp, 2, e) == g_grp; }},
                {"del with a waiter", OS_RC_TASKS_WAITING,
                 [](INT8U* e) { return OSFlagDel(g_grp, OS_DELOPT_NO_PEND, e) == g_grp; }},
                {"pend null", OS_RC_NULL_FLAG_GRP,
                 [](INT8U* e) { return OSFlagPend(nullptr, 1, OS_FW_ANY_SET, 0, e) == 0; }},
                {"pend freed", OS_RC_WRONG_KIND,
                 [](INT8U* e) { return OSFlagPend(g_freed, 1, OS_FW_ANY_SET, 0, e) == 0; }},
                {"pend other kind", OS_RC_WRONG_KIND,
                 [](INT8U* e) { return OSFlagPend(&g_fake, 1, OS_FW_ANY_SET, 0, e) == 0; }},
                {"pend type 4", OS_RC_FLAG_BAD_WAIT,
                 [](INT8U* e) { return OSFlagPend(g_grp, 0x10, 4, 0, e) == 0; }},
                {"pend type 4 with consume", OS_RC_FLAG_BAD_WAIT,
                 [](INT8U* e) { return OSFlagPend(g_grp, 0x10, Consuming(4), 0, e) == 0; }},
                {"pend type 0x7F", OS_RC_FLAG_BAD_WAIT,
                 [](INT8U* e) { return OSFlagPend(g_grp, 0x10, 0x7F, 0, e) == 0; }},
                {"accept null", OS_RC_NULL_FLAG_GRP,
                 [](INT8U* e) { return OSFlagAccept(nullptr, 1, OS_FW_ANY_SET, e) == 0; }},
                {"accept other kind", OS_RC_WRONG_KIND,
                 [](INT8U* e) { return OSFlagAccept(&g_fake, 1, OS_FW_ANY_SET, e) == 0; }},
                {"accept type 4 with consume", OS_RC_FLAG_BAD_WAIT,
                 [](INT8U* e) { return OSFlagAccept(g_grp, 0x10, 0x84, e) == 0; }},
                {"post null", OS_RC_NULL_FLAG_GRP,
                 [](INT8U* e) { return OSFlagPost(nullptr, 1, OS_FPOST_SET, e) == 0; }},
                {"post freed", OS_RC_WRONG_KIND,
                 [](INT8U* e) { return OSFlagPost(g_freed, 1, OS_FPOST_SET, e) == 0; }},
                {"post operation 2", OS_RC_FLAG_BAD_POST,
                 [](INT8U* e) { return OSFlagPost(g_grp, 1, 2, e) == 0; }},
                {"post operation 0xFF", OS_RC_FLAG_BAD_POST,
                 [](INT8U* e) { return OSFlagPost(g_grp, 0xFFFF, 0xFF, e) == 0; }},
                {"query null", OS_RC_NULL_FLAG_GRP,
                 [](INT8U* e) { return OSFlagQuery(nullptr, e) == 0; }},
                {"query other kind", OS_RC_WRONG_KIND,
                 [](INT8U* e) { return OSFlagQuery(&g_fake, e) == 0; }},
            };
            for (const Refusal& c : cases) {
                // Taken afresh for each case, so a change is reported under the call that made it.
                const test::KernelState before = test::Snapshot();
                INT8U err = 0xEE;
                EXPECT_TRUE(c.returns_refusal(&err)) << c.what;
                EXPECT_EQ(err, c.code) << c.what;
                EXPECT_EQ(test::Changes(before), "") << c.what;
                // g_fake is the test's own record and not one from the kernel's table, so it is
                // checked separately.
                EXPECT_EQ(g_fake.OSFlagFlags, 0x1234) << c.what;
            }
            EXPECT_FALSE(w.done) << "the waiter still waits";
            EXPECT_EQ(Nodes(g_grp), 1);
            Finish();
        },
        2));
}

TEST(FlagServices, InterruptHandlersMayPostAcceptAndQueryButNotCreateDeleteOrPend)
{
    // Index n belongs to the nth call, counted across both handlers. The results of calls 0 and 1
    // are pointers and go to created and deleted instead.
    static INT8U errs[6];
    static OS_FLAGS values[6];
    static OS_FLAG_GRP* created;
    static OS_FLAG_GRP* deleted;
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            g_grp = Create(0x0001);
            const test::KernelState before = test::Snapshot();
            // The refused calls get a handler of their own, so that the state can be compared with
            // the snapshot before the permitted calls below change the flags.
            test::AsInterrupt([] {
                created = OSFlagCreate(0, &errs[0]);
                deleted = OSFlagDel(g_grp, OS_DELOPT_ALWAYS, &errs[1]);
                values[2] = OSFlagPend(g_grp, 0x01, OS_FW_ANY_SET, 0, &errs[2]);
            });
            EXPECT_EQ(created, nullptr);
            EXPECT_EQ(errs[0], OS_RC_CREATE_IN_ISR);
            EXPECT_EQ(deleted, g_grp);
            EXPECT_EQ(errs[1], OS_RC_DEL_IN_ISR);
            EXPECT_EQ(values[2], 0);
            EXPECT_EQ(errs[2], OS_RC_PEND_IN_ISR) << "even when the condition is met";
            EXPECT_EQ(test::Changes(before), "");
            test::AsInterrupt([] {
                // The word goes from 0x0001 to 0x0101 with this post, then to 0x0100 when the
                // accept consumes bit 0x0001, and the query reads 0x0100 without changing it.
                values[3] = OSFlagPost(g_grp, 0x0100, OS_FPOST_SET, &errs[3]);
                values[4] = OSFlagAccept(g_grp, 0x0001, Consuming(OS_FW_ALL_SET), &errs[4]);
                values[5] = OSFlagQuery(g_grp, &errs[5]);
            });
            EXPECT_EQ(values[3], 0x0101);
            EXPECT_EQ(errs[3], OS_RC_OK);
            EXPECT_EQ(values[4], 0x0100);
            EXPECT_EQ(errs[4], OS_RC_OK);
            EXPECT_EQ(values[5], 0x0100);
            EXPECT_EQ(errs[5], OS_RC_OK);
            Finish();
        },
        1));
}

TEST(FlagCreate, TakesGroupsInTableOrderAndADeletedGroupIsTheNextTaken)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            // Expecting &OSFlagTbl[i] needs an untouched pool, so no group may be created before
            // this loop. The flags 0x100 + i differ for each record, which shows that a query
            // reads the right one.
            for (int i = 0; i < CFG_MAX_FLAGS; i++) {
                OS_FLAG_GRP* pgrp = Create(static_cast<OS_FLAGS>(0x100 + i));
                EXPECT_EQ(pgrp, &OSFlagTbl[i]);
                EXPECT_EQ(pgrp->OSFlagType, OS_EK_FLAG);
                EXPECT_EQ(pgrp->OSFlagWaitList, nullptr);
                INT8U query_err = 0xEE;
                EXPECT_EQ(OSFlagQuery(pgrp, &query_err), 0x100 + i);
                EXPECT_EQ(query_err, OS_RC_OK);
            }
            const test::KernelState before = test::Snapshot();
            INT8U err = 0xEE;
            EXPECT_EQ(OSFlagCreate(0, &err), nullptr);
            EXPECT_EQ(err, OS_RC_NO_FREE_FLAG_GRP);
            EXPECT_EQ(test::Changes(before), "");

            // The table must have at least three entries for this index. The freed record goes to
            // the head of the free list, which is why the next Create must return it.
            EXPECT_EQ(OSFlagDel(&OSFlagTbl[2], OS_DELOPT_NO_PEND, &err), nullptr);
            EXPECT_EQ(err, OS_RC_OK);
            EXPECT_EQ(OSFlagFreeList, &OSFlagTbl[2]);
            EXPECT_EQ(OSFlagTbl[2].OSFlagType, OS_EK_FREE);
            // While a record is free, its wait list field serves as the link to the next free one.
            // It is null here because the loop had taken every group.
            EXPECT_EQ(OSFlagTbl[2].OSFlagWaitList, nullptr) << "the pool was empty";
            EXPECT_EQ(OSFlagTbl[2].OSFlagFlags, 0x102) << "deletion keeps the flags";
            EXPECT_EQ(Create(0x55), &OSFlagTbl[2]);
            EXPECT_EQ(OSFlagTbl[2].OSFlagFlags, 0x55);
            Finish();
        },
        1));
}

TEST(FlagPend, AMetConditionReturnsAtOnceWithoutGivingUpTheProcessor)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            g_grp = Create(0x0F);
            INT32U switches = OSCtxSwCtr;
            INT8U err = 0xEE;
            // 0x0F & 0x03 meets the condition and consuming leaves 0x0C. The timeout of 5 plays no
            // part, since the task never starts to wait; the unchanged switch count and the null
            // node below check that.
            EXPECT_EQ(OSFlagPend(g_grp, 0x03, Consuming(OS_FW_ANY_SET), 5, &err), 0x0C);
            EXPECT_EQ(err, OS_RC_OK);
            EXPECT_EQ(OSFlagPend(g_grp, 0x00, OS_FW_ALL_SET, 0, &err), 0x0C) << "nothing asked";
            EXPECT_EQ(err, OS_RC_OK);
            EXPECT_EQ(OSCtxSwCtr, switches);
            EXPECT_EQ(OSTCBCur->OSTCBStat, OS_TS_READY);
            EXPECT_EQ(OSTCBCur->OSTCBFlagNode, nullptr);
            Finish();
        },
        1));
}

TEST(FlagPost, AMoreUrgentWaiterRunsAndConsumesBeforeThePostReturns)
{
    static Wait w = MakeWait('W', 0x06, Consuming(OS_FW_ALL_SET));
    static OS_FLAGS posted;
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            // Bit 0x0100 is in no request. It shows that the waiter and the post both report the
            // whole word and not just the bits waited for.
            g_grp = Create(0x0100);
            // Priority 1 is more urgent than this task's 2, so the waiter has already run into its
            // pend when this returns.
            StartWaiter(&w, 1);
            EXPECT_FALSE(w.done);
            OS_TCB* t = OSTCBPrioTbl[1];
            EXPECT_EQ(t->OSTCBStat, OS_TS_FLAG);
            EXPECT_FALSE(OS_RdyHas(t));
            EXPECT_EQ(Nodes(g_grp), 1);
            INT8U err = 0xEE;
            Trace('a');
            EXPECT_EQ(OSFlagPost(g_grp, 0x02, OS_FPOST_SET, &err), 0x0102) << "only half met";
            Trace('b');
            // The word becomes 0x010E, which holds all of 0x06. The waiter preempts this task
            // inside the call and consumes 0x06, leaving 0x0108, so W is traced before c.
            posted = OSFlagPost(g_grp, 0x0C, OS_FPOST_SET, &err);
            Trace('c');
            EXPECT_EQ(err, OS_RC_OK);
            // The bits that satisfied the wait stay recorded in the control block after the waiter
            // has run.
            EXPECT_EQ(t->OSTCBFlagsRdy, 0x06);
            EXPECT_EQ(t->OSTCBFlagNode, nullptr);
            EXPECT_EQ(g_grp->OSFlagWaitList, nullptr);
            Finish();
        },
        2));
    EXPECT_EQ(test::TraceText(), "abWc");
    EXPECT_EQ(w.err, OS_RC_OK);
    EXPECT_EQ(w.got, 0x0108) << "the whole word after its consumption";
    EXPECT_EQ(posted, 0x0108) << "the post reports the flags after the waiter ran";
}

// The waiter the post readies runs first, deletes the group and makes one in
// the same record: the post still reports the flags it left in its own group.
TEST(FlagPost, ReportsItsOwnGroupsFlagsWhenTheWaiterItReadiedDeletesAndRemakesTheGroup)
{
    static OS_FLAGS posted;
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            g_grp = Create(0);
            ASSERT_EQ(OSTaskCreate(
                          [](void*) {
                              INT8U err;
                              (void)OSFlagPend(g_grp, 0x0001, OS_FW_ANY_SET, 0, &err);
                              // The delete without OS_DELOPT_ALWAYS succeeds because the post took
                              // this task off the wait list before it ran.
                              EXPECT_EQ(OSFlagDel(g_grp, OS_DELOPT_NO_PEND, &err), nullptr);
                              // The record just freed is at the head of the pool, so the new group
                              // gets the same address, and a pointer comparison cannot tell the
                              // two groups apart.
                              EXPECT_EQ(Create(0x5A00), g_grp) << "the same record";
                              for (;;) {
                                  OSTimeDly(60000);
                              }
                          },
                          nullptr, Top(2), 1),
                      OS_RC_OK);
            INT8U err = 0xEE;
            // This call is suspended until the waiter sleeps, by which time the record holds
            // 0x5A00. The waiter did not consume, so the old group's word was 0x0001, and that is
            // what must be returned.
            posted = OSFlagPost(g_grp, 0x0001, OS_FPOST_SET, &err);
            EXPECT_EQ(err, OS_RC_OK);
            EXPECT_EQ(g_grp->OSFlagFlags, 0x5A00) << "the new group ran meanwhile";
            Finish();
        },
        2));
    EXPECT_EQ(posted, 0x0001);
}

// A from the tick hook, B and C as tasks, the main task waiting as C.
TEST(FlagPost, OnePostReadiesEverySatisfiedWaiterAndEachConsumesWhenItRuns)
{
    static Wait a = MakeWait('A', 0x01, Consuming(OS_FW_ANY_SET));
    static Wait b = MakeWait('B', 0x03, OS_FW_ALL_SET);
    static OS_FLAGS c_got;
    static INT8U c_err;
    static OS_FLAGS posted;
    static int ready_after_post;
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            g_grp = Create(0);
            StartWaiter(&a, 0);
            StartWaiter(&b, 1);
            test::g_hooks.on_tick = [] {
                // Unhooks itself first, so that only one tick posts.
                test::g_hooks.on_tick = nullptr;
                INT8U err;
                Trace('p');
                posted = OSFlagPost(g_grp, 0x03, OS_FPOST_SET, &err);
                // Read inside the handler, before any waiter can run. The low three bits stand for
                // priorities 0, 1 and 2, so 0x07 means that the one post made all three tasks
                // ready.
                ready_after_post = OSRdyTbl[0] & 0x07;
            };
            // The main task becomes the third waiter. Once it blocks, the tick's post is what
            // wakes everyone, so the hook must be in place before this call.
            c_got = OSFlagPend(g_grp, 0x02, Consuming(OS_FW_ANY_SET), 0, &c_err);
            Trace('C');
            Finish();
        },
        2));
    EXPECT_EQ(ready_after_post, 0x07) << "all three by the one walk";
    EXPECT_EQ(test::TraceText(), "pABC") << "they run by priority";
    EXPECT_EQ(posted, 0x03) << "an interrupt's post returns before any waiter runs";
    // The post leaves 0x03. A consumes 0x01 and sees 0x02, B consumes nothing and sees 0x02 as
    // well, and C consumes 0x02 and sees 0.
    EXPECT_EQ(a.got, 0x02);
    EXPECT_EQ(b.got, 0x02) << "met when posted, though A consumed a bit before B ran";
    EXPECT_EQ(c_got, 0x00);
    EXPECT_EQ(a.err, OS_RC_OK);
    EXPECT_EQ(b.err, OS_RC_OK);
    EXPECT_EQ(c_err, OS_RC_OK);
}

TEST(FlagPost, TwoConsumersOfOneBitAreBothReleasedAndTheBitEndsClear)
{
    static Wait a = MakeWait('a', 0x01, Consuming(OS_FW_ANY_SET));
    static Wait b = MakeWait('b', 0x01, Consuming(OS_FW_ANY_SET));
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            g_grp = Create(0);
            StartWaiter(&a, 0);
            StartWaiter(&b, 1);
            INT8U err;
            // The condition is tested for both waiters before either runs, so b is released
            // although a takes the bit first. b then clears a bit that is already clear. Both are
            // more urgent than this task, so the post returns after them, with 0.
            EXPECT_EQ(OSFlagPost(g_grp, 0x01, OS_FPOST_SET, &err), 0);
            EXPECT_EQ(OSFlagQuery(g_grp, &err), 0);
            Finish();
        },
        2));
    EXPECT_EQ(test::TraceText(), "ab");
    EXPECT_EQ(a.got, 0);
    EXPECT_EQ(b.got, 0);
    EXPECT_EQ(a.err, OS_RC_OK);
    EXPECT_EQ(b.err, OS_RC_OK);
}

TEST(FlagPost, AllClearWaitsForEveryBitAndConsumingSetsThemAgain)
{
    static Wait w = MakeWait('W', 0x30, Consuming(OS_FW_ALL_CLEAR));
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            g_grp = Create(0x31);
            StartWaiter(&w, 1);
            INT8U err;
            Trace('1');
            // 0x31 without 0x10 is 0x21. Bit 0x20 is still set, so the wait for both to be clear
            // goes on.
            EXPECT_EQ(OSFlagPost(g_grp, 0x10, OS_FPOST_CLEAR, &err), 0x21);
            Trace('2');
            // Clearing 0x20 leaves 0x01 and meets the wait. W consumes by setting 0x30 again
            // before the post returns, so the result is 0x31, the word the group began with.
            EXPECT_EQ(OSFlagPost(g_grp, 0x20, OS_FPOST_CLEAR, &err), 0x31);
            Trace('3');
            Finish();
        },
        2));
    EXPECT_EQ(test::TraceText(), "12W3");
    EXPECT_EQ(w.got, 0x31);
}

TEST(FlagPost, FromAnInterruptHandlerTheWaiterRunsAtInterruptExit)
{
    static Wait w = MakeWait('W', 0x80, OS_FW_ANY_SET);
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            g_grp = Create(0);
            StartWaiter(&w, 1);
            test::AsInterrupt([] {
                INT8U err;
                Trace('p');
                // In a handler the post only makes W ready and returns 0x80 straight away. The
                // switch waits for the handler's end, hence q before W, and W before the
                // interrupted task's t.
                EXPECT_EQ(OSFlagPost(g_grp, 0x80, OS_FPOST_SET, &err), 0x80);
                EXPECT_EQ(err, OS_RC_OK);
                Trace('q');
            });
            Trace('t');
            Finish();
        },
        2));
    EXPECT_EQ(test::TraceText(), "pqWt");
    EXPECT_EQ(w.got, 0x80);
    EXPECT_EQ(w.err, OS_RC_OK);
}

TEST(FlagPend, UnderTheSchedulerLockAnUnmetWaitReportsATimeoutAndChangesNothing)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            g_grp = Create(0x01);
            // Locked before the snapshot, so that the lock itself does not count as a change.
            OSSchedLock();
            const test::KernelState before = test::Snapshot();
            INT8U err = 0xEE;
            EXPECT_EQ(OSFlagPend(g_grp, 0x02, Consuming(OS_FW_ALL_SET), 10, &err), 0);
            EXPECT_EQ(err, OS_RC_TIMEOUT);
            EXPECT_EQ(test::Changes(before), "") << "still ready, nothing linked, no delay";
            // Consuming the only bit leaves 0, the same value as the failed call above returned;
            // only err distinguishes them.
            EXPECT_EQ(OSFlagPend(g_grp, 0x01, Consuming(OS_FW_ALL_SET), 10, &err), 0);
            EXPECT_EQ(err, OS_RC_OK) << "a met condition needs no wait";
            OSSchedUnlock();
            Finish();
        },
        1));
}

// Which of three waiters times out, by the order they were linked in.
struct TimeoutCase {
    const char* which;
    int times_out;
};

// At file scope, like the pointer below, because the task lambda captures nothing. Both are set
// before each run starts.
Wait g_three[3];
const TimeoutCase* g_timeout_case;

TEST(FlagPend, ATimedOutWaiterUnlinksItselfWhereverItIsInTheList)
{
    const TimeoutCase cases[] = {{"the oldest", 0}, {"the middle", 1}, {"the newest", 2}};
    for (const TimeoutCase& c : cases) {
        g_timeout_case = &c;
        for (int i = 0; i < 3; i++) {
            // A timeout of 0 waits without limit, so only the chosen waiter can end by itself; the
            // other two must be released by the post.
            g_three[i] = MakeWait(static_cast<char>('a' + i), 0x01, OS_FW_ANY_SET,
                            i == c.times_out ? 5 : 0);
        }
        // Without the statistics task, three waiters fit above this task.
        EXPECT_RUN_OK(test::RunTasksNoStat(
            [](void*) {
                test::InstallTick();
                g_grp = Create(0x0100);
                for (int i = 0; i < 3; i++) {
                    // Each waiter is more urgent than this task and blocks before the next is
                    // created, so index, priority and order of linking agree. That is what lets a
                    // case name the oldest, middle or newest.
                    StartWaiter(&g_three[i], static_cast<INT8U>(i));
                }
                INT32U start = OSTimeGet();
                // Ten ticks are enough for the timeout of five to run out and its waiter to
                // finish.
                OSTimeDly(10);
                Wait& out = g_three[g_timeout_case->times_out];
                EXPECT_TRUE(out.done) << g_timeout_case->which;
                EXPECT_EQ(out.ended_at - start, 5u) << g_timeout_case->which;
                EXPECT_EQ(out.err, OS_RC_TIMEOUT) << g_timeout_case->which;
                EXPECT_EQ(out.got, 0) << g_timeout_case->which;
                const OS_TCB* t = OSTCBPrioTbl[g_timeout_case->times_out];
                EXPECT_EQ(t->OSTCBFlagNode, nullptr) << g_timeout_case->which;
                EXPECT_EQ(t->OSTCBStat, OS_TS_READY) << g_timeout_case->which;
                // Nodes also checks the links, so taking out the middle node must have joined its
                // two neighbours in both directions.
                EXPECT_EQ(Nodes(g_grp), 2) << g_timeout_case->which;
                EXPECT_EQ(test::CheckInvariants(), "") << g_timeout_case->which;
                EXPECT_EQ(g_grp->OSFlagFlags, 0x0100) << "a timeout touches no flag";
                // Releases the two waiters still linked, so that after the run their err can be
                // checked to be OS_RC_OK.
                INT8U err;
                (void)OSFlagPost(g_grp, 0x01, OS_FPOST_SET, &err);
                EXPECT_EQ(g_grp->OSFlagWaitList, nullptr) << g_timeout_case->which;
                Finish();
            },
            3));
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(g_three[i].err, i == c.times_out ? OS_RC_TIMEOUT : OS_RC_OK) << c.which << " " << i;
        }
    }
}

TEST(FlagPend, AWaitForNoBitsOfAnyTypeIsNeverMetAndEndsByItsTimeout)
{
    static Wait w = MakeWait('W', 0x00, OS_FW_ANY_SET, 3);
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            g_grp = Create(0);
            StartWaiter(&w, 1);
            INT8U err;
            // Even with every bit set, a request for none of them finds nothing: 0xFFFF & 0 is 0.
            // W stays blocked until its timeout of 3, which the sleep of 5 below covers.
            EXPECT_EQ(OSFlagPost(g_grp, 0xFFFF, OS_FPOST_SET, &err), 0xFFFF);
            EXPECT_FALSE(w.done);
            OSTimeDly(5);
            Finish();
        },
        2));
    EXPECT_EQ(w.err, OS_RC_TIMEOUT);
    EXPECT_EQ(w.got, 0);
}

TEST(FlagPend, OSTimeDlyResumeEndsTheWaitAsATimeout)
{
    static Wait w = MakeWait('W', 0x01, OS_FW_ANY_SET, 100);
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            g_grp = Create(0);
            StartWaiter(&w, 1);
            Trace('r');
            // W has up to 100 ticks left, so its wait can end here only through this call. It is
            // more urgent and runs before the call returns, which puts W between r and s.
            EXPECT_EQ(OSTimeDlyResume(1), OS_RC_OK);
            Trace('s');
            EXPECT_EQ(g_grp->OSFlagWaitList, nullptr);
            Finish();
        },
        2));
    EXPECT_EQ(test::TraceText(), "rWs");
    EXPECT_EQ(w.err, OS_RC_TIMEOUT);
}

TEST(FlagDel, AlwaysReleasesEveryWaiterWithATimeoutAndNoneReadsTheReusedGroup)
{
    static Wait urgent = MakeWait('U', 0x01, Consuming(OS_FW_ANY_SET));
    static Wait low = MakeWait('L', 0x0F00, Consuming(OS_FW_ALL_CLEAR), 50);
    static OS_FLAG_GRP* reused;
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            // 0x0F00 meets neither request: bit 0x01 is clear for U, and the bits L wants clear
            // are all set.
            g_grp = Create(0x0F00);
            StartWaiter(&urgent, 0);
            StartWaiter(&low, 2);
            OSTimeDly(1);   // the less urgent one starts its wait
            ASSERT_EQ(Nodes(g_grp), 2);
            INT8U err = 0xEE;
            Trace('d');
            // Releases both waiters, but only U is more urgent than this task and runs before the
            // call returns. L is ready and has yet to return from its pend, which leaves room to
            // reuse the record before it does.
            EXPECT_EQ(OSFlagDel(g_grp, OS_DELOPT_ALWAYS, &err), nullptr);
            Trace('e');
            EXPECT_EQ(err, OS_RC_OK);
            EXPECT_EQ(OSFlagFreeList, g_grp);
            EXPECT_EQ(g_grp->OSFlagType, OS_EK_FREE);
            EXPECT_EQ(OSTCBPrioTbl[2]->OSTCBStat, OS_TS_READY);
            EXPECT_EQ(OSTCBPrioTbl[2]->OSTCBDly, 0) << "its timeout is cancelled";
            // The released waiter that has not run yet must not see this one.
            reused = Create(0xFFFF);
            EXPECT_EQ(reused, g_grp);
            OSTimeDly(1);
            EXPECT_EQ(reused->OSFlagFlags, 0xFFFF) << "nothing consumed from the new group";
            EXPECT_EQ(reused->OSFlagWaitList, nullptr);
            Finish();
        },
        1));
    EXPECT_EQ(test::TraceText(), "dUeL");
    EXPECT_EQ(urgent.err, OS_RC_TIMEOUT);
    EXPECT_EQ(urgent.got, 0);
    EXPECT_EQ(low.err, OS_RC_TIMEOUT);
    // Had L returned the flags of the reused record, this would be 0xFFFF.
    EXPECT_EQ(low.got, 0);
}

TEST(FlagDel, NoPendFreesAGroupWithoutWaiters)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            OS_FLAG_GRP* pgrp = Create(0x77);
            OS_FLAG_GRP* head = OSFlagFreeList;
            INT8U err = 0xEE;
            INT32U switches = OSCtxSwCtr;
            EXPECT_EQ(OSFlagDel(pgrp, OS_DELOPT_NO_PEND, &err), nullptr);
            EXPECT_EQ(err, OS_RC_OK);
            EXPECT_EQ(OSFlagFreeList, pgrp);
            // The freed record links to the previous head, so the pool is last in, first out.
            EXPECT_EQ(pgrp->OSFlagWaitList, head);
            EXPECT_EQ(pgrp->OSFlagType, OS_EK_FREE);
            EXPECT_EQ(OSFlagDel(Create(0), OS_DELOPT_ALWAYS, &err), nullptr) << "without waiters too";
            EXPECT_EQ(err, OS_RC_OK);
            // With nobody to release, neither delete may cause a switch.
            EXPECT_EQ(OSCtxSwCtr, switches);
            Finish();
        },
        1));
}

// A post readies a consuming waiter, then, before it runs, the group is
// deleted (nobody waits on it any more) and created again in the same
// record. The waiter must not consume from the new group: its wait ends as
// one released by the deletion.
TEST(FlagDel, AWaiterReadiedBeforeItsGroupIsDeletedAndMadeAgainLeavesTheNewGroupAlone)
{
    static Wait w = MakeWait('W', 0x0001, Consuming(OS_FW_ANY_SET));
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            g_grp = Create(0);
            StartWaiter(&w, 2);
            OSTimeDly(1);   // W starts its wait
            ASSERT_EQ(Nodes(g_grp), 1);
            INT8U err = 0xEE;
            // W is less urgent than this task, so it is made ready and taken off the list but does
            // not run. Its bit is not consumed yet and the post returns 0x0001.
            EXPECT_EQ(OSFlagPost(g_grp, 0x0001, OS_FPOST_SET, &err), 0x0001);
            EXPECT_FALSE(w.done) << "W is ready but has not run";
            EXPECT_EQ(OSFlagDel(g_grp, OS_DELOPT_NO_PEND, &err), nullptr);
            EXPECT_EQ(err, OS_RC_OK) << "nobody waits on it any more";
            // The new flags include W's bit 0x0001, so a consumption from this group would leave
            // 0x0100 and be seen below.
            OS_FLAG_GRP* again = Create(0x0101);
            ASSERT_EQ(again, g_grp) << "the same record";
            OSTimeDly(1);   // W runs
            EXPECT_TRUE(w.done);
            EXPECT_EQ(again->OSFlagFlags, 0x0101) << "W consumed from the new group";
            EXPECT_EQ(test::CheckInvariants(), "");
            Finish();
        },
        1));
    // The post did satisfy the wait, but the group was gone before W could consume, so W must
    // report a timeout and no flags.
    EXPECT_EQ(w.err, OS_RC_TIMEOUT);
    EXPECT_EQ(w.got, 0);
}

TEST(FlagDel, OverASuspendedAndATimedOutWaiterThenAnImmediateReuseOfTheGroup)
{
    static Wait suspended = MakeWait('S', 0x0001, Consuming(OS_FW_ANY_SET));
    static Wait timed_out = MakeWait('T', 0x0002, Consuming(OS_FW_ALL_SET), 2);
    static OS_FLAG_GRP* reused;
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            g_grp = Create(0);
            StartWaiter(&suspended, 0);
            StartWaiter(&timed_out, 2);
            OSTimeDly(1);   // T starts its wait
            // S is now both waiting and suspended, so ending its wait must not make it ready.
            ASSERT_EQ(OSTaskSuspend(0), OS_RC_OK);
            // Uses up processor time without giving it away. T's two ticks run out meanwhile, but
            // T is less urgent and cannot run, so its node is still linked when the group is
            // deleted.
            sim::Spend(4 * test::kTick);
            OS_TCB* t = OSTCBPrioTbl[2];
            ASSERT_TRUE(OS_RdyHas(t)) << "T's timeout ran out";
            ASSERT_EQ(t->OSTCBStat, OS_TS_FLAG) << "and its pend has not run";
            // A waiter whose time has run out is unlinked by its own pend when that resumes, so
            // until then the list still holds both nodes.
            ASSERT_EQ(Nodes(g_grp), 2);
            INT8U err = 0xEE;
            EXPECT_EQ(OSFlagDel(g_grp, OS_DELOPT_ALWAYS, &err), nullptr);
            EXPECT_EQ(err, OS_RC_OK);
            // The delete takes away the flag wait and leaves the suspension, so this must equal
            // OS_TS_SUSPEND exactly.
            EXPECT_EQ(OSTCBPrioTbl[0]->OSTCBStat, OS_TS_SUSPEND) << "still suspended";
            EXPECT_EQ(OSTCBPrioTbl[0]->OSTCBFlagNode, nullptr);
            EXPECT_EQ(t->OSTCBStat, OS_TS_READY);
            EXPECT_EQ(test::CheckInvariants(), "");
            // All bits set, including 0x0001 and 0x0002, so a consumption by either waiter would
            // clear one of them.
            reused = Create(0xFFFF);
            EXPECT_EQ(reused, g_grp);
            Trace('r');
            // S is more urgent than this task and finishes its pend inside this call, so S is
            // traced before d. T gets its turn only in the sleep that follows.
            EXPECT_EQ(OSTaskResume(0), OS_RC_OK);
            Trace('d');
            OSTimeDly(1);
            EXPECT_EQ(reused->OSFlagFlags, 0xFFFF) << "neither consumed from the new group";
            EXPECT_EQ(reused->OSFlagWaitList, nullptr);
            Finish();
        },
        1));
    EXPECT_EQ(test::TraceText(), "rSdT");
    EXPECT_EQ(suspended.err, OS_RC_TIMEOUT);
    EXPECT_EQ(suspended.got, 0);
    EXPECT_EQ(timed_out.err, OS_RC_TIMEOUT);
    EXPECT_EQ(timed_out.got, 0);
}

}  // namespace
