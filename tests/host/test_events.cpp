// Event wait lists and the blocking protocol shared by every pend, seen
// through all four kinds; and scenarios that mix the services.

#include "event_harness.hpp"
#include "invariants.hpp"

#include "os_private.hpp"

#include <string>

namespace {

using test::Finish;
using test::Top;
using test::Trace;

// ---------------------------------------------------------------------------
// The four kinds behind one set of calls, for tables over kinds.

enum Kind { kSem, kMutex, kMbox, kQueue };

// Indexed by Kind, so the order must follow the enum: kMutex is 1 and finds "mutex".
const char* const kKindName[] = {"semaphore", "mutex", "mailbox", "queue"};
constexpr Kind kKinds[] = {kSem, kMutex, kMbox, kQueue};

// The kind under test and its event. Task bodies and table entries are lambdas without captures or
// plain functions, so each test sets g_kind before the run and the first task usually sets g_ev
// through Make.
Kind g_kind;
OS_EVENT* g_ev;
void* g_slots[4];
int g_message;
// Only the address serves as the message; the value of g_message is not read.
void* const kMsg = &g_message;

// An event of the kind with nothing to take. The mutex is left to its
// creator, which must be a task.
OS_EVENT* Make(Kind k)
{
    // Stays OS_RC_OK for the three kinds whose create call reports no code, so the last check here
    // tells something about the mutex alone.
    INT8U err = OS_RC_OK;
    OS_EVENT* e = nullptr;
    switch (k) {
    case kSem: e = OSSemCreate(0); break;
    case kMutex:
        // A new mutex is free, so the caller takes it at once to leave nothing for others. Its
        // inheritance priority is 0, so no task may occupy that priority when this runs.
        e = OSMutexCreate(0, &err);
        OSMutexPend(e, 0, &err);
        break;
    case kMbox: e = OSMboxCreate(nullptr); break;
    case kQueue: e = OSQCreate(g_slots, 4); break;
    }
    EXPECT_NE(e, nullptr) << kKindName[k];
    EXPECT_EQ(err, OS_RC_OK) << kKindName[k];
    return e;
}

// What a post of this kind delivers to a waiter.
void* Delivered(Kind k)
{
    // Semaphores and mutexes carry no message, so a successful wait on them is expected to give
    // null, which is also what Pend returns for them.
    return k == kMbox || k == kQueue ? kMsg : nullptr;
}

// For a mutex the caller must be its owner, which after Make is the task that called Make.
INT8U Post(Kind k, OS_EVENT* e)
{
    switch (k) {
    case kSem: return OSSemPost(e);
    case kMutex: return OSMutexPost(e);
    case kMbox: return OSMboxPost(e, kMsg);
    case kQueue: return OSQPost(e, kMsg);
    }
    return 0xEE;
}

// Gives the four pend calls one shape: semaphore and mutex return nothing, so null stands in and
// the outcome is read from *err.
void* Pend(Kind k, OS_EVENT* e, INT16U timeout, INT8U* err)
{
    switch (k) {
    case kSem: OSSemPend(e, timeout, err); return nullptr;
    case kMutex: OSMutexPend(e, timeout, err); return nullptr;
    case kMbox: return OSMboxPend(e, timeout, err);
    case kQueue: return OSQPend(e, timeout, err);
    }
    return nullptr;
}

// Hands on the service's own result, which the tests expect to be null after a deletion and the
// unchanged event pointer after a refusal.
OS_EVENT* Del(Kind k, OS_EVENT* e, INT8U opt, INT8U* err)
{
    switch (k) {
    case kSem: return OSSemDel(e, opt, err);
    case kMutex: return OSMutexDel(e, opt, err);
    case kMbox: return OSMboxDel(e, opt, err);
    case kQueue: return OSQDel(e, opt, err);
    }
    return e;
}

// Only the return code matters here; the data each query fills in is dropped.
INT8U QueryOf(Kind k, OS_EVENT* e)
{
    switch (k) {
    case kSem: {
        OS_SEM_DATA d;
        return OSSemQuery(e, &d);
    }
    case kMutex: {
        OS_MUTEX_DATA d;
        return OSMutexQuery(e, &d);
    }
    case kMbox: {
        OS_MBOX_DATA d;
        return OSMboxQuery(e, &d);
    }
    case kQueue: {
        OS_Q_DATA d;
        return OSQQuery(e, &d);
    }
    }
    return 0xEE;
}

// How the wait of the task at priority 1 ended.
struct WaitResult {
    // Tells a wait that has ended from one still going on, which err and msg cannot do after a
    // reset to zero.
    bool ended;
    INT8U err;
    void* msg;
    INT32U waited;   // ticks
};
WaitResult g_wait;
constexpr INT16U kTimeout = 20;

void WaitsOnce(void*)
{
    // The time is read before the pend, so `waited` covers the whole wait. Subtracting unsigned
    // tick counts stays right even if the counter wraps in between.
    INT32U start = OSTimeGet();
    INT8U err = 0xEE;
    void* msg = Pend(g_kind, g_ev, kTimeout, &err);
    g_wait = {true, err, msg, OSTimeGet() - start};
    Trace('w');
    // Parking keeps the task alive after its one wait, so later checks can still find it in the
    // priority table.
    test::Park(nullptr);
}

// ---------------------------------------------------------------------------
// Argument checks every kind makes alike, in the same order. The kind's
// own checks (full, overflow, null message, owner) are with each kind.

OS_EVENT* g_other;   // an event of another kind
INT8U g_err;

// The entries read g_kind, g_ev and g_other when they are run, so one table serves four kinds,
// provided the running task has made both events first. Calls that return a pointer check it
// inside the entry and return the code from g_err.
const test::Refusal kCommonRefusals[] = {
    {"post, null", [] { return Post(g_kind, nullptr); }, OS_RC_NULL_EVENT},
    {"post, other kind", [] { return Post(g_kind, g_other); }, OS_RC_WRONG_KIND},
    {"pend, null",
     [] {
         EXPECT_EQ(Pend(g_kind, nullptr, 0, &g_err), nullptr);
         return g_err;
     },
     OS_RC_NULL_EVENT},
    {"pend, other kind",
     [] {
         EXPECT_EQ(Pend(g_kind, g_other, 0, &g_err), nullptr);
         return g_err;
     },
     OS_RC_WRONG_KIND},
    {"query, null", [] { return QueryOf(g_kind, nullptr); }, OS_RC_NULL_EVENT},
    {"query, other kind", [] { return QueryOf(g_kind, g_other); }, OS_RC_WRONG_KIND},
    {"delete, null",
     [] {
         EXPECT_EQ(Del(g_kind, nullptr, OS_DELOPT_ALWAYS, &g_err), nullptr);
         return g_err;
     },
     OS_RC_NULL_EVENT},
    {"delete, other kind",
     [] {
         EXPECT_EQ(Del(g_kind, g_other, OS_DELOPT_ALWAYS, &g_err), g_other);
         return g_err;
     },
     OS_RC_WRONG_KIND},
    {"delete, option 2",
     [] {
         // A valid event with a bad option: the block must survive, so the call gives the same
         // pointer back.
         EXPECT_EQ(Del(g_kind, g_ev, 2, &g_err), g_ev);
         return g_err;
     },
     OS_RC_BAD_OPT},
};

// Run at interrupt level, where the level takes precedence over the arguments: a null event gives
// OS_RC_PEND_IN_ISR here but OS_RC_NULL_EVENT from a task. Posts are left out because semaphores,
// mailboxes and queues accept them from an interrupt, as kIsrPosts shows.
const test::Refusal kCommonIsrRefusals[] = {
    {"pend",
     [] {
         EXPECT_EQ(Pend(g_kind, g_ev, 0, &g_err), nullptr);
         return g_err;
     },
     OS_RC_PEND_IN_ISR},
    {"pend, null: the level is tested first",
     [] {
         EXPECT_EQ(Pend(g_kind, nullptr, 0, &g_err), nullptr);
         return g_err;
     },
     OS_RC_PEND_IN_ISR},
    {"delete",
     [] {
         EXPECT_EQ(Del(g_kind, g_ev, OS_DELOPT_NO_PEND, &g_err), g_ev);
         return g_err;
     },
     OS_RC_DEL_IN_ISR},
    {"delete, null",
     [] {
         EXPECT_EQ(Del(g_kind, nullptr, OS_DELOPT_ALWAYS, &g_err), nullptr);
         return g_err;
     },
     OS_RC_DEL_IN_ISR},
};

TEST(ArgumentChecks, EveryKindRefusesTheSameBadArgumentsWithTheSameCodes)
{
    for (Kind k : kKinds) {
        SCOPED_TRACE(kKindName[k]);
        g_kind = k;
        EXPECT_RUN_OK(test::RunTasks(
            [](void*) {
                g_ev = Make(g_kind);
                // A mailbox when a semaphore is under test, otherwise a semaphore, so the kinds
                // always differ. Neither is a mutex, so two mutexes never compete for inheritance
                // priority 0.
                g_other = Make(g_kind == kSem ? kMbox : kSem);
                test::ExpectRefused(kCommonRefusals);
                test::AsInterrupt([] { test::ExpectRefused(kCommonIsrRefusals); });
                Finish();
            },
            1));
    }
}

// A delete without pend is refused while a task waits and changes nothing;
// the event still works.
TEST(ArgumentChecks, EveryKindRefusesADeleteWithoutPendWhileATaskWaits)
{
    for (Kind k : kKinds) {
        SCOPED_TRACE(kKindName[k]);
        g_kind = k;
        g_wait = {};
        EXPECT_RUN_OK(test::RunTasks(
            [](void*) {
                g_ev = Make(g_kind);
                // The new task at 1 is more urgent than this one at 2, so it runs and blocks
                // before OSTaskCreate returns. With a mutex its wait then raises this task, the
                // owner, to 0.
                ASSERT_EQ(OSTaskCreate(&WaitsOnce, nullptr, Top(1), 1), OS_RC_OK);
                // Taken only once the waiter is blocked, so that its wait belongs to the state the
                // refused delete must keep.
                const test::KernelState before = test::Snapshot();
                INT8U err = 0xEE;
                EXPECT_EQ(Del(g_kind, g_ev, OS_DELOPT_NO_PEND, &err), g_ev);
                EXPECT_EQ(err, OS_RC_TASKS_WAITING);
                EXPECT_EQ(test::Changes(before), "");
                // The post readies the waiter, which preempts this task before Post returns; that
                // is why g_wait can be read on the next line without a delay.
                EXPECT_EQ(Post(g_kind, g_ev), OS_RC_OK);
                EXPECT_EQ(g_wait.err, OS_RC_OK);
                Finish();
            },
            2));
    }
}

// ---------------------------------------------------------------------------
// Deletion, the same for every kind

INT8U g_errs[CFG_LOWEST_PRIO];
// Indexed by the waiter's priority, like g_errs, so two waiters running the same function do not
// overwrite each other's results.
void* g_msgs[CFG_LOWEST_PRIO];

void WaitsAndTraces(void*)
{
    // Read before the wait, so the array index and the trace digit stay the same whatever happens
    // meanwhile. The digit is readable for priorities 0 to 9.
    INT8U prio = OSTCBCur->OSTCBPrio;
    g_msgs[prio] = Pend(g_kind, g_ev, 0, &g_errs[prio]);
    Trace(static_cast<char>('0' + prio));
    test::Park(nullptr);
}

TEST(Deletion, EveryKindReleasesAllItsWaitersAsTimeoutsAndTheBlockIsTakenNext)
{
    for (Kind k : kKinds) {
        SCOPED_TRACE(kKindName[k]);
        g_kind = k;
        EXPECT_RUN_OK(test::RunTasksNoStat(
            [](void*) {
                test::InstallTick();
                g_ev = Make(g_kind);
                // A queue owns a second block, reached through OSEventPtr. The pointer is saved
                // now because the event block goes back to the free list with the deletion, and
                // the queue block is looked for on its own free list afterwards.
                const void* ring = g_kind == kQueue ? g_ev->OSEventPtr : nullptr;
                ASSERT_EQ(OSTaskCreate(&WaitsAndTraces, nullptr, Top(1), 2), OS_RC_OK);
                ASSERT_EQ(OSTaskCreate(&WaitsAndTraces, nullptr, Top(2), 1), OS_RC_OK);
                OSTimeDly(1);   // a raised mutex owner lets the second waiter run only now
                // Bit n of row 0 stands for priority n: waiters at 1 and 2 give 0x02 + 0x04 =
                // 0x06.
                ASSERT_EQ(g_ev->OSEventTbl[0], 0x06);
                // Values a timed-out pend would not leave: a non-null message and code 0xEE.
                // Finding null and OS_RC_TIMEOUT later proves that each pend wrote both after the
                // deletion.
                for (int p : {1, 2}) {
                    g_msgs[p] = kMsg;
                    g_errs[p] = 0xEE;
                }
                Trace('d');
                INT8U err = 0xEE;
                // Both waiters are more urgent than this task's own priority 3, so they run before
                // Del returns. The trace "d12|" shows it, with priority 1 first although the task
                // at 2 was created earlier.
                EXPECT_EQ(Del(g_kind, g_ev, OS_DELOPT_ALWAYS, &err), nullptr);
                EXPECT_EQ(err, OS_RC_OK);
                Trace('|');
                for (int p : {1, 2}) {
                    EXPECT_EQ(g_errs[p], OS_RC_TIMEOUT) << "priority " << p;
                    EXPECT_EQ(g_msgs[p], nullptr) << "priority " << p;
                }
                EXPECT_EQ(g_ev->OSEventType, OS_EK_FREE);
                EXPECT_EQ(OSEventFreeList, g_ev);
                if (ring != nullptr) {
                    EXPECT_EQ(OSQFreeList, ring);
                }
                EXPECT_EQ(test::CheckInvariants(), "");
                // The block went to the head of the free list, so even a create of another kind
                // must receive the same address.
                EXPECT_EQ(OSMboxCreate(nullptr), g_ev) << "the next create of any kind";
                Finish();
            },
            3));
        EXPECT_EQ(test::TraceText(), "d12|");
    }
}

TEST(Deletion, WithoutWaitersEitherOptionFreesTheBlockWithoutASwitch)
{
    for (Kind k : kKinds) {
        for (INT8U opt : {OS_DELOPT_NO_PEND, OS_DELOPT_ALWAYS}) {
            SCOPED_TRACE(testing::Message() << kKindName[k] << ", option " << int(opt));
            g_kind = k;
            // The lambda has to convert to a plain function pointer and so cannot capture `opt`; a
            // static local can be named without a capture.
            static INT8U s_opt;
            s_opt = opt;
            EXPECT_RUN_OK(test::RunTasks(
                [](void*) {
                    g_ev = Make(g_kind);
                    // The post leaves a count or a message in the event. A mutex is skipped
                    // because Make has left it owned, which is already something for the deletion
                    // to drop.
                    if (g_kind != kMutex) {
                        EXPECT_EQ(Post(g_kind, g_ev), OS_RC_OK) << "something held is dropped";
                    }
                    // With nobody to release, deletion has no reason to reschedule, so the switch
                    // counter must not move.
                    INT32U switches = OSCtxSwCtr;
                    INT8U err = 0xEE;
                    EXPECT_EQ(Del(g_kind, g_ev, s_opt, &err), nullptr);
                    EXPECT_EQ(err, OS_RC_OK);
                    EXPECT_EQ(OSEventFreeList, g_ev);
                    EXPECT_EQ(OSCtxSwCtr, switches);
                    EXPECT_EQ(test::CheckInvariants(), "");
                    Finish();
                },
                1));
        }
    }
}

// ---------------------------------------------------------------------------
// The wait-list primitives

void SemWaiter(void*)
{
    // Expects success, so a waiter released by a deletion or a timeout instead of a post fails
    // here.
    INT8U err = 0xEE;
    OSSemPend(g_ev, 0, &err);
    EXPECT_EQ(err, OS_RC_OK);
    Trace(static_cast<char>('0' + OSTCBCur->OSTCBPrio));
    test::Park(nullptr);
}

TEST(WaitList, TheMostUrgentWaiterIsReadiedFirstAndTheGroupBitLastsUntilTheRowEmpties)
{
    EXPECT_RUN_OK(test::RunTasksNoStat(
        [](void*) {
            test::InstallTick();
            g_ev = OSSemCreate(0);
            // The task at 3 is less urgent than this one at 2 and only becomes ready; the one at 1
            // runs and blocks at once. The delay below gives 3 its turn, so the wait order is 1,
            // then 3.
            ASSERT_EQ(OSTaskCreate(&SemWaiter, nullptr, Top(1), 3), OS_RC_OK);
            ASSERT_EQ(OSTaskCreate(&SemWaiter, nullptr, Top(2), 1), OS_RC_OK);
            OSTimeDly(1);   // the waiter at 3 starts its wait
            OS_TCB* w1 = OSTCBPrioTbl[1];
            OS_TCB* w3 = OSTCBPrioTbl[3];
            // The wait list and ready list are changed directly here, so interrupts stay off from
            // the first look at the list to the last.
            OS_CPU_SR sr = OS_CRIT_ENTER();
            // Priorities 1 and 3 wait: 0x02 + 0x08 = 0x0A. Readying 1 leaves 0x08, and readying 3
            // leaves 0, at which point the group bit for row 0 must go too.
            ASSERT_EQ(g_ev->OSEventTbl[0], 0x0A);
            EXPECT_EQ(OS_EventTaskRdy(g_ev, nullptr, OS_TS_SEM), 1);
            EXPECT_EQ(g_ev->OSEventTbl[0], 0x08);
            EXPECT_EQ(g_ev->OSEventGrp, 0x01) << "3 still waits in row 0";
            EXPECT_TRUE(OS_RdyHas(w1));
            EXPECT_EQ(w1->OSTCBStat, OS_TS_READY);
            EXPECT_EQ(w1->OSTCBEventPtr, nullptr);
            EXPECT_FALSE(OS_RdyHas(w3));
            EXPECT_EQ(OS_EventTaskRdy(g_ev, nullptr, OS_TS_SEM), 3);
            EXPECT_EQ(g_ev->OSEventTbl[0], 0);
            EXPECT_EQ(g_ev->OSEventGrp, 0);
            EXPECT_TRUE(OS_RdyHas(w3));
            OS_CRIT_EXIT(sr);
            // OS_EventTaskRdy changes the lists without switching, so the scheduler is called by
            // hand. It runs 1 but not 3, which must wait for the delay after '|'; hence "1|3".
            OS_Sched();
            Trace('|');
            OSTimeDly(1);
            EXPECT_EQ(test::CheckInvariants(), "");
            Finish();
        },
        2));
    EXPECT_EQ(test::TraceText(), "1|3");
}

TEST(WaitList, APostTakesASuspendedWaiterOffTheListButLeavesItOutOfTheReadyList)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            g_kind = kMbox;
            g_ev = Make(kMbox);
            g_wait = {};
            ASSERT_EQ(OSTaskCreate(&WaitsOnce, nullptr, Top(1), 1), OS_RC_OK);
            OS_TCB* w = OSTCBPrioTbl[1];
            // The waiter is now both waiting and suspended. The post ends only the wait, so the
            // status falls to OS_TS_SUSPEND alone and the ready list must not receive the task.
            test::SuspendByHand(1);
            EXPECT_EQ(OSMboxPost(g_ev, kMsg), OS_RC_OK);
            EXPECT_EQ(w->OSTCBStat, OS_TS_SUSPEND);
            EXPECT_EQ(w->OSTCBDly, 0) << "the timeout is cancelled";
            EXPECT_EQ(w->OSTCBMsg, kMsg);
            EXPECT_EQ(w->OSTCBEventPtr, nullptr);
            EXPECT_EQ(g_ev->OSEventGrp, 0);
            EXPECT_FALSE(OS_RdyHas(w));
            // Forty ticks, twice the waiter's timeout of 20: long enough to show that neither the
            // old timeout nor the post lets a suspended task run.
            OSTimeDly(2 * kTimeout);
            EXPECT_FALSE(g_wait.ended) << "a suspended task does not run";
            EXPECT_EQ(test::CheckInvariants(), "");
            // The wait is already over, so lifting the suspension makes the task at 1 ready and it
            // finishes before this call returns.
            test::ResumeByHand(1);
            EXPECT_TRUE(g_wait.ended);
            EXPECT_EQ(g_wait.err, OS_RC_OK);
            EXPECT_EQ(g_wait.msg, kMsg);
            Finish();
        },
        2));
}

