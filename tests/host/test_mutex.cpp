// Mutexes: ownership, the priority-inheritance priority (PIP), hand-over,
// deletion, refusals, and the cases around raised owners.

#include "event_harness.hpp"
#include "invariants.hpp"

#include "os_private.hpp"

namespace {

using test::Finish;
using test::Top;
using test::Trace;

// The task bodies are lambdas without captures, so a test and its tasks share their mutexes
// through these variables. A test must assign one before it creates a task that reads it, because
// the pointer otherwise still holds the value from an earlier run.
OS_EVENT* g_mutex;
OS_EVENT* g_mutex2;
OS_EVENT* g_other;
INT8U g_err;

OS_EVENT* MakeMutex(INT8U pip)
{
    // The 0xEE start value makes a call that returns without writing its code fail the check
    // below, instead of passing on a leftover value.
    INT8U err = 0xEE;
    OS_EVENT* m = OSMutexCreate(pip, &err);
    EXPECT_EQ(err, OS_RC_OK) << "PIP " << int(pip);
    return m;
}

// Takes the mutex with timeout 0, which waits without limit, so a mutex that is never handed over
// hangs the task rather than failing here. The priority in the message is read after the pend
// returns and so includes any raise.
void Lock(OS_EVENT* m)
{
    INT8U err = 0xEE;
    OSMutexPend(m, 0, &err);
    EXPECT_EQ(err, OS_RC_OK) << "at priority " << int(OSTCBCur->OSTCBPrio);
}

OS_MUTEX_DATA Query(OS_EVENT* m)
{
    OS_MUTEX_DATA d{};
    EXPECT_EQ(OSMutexQuery(m, &d), OS_RC_OK);
    return d;
}

// Waits for g_mutex, traces its priority digit, gives it back and parks.
void LockOnce(void*)
{
    Lock(g_mutex);
    // The digit is read while the mutex is still held, so it shows the priority this task ran at
    // as the owner. One character is enough because the priorities in these tests are below 10.
    Trace(static_cast<char>('0' + OSTCBCur->OSTCBPrio));
    EXPECT_EQ(OSMutexPost(g_mutex), OS_RC_OK);
    test::Park(nullptr);
}

// ---------------------------------------------------------------------------
// Creation and refusals

TEST(Mutex, ANewMutexIsUnownedAndReservesItsPip)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            OS_EVENT* m = MakeMutex(0);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->OSEventType, OS_EK_MUTEX);
            // The count packs two priorities: the PIP in the high byte and the owner's own
            // priority in the low byte, with 0xFF there for no owner. PIP 0 and no owner give
            // 0x00FF; PIP 1 owned by a task of priority 3 would give 0x0103.
            EXPECT_EQ(m->OSEventCnt, 0x00FF);
            EXPECT_EQ(m->OSEventPtr, nullptr);
            // The PIP's slot holds a marker instead of a task, which is what makes the task
            // creation below fail with OS_RC_PRIO_TAKEN. The slot is filled with a real TCB only
            // while an owner is raised to it.
            EXPECT_EQ(OSTCBPrioTbl[0], OS_TCB_RESERVED);
            OS_MUTEX_DATA d = Query(m);
            EXPECT_EQ(d.OSValue, 1);
            EXPECT_EQ(d.OSOwnerPrio, 0xFF);
            EXPECT_EQ(d.OSMutexPIP, 0);
            EXPECT_EQ(d.OSEventGrp, 0);
            EXPECT_EQ(OSTaskCreate(&test::Park, nullptr, Top(1), 0), OS_RC_PRIO_TAKEN)
                << "no task can be created at the PIP";
            Finish();
        },
        2));
}

// These cases rely on the state their test sets up: a caller at 2, the statistics task at 3 and
// g_mutex at PIP 0. The lowest priority has a task of its own, yet its code is the range one, so
// the range is judged before the slot is looked at.
const test::Refusal kCreateRefusals[] = {
    {"the idle task's priority",
     [] {
         EXPECT_EQ(OSMutexCreate(CFG_LOWEST_PRIO, &g_err), nullptr);
         return g_err;
     },
     OS_RC_PRIO_RANGE},
    {"priority 5",
     [] {
         EXPECT_EQ(OSMutexCreate(5, &g_err), nullptr);
         return g_err;
     },
     OS_RC_PRIO_RANGE},
    {"OS_PRIO_CURRENT",
     [] {
         EXPECT_EQ(OSMutexCreate(OS_PRIO_CURRENT, &g_err), nullptr);
         return g_err;
     },
     OS_RC_PRIO_RANGE},
    {"the caller's priority",
     [] {
         EXPECT_EQ(OSMutexCreate(2, &g_err), nullptr);
         return g_err;
     },
     OS_RC_PRIO_TAKEN},
    {"the statistics task's priority",
     [] {
         EXPECT_EQ(OSMutexCreate(3, &g_err), nullptr);
         return g_err;
     },
     OS_RC_PRIO_TAKEN},
    {"another mutex's PIP",
     [] {
         EXPECT_EQ(OSMutexCreate(0, &g_err), nullptr);
         return g_err;
     },
     OS_RC_PRIO_TAKEN},
};

// PIP 1 is in range and free when this runs, so the empty pool is the only ground left for a
// refusal.
const test::Refusal kPoolEmpty[] = {
    {"no free event control block",
     [] {
         EXPECT_EQ(OSMutexCreate(1, &g_err), nullptr);
         return g_err;
     },
     OS_RC_NULL_EVENT},
};

