// The task services meeting the event services: mutex owners deleted or
// moved, a mutex's reserved priority named to the task services, and deletes
// over waiters that are suspended or already timed out.

#include "event_harness.hpp"
#include "harness.hpp"
#include "invariants.hpp"
#include "task_waits.hpp"

#include "os_private.hpp"

namespace {

using test::Finish;
using test::Name;
using test::Park;
using test::Top;
using test::Trace;
using test::WaitKind;

// Task bodies here are lambdas without captures or plain functions, so the mutex reaches them
// through this global. Each test's first task sets it before it creates a task that pends on it.
OS_EVENT* g_mutex;

// A mutex keeps its owner's own priority in the low byte of OSEventCnt, and the mask drops the
// bits above it. With the waiter at 1 as the new owner this gives 1, and for a free mutex it gives
// OS_MUTEX_UNOWNED.
INT8U OwnPrioOf(const OS_EVENT* pevent)
{
    return static_cast<INT8U>(pevent->OSEventCnt & 0xFF);
}

OS_EVENT* MakeMutex(INT8U pip)
{
    // The start value is not OS_RC_OK, so a create that left err unwritten would fail the check
    // below.
    INT8U err = 0xEE;
    OS_EVENT* pevent = OSMutexCreate(pip, &err);
    EXPECT_EQ(err, OS_RC_OK);
    return pevent;
}

// Takes g_mutex and sleeps holding it until woken.
void Owner(void*)
{
    INT8U err;
    // A timeout of 0 waits without limit.
    OSMutexPend(g_mutex, 0, &err);
    EXPECT_EQ(err, OS_RC_OK);
    Trace('o');
    // The delay far outlasts the test that uses this task. Its expected trace "odwe" has no 'O',
    // so the owner is still asleep here when it is deleted.
    OSTimeDly(60000);
    Trace('O');
    EXPECT_EQ(OSMutexPost(g_mutex), OS_RC_OK);
    Park(nullptr);
}

// Waits for g_mutex, with the timeout in pdata.
INT8U g_waiter_err;
void Waiter(void* pdata)
{
    // Cleared on each start, so a result left by an earlier case cannot pass for the outcome of
    // this wait.
    g_waiter_err = 0xEE;
    // The argument is a number carried in a pointer, not an address, so it must not be
    // dereferenced. The cast keeps its low 16 bits.
    OSMutexPend(g_mutex, static_cast<INT16U>(reinterpret_cast<uintptr_t>(pdata)), &g_waiter_err);
    Trace('w');
    Park(nullptr);
}

// Packs a tick count into the task argument for Waiter to unpack. The count must fit in an INT16U,
// and 0 asks for a wait without a timeout.
void* Timeout(uintptr_t ticks)
{
    return reinterpret_cast<void*>(ticks);
}

// The interrupt's lambda returns nothing, so the code it got leaves through this global.
INT8U g_isr_rc;

TEST(TaskServices, AMutexsReservedPriorityIsNoTaskToAnyOfThem)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            g_mutex = MakeMutex(0);
            // Slot 0 now holds a marker that is neither nullptr nor a task's block. A service that
            // tested for nullptr alone would go on to use the marker as a block, which is what the
            // cases below would catch.
            ASSERT_EQ(OSTCBPrioTbl[0], OS_TCB_RESERVED);
            // The code depends on the service. Changing from the reserved slot reports an absent
            // priority, while changing to it reports a taken one, since a task may not settle on a
            // priority a mutex has reserved.
            const test::Refusal cases[] = {
                {"delete", [] { return OSTaskDel(0); }, OS_RC_DEL_FAILED},
                {"request deletion", [] { return OSTaskDelReq(0); }, OS_RC_NO_TASK},
                {"change from it", [] { return OSTaskChangePrio(0, 2); }, OS_RC_PRIO_ABSENT},
                {"change to it", [] { return OSTaskChangePrio(1, 0); }, OS_RC_PRIO_TAKEN},
                {"suspend", [] { return OSTaskSuspend(0); }, OS_RC_SUSPEND_PRIO},
                {"resume", [] { return OSTaskResume(0); }, OS_RC_RESUME_PRIO},
                {"query",
                 [] {
                     OS_TCB copy;
                     return OSTaskQuery(0, &copy);
                 },
                 OS_RC_PRIO_ABSENT},
                {"check the stack",
                 [] {
                     OS_STK_DATA d;
                     return OSTaskStkChk(0, &d);
                 },
                 OS_RC_NO_TASK},
                {"suspend from an interrupt",
                 [] {
                     test::AsInterrupt([] { g_isr_rc = OSTaskSuspend(0); });
                     return g_isr_rc;
                 },
                 OS_RC_SUSPEND_PRIO},
            };
            test::ExpectRefused(cases);
            Finish();
        },
        1));
}