void TimesOutOnSem(void* pdata)
{
    INT8U err = 0xEE;
    // The timeout in ticks travels in the task argument as a number cast to a pointer, so no
    // object needs to outlive the task's creation.
    OSSemPend(g_ev, static_cast<INT16U>(reinterpret_cast<uintptr_t>(pdata)), &err);
    EXPECT_EQ(err, OS_RC_TIMEOUT);
    Trace(static_cast<char>('0' + OSTCBCur->OSTCBPrio));
    test::Park(nullptr);
}

TEST(WaitList, ATimeoutRemovesOnlyItsOwnBitAndTheGroupBitGoesWithTheLastWaiter)
{
    EXPECT_RUN_OK(test::RunTasksNoStat(
        [](void*) {
            test::InstallTick();
            g_ev = OSSemCreate(0);
            // Both waiters are more urgent than this task at 3 and are blocked when their creates
            // return. With timeouts of 3 and 6 ticks, a look after 4 ticks finds only priority 2
            // (0x06 becomes 0x04), and one after 8 finds nobody.
            ASSERT_EQ(OSTaskCreate(&TimesOutOnSem, reinterpret_cast<void*>(3), Top(1), 1),
                      OS_RC_OK);
            ASSERT_EQ(OSTaskCreate(&TimesOutOnSem, reinterpret_cast<void*>(6), Top(2), 2),
                      OS_RC_OK);
            EXPECT_EQ(g_ev->OSEventTbl[0], 0x06);
            OSTimeDly(4);
            EXPECT_EQ(g_ev->OSEventTbl[0], 0x04);
            EXPECT_EQ(g_ev->OSEventGrp, 0x01);
            OSTimeDly(4);
            EXPECT_EQ(g_ev->OSEventTbl[0], 0);
            EXPECT_EQ(g_ev->OSEventGrp, 0);
            EXPECT_EQ(test::CheckInvariants(), "");
            Finish();
        },
        3));
    EXPECT_EQ(test::TraceText(), "12");
}