// The order matters: while g_mutex is the only event, one control block is still free, so the
// first table is refused for its priorities alone. The semaphore then takes the last block for the
// second table. This needs the run with the statistics task, since one case expects priority 3 to
// be taken.
TEST(Mutex, RefusedCreationsReturnTheirCodeAndChangeNothing)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            g_mutex = MakeMutex(0);
            test::ExpectRefused(kCreateRefusals);
            g_other = OSSemCreate(0);
            test::ExpectRefused(kPoolEmpty);
            // A null slot, not OS_TCB_RESERVED: a creation that fails for want of a control block
            // must not leave its PIP reserved, or no task or mutex could use that priority again.
            // The deletion and second creation below prove it by taking PIP 1 for real.
            EXPECT_EQ(OSTCBPrioTbl[1], nullptr) << "the PIP is given back";
            EXPECT_EQ(OSSemDel(g_other, OS_DELOPT_NO_PEND, &g_err), nullptr);
            EXPECT_NE(MakeMutex(1), nullptr) << "and can be used again";
            Finish();
        },
        2));
}

const test::Refusal kRefusals[] = {
    {"post, owned by another task", [] { return OSMutexPost(g_mutex); }, OS_RC_NOT_OWNER},
    {"post, unowned", [] { return OSMutexPost(g_mutex2); }, OS_RC_NOT_OWNER},
    {"accept, null",
     [] {
         EXPECT_EQ(OSMutexAccept(nullptr, &g_err), 0);
         return g_err;
     },
     OS_RC_NULL_EVENT},
    {"accept, other kind",
     [] {
         EXPECT_EQ(OSMutexAccept(g_other, &g_err), 0);
         return g_err;
     },
     OS_RC_WRONG_KIND},
    {"accept, owned: no raise",
     [] {
         // Finding the mutex owned is an answer, not an error: the result is 0 with OS_RC_OK. The
         // caller at 2 is more urgent than the owner at 3, so a pend here would raise the owner to
         // 0, and an accept must not.
         EXPECT_EQ(OSMutexAccept(g_mutex, &g_err), 0);
         return g_err;
     },
     OS_RC_OK},
};

// The owner runs at 3, the statistics task's priority, so this test needs the run without that
// task. The owner parks while holding g_mutex, and nobody takes g_mutex2, which gives the table
// one mutex owned by another task and one unowned.
TEST(Mutex, RefusedCallsReturnTheirCodeAndChangeNothing)
{
    EXPECT_RUN_OK(test::RunTasksNoStat(
        [](void*) {
            test::InstallTick();
            g_mutex = MakeMutex(0);
            g_mutex2 = MakeMutex(1);
            ASSERT_EQ(OSTaskCreate(
                          [](void*) {
                              Lock(g_mutex);
                              test::Park(nullptr);
                          },
                          nullptr, Top(1), 3),
                      OS_RC_OK);
            // The new task is less urgent than this one, so creating it does not run it. Sleeping
            // for a tick lets it lock the mutex, and the tick must be installed for this task to
            // wake again.
            OSTimeDly(1);   // the task at 3 takes g_mutex
            // Both pool blocks are mutexes: a block of another kind by hand.
            static OS_EVENT fake{};
            fake.OSEventType = OS_EK_SEM;
            g_other = &fake;
            test::ExpectRefused(kRefusals);
            EXPECT_EQ(test::CheckInvariants(), "");
            Finish();
        },
        2));
}

// The null post expects the interrupt code and not a null code, so the interrupt level is tested
// before the argument. The creation asks for PIP 1, which is free, so that nothing but the
// interrupt level can refuse it.
const test::Refusal kIsrRefusals[] = {
    {"accept",
     [] {
         EXPECT_EQ(OSMutexAccept(g_mutex, &g_err), 0);
         return g_err;
     },
     OS_RC_PEND_IN_ISR},
    {"create",
     [] {
         EXPECT_EQ(OSMutexCreate(1, &g_err), nullptr);
         return g_err;
     },
     OS_RC_CREATE_IN_ISR},
    {"post", [] { return OSMutexPost(g_mutex); }, OS_RC_POST_IN_ISR},
    {"post, null", [] { return OSMutexPost(nullptr); }, OS_RC_POST_IN_ISR},
    {"query",
     [] {
         OS_MUTEX_DATA d;
         return OSMutexQuery(g_mutex, &d);
     },
     OS_RC_QUERY_IN_ISR},
};

TEST(Mutex, EveryServiceIsRefusedAtInterruptLevel)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            g_mutex = MakeMutex(0);
            Lock(g_mutex);   // the interrupted task owns it: the post is refused all the same
            test::AsInterrupt([] { test::ExpectRefused(kIsrRefusals); });
            Finish();
        },
        2));
}

// ---------------------------------------------------------------------------
// Priority inheritance

// What the owner L (own priority 3) and the waiter H (priority 1) look like
// at each step of the inheritance scenario, PIP 0.
struct PipStep {
    // Names the moment of the snapshot; it is compared as well, so a step taken out of order fails
    // by name.
    const char* at;
    INT8U l_prio;
    INT8U h_prio;         // OS_PRIO_NONE before H exists
    INT8U ready;          // OSRdyTbl[0] without the idle task
    // One letter for each priority from 0 to 3, plus the terminating zero that the string
    // comparison needs. "LH-L" means that L fills both slot 0 and its own slot 3, H fills slot 1,
    // and slot 2 is empty.
    char slots[5];        // OSTCBPrioTbl[0..3]: L, H, R(eserved) or -
    INT16U cnt;           // the mutex's OSEventCnt
    char owner;           // L, H or -
};

constexpr int kMaxSteps = 8;
PipStep g_steps[kMaxSteps];
int g_nsteps;
OS_TCB* g_l;
// Stays null until the waiter first runs; Step then records OS_PRIO_NONE for it. The test resets
// it, because a pointer from an earlier run would be taken for a live task.
OS_TCB* g_h;