// How a raised owner is deleted.
enum class By { OwnPriority, Pip, Itself };

// One way of deleting the raised owner, combined with whether the waiter is still there at that
// moment. The waiter's timeout of 0 or 2 ticks follows from waiter_stays.
struct RaisedDelCase {
    const char* what;
    bool waiter_stays;   // else its timeout runs out first: raised, nobody waits
    By by;
};

// Points into the test's own case table, which outlives each run. It must be set before the run
// starts, because the first task and the owner both read it.
const RaisedDelCase* g_raised;

// The owner at 3 holds the mutex of PIP 0; the waiter at 1 raises it. The
// deleting task runs at 2.
TEST(TaskDel, ARaisedOwnerGivesItsMutexUpAsAPostWouldAndNoEntryDesignatesItsBlock)
{
    const RaisedDelCase cases[] = {
        {"by its own priority, a waiter left", true, By::OwnPriority},
        {"by the PIP, a waiter left", true, By::Pip},
        {"by itself, a waiter left", true, By::Itself},
        {"by its own priority, nobody waits", false, By::OwnPriority},
        {"by the PIP, nobody waits", false, By::Pip},
        {"by itself, nobody waits", false, By::Itself},
    };
    for (const RaisedDelCase& c : cases) {
        g_raised = &c;
        // The owner needs priority 3, so the run goes without the statistics task.
        EXPECT_RUN_OK(test::RunTasksNoStat(
            [](void*) {
                test::InstallTick();
                const char* what = g_raised->what;
                g_mutex = MakeMutex(0);
                ASSERT_EQ(OSTaskCreate(
                              [](void*) {
                                  INT8U err;
                                  OSMutexPend(g_mutex, 0, &err);
                                  // Measured from the tick on which the owner takes the mutex, a
                                  // self-deleting owner wakes at tick 5. The deleter sleeps 1 tick
                                  // and then at most 3, so it has reached its 'd' by tick 4. In
                                  // the other cases the owner is still asleep when the deleter
                                  // acts.
                                  OSTimeDly(g_raised->by == By::Itself ? 5 : 60000);
                                  (void)OSTaskDel(OS_PRIO_CURRENT);
                                  // Reached only if the self-delete returned. An 'X' would then
                                  // break the expected trace.
                                  Trace('X');
                                  Park(nullptr);
                              },
                              nullptr, Top(1), 3),
                          OS_RC_OK);
                // The owner at 3 gets the processor only while this task at 2 sleeps.
                OSTimeDly(1);   // the owner takes the mutex
                // The waiter at 1 outranks the caller, so it runs and pends inside OSTaskCreate.
                // The owner is therefore already raised when the call returns.
                ASSERT_EQ(OSTaskCreate(&Waiter, Timeout(g_raised->waiter_stays ? 0 : 2), Top(2), 1),
                          OS_RC_OK);
                // A raised owner is designated by two entries, slot 3 for its own priority and
                // slot 0 for the PIP. The pointer is kept so that both can be checked after the
                // delete.
                OS_TCB* owner = OSTCBPrioTbl[3];
                ASSERT_EQ(owner->OSTCBPrio, 0) << what << ": raised";
                ASSERT_EQ(OSTCBPrioTbl[0], owner) << what;
                if (!g_raised->waiter_stays) {
                    // The waiter's 2 ticks run out within these 3. It then runs, records its
                    // timeout and traces 'w' ahead of the 'd' below, which gives "wde".
                    OSTimeDly(3);
                    ASSERT_EQ(g_waiter_err, OS_RC_TIMEOUT) << what;
                    ASSERT_EQ(owner->OSTCBPrio, 0) << what << ": a timeout keeps the raise";
                }
                Trace('d');
                // Slots 3 and 0 designate the same block, so either number must reach the owner
                // and clear both uses of it.
                switch (g_raised->by) {
                case By::OwnPriority:
                    EXPECT_EQ(OSTaskDel(3), OS_RC_OK) << what;
                    break;
                case By::Pip:
                    EXPECT_EQ(OSTaskDel(0), OS_RC_OK) << what;
                    break;
                case By::Itself:
                    OSTimeDly(10);   // it wakes at the PIP and deletes itself
                    break;
                }
                Trace('e');
                EXPECT_EQ(test::CheckInvariants(), "") << what;
                // Compares addresses without reading through owner, whose block has been given up
                // by now.
                for (const OS_TCB* entry : OSTCBPrioTbl) {
                    EXPECT_NE(entry, owner) << what << ": an entry designates the freed block";
                }
                // The mutex outlives its owner, so slot 0 goes back to the marker and not to
                // nullptr.
                EXPECT_EQ(OSTCBPrioTbl[0], OS_TCB_RESERVED) << what << ": the PIP stays reserved";
                EXPECT_EQ(OSTCBPrioTbl[3], nullptr) << what;
                // With a waiter left, ownership passes straight to it and the low byte becomes 1.
                // With nobody waiting, the mutex has to end up free, or the pend below would block
                // without limit.
                if (g_raised->waiter_stays) {
                    EXPECT_EQ(g_waiter_err, OS_RC_OK) << what << ": the waiter became the owner";
                    EXPECT_EQ(g_mutex->OSEventPtr, OSTCBPrioTbl[1]) << what;
                    EXPECT_EQ(OwnPrioOf(g_mutex), 1) << what;
                } else {
                    EXPECT_EQ(g_mutex->OSEventPtr, nullptr) << what;
                    EXPECT_EQ(OwnPrioOf(g_mutex), OS_MUTEX_UNOWNED) << what;
                    INT8U err;
                    OSMutexPend(g_mutex, 0, &err);
                    EXPECT_EQ(err, OS_RC_OK) << what << ": free for the next pend";
                }
                // The owner's priority serves a new task at once.
                ASSERT_EQ(OSTaskCreate(&Park, nullptr, Top(3), 3), OS_RC_OK) << what;
                EXPECT_EQ(test::CheckInvariants(), "") << what;
                Finish();
            },
            2));
        // A waiter left runs as the new owner before the deleter goes on.
        EXPECT_EQ(test::TraceText(), c.waiter_stays ? "dwe" : "wde") << c.what;
    }
}