TEST(WaitList, APendWithoutTimeoutIsNeverEndedByTheTick)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            g_ev = OSSemCreate(0);
            ASSERT_EQ(OSTaskCreate(
                          [](void*) {
                              INT8U err = 0xEE;
                              OSSemPend(g_ev, 0, &err);
                              Trace('w');
                              test::Park(nullptr);
                          },
                          nullptr, Top(1), 1),
                      OS_RC_OK);
            // A timeout of 0 means no limit. After 60000 ticks the delay count is still 0 and the
            // waiter's bit, 0x02, is still set, so only the post below can end the wait.
            OSTimeDly(60000);
            OS_TCB* w = OSTCBPrioTbl[1];
            EXPECT_EQ(w->OSTCBStat, OS_TS_SEM);
            EXPECT_EQ(w->OSTCBDly, 0);
            EXPECT_EQ(g_ev->OSEventTbl[0], 0x02);
            EXPECT_EQ(test::TraceText(), "");
            EXPECT_EQ(OSSemPost(g_ev), OS_RC_OK);
            Finish();
        },
        2));
    EXPECT_EQ(test::TraceText(), "w");
}

// A global because the snapshot is taken inside the run but compared after the run has been
// stopped by the failed check.
test::KernelState g_before_empty_rdy;

TEST(WaitList, ReadyingFromAnEmptyWaitListIsACaughtFaultThatChangesNothing)
{
    // The result is kept instead of going through EXPECT_RUN_OK, since this run is meant to fail
    // and its failure text has to name the broken condition.
    sim::RunResult run = test::RunTasks(
        [](void*) {
            g_ev = OSSemCreate(0);
            g_before_empty_rdy = test::Snapshot();
            OS_CPU_SR sr = OS_CRIT_ENTER();
            (void)OS_EventTaskRdy(g_ev, nullptr, OS_TS_SEM);
            OS_CRIT_EXIT(sr);
            // Reached only if the call returns; Finish then ends the run so that the test reports
            // the failure.
            ADD_FAILURE() << "the check did not stop the program";
            Finish();
        },
        1);
    EXPECT_NE(run.failure.find("kernel check failed: pevent->OSEventGrp != 0"), std::string::npos)
        << run.Describe();
    EXPECT_EQ(test::Changes(g_before_empty_rdy), "");
}