// Null and the reserved marker are tested first because neither is a task. A pointer to some third
// task gives '?', which matches no expected letter and so fails the comparison.
char Who(const void* p)
{
    if (p == nullptr) {
        return '-';
    }
    if (p == OS_TCB_RESERVED) {
        return 'R';
    }
    return p == g_l ? 'L' : p == g_h ? 'H' : '?';
}

void Step(const char* at)
{
    // Guards the array: a scenario that loops or runs a step too often reports a failure instead
    // of writing past the end.
    if (g_nsteps == kMaxSteps) {
        ADD_FAILURE() << "too many steps";
        return;
    }
    PipStep& s = g_steps[g_nsteps++];
    s.at = at;
    s.l_prio = g_l->OSTCBPrio;
    s.h_prio = g_h != nullptr ? g_h->OSTCBPrio : OS_PRIO_NONE;
    // Bit p stands for priority p, so 0x0A means that 1 and 3 are ready. The mask drops the idle
    // task's bit, which would otherwise be set in every snapshot.
    s.ready = OSRdyTbl[0] & 0x0F;
    for (int p = 0; p < 4; p++) {
        s.slots[p] = Who(OSTCBPrioTbl[p]);
    }
    s.slots[4] = '\0';
    s.cnt = g_mutex->OSEventCnt;
    s.owner = Who(g_mutex->OSEventPtr);
    // The running task's priority is kept twice, in its TCB and in OSPrioCur. A raise or a
    // lowering of the running task has to change both, so the pair is compared at every step.
    EXPECT_EQ(OSPrioCur, OSTCBCur->OSTCBPrio) << at;
    EXPECT_EQ(test::CheckInvariants(), "") << at;
}

void InheritanceWaiter(void*)
{
    // Must come before the lock, because L takes the "H waits" snapshot while this task is still
    // blocked inside it.
    g_h = OSTCBCur;
    Lock(g_mutex);   // raises L, waits, and is handed the mutex by L's post
    Step("H was handed the mutex");
    EXPECT_EQ(OSMutexPost(g_mutex), OS_RC_OK);
    Step("H posted");
    test::Park(nullptr);
}

TEST(Mutex, TheOwnerInheritsThePipWhileAMoreUrgentTaskWaitsAndTheWaiterTakesOver)
{
    g_nsteps = 0;
    g_h = nullptr;
    EXPECT_RUN_OK(test::RunTasksNoStat(
        [](void*) {
            g_l = OSTCBCur;
            g_mutex = MakeMutex(0);
            Lock(g_mutex);
            Step("L took the mutex");
            // H at 1 is more urgent than L at 3, so it runs inside this call, blocks on the mutex
            // and raises L to 0. When the call returns, L is already raised, with no tick or delay
            // involved.
            ASSERT_EQ(OSTaskCreate(&InheritanceWaiter, nullptr, Top(1), 1), OS_RC_OK);
            Step("H waits");
            EXPECT_EQ(OSMutexPost(g_mutex), OS_RC_OK);   // H runs before this returns
            Step("L's post returned");
            Finish();
        },
        3));
    // The count keeps 3 in its low byte while L runs at 0, since it records L's own priority. At
    // the hand-over it goes from 0x0003 to 0x0001, L drops to 3, and slot 0 returns to R. Both are
    // then ready, 0x0A, until H parks and leaves 0x08. L keeps slot 3 throughout, raised or not,
    // so nobody else can take the priority it returns to.
    const PipStep expected[] = {
        {"L took the mutex", 3, OS_PRIO_NONE, 0x08, "R--L", 0x0003, 'L'},
        {"H waits", 0, 1, 0x01, "LH-L", 0x0003, 'L'},
        {"H was handed the mutex", 3, 1, 0x0A, "RH-L", 0x0001, 'H'},
        {"H posted", 3, 1, 0x0A, "RH-L", 0x00FF, '-'},
        {"L's post returned", 3, 1, 0x08, "RH-L", 0x00FF, '-'},
    };
    // Asserted rather than expected, because the loop below indexes both arrays by g_nsteps.
    ASSERT_EQ(g_nsteps, static_cast<int>(std::size(expected)));
    for (int i = 0; i < g_nsteps; i++) {
        const PipStep& e = expected[i];
        const PipStep& s = g_steps[i];
        EXPECT_STREQ(s.at, e.at) << "step " << i;
        EXPECT_EQ(s.l_prio, e.l_prio) << e.at;
        EXPECT_EQ(s.h_prio, e.h_prio) << e.at;
        EXPECT_EQ(s.ready, e.ready) << e.at;
        EXPECT_STREQ(s.slots, e.slots) << e.at;
        EXPECT_EQ(s.cnt, e.cnt) << e.at;
        EXPECT_EQ(s.owner, e.owner) << e.at;
    }
}

struct RaiseCase {
    INT8U owner;
    INT8U pender;
    INT8U pip;
    INT8U raised_to;   // the owner's priority while the pender waits
};

// Carries the case into the task body, which cannot capture the loop variable.
RaiseCase g_raise;

void Pender(void*)
{
    Lock(g_mutex);
    Trace('p');
    EXPECT_EQ(OSMutexPost(g_mutex), OS_RC_OK);
    test::Park(nullptr);
}