// Deleting the mutex has to undo the raise and release the PIP. The calls that follow use slot 0
// as an ordinary priority to show that nothing of the mutex is left there.
TEST(MutexDel, AnOwnerItRaisedGetsItsPriorityBackAndTheTaskServicesFindItThere)
{
    EXPECT_RUN_OK(test::RunTasksNoStat(
        [](void*) {
            test::InstallTick();
            g_mutex = MakeMutex(0);
            ASSERT_EQ(OSTaskCreate(&Owner, nullptr, Top(1), 3), OS_RC_OK);
            OSTimeDly(1);   // the owner takes the mutex
            ASSERT_EQ(OSTaskCreate(&Waiter, Timeout(0), Top(2), 1), OS_RC_OK);
            OS_TCB* owner = OSTCBPrioTbl[3];
            ASSERT_EQ(owner->OSTCBPrio, 0);
            INT8U err = 0xEE;
            Trace('d');
            // OS_DELOPT_ALWAYS deletes the mutex although a task waits on it. The waiter at 1
            // outranks this task, so it runs inside the call and traces 'w' between 'd' and 'e'.
            EXPECT_EQ(OSMutexDel(g_mutex, OS_DELOPT_ALWAYS, &err), nullptr);
            Trace('e');
            EXPECT_EQ(g_waiter_err, OS_RC_TIMEOUT);
            EXPECT_EQ(owner->OSTCBPrio, 3);
            // Unlike the deletion of an owner, the deletion of the mutex empties the slot
            // completely.
            EXPECT_EQ(OSTCBPrioTbl[0], nullptr);
            EXPECT_EQ(test::CheckInvariants(), "");
            EXPECT_EQ(OSTaskSuspend(0), OS_RC_SUSPEND_PRIO) << "nobody is at the old PIP";
            // The owner is still asleep, so moving it from 3 to 0 switches to nobody. It can then
            // be deleted under its new number.
            EXPECT_EQ(OSTaskChangePrio(3, 0), OS_RC_OK) << "the PIP is free for a task";
            EXPECT_EQ(test::CheckInvariants(), "");
            EXPECT_EQ(OSTaskDel(0), OS_RC_OK);
            EXPECT_EQ(test::CheckInvariants(), "");
            Finish();
        },
        2));
    EXPECT_EQ(test::TraceText(), "odwe");
}

// Which priority names the owner in the change.
enum class Named { Own, Pip, Current };