// The waiter W (2) has timed out but not run yet, so it is in the ready list
// and still in the wait list; the controller (1) moves it, then itself.
TEST(TCBChangePrio, MovesEveryListPositionOfATaskAndOSPrioCurForTheRunningOne)
{
    EXPECT_RUN_OK(test::RunTasksNoStat(
        [](void*) {
            test::InstallTick();
            g_ev = OSSemCreate(0);
            ASSERT_EQ(OSTaskCreate(&TimesOutOnSem, reinterpret_cast<void*>(2), Top(1), 2),
                      OS_RC_OK);
            OSTimeDly(1);   // W starts its wait
            // With the scheduler locked, the ticks spent next can ready W but cannot let it run.
            // Three ticks are enough for its timeout of 2 to run out.
            OSSchedLock();
            sim::Spend(3 * test::kTick);
            OS_TCB* w = OSTCBPrioTbl[2];
            ASSERT_TRUE(OS_RdyHas(w));
            // The status still says it waits on a semaphore: the tick readies a timed-out task
            // without taking it off the wait list, so a priority change has to move two bits.
            ASSERT_EQ(w->OSTCBStat, OS_TS_SEM);
            OS_CPU_SR sr = OS_CRIT_ENTER();
            // The caller updates the priority table; OS_TCBChangePrio then moves the ready and
            // wait bits. W goes to 3 first because the controller needs slot 2 afterwards.
            OSTCBPrioTbl[3] = w;
            OSTCBPrioTbl[2] = nullptr;
            OS_TCBChangePrio(w, 3);
            OS_CRIT_EXIT(sr);
            EXPECT_EQ(w->OSTCBPrio, 3);
            // The mask keeps priorities 0 to 3. The controller at 1 and W at 3 give 0x02 + 0x08 =
            // 0x0A; after the controller moves to 2 it is 0x04 + 0x08 = 0x0C.
            EXPECT_EQ(OSRdyTbl[0] & 0x0F, 0x0A);
            EXPECT_EQ(g_ev->OSEventTbl[0], 0x08);
            EXPECT_EQ(OSPrioCur, 1) << "only the running task's move sets it";
            sr = OS_CRIT_ENTER();
            OSTCBPrioTbl[2] = OSTCBCur;
            OSTCBPrioTbl[1] = nullptr;
            OS_TCBChangePrio(OSTCBCur, 2);
            OS_CRIT_EXIT(sr);
            EXPECT_EQ(OSPrioCur, 2);
            EXPECT_EQ(OSRdyTbl[0] & 0x0F, 0x0C);
            EXPECT_EQ(test::CheckInvariants(), "");
            // The controller at 2 is still more urgent than W at 3, so unlocking does not switch:
            // 'c' is traced first and '3' during the delay.
            OSSchedUnlock();
            Trace('c');
            OSTimeDly(1);
            Finish();
        },
        1));
    EXPECT_EQ(test::TraceText(), "c3");
}