// A raise needs two things: a pender more urgent than the owner, and a PIP more urgent than the
// owner's priority. The third case fails the first test (pender 3, owner 2) and the fourth fails
// the second (PIP 3, owner 2), so both owners stay at 2.
TEST(Mutex, OnlyAMoreUrgentPenderRaisesTheOwnerAndOnlyToAMoreUrgentPip)
{
    const RaiseCase cases[] = {
        {3, 1, 0, 0},   // the classic raise
        {3, 2, 1, 1},
        {2, 3, 0, 2},   // a less urgent pender changes nothing
        {2, 1, 3, 2},   // a PIP below the owner's priority is never a raise
    };
    for (const RaiseCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "owner " << int(c.owner) << ", pender "
                                        << int(c.pender) << ", PIP " << int(c.pip));
        g_raise = c;
        EXPECT_RUN_OK(test::RunTasksNoStat(
            [](void*) {
                test::InstallTick();
                g_mutex = MakeMutex(g_raise.pip);
                Lock(g_mutex);
                ASSERT_EQ(OSTaskCreate(&Pender, nullptr, Top(1), g_raise.pender), OS_RC_OK);
                // In the other cases the pender already ran and blocked when it was created. The
                // pender at 3 under an owner at 2 gets the processor only while the owner sleeps,
                // and without this it would not be waiting yet when the priority is checked.
                OSTimeDly(1);   // a less urgent pender runs now
                EXPECT_EQ(OSTCBCur->OSTCBPrio, g_raise.raised_to);
                EXPECT_EQ(OSPrioCur, g_raise.raised_to);
                EXPECT_EQ(test::CheckInvariants(), "");
                Trace('o');
                EXPECT_EQ(OSMutexPost(g_mutex), OS_RC_OK);
                EXPECT_EQ(OSTCBCur->OSTCBPrio, g_raise.owner);
                // A pender less urgent than the owner holds the mutex after the post but has not
                // run. This sleep lets it trace its 'p', so that the trace is "op" in all four
                // cases.
                OSTimeDly(1);
                Finish();
            },
            c.owner));
        EXPECT_EQ(test::TraceText(), "op");
    }
}

// ---------------------------------------------------------------------------
// Mended faults

// The owner O (3) holds the mutex at PIP 0 for the waiter P (1), which times
// out while O sleeps; M (2) becomes ready while O computes at the PIP.
TEST(Mutex, APostThatLowersItsCallerReschedulesAtOnceAndTheTimeoutKeepsTheRaise)
{
    // The trace "poMr" follows the clock: P times out at about tick 5 while O sleeps, O wakes at
    // 10 still at priority 0, and M's delay ends at 12 while O computes. M can run only once the
    // post has lowered O to 3, so 'M' must fall between 'o' and 'r'.
    EXPECT_RUN_OK(test::RunTasksNoStat(
        [](void*) {
            test::InstallTick();
            g_mutex = MakeMutex(0);
            Lock(g_mutex);
            ASSERT_EQ(OSTaskCreate(
                          [](void*) {
                              INT8U err = 0xEE;
                              OSMutexPend(g_mutex, 5, &err);
                              EXPECT_EQ(err, OS_RC_TIMEOUT);
                              Trace('p');
                              test::Park(nullptr);
                          },
                          nullptr, Top(1), 1),
                      OS_RC_OK);
            ASSERT_EQ(OSTaskCreate(
                          [](void*) {
                              OSTimeDly(12);
                              Trace('M');
                              test::Park(nullptr);
                          },
                          nullptr, Top(2), 2),
                      OS_RC_OK);
            EXPECT_EQ(OSTCBCur->OSTCBPrio, 0);
            // Outlasts P's timeout of 5 but ends before M's delay of 12, so that P is gone and M
            // is still asleep when O goes on.
            OSTimeDly(10);
            Trace('o');
            EXPECT_EQ(OSTCBCur->OSTCBPrio, 0) << "a waiter's timeout does not undo the raise";
            EXPECT_EQ(OSTCBPrioTbl[0], OSTCBCur);
            // Uses up simulated time without sleeping, so O stays the running task. M becomes
            // ready at 2 but cannot preempt an owner at 0.
            sim::Spend(5 * test::kTick);   // M's delay ends meanwhile
            // No waiter is left, so this post readies nobody. The switch to M has to come from the
            // lowering of O alone, which means that a post without a waiter must still reschedule
            // when it changes its caller's priority.
            EXPECT_EQ(OSMutexPost(g_mutex), OS_RC_OK);
            Trace('r');
            EXPECT_EQ(OSTCBCur->OSTCBPrio, 3);
            EXPECT_EQ(OSPrioCur, 3);
            EXPECT_EQ(g_mutex->OSEventCnt, 0x00FF);
            EXPECT_EQ(g_mutex->OSEventPtr, nullptr);
            EXPECT_EQ(OSTCBPrioTbl[0], OS_TCB_RESERVED);
            EXPECT_EQ(test::CheckInvariants(), "");
            Finish();
        },
        3));
    EXPECT_EQ(test::TraceText(), "poMr");
}

// O (3) was raised to PIP 0 by a waiter that has timed out since; O then
// gives its priority back with nobody else ready. OSPrioCur must follow at
// once, or the scheduler takes O for another task and switches to itself.
bool g_by_delete;

TEST(Mutex, TheRunningOwnerLoweredByItsPostOrDeleteKeepsOSPrioCurInStep)
{
    for (bool by_delete : {false, true}) {
        SCOPED_TRACE(by_delete ? "delete" : "post");
        g_by_delete = by_delete;
        EXPECT_RUN_OK(test::RunTasksNoStat(
            [](void*) {
                test::InstallTick();
                g_mutex = MakeMutex(0);
                Lock(g_mutex);
                ASSERT_EQ(OSTaskCreate(
                              [](void*) {
                                  INT8U err = 0xEE;
                                  OSMutexPend(g_mutex, 3, &err);
                                  EXPECT_EQ(err, OS_RC_TIMEOUT);
                                  test::Park(nullptr);
                              },
                              nullptr, Top(1), 1),
                          OS_RC_OK);
                // Sleeping for longer than the waiter's timeout of 3 leaves O raised to 0 with an
                // empty wait list.
                OSTimeDly(10);
                ASSERT_EQ(OSTCBCur->OSTCBPrio, 0);
                // Read after the sleep, so that the switches to and from the waiter are not
                // counted and any change below comes from the post or the delete.
                INT32U switches = OSCtxSwCtr;
                if (g_by_delete) {
                    INT8U err = 0xEE;
                    // OS_DELOPT_NO_PEND is accepted here only because the waiter has already timed
                    // out and left the wait list.
                    EXPECT_EQ(OSMutexDel(g_mutex, OS_DELOPT_NO_PEND, &err), nullptr);
                } else {
                    EXPECT_EQ(OSMutexPost(g_mutex), OS_RC_OK);
                }
                EXPECT_EQ(OSTCBCur->OSTCBPrio, 3);
                EXPECT_EQ(OSPrioCur, 3);
                EXPECT_EQ(OSCtxSwCtr, switches) << "nothing else is ready";
                EXPECT_EQ(test::CheckInvariants(), "");
                Finish();
            },
            3));
    }
}