// One move of a mutex owner and the priorities expected from it. A raised owner runs at the more
// urgent of the PIP and newprio until its post, and at newprio afterwards. With PIP 0 and newprio
// 2 that is 0, then 2.
struct OwnerMoveCase {
    const char* what;
    INT8U pip;
    INT8U own;
    INT8U waiter;   // OS_PRIO_NONE: nobody waits
    Named named;
    INT8U newprio;
    INT8U runs_at;           // after the change
    INT8U runs_at_after_post;
};

// Set before each run and read by the first task, whose lambda cannot capture the loop variable.
const OwnerMoveCase* g_owner_move;

// The running task owns the mutex, raised or not by a waiter, and moves
// itself; its post then gives the mutex up.
TEST(TaskChangePrio, OfAMutexOwnerMovesItsOwnPriorityAndNeverEmptiesAPip)
{
    // In the second case the owner drops from 1 to 3, below its waiter at 2, and the change itself
    // does not raise it. In the last one the new priority 0 is more urgent than PIP 1, so the
    // owner leaves the PIP and slot 1 returns to the marker.
    const OwnerMoveCase cases[] = {
        {"not raised, named by its priority", 0, 3, OS_PRIO_NONE, Named::Own, 1, 1, 1},
        {"not raised, a less urgent waiter", 0, 1, 2, Named::Current, 3, 3, 3},
        {"raised, named by its own priority", 0, 3, 1, Named::Own, 2, 0, 2},
        {"raised, named by the PIP", 0, 3, 1, Named::Pip, 2, 0, 2},
        {"raised, named as the caller", 0, 3, 1, Named::Current, 2, 0, 2},
        {"raised, moved above its PIP", 1, 3, 2, Named::Current, 0, 0, 0},
    };
    for (const OwnerMoveCase& c : cases) {
        g_owner_move = &c;
        EXPECT_RUN_OK(test::RunTasksNoStat(
            [](void*) {
                test::InstallTick();
                const OwnerMoveCase& m = *g_owner_move;
                g_mutex = MakeMutex(m.pip);
                INT8U err;
                OSMutexPend(g_mutex, 0, &err);
                // The block stays the same while its priority and table entries change, so the
                // checks follow this pointer.
                OS_TCB* self = OSTCBCur;
                if (m.waiter != OS_PRIO_NONE) {
                    ASSERT_EQ(OSTaskCreate(&Waiter, Timeout(0), Top(1), m.waiter), OS_RC_OK);
                    // Needed for the waiter at 2 under a caller at 1. A waiter at 1 has already
                    // preempted the caller at 3 during its creation.
                    OSTimeDly(1);   // it starts its wait
                }
                // Raised exactly when the waiter is more urgent than the owner. With nobody
                // waiting, this relies on OS_PRIO_NONE not being smaller than the owner's
                // priority.
                ASSERT_EQ(self->OSTCBPrio, m.waiter < m.own ? m.pip : m.own) << m.what;
                INT8U oldprio = m.named == Named::Own ? m.own
                              : m.named == Named::Pip ? m.pip
                                                      : OS_PRIO_CURRENT;
                EXPECT_EQ(OSTaskChangePrio(oldprio, m.newprio), OS_RC_OK) << m.what;
                EXPECT_EQ(self->OSTCBPrio, m.runs_at) << m.what;
                EXPECT_EQ(OSPrioCur, m.runs_at) << m.what;
                // The new slot designates the task even while it runs at the PIP. After a move
                // from 3 to 2 under PIP 0, slots 2 and 0 both hold it and slot 3 is empty.
                EXPECT_EQ(OSTCBPrioTbl[m.newprio], self) << m.what;
                EXPECT_EQ(OSTCBPrioTbl[m.own], nullptr) << m.what;
                EXPECT_EQ(OSTCBPrioTbl[m.pip], m.runs_at == m.pip ? self : OS_TCB_RESERVED)
                    << m.what << ": the PIP keeps its owner or its reservation";
                // The post returns the owner to the priority recorded here, so a stale 3 would
                // undo the move.
                EXPECT_EQ(OwnPrioOf(g_mutex), m.newprio) << m.what << ": the recorded priority";
                EXPECT_EQ(test::CheckInvariants(), "") << m.what;

                Trace('p');
                EXPECT_EQ(OSMutexPost(g_mutex), OS_RC_OK) << m.what;
                Trace('q');
                EXPECT_EQ(self->OSTCBPrio, m.runs_at_after_post) << m.what;
                EXPECT_EQ(OSTCBPrioTbl[m.runs_at_after_post], self) << m.what;
                // The waiter takes the mutex at its own priority, so the PIP has no task in it and
                // shows the marker again.
                EXPECT_EQ(OSTCBPrioTbl[m.pip], OS_TCB_RESERVED) << m.what;
                if (m.waiter != OS_PRIO_NONE) {
                    EXPECT_EQ(g_mutex->OSEventPtr, OSTCBPrioTbl[m.waiter]) << m.what;
                    // In the last case the owner at 0 outranks the waiter at 2, which has been
                    // given the mutex but has not run. The sleep lets it record its result.
                    OSTimeDly(1);
                    EXPECT_EQ(g_waiter_err, OS_RC_OK) << m.what;
                }
                EXPECT_EQ(test::CheckInvariants(), "") << m.what;
                Finish();
            },
            c.own));
    }
}