// ---------------------------------------------------------------------------
// The blocking protocol, the same for every kind. The waiter (1) pends with
// a timeout of 20 ticks; the controller (2) ends the wait.

struct Ending {
    // One way to end a wait. `act` is run by the controller once the waiter is blocked, and the
    // two flags tell the test which code, message and duration to expect.
    const char* what;
    void (*act)();
    bool released;     // by a post: OS_RC_OK with the kind's message
    bool early;        // before the timeout
};

const Ending kEndings[] = {
    {"posted", [] { EXPECT_EQ(Post(g_kind, g_ev), OS_RC_OK); }, true, true},
    {"deleted with waiters",
     [] {
         INT8U err = 0xEE;
         EXPECT_EQ(Del(g_kind, g_ev, OS_DELOPT_ALWAYS, &err), nullptr);
         EXPECT_EQ(err, OS_RC_OK);
     },
     false, true},
    {"timed out", [] { OSTimeDly(kTimeout + 5); }, false, false},
    {"cut short by OSTimeDlyResume",
     [] {
         // Three ticks into a wait of 20. The resumed pend finds no post and reports
         // OS_RC_TIMEOUT, although its time has not run out.
         OSTimeDly(3);
         EXPECT_EQ(OSTimeDlyResume(1), OS_RC_OK);
     },
     false, true},
    {"timed out but posted before it ran",
     [] {
         // The lock keeps the waiter from running for 25 ticks, so its timeout of 20 expires while
         // it is still on the wait list. The post then finds it there and turns the outcome into a
         // success, though the wait lasted the full time.
         OSSchedLock();
         sim::Spend((kTimeout + 5) * test::kTick);
         EXPECT_TRUE(OS_RdyHas(OSTCBPrioTbl[1])) << "its timeout has run out";
         EXPECT_EQ(Post(g_kind, g_ev), OS_RC_OK);
         OSSchedUnlock();
     },
     true, false},
    {"suspended, posted, resumed",
     [] {
         // A suspended waiter still receives the post, but the result cannot be seen until it is
         // resumed, which is why `ended` is checked in between.
         test::SuspendByHand(1);
         EXPECT_EQ(Post(g_kind, g_ev), OS_RC_OK);
         EXPECT_FALSE(g_wait.ended);
         test::ResumeByHand(1);
     },
     true, true},
    {"suspended, deleted, resumed",
     [] {
         // As with the post, the deletion ends the wait but not the suspension. The waiter keeps
         // the timeout outcome and reports it after the resume.
         test::SuspendByHand(1);
         INT8U err = 0xEE;
         EXPECT_EQ(Del(g_kind, g_ev, OS_DELOPT_ALWAYS, &err), nullptr);
         EXPECT_FALSE(g_wait.ended);
         test::ResumeByHand(1);
     },
     false, true},
};