// O (3) takes a second mutex while a first one has raised it: the second
// records O's own priority, and O can post the two in either order.
struct NestCase {
    const char* what;
    bool by_accept;        // take the second mutex by accept, else by pend
    bool second_first;     // post the second mutex before the first
};

NestCase g_nest;

// Despite its name it starts as a waiter: O already owns g_mutex, so the lock blocks and raises O
// to 0. It holds the mutex only after O's post hands it over.
void HoldsFirstMutex(void*)
{
    Lock(g_mutex);
    Trace('p');
    EXPECT_EQ(OSMutexPost(g_mutex), OS_RC_OK);
    test::Park(nullptr);
}

// With the first mutex posted first, that post lowers O from 0 to 3 and the waiter at 2 runs
// before it returns: "p12". With the second posted first, O stays at 0 and nobody else runs, so
// '2' comes first and the waiter follows the other post: "2p1".
TEST(Mutex, AnOwnerRaisedByOneMutexRecordsItsOwnPriorityInTheNextAndCanPostBoth)
{
    const NestCase cases[] = {
        {"accept, then post first mutex first", true, false},
        {"pend, then post first mutex first", false, false},
        {"accept, then post second mutex first", true, true},
    };
    for (const NestCase& c : cases) {
        SCOPED_TRACE(c.what);
        g_nest = c;
        EXPECT_RUN_OK(test::RunTasksNoStat(
            [](void*) {
                g_mutex = MakeMutex(0);
                g_mutex2 = MakeMutex(1);
                Lock(g_mutex);
                ASSERT_EQ(OSTaskCreate(&HoldsFirstMutex, nullptr, Top(1), 2), OS_RC_OK);
                ASSERT_EQ(OSTCBCur->OSTCBPrio, 0);
                if (g_nest.by_accept) {
                    INT8U err = 0xEE;
                    EXPECT_EQ(OSMutexAccept(g_mutex2, &err), 1);
                    EXPECT_EQ(err, OS_RC_OK);
                } else {
                    Lock(g_mutex2);
                }
                // The high byte is PIP 1 and the low byte is O's own 3. Recording the priority O
                // runs at would have given 0x0100 and named 0 as the owner's priority.
                EXPECT_EQ(g_mutex2->OSEventCnt, 0x0103) << "its own priority, not the PIP";
                EXPECT_EQ(Query(g_mutex2).OSOwnerPrio, 3);
                if (g_nest.second_first) {
                    // Ownership is the owner pointer: running at the other PIP is no bar.
                    EXPECT_EQ(OSMutexPost(g_mutex2), OS_RC_OK);
                    EXPECT_EQ(OSTCBCur->OSTCBPrio, 0) << "the first mutex still raises it";
                    // A post leaves the PIP reserved for the mutex; the slot becomes free for a
                    // task only when the mutex is deleted.
                    EXPECT_EQ(OSTCBPrioTbl[1], OS_TCB_RESERVED);
                    EXPECT_EQ(test::CheckInvariants(), "");
                    Trace('2');
                    EXPECT_EQ(OSMutexPost(g_mutex), OS_RC_OK);
                    Trace('1');
                } else {
                    EXPECT_EQ(OSMutexPost(g_mutex), OS_RC_OK);
                    Trace('1');
                    EXPECT_EQ(OSTCBCur->OSTCBPrio, 3);
                    EXPECT_EQ(OSMutexPost(g_mutex2), OS_RC_OK);
                    Trace('2');
                }
                // PIP 1 is kept in the high byte, and 0xFF in the low byte says that nobody owns
                // the mutex.
                EXPECT_EQ(g_mutex2->OSEventCnt, 0x01FF);
                EXPECT_EQ(OSTCBCur->OSTCBPrio, 3);
                EXPECT_EQ(test::CheckInvariants(), "");
                Finish();
            },
            3));
        EXPECT_EQ(test::TraceText(), c.second_first ? "2p1" : "p12");
    }
}