// A waiter's record of how its wait ended.
struct Ended {
    INT8U err;
    bool done;
};
// Indexed by the waiter's priority, which is also its task argument, so entries 0 and 2 are in
// use.
Ended g_ended[3];
WaitKind g_del_kind;

// The argument serves as the index and also selects the timeout: task 2 waits 2 ticks, task 0
// without limit.
void RecordsItsWait(void* pdata)
{
    auto i = reinterpret_cast<uintptr_t>(pdata);
    g_ended[i].err = test::PendOn(g_del_kind, i == 2 ? 2 : 0);
    g_ended[i].done = true;
    Trace(i == 0 ? 'S' : 'T');
    Park(nullptr);
}

// S at 0 waits and is suspended; T at 2 has timed out but not run yet. The
// object goes, a new one takes its block at once and keeps a post: neither
// released waiter takes anything from it.
TEST(EventDel, OverASuspendedAndATimedOutWaiterThenAnImmediateReuseOfTheBlock)
{
    for (WaitKind k : {WaitKind::Sem, WaitKind::Mbox, WaitKind::Q, WaitKind::Mutex}) {
        g_del_kind = k;
        // The records outlast a run, so both are reset for each kind of object.
        g_ended[0] = Ended{0xEE, false};
        g_ended[2] = Ended{0xEE, false};
        EXPECT_RUN_OK(test::RunTasksNoStat(
            [](void*) {
                test::InstallTick();
                const char* what = Name(g_del_kind);
                test::MakeWaitObject(g_del_kind, 3);
                OS_EVENT* old = test::g_wait_event;
                // At 0 it outranks the caller at 1, so it is already waiting when this returns.
                // The task at 2 has to be given time for that.
                ASSERT_EQ(OSTaskCreate(&RecordsItsWait, Timeout(0), Top(1), 0), OS_RC_OK);
                ASSERT_EQ(OSTaskCreate(&RecordsItsWait, Timeout(2), Top(2), 2), OS_RC_OK);
                OSTimeDly(1);   // T starts its wait
                ASSERT_EQ(OSTaskSuspend(0), OS_RC_OK);
                // Time passes while the caller keeps the processor. T's 2 ticks run out and make
                // it ready, but at 2 it cannot run its pend to the end.
                sim::Spend(4 * test::kTick);
                OS_TCB* t = OSTCBPrioTbl[2];
                // Ready with a wait still in its status is the mark of a timeout that the pend has
                // not yet dealt with.
                ASSERT_TRUE(OS_RdyHas(t) && t->OSTCBStat != OS_TS_READY) << what << ": timed out";
                test::DeleteWaitObject(g_del_kind);
                // The delete ends the wait but not the suspension, so S must not become ready
                // here.
                EXPECT_EQ(OSTCBPrioTbl[0]->OSTCBStat, OS_TS_SUSPEND) << what;
                test::MakeWaitObject(g_del_kind, 3);
                // The same address is the point of the test. A released waiter that still went by
                // its old pointer would now reach the new object.
                EXPECT_EQ(test::g_wait_event, old) << what << ": the block is reused";
                test::PostTo(g_del_kind);
                // S outranks the caller and runs inside this call. T follows during the sleep
                // below, hence "ST".
                EXPECT_EQ(OSTaskResume(0), OS_RC_OK) << what;
                OSTimeDly(1);
                EXPECT_TRUE(test::PostKept(g_del_kind)) << what << ": nothing taken from it";
                EXPECT_EQ(test::CheckInvariants(), "") << what;
                Finish();
            },
            1));
        EXPECT_EQ(test::TraceText(), "ST") << Name(k);
        EXPECT_EQ(g_ended[0].err, OS_RC_TIMEOUT) << Name(k);
        EXPECT_EQ(g_ended[2].err, OS_RC_TIMEOUT) << Name(k);
    }
}

}  // namespace