const Ending* g_ending;

TEST(BlockingProtocol, EveryKindEndsItsWaitTheSameWayForEachCause)
{
    for (Kind k : kKinds) {
        for (const Ending& e : kEndings) {
            SCOPED_TRACE(testing::Message() << kKindName[k] << ", " << e.what);
            g_kind = k;
            g_ending = &e;
            g_wait = {};
            EXPECT_RUN_OK(test::RunTasks(
                [](void*) {
                    test::InstallTick();
                    g_ev = Make(g_kind);
                    ASSERT_EQ(OSTaskCreate(&WaitsOnce, nullptr, Top(1), 1), OS_RC_OK);
                    // Makes sure the waiter is really blocked on this event; otherwise the ending
                    // would be applied to a task that is not waiting.
                    ASSERT_EQ(OSTCBPrioTbl[1]->OSTCBEventPtr, g_ev);
                    g_ending->act();
                    // Gives the waiter 40 more ticks, so a wait that its ending failed to finish
                    // would still time out and show up as a wrong code or duration.
                    OSTimeDly(2 * kTimeout);
                    EXPECT_EQ(test::CheckInvariants(), "");
                    Finish();
                },
                2));
            EXPECT_TRUE(g_wait.ended);
            EXPECT_EQ(g_wait.err, e.released ? OS_RC_OK : OS_RC_TIMEOUT);
            EXPECT_EQ(g_wait.msg, e.released ? Delivered(k) : nullptr);
            // The duration separates endings that share a code: a deletion and a real timeout both
            // report OS_RC_TIMEOUT, but only the latter takes 20 ticks or more.
            if (e.early) {
                EXPECT_LT(g_wait.waited, kTimeout);
            } else {
                EXPECT_GE(g_wait.waited, kTimeout);
            }
        }
    }
}