// O (3) owns A (PIP 0) and B (PIP 1). P (2) waits for A and raises O to 0,
// times out while O sleeps, then waits for B: O must stay at 0.
TEST(Mutex, AnOwnerAlreadyAtAMoreUrgentPipIsNotMovedDown)
{
    // P's second wait would ask for PIP 1, but O already runs at 0, and a raise only ever moves an
    // owner to a more urgent priority. Moving it to 1 here would take away the urgency that the
    // first mutex gave it.
    EXPECT_RUN_OK(test::RunTasksNoStat(
        [](void*) {
            test::InstallTick();
            g_mutex = MakeMutex(0);
            g_mutex2 = MakeMutex(1);
            Lock(g_mutex);
            Lock(g_mutex2);
            ASSERT_EQ(OSTaskCreate(
                          [](void*) {
                              INT8U err = 0xEE;
                              OSMutexPend(g_mutex, 3, &err);
                              EXPECT_EQ(err, OS_RC_TIMEOUT);
                              Lock(g_mutex2);
                              Trace('p');
                              EXPECT_EQ(OSMutexPost(g_mutex2), OS_RC_OK);
                              test::Park(nullptr);
                          },
                          nullptr, Top(1), 2),
                      OS_RC_OK);
            EXPECT_EQ(OSTCBCur->OSTCBPrio, 0);
            OSTimeDly(10);   // P times out and waits for B meanwhile
            EXPECT_EQ(OSTCBCur->OSTCBPrio, 0);
            EXPECT_EQ(OSTCBPrioTbl[0], OSTCBCur);
            // The marker shows that O was not entered at B's PIP; a move down would have put O's
            // TCB in this slot.
            EXPECT_EQ(OSTCBPrioTbl[1], OS_TCB_RESERVED);
            // Bit 2 is P's priority, which proves that the checks above were made while P really
            // was waiting for B and not before.
            EXPECT_EQ(Query(g_mutex2).OSEventTbl[0], 0x04) << "P waits for B";
            EXPECT_EQ(test::CheckInvariants(), "");
            // O runs at A's PIP, so this post puts it straight back at its own 3. P still waits
            // for B and is not ready, so O goes on and traces 'a' before its next post lets P run.
            EXPECT_EQ(OSMutexPost(g_mutex), OS_RC_OK);
            EXPECT_EQ(OSTCBCur->OSTCBPrio, 3);
            Trace('a');
            EXPECT_EQ(OSMutexPost(g_mutex2), OS_RC_OK);   // P runs
            Trace('b');
            EXPECT_EQ(test::CheckInvariants(), "");
            Finish();
        },
        3));
    EXPECT_EQ(test::TraceText(), "apb");
}

// O (3) owns A (PIP 1) and B (PIP 0). P (2) waits for A and raises O to 1,
// times out while O sleeps, then waits for B: P is more urgent than O's own
// priority, though not than the 1 O runs at, so O moves up to 0, and
// priority 1 stays reserved for A.
TEST(Mutex, AnOwnerRaisedByOnePipIsRaisedAgainByAMoreUrgentOne)
{
    EXPECT_RUN_OK(test::RunTasksNoStat(
        [](void*) {
            test::InstallTick();
            g_mutex = MakeMutex(1);
            g_mutex2 = MakeMutex(0);
            Lock(g_mutex);
            Lock(g_mutex2);
            ASSERT_EQ(OSTaskCreate(
                          [](void*) {
                              INT8U err = 0xEE;
                              OSMutexPend(g_mutex, 3, &err);
                              EXPECT_EQ(err, OS_RC_TIMEOUT);
                              Trace('t');
                              // Two comparisons decide this raise: P's 2 against O's own 3, and
                              // B's PIP 0 against the 1 that O runs at. Comparing P with O's
                              // current priority would find it less urgent and leave O at 1.
                              Lock(g_mutex2);
                              Trace('p');
                              EXPECT_EQ(OSMutexPost(g_mutex2), OS_RC_OK);
                              test::Park(nullptr);
                          },
                          nullptr, Top(1), 2),
                      OS_RC_OK);
            EXPECT_EQ(OSTCBCur->OSTCBPrio, 1) << "raised by A";
            OSTimeDly(10);   // P times out and waits for B meanwhile
            Trace('o');
            EXPECT_EQ(OSTCBCur->OSTCBPrio, 0) << "raised again, by B";
            // O now fills slots 0 and 3 and has left slot 1, which must go back to the marker and
            // not to null. A null there would let a task be created at the PIP of a mutex that
            // still exists.
            EXPECT_EQ(OSTCBPrioTbl[0], OSTCBCur);
            EXPECT_EQ(OSTCBPrioTbl[1], OS_TCB_RESERVED) << "the PIP it left stays A's";
            EXPECT_EQ(OSTCBPrioTbl[3], OSTCBCur);
            EXPECT_EQ(Query(g_mutex).OSOwnerPrio, 3);
            EXPECT_EQ(Query(g_mutex2).OSOwnerPrio, 3);
            EXPECT_EQ(test::CheckInvariants(), "");
            EXPECT_EQ(OSMutexPost(g_mutex2), OS_RC_OK);   // P runs
            Trace('b');
            // O drops from 0 directly to its own 3 and does not stop at A's PIP of 1. It still
            // owns A, but P, whose wait had raised it there, has long since timed out.
            EXPECT_EQ(OSTCBCur->OSTCBPrio, 3);
            EXPECT_EQ(OSMutexPost(g_mutex), OS_RC_OK);
            EXPECT_EQ(OSTCBPrioTbl[1], OS_TCB_RESERVED);
            EXPECT_EQ(test::CheckInvariants(), "");
            Finish();
        },
        3));
    EXPECT_EQ(test::TraceText(), "topb");
}

// W (3) owns A (PIP 1) and was raised to 1 by X (2), whose wait for A timed
// out. W then waits for B (PIP 0), which X owns; X hands B over: B records
// W's own priority, 3, not the 1 it runs at.
TEST(Mutex, AMutexHandedToARaisedWaiterRecordsTheWaitersOwnPriority)
{
    EXPECT_RUN_OK(test::RunTasksNoStat(
        [](void*) {
            test::InstallTick();
            g_mutex = MakeMutex(1);
            g_mutex2 = MakeMutex(0);
            Lock(g_mutex2);
            ASSERT_EQ(OSTaskCreate(
                          [](void*) {
                              Lock(g_mutex);
                              OSTimeDly(5);   // X waits for A meanwhile, and times out
                              EXPECT_EQ(OSTCBCur->OSTCBPrio, 1);
                              // W waits with the priority it runs at, 1, which is more urgent than
                              // X's 2, and so raises X to 0. Its own 3 would not have been enough
                              // to raise X.
                              Lock(g_mutex2);
                              Trace('w');
                              EXPECT_EQ(OSTCBCur->OSTCBPrio, 1) << "still raised by A";
                              EXPECT_EQ(Query(g_mutex2).OSOwnerPrio, 3);
                              EXPECT_EQ(g_mutex2->OSEventPtr, OSTCBCur);
                              EXPECT_EQ(test::CheckInvariants(), "");
                              EXPECT_EQ(OSMutexPost(g_mutex2), OS_RC_OK);
                              EXPECT_EQ(OSMutexPost(g_mutex), OS_RC_OK);   // X runs
                              test::Park(nullptr);
                          },
                          nullptr, Top(1), 3),
                      OS_RC_OK);
            OSTimeDly(1);   // W takes A
            INT8U err = 0xEE;
            // W holds A and is asleep, so this wait raises a task that is not running. The timeout
            // of 2 ends before W's delay of 5, so W wakes already raised and with nobody waiting
            // for A.
            OSMutexPend(g_mutex, 2, &err);
            EXPECT_EQ(err, OS_RC_TIMEOUT);
            OSTimeDly(10);   // W waits for B meanwhile
            EXPECT_EQ(OSTCBCur->OSTCBPrio, 0) << "W's wait raised X";
            Trace('x');
            // X falls back to 2 and W, at 1, runs inside this call. W posts both mutexes, and the
            // second post lowers it to 3, which lets X continue here and trace 'y' last.
            EXPECT_EQ(OSMutexPost(g_mutex2), OS_RC_OK);   // W runs
            Trace('y');
            EXPECT_EQ(OSTCBCur->OSTCBPrio, 2);
            // Slot 3 stayed W's while it was raised, so W can be found by its own priority even
            // though it is not the running task.
            EXPECT_EQ(OSTCBPrioTbl[3]->OSTCBPrio, 3) << "W's posts gave it back its own";
            EXPECT_EQ(test::CheckInvariants(), "");
            Finish();
        },
        2));
    EXPECT_EQ(test::TraceText(), "xwy");
}

// ---------------------------------------------------------------------------
// Deletion

TEST(Mutex, DeleteWithoutPendFreesThePipForATask)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            g_mutex = MakeMutex(0);
            INT8U err = 0xEE;
            EXPECT_EQ(OSMutexDel(g_mutex, OS_DELOPT_NO_PEND, &err), nullptr);
            EXPECT_EQ(err, OS_RC_OK);
            EXPECT_EQ(OSTCBPrioTbl[0], nullptr);
            // The block is back at the head of the free list, where the next creation takes it
            // from.
            EXPECT_EQ(OSEventFreeList, g_mutex);
            // Priority 0 is more urgent than the caller's 2, so the task runs and traces 't'
            // before this call returns.
            EXPECT_EQ(OSTaskCreate(
                          [](void*) {
                              Trace('t');
                              test::Park(nullptr);
                          },
                          nullptr, Top(1), 0),
                      OS_RC_OK);
            EXPECT_EQ(test::CheckInvariants(), "");
            Finish();
        },
        2));
    EXPECT_EQ(test::TraceText(), "t");
}

// Waits for g_mutex and traces its priority digit with how the wait ended.
void WaitsForMutex(void*)
{
    INT8U err = 0xEE;
    OSMutexPend(g_mutex, 0, &err);
    // Read after the wait has ended, so the digit is the waiter's own priority, followed by one
    // letter for the outcome: "1t" is the task at 1 released with a timeout code.
    Trace(static_cast<char>('0' + OSTCBCur->OSTCBPrio));
    Trace(err == OS_RC_OK ? 'k' : err == OS_RC_TIMEOUT ? 't' : '?');
    test::Park(nullptr);
}

TEST(Mutex, DeleteAlwaysReleasesEveryWaiterAsATimeoutAndRestoresTheRaisedCaller)
{
    EXPECT_RUN_OK(test::RunTasksNoStat(
        [](void*) {
            test::InstallTick();
            g_mutex = MakeMutex(0);
            Lock(g_mutex);
            ASSERT_EQ(OSTaskCreate(&WaitsForMutex, nullptr, Top(1), 2), OS_RC_OK);
            ASSERT_EQ(OSTaskCreate(&WaitsForMutex, nullptr, Top(2), 1), OS_RC_OK);
            // The waiter at 2 blocked on creation and raised this task to 0, so the one at 1 could
            // not preempt it. The sleep lets it run and join the wait list before the deletion.
            OSTimeDly(1);   // raised by the first waiter: the second runs only now
            ASSERT_EQ(OSTCBCur->OSTCBPrio, 0);
            // Bits 1 and 2 are set: both waiters are on the list.
            ASSERT_EQ(Query(g_mutex).OSEventTbl[0], 0x06);
            Trace('d');
            INT8U err = 0xEE;
            // Both waiters become ready and this task falls to 3, so they run in priority order
            // before the call returns, which gives "1t2t" between 'd' and '|'.
            EXPECT_EQ(OSMutexDel(g_mutex, OS_DELOPT_ALWAYS, &err), nullptr);
            EXPECT_EQ(err, OS_RC_OK);
            Trace('|');
            EXPECT_EQ(OSTCBCur->OSTCBPrio, 3) << "no raise outlives the mutex";
            EXPECT_EQ(OSPrioCur, 3);
            // Null and not the marker: deletion gives up the reservation, whereas a post would
            // have kept it.
            EXPECT_EQ(OSTCBPrioTbl[0], nullptr);
            EXPECT_EQ(OSTCBPrioTbl[3], OSTCBCur);
            EXPECT_EQ(test::CheckInvariants(), "");
            EXPECT_EQ(OSMutexPost(g_mutex), OS_RC_WRONG_KIND) << "the block is free";
            Finish();
        },
        3));
    EXPECT_EQ(test::TraceText(), "d1t2t|");
}