// Under the scheduler lock a pend that would wait ends at once as a
// timeout and changes nothing; one that finds its event available succeeds.
TEST(BlockingProtocol, UnderTheSchedulerLockAPendNeverWaits)
{
    for (Kind k : kKinds) {
        SCOPED_TRACE(kKindName[k]);
        g_kind = k;
        EXPECT_RUN_OK(test::RunTasks(
            [](void*) {
                test::InstallTick();
                // The mutex belongs to another task, so that it is unavailable.
                ASSERT_EQ(OSTaskCreate(
                              [](void*) {
                                  g_ev = Make(g_kind);
                                  test::Park(nullptr);
                              },
                              nullptr, Top(1), 2),
                          OS_RC_OK);
                // The creator at 2 is less urgent than this task at 1, so it needs this delay to
                // make the event, and for a mutex to own it, before the lock is taken.
                OSTimeDly(1);
                OSSchedLock();
                // 0 would wait without limit and 5 for a while; under the lock both must be
                // refused alike, since no other task could run to end the wait.
                for (INT16U timeout : {0, 5}) {
                    const test::KernelState before = test::Snapshot();
                    INT8U refused = 0xEE;
                    EXPECT_EQ(Pend(g_kind, g_ev, timeout, &refused), nullptr);
                    EXPECT_EQ(refused, OS_RC_TIMEOUT) << "timeout " << timeout;
                    EXPECT_EQ(test::Changes(before), "") << "timeout " << timeout;
                }
                INT8U err = 0xEE;
                // This task does not own the mutex and so cannot post it. Nobody is waiting, so
                // the delete without pend succeeds, and a new mutex with the same inheritance
                // priority is free to take.
                if (g_kind == kMutex) {
                    EXPECT_EQ(OSMutexDel(g_ev, OS_DELOPT_NO_PEND, &err), nullptr);
                    g_ev = OSMutexCreate(0, &err);
                } else {
                    EXPECT_EQ(Post(g_kind, g_ev), OS_RC_OK);
                }
                err = 0xEE;
                EXPECT_EQ(Pend(g_kind, g_ev, 0, &err), Delivered(g_kind));
                EXPECT_EQ(err, OS_RC_OK);
                OSSchedUnlock();
                EXPECT_EQ(test::CheckInvariants(), "");
                Finish();
            },
            1));
    }
}

// A post from an interrupt handler readies the more urgent waiter; the
// switch to it comes at the interrupt's exit, not inside the post.
struct IsrPost {
    // A post allowed in an interrupt handler, with the kind of event it needs. The test makes that
    // event and then calls `post` from simulated interrupt level.
    const char* what;
    Kind kind;
    INT8U (*post)();
};

// With a single waiter, a broadcast and a post to the front must release it with the same message
// as the plain post, so one set of expectations fits each row.
const IsrPost kIsrPosts[] = {
    {"OSSemPost", kSem, [] { return OSSemPost(g_ev); }},
    {"OSMboxPost", kMbox, [] { return OSMboxPost(g_ev, kMsg); }},
    {"OSMboxPostOpt, broadcast", kMbox,
     [] { return OSMboxPostOpt(g_ev, kMsg, OS_POSTOPT_BROADCAST); }},
    {"OSQPost", kQueue, [] { return OSQPost(g_ev, kMsg); }},
    {"OSQPostFront", kQueue, [] { return OSQPostFront(g_ev, kMsg); }},
    {"OSQPostOpt, broadcast and front", kQueue,
     [] { return OSQPostOpt(g_ev, kMsg, OS_POSTOPT_BROADCAST | OS_POSTOPT_FRONT); }},
};

const IsrPost* g_isr_post;

TEST(BlockingProtocol, APostFromAnInterruptSwitchesAtTheInterruptExit)
{
    for (const IsrPost& p : kIsrPosts) {
        SCOPED_TRACE(p.what);
        g_isr_post = &p;
        g_kind = p.kind;
        g_wait = {};
        EXPECT_RUN_OK(test::RunTasks(
            [](void*) {
                g_ev = Make(g_kind);
                ASSERT_EQ(OSTaskCreate(&WaitsOnce, nullptr, Top(1), 1), OS_RC_OK);
                // The waiter at 1 becomes ready between 'i' and 'e' but must not run there. It
                // runs as the interrupt exits, before the interrupted task goes on to 'r', giving
                // "iewr".
                test::AsInterrupt([] {
                    EXPECT_EQ(OSIntNesting, 1);
                    Trace('i');
                    EXPECT_EQ(g_isr_post->post(), OS_RC_OK);
                    Trace('e');
                });
                Trace('r');
                EXPECT_EQ(test::CheckInvariants(), "");
                Finish();
            },
            2));
        EXPECT_EQ(test::TraceText(), "iewr");
        EXPECT_EQ(g_wait.err, OS_RC_OK);
        EXPECT_EQ(g_wait.msg, Delivered(p.kind));
    }
}

// ---------------------------------------------------------------------------
// Scenarios across services

// A producer (1) sends numbered items through a three-slot queue to a
// consumer (2); both write to a shared log guarded by a semaphore, and each
// entry takes a tick to write, so the other side must wait for the guard.
constexpr int kItems = 12;
// Only the addresses are used: an item's number is its distance from the start of the array.
int g_items[kItems];
OS_EVENT* g_queue;
OS_EVENT* g_guard;
void* g_ring[3];
// Each item is logged twice, by producer and consumer, with two characters per entry: 12 * 4 = 48,
// plus one spare.
char g_log[4 * kItems + 1];
int g_log_len;
int g_received[kItems];
int g_nreceived;
int g_full;

// Writes an entry in two halves with a delay between them. Without the guard the other task could
// write in that gap: "P", "C", "a", "a" would put 'a' where the next entry's writer belongs, and
// the test would call it torn.
void LogEntry(char who, int item)
{
    INT8U err = 0xEE;
    OSSemPend(g_guard, 0, &err);
    EXPECT_EQ(err, OS_RC_OK);
    g_log[g_log_len++] = who;
    OSTimeDly(1);   // the guard is held across a switch
    g_log[g_log_len++] = static_cast<char>('a' + item);
    EXPECT_EQ(OSSemPost(g_guard), OS_RC_OK);
}

void Producer(void*)
{
    for (int i = 0; i < kItems; i++) {
        LogEntry('P', i);
        // A full queue refuses the post and keeps its contents, so the same item is tried again.
        // The delay is essential: the producer is the more urgent task, and spinning would keep
        // the consumer from ever emptying a slot.
        while (OSQPost(g_queue, &g_items[i]) == OS_RC_Q_FULL) {
            g_full++;
            OSTimeDly(1);
        }
    }
    test::Park(nullptr);
}