// The owner sleeps when another task deletes its mutex, so its priority has to be restored through
// the owner pointer and not through the running task. The owner's TCB pointer is kept in a static
// for the checks made by the deleting task.
TEST(Mutex, DeletingTheMutexOfARaisedOwnerThatDoesNotRunRestoresIt)
{
    static OS_TCB* owner;
    EXPECT_RUN_OK(test::RunTasksNoStat(
        [](void*) {
            test::InstallTick();
            g_mutex = MakeMutex(0);
            ASSERT_EQ(OSTaskCreate(
                          [](void*) {
                              owner = OSTCBCur;
                              Lock(g_mutex);
                              OSTimeDly(5);   // raised meanwhile
                              Trace('o');
                              EXPECT_EQ(OSTCBCur->OSTCBPrio, 3);
                              EXPECT_EQ(OSMutexPost(g_mutex), OS_RC_WRONG_KIND);
                              test::Park(nullptr);
                          },
                          nullptr, Top(1), 3),
                      OS_RC_OK);
            OSTimeDly(1);   // the owner takes the mutex and sleeps
            // The waiter at 1 runs at once and blocks, which raises the sleeping owner from 3 to
            // 0. Its wait is ended by the deletion, so it traces "1t" before the owner wakes and
            // traces 'o'.
            ASSERT_EQ(OSTaskCreate(&WaitsForMutex, nullptr, Top(2), 1), OS_RC_OK);
            ASSERT_EQ(owner->OSTCBPrio, 0);
            INT8U err = 0xEE;
            EXPECT_EQ(OSMutexDel(g_mutex, OS_DELOPT_ALWAYS, &err), nullptr);
            EXPECT_EQ(owner->OSTCBPrio, 3);
            EXPECT_EQ(OSTCBPrioTbl[0], nullptr);
            // Restoring the priority of a task that is not ready must not set a ready bit, or the
            // owner would run before its delay is over.
            EXPECT_FALSE(OS_RdyHas(owner)) << "still asleep";
            EXPECT_EQ(test::CheckInvariants(), "");
            // Long enough for the owner's delay of 5 to end, so that it wakes at 3 and finds its
            // mutex gone.
            OSTimeDly(10);
            EXPECT_EQ(test::CheckInvariants(), "");
            Finish();
        },
        2));
    EXPECT_EQ(test::TraceText(), "1to");
}

// ---------------------------------------------------------------------------
// Choices

TEST(Mutex, APendByTheOwnerOnItsOwnMutexIsRefusedAtOnce)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            g_mutex = MakeMutex(0);
            Lock(g_mutex);
            // With timeout 0 a real wait would never end, since only the waiting task itself could
            // post. With 5 it would end with the same code, so the unchanged snapshot is what
            // shows that the call did not wait.
            for (INT16U timeout : {0, 5}) {
                const test::KernelState before = test::Snapshot();
                INT8U err = 0xEE;
                OSMutexPend(g_mutex, timeout, &err);
                EXPECT_EQ(err, OS_RC_TIMEOUT) << "timeout " << timeout;
                EXPECT_EQ(test::Changes(before), "") << "timeout " << timeout;
            }
            EXPECT_EQ(OSMutexPost(g_mutex), OS_RC_OK);
            Finish();
        },
        2));
}

// O (3) owns the mutex (PIP 0) and waits on a semaphore when T (1) raises
// it: O's semaphore wait-list bit moves to 0 with it, so that the post of
// the semaphore readies O at its raised priority.
TEST(Mutex, ARaisedOwnerThatWaitsOnAnotherEventMovesItsWaitListBit)
{
    static OS_EVENT* sem;
    static OS_TCB* owner;
    EXPECT_RUN_OK(test::RunTasksNoStat(
        [](void*) {
            test::InstallTick();
            g_mutex = MakeMutex(0);
            sem = OSSemCreate(0);
            ASSERT_EQ(OSTaskCreate(
                          [](void*) {
                              owner = OSTCBCur;
                              Lock(g_mutex);
                              INT8U err = 0xEE;
                              OSSemPend(sem, 0, &err);
                              EXPECT_EQ(err, OS_RC_OK);
                              Trace('o');
                              EXPECT_EQ(OSTCBCur->OSTCBPrio, 0);
                              EXPECT_EQ(OSMutexPost(g_mutex), OS_RC_OK);
                              test::Park(nullptr);
                          },
                          nullptr, Top(1), 3),
                      OS_RC_OK);
            OSTimeDly(1);   // O takes the mutex and waits on the semaphore
            ASSERT_EQ(owner->OSTCBEventPtr, sem);
            // The new task at 1 runs inside this call and blocks on the mutex, so all the effects
            // of the raise can be checked on the next lines while O still waits.
            ASSERT_EQ(OSTaskCreate(&LockOnce, nullptr, Top(2), 1), OS_RC_OK);
            EXPECT_EQ(owner->OSTCBPrio, 0);
            // O's bit moved from 0x08, priority 3, to 0x01, priority 0.
            EXPECT_EQ(sem->OSEventTbl[0], 0x01) << "the wait-list bit follows the raise";
            // 0x04 is the caller at 2. The raise moves O within the wait list only and must not
            // make it ready.
            EXPECT_EQ(OSRdyTbl[0] & 0x0F, 0x04) << "only the caller is ready";
            EXPECT_EQ(test::CheckInvariants(), "");
            // O is readied at 0 and runs at once. Its post of the mutex lowers it to 3 and lets
            // the task at 1 run. When that one parks, the caller at 2 is more urgent than O, so
            // the trace is "o1c".
            EXPECT_EQ(OSSemPost(sem), OS_RC_OK);
            Trace('c');
            EXPECT_EQ(test::CheckInvariants(), "");
            Finish();
        },
        2));
    EXPECT_EQ(test::TraceText(), "o1c");
}

}  // namespace