void Consumer(void*)
{
    while (g_nreceived < kItems) {
        INT8U err = 0xEE;
        auto* item = static_cast<int*>(OSQPend(g_queue, 0, &err));
        EXPECT_EQ(err, OS_RC_OK);
        // Turns the received pointer back into the item number, 0 to 11.
        int n = static_cast<int>(item - g_items);
        g_received[g_nreceived++] = n;
        LogEntry('C', n);
        // Three busy ticks per item make the consumer slower than the producer, so that the three
        // slots fill and the refusal path is exercised.
        sim::Spend(3 * test::kTick);
    }
    EXPECT_EQ(test::CheckInvariants(), "");
    Finish();
}

TEST(Scenario, AProducerAndAConsumerThroughAQueueShareAGuardedLog)
{
    // These globals outlast a run, so they are cleared here; a leftover g_nreceived of 12 would
    // end the consumer at once.
    g_log_len = 0;
    g_nreceived = 0;
    g_full = 0;
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            g_queue = OSQCreate(g_ring, 3);
            // A count of 1 means the log is free at the start and one task at a time may write to
            // it.
            g_guard = OSSemCreate(1);
            ASSERT_NE(g_queue, nullptr);
            ASSERT_NE(g_guard, nullptr);
            ASSERT_EQ(OSTaskCreate(&Producer, nullptr, Top(1), 1), OS_RC_OK);
            // The first task becomes the consumer itself, so its Finish ends the run after the
            // last item.
            Consumer(nullptr);
        },
        2));
    for (int i = 0; i < kItems; i++) {
        EXPECT_EQ(g_received[i], i) << "each item once, in order";
    }
    ASSERT_EQ(g_log_len, 4 * kItems);
    int logged_p = 0;
    int logged_c = 0;
    // Entries are pairs, so the writer sits at even positions. Each writer's items must count up
    // from 0 on their own, whatever the interleaving: "PaPbCa" gives P 0 and 1, C 0.
    for (int i = 0; i < g_log_len; i += 2) {
        char who = g_log[i];
        int item = g_log[i + 1] - 'a';
        ASSERT_TRUE(who == 'P' || who == 'C') << "entry " << i / 2 << " was torn";
        EXPECT_EQ(item, who == 'P' ? logged_p++ : logged_c++) << "entry " << i / 2;
    }
    EXPECT_GT(g_full, 0) << "the producer outran the consumer";
}

// Three tasks contend for one mutex (PIP 0): the owner (3) is raised by the
// first waiter and not again by the second; each post hands the mutex to
// the most urgent waiter.
void Contender(void*)
{
    INT8U err = 0xEE;
    OSMutexPend(g_ev, 0, &err);
    EXPECT_EQ(err, OS_RC_OK);
    // Kept in a variable so that the '+' and '-' marks carry the same digit even if the priority
    // were raised while the mutex is held.
    char me = static_cast<char>('0' + OSTCBCur->OSTCBPrio);
    Trace(me);
    Trace('+');
    // The mutex is held for two ticks of work, so an overlap between owners would show in the
    // trace as a '+' before the previous owner's '-'.
    sim::Spend(2 * test::kTick);
    Trace(me);
    Trace('-');
    EXPECT_EQ(OSMutexPost(g_ev), OS_RC_OK);
    test::Park(nullptr);
}

TEST(Scenario, AMutexContendedByThreePrioritiesGoesToTheMostUrgentWaiterEachTime)
{
    EXPECT_RUN_OK(test::RunTasksNoStat(
        [](void*) {
            test::InstallTick();
            INT8U err = 0xEE;
            g_ev = OSMutexCreate(0, &err);
            OSMutexPend(g_ev, 0, &err);
            Trace("3+");
            // The task at 2 preempts this one at 3, finds the mutex taken and blocks, which raises
            // this owner to the inheritance priority 0.
            ASSERT_EQ(OSTaskCreate(&Contender, nullptr, Top(1), 2), OS_RC_OK);
            EXPECT_EQ(OSTCBCur->OSTCBPrio, 0) << "raised by the first waiter";
            // Now that the owner runs at 0, the new task at 1 cannot preempt it and has not yet
            // pended when the create returns; the delay below lets it.
            ASSERT_EQ(OSTaskCreate(&Contender, nullptr, Top(2), 1), OS_RC_OK);
            OSTimeDly(2);   // the task at 1 starts to wait
            EXPECT_EQ(OSTCBCur->OSTCBPrio, 0) << "the second waiter changes nothing";
            // Raising must move the owner's entry in the priority table as well as the number in
            // its control block.
            EXPECT_EQ(OSTCBPrioTbl[0], OSTCBCur);
            EXPECT_EQ(g_ev->OSEventTbl[0], 0x06);
            EXPECT_EQ(test::CheckInvariants(), "");
            Trace("3-");
            // The post returns this task to 3 and gives the mutex to 1. Both contenders are more
            // urgent, so they take their turns, 1 then 2, before this call returns and 'r' is
            // traced.
            EXPECT_EQ(OSMutexPost(g_ev), OS_RC_OK);
            Trace('r');
            EXPECT_EQ(OSTCBCur->OSTCBPrio, 3);
            // The last contender has released the mutex by now, so the count must read as that of
            // a free mutex with inheritance priority 0.
            EXPECT_EQ(g_ev->OSEventCnt, 0x00FF);
            EXPECT_EQ(test::CheckInvariants(), "");
            Finish();
        },
        3));
    EXPECT_EQ(test::TraceText(), "3+3-1+1-2+2-r");
}

}  // namespace
