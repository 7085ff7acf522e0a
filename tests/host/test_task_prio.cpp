// Priority change, suspension and resumption: refusals, how suspension
// combines with delays and waits, and moving tasks that are ready, delayed,
// suspended or waiting.

#include "event_harness.hpp"
#include "harness.hpp"
#include "invariants.hpp"
#include "task_waits.hpp"

#include "os_private.hpp"

#include <string>

namespace {

using test::Finish;
using test::Name;
using test::Top;
using test::Trace;
using test::WaitKind;

// The suspension tests run through each of these kinds, since a flag group keeps its waiters
// differently from the other objects.
constexpr WaitKind kAllKinds[] = {WaitKind::Sem, WaitKind::Mbox, WaitKind::Q, WaitKind::Mutex,
                                  WaitKind::Flag};

// A task must not return, so the body loops however long the run lasts.
void Sleeper(void*)
{
    for (;;) {
        OSTimeDly(60000);
    }
}

// A task that waits once and records how the wait ended.
struct Waiter {
    WaitKind kind;
    // In ticks, with 0 for no limit.
    INT16U timeout;
    bool done;
    bool released;     // a post ended it, not a timeout
    INT32U ended_at;
    INT8U prio_after;  // its priority when it ran again
};

// The priority starts at 0xFF, which no task here has, so a record the waiter has not filled in
// cannot look right.
Waiter MakeWaiter(WaitKind kind, INT16U timeout)
{
    return Waiter{kind, timeout, false, false, 0, 0xFF};
}

// Runs a single wait as the record asks and fills the record in. The time is read straight after
// the pend, so ended_at is the tick on which the task ran again. Setting done last marks the
// record as complete.
void Waits(void* p)
{
    Waiter* w = static_cast<Waiter*>(p);
    w->released = test::PendOn(w->kind, w->timeout) == OS_RC_OK;
    w->ended_at = OSTimeGet();
    w->prio_after = OSTCBCur->OSTCBPrio;
    w->done = true;
    Trace('W');
    for (;;) {
        OSTimeDly(60000);
    }
}

// The caller is at 1, the statistics task at 3, the idle task at 4; 0 and 2
// are free. Cases that need a reserved slot make it and give it back.
void ReservedAt2()
{
    // Writes the marker straight into the table, so no mutex is needed. The call under test
    // belongs between this and FreeAt2, in the same case, so that the table ends up as it began.
    OSTCBPrioTbl[2] = OS_TCB_RESERVED;
}

// Must run before the case returns, because a marker left behind would show up as a change and
// spoil the cases after it.
void FreeAt2()
{
    OSTCBPrioTbl[2] = nullptr;
}

TEST(TaskPrio, RefusalsReturnTheirCodeAndChangeNothing)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            // With the idle task at 4, a change accepts 0 to 3 for either number. 4 and 5 are both
            // refused as out of range, and that refusal comes whatever the other number is.
            const test::Refusal cases[] = {
                {"change: old out of range", [] { return OSTaskChangePrio(5, 0); }, OS_RC_PRIO_RANGE},
                {"change: old is the idle task", [] { return OSTaskChangePrio(4, 0); }, OS_RC_PRIO_RANGE},
                {"change: new is the idle task's", [] { return OSTaskChangePrio(1, 4); }, OS_RC_PRIO_RANGE},
                {"change: new out of range", [] { return OSTaskChangePrio(1, 5); }, OS_RC_PRIO_RANGE},
                {"change: current to 200", [] { return OSTaskChangePrio(OS_PRIO_CURRENT, 200); },
                 OS_RC_PRIO_RANGE},
                {"change: new equals old", [] { return OSTaskChangePrio(1, 1); }, OS_RC_PRIO_TAKEN},
                {"change: current to its own", [] { return OSTaskChangePrio(OS_PRIO_CURRENT, 1); },
                 OS_RC_PRIO_TAKEN},
                {"change: new is the statistics task's", [] { return OSTaskChangePrio(1, 3); },
                 OS_RC_PRIO_TAKEN},
                {"change: new is reserved",
                 [] {
                     ReservedAt2();
                     INT8U rc = OSTaskChangePrio(1, 2);
                     FreeAt2();
                     return rc;
                 },
                 OS_RC_PRIO_TAKEN},
                {"change: old is empty", [] { return OSTaskChangePrio(2, 0); }, OS_RC_PRIO_ABSENT},
                {"change: old is reserved",
                 [] {
                     ReservedAt2();
                     INT8U rc = OSTaskChangePrio(2, 0);
                     // Checked before FreeAt2 clears the slot, since afterwards there would be
                     // nothing left to see.
                     EXPECT_EQ(OSTCBPrioTbl[2], OS_TCB_RESERVED) << "the reservation stays";
                     FreeAt2();
                     return rc;
                 },
                 OS_RC_PRIO_ABSENT},
                {"suspend: the idle task", [] { return OSTaskSuspend(4); }, OS_RC_SUSPEND_IDLE},
                {"suspend: 5", [] { return OSTaskSuspend(5); }, OS_RC_PRIO_RANGE},
                {"suspend: 254", [] { return OSTaskSuspend(254); }, OS_RC_PRIO_RANGE},
                {"suspend: empty", [] { return OSTaskSuspend(2); }, OS_RC_SUSPEND_PRIO},
                {"suspend: reserved",
                 [] {
                     ReservedAt2();
                     INT8U rc = OSTaskSuspend(2);
                     FreeAt2();
                     return rc;
                 },
                 OS_RC_SUSPEND_PRIO},
                {"resume: the idle task", [] { return OSTaskResume(4); }, OS_RC_PRIO_RANGE},
                {"resume: 5", [] { return OSTaskResume(5); }, OS_RC_PRIO_RANGE},
                {"resume: current", [] { return OSTaskResume(OS_PRIO_CURRENT); }, OS_RC_PRIO_RANGE},
                {"resume: empty", [] { return OSTaskResume(2); }, OS_RC_RESUME_PRIO},
                {"resume: reserved",
                 [] {
                     ReservedAt2();
                     INT8U rc = OSTaskResume(2);
                     FreeAt2();
                     return rc;
                 },
                 OS_RC_RESUME_PRIO},
                {"resume: the caller", [] { return OSTaskResume(1); }, OS_RC_NOT_SUSPENDED},
                {"resume: the statistics task", [] { return OSTaskResume(3); }, OS_RC_NOT_SUSPENDED},
            };
            test::ExpectRefused(cases);
            Finish();
        },
        1));
}

// Starts each run as "not run", so if the hook never reached the idle task the final comparison
// with an empty string fails.
std::string g_idle_changes;

// The idle task never calls these services itself, so an interrupt that finds it running is how
// OS_PRIO_CURRENT comes to mean it. The tick hook makes both calls from there.
TEST(TaskPrio, AnInterruptOfTheIdleTaskCanNeitherSuspendNorMoveIt)
{
    static INT8U suspend_rc;
    static INT8U change_rc;
    static bool seen;
    // Statics keep their values between runs in one process, so the flag is cleared first.
    seen = false;
    g_idle_changes = "not run";
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            test::g_hooks.on_tick = [] {
                // Acts once, on the first tick that interrupts the idle task. Ticks that land in
                // another task are let pass, because OS_PRIO_CURRENT would then name that task and
                // could really suspend it.
                if (seen || OSTCBCur->OSTCBPrio != CFG_LOWEST_PRIO) {
                    return;
                }
                seen = true;
                // Taken inside the same interrupt as the two calls, so the comparison covers their
                // effect and not the passing of ticks.
                const test::KernelState before = test::Snapshot();
                suspend_rc = OSTaskSuspend(OS_PRIO_CURRENT);
                change_rc = OSTaskChangePrio(OS_PRIO_CURRENT, 2);
                g_idle_changes = test::Changes(before);
            };
            // Puts the caller to sleep, which gives the idle task its chance to be interrupted.
            OSTimeDly(5);
            // Removed before the run ends, so that the hook does not act in a later one.
            test::g_hooks.on_tick = nullptr;
            Finish();
        },
        1));
    EXPECT_TRUE(seen) << "a tick interrupted the idle task";
    EXPECT_EQ(suspend_rc, OS_RC_SUSPEND_IDLE);
    EXPECT_EQ(change_rc, OS_RC_PRIO_RANGE);
    EXPECT_EQ(g_idle_changes, "");
}

// The counter of context switches tells the two halves apart: suspending the running task must
// switch, while suspending or resuming the task at 3 from 2 must leave the counter alone.
TEST(TaskSuspend, OfItselfSwitchesAtOnceOfALessUrgentTaskDoesNot)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            // The new task at 1 outranks the caller at 2. It traces 't' and suspends itself inside
            // OSTaskCreate, and the caller goes on with 'm'.
            ASSERT_EQ(OSTaskCreate(
                          [](void*) {
                              Trace('t');
                              EXPECT_EQ(OSTaskSuspend(OS_PRIO_CURRENT), OS_RC_OK);
                              Trace('u');
                              Sleeper(nullptr);
                          },
                          nullptr, Top(1), 1),
                      OS_RC_OK);
            Trace('m');
            const OS_TCB* t = OSTCBPrioTbl[1];
            EXPECT_EQ(t->OSTCBStat, OS_TS_SUSPEND);
            EXPECT_FALSE(OS_RdyHas(t));
            // Suspension does not nest. After two suspends the single resume below is enough to
            // let the task trace 'u'.
            EXPECT_EQ(OSTaskSuspend(1), OS_RC_OK) << "suspending it again";
            EXPECT_EQ(t->OSTCBStat, OS_TS_SUSPEND);
            EXPECT_EQ(OSTaskResume(1), OS_RC_OK);   // more urgent: runs before this returns
            Trace('r');
            INT32U switches = OSCtxSwCtr;
            EXPECT_EQ(OSTaskSuspend(3), OS_RC_OK);
            EXPECT_EQ(OSCtxSwCtr, switches);
            EXPECT_FALSE(OS_RdyHas(OSTCBPrioTbl[3]));
            EXPECT_EQ(OSTaskResume(3), OS_RC_OK);
            EXPECT_EQ(OSCtxSwCtr, switches) << "resuming a less urgent task does not switch";
            EXPECT_TRUE(OS_RdyHas(OSTCBPrioTbl[3]));
            Finish();
        },
        2));
    EXPECT_EQ(test::TraceText(), "tmur");
}

// A suspend made in an interrupt cannot switch on the spot. The task is taken off the ready list,
// the interrupt runs to its end, and its exit picks the next task.
TEST(TaskSuspend, FromAnInterruptOfItTheInterruptedTaskLeavesAtTheInterruptsExit)
{
    static INT8U rc;
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            // At 2 it is less urgent than the caller, so it stays ready without running until the
            // caller is suspended.
            ASSERT_EQ(OSTaskCreate(
                          [](void*) {
                              Trace('B');
                              EXPECT_EQ(OSTaskResume(1), OS_RC_OK);
                              Sleeper(nullptr);
                          },
                          nullptr, Top(1), 2),
                      OS_RC_OK);
            // The 'i' comes after the suspend and still precedes 'B', which shows that the switch
            // waited for the exit. 'B' then resumes the caller, which preempts it and traces 'a'.
            test::AsInterrupt([] {
                rc = OSTaskSuspend(OS_PRIO_CURRENT);
                Trace('i');
            });
            Trace('a');
            EXPECT_EQ(rc, OS_RC_OK);
            Finish();
        },
        1));
    EXPECT_EQ(test::TraceText(), "iBa");
}

// A delay of `delay` ticks, suspended and resumed at the given ticks.
struct DelayCase {
    const char* what;
    // Here and below the numbers are ticks on a clock set to 0 as the task starts its delay.
    INT16U delay;
    INT32U suspend_at;
    INT32U resume_at;
    INT32U wakes_at;
};

// Carries the current case into the tasks, whose lambdas cannot capture it.
const DelayCase* g_delay_case;
INT32U g_woke_at;

TEST(TaskSuspend, ADelayKeepsCountingAndOneThatRanOutEndsOnTheTickAfterTheResume)
{
    // A delay of 10 resumed at tick 5 still ends at 10, because it went on counting. Resumed at
    // tick 10, it has been held at its last tick and needs one more, so it ends at 11. In the same
    // way 30 gives 31 and 12 gives 13.
    const DelayCase cases[] = {
        {"resumed before the delay ends", 10, 2, 5, 10},
        {"resumed on the tick the delay ends", 10, 2, 10, 11},
        {"resumed long after", 10, 2, 30, 31},
        {"suspended on its last tick", 10, 9, 12, 13},
    };
    for (const DelayCase& c : cases) {
        g_delay_case = &c;
        // Zero stands for not woken yet, which works because the wake-ups expected are all later
        // than tick 0.
        g_woke_at = 0;
        EXPECT_RUN_OK(test::RunTasks(
            [](void*) {
                test::InstallTick();
                // Set before the task is created. The task at 1 starts its delay during the
                // creation, so its count and the clock begin together.
                OSTimeSet(0);
                ASSERT_EQ(OSTaskCreate(
                              [](void*) {
                                  OSTimeDly(g_delay_case->delay);
                                  g_woke_at = OSTimeGet();
                                  Sleeper(nullptr);
                              },
                              nullptr, Top(1), 1),
                          OS_RC_OK);
                OSTimeDly(static_cast<INT16U>(g_delay_case->suspend_at));
                EXPECT_EQ(OSTaskSuspend(1), OS_RC_OK) << g_delay_case->what;
                // The remaining distance, since the caller has already slept to suspend_at. For
                // the first case that is 5 - 2 = 3 ticks.
                OSTimeDly(static_cast<INT16U>(g_delay_case->resume_at - g_delay_case->suspend_at));
                EXPECT_EQ(g_woke_at, 0u) << g_delay_case->what;
                EXPECT_EQ(OSTaskResume(1), OS_RC_OK) << g_delay_case->what;
                // Long enough for the held delay to end in each case, as it needs at most 5 more
                // ticks.
                OSTimeDly(40);
                Finish();
            },
            2));
        EXPECT_EQ(g_woke_at, c.wakes_at) << c.what;
    }
}

// Being posted and being suspended are separate conditions. The post ends the wait and leaves the
// suspension, and the resume then lets the pend return with success.
TEST(TaskSuspend, ASuspendedWaiterThatIsPostedRunsOnlyWhenResumedAndSucceeds)
{
    static Waiter w;
    for (WaitKind k : kAllKinds) {
        w = MakeWaiter(k, 0);
        EXPECT_RUN_OK(test::RunTasks(
            [](void*) {
                test::MakeWaitObject(w.kind);
                // The waiter at 1 outranks the caller at 2, so it is in its wait when this
                // returns.
                ASSERT_EQ(OSTaskCreate(&Waits, &w, Top(1), 1), OS_RC_OK);
                OS_TCB* t = OSTCBPrioTbl[1];
                EXPECT_EQ(OSTaskSuspend(1), OS_RC_OK);
                test::PostTo(w.kind);
                EXPECT_FALSE(w.done) << Name(w.kind);
                EXPECT_FALSE(test::Waits(w.kind, t)) << Name(w.kind) << ": the post took it off";
                // Equal to the suspended state alone, so the status bit for the wait has been
                // cleared.
                EXPECT_EQ(t->OSTCBStat, OS_TS_SUSPEND) << Name(w.kind);
                EXPECT_FALSE(OS_RdyHas(t)) << Name(w.kind);
                Trace('r');
                // Makes the waiter ready and switches to it before returning, which puts 'W'
                // between 'r' and 's'.
                EXPECT_EQ(OSTaskResume(1), OS_RC_OK);
                Trace('s');
                Finish();
            },
            2));
        EXPECT_EQ(test::TraceText(), "rWs") << Name(k);
        EXPECT_TRUE(w.released) << Name(k);
    }
}

// How a waiter at 2 comes to be suspended with its wait still to end by a
// timeout; the caller at 1 then resumes it.
struct SuspendedTimeoutCase {
    const char* what;
    INT16U timeout;
    // Called by the task at 1 once the waiter is in its wait. It must leave the waiter suspended,
    // still on the object's list and with its timeout due on the next tick it may count.
    void (*suspend)(OS_TCB* waiter);
};

const SuspendedTimeoutCase* g_suspended;
Waiter g_suspended_waiter;

// A timeout that comes due during a suspension is held back, with the delay kept at 1. The first
// tick after the resume counts it down, so three different ways into that state end alike.
TEST(TaskSuspend, AWaitThatTimesOutMeanwhileEndsAsATimeoutOnTheTickAfterTheResume)
{
    static INT32U resumed_at;
    const SuspendedTimeoutCase cases[] = {
        {"given OSTimeDlyResume while suspended", 500,
         [](OS_TCB*) {
             EXPECT_EQ(OSTaskSuspend(2), OS_RC_OK);
             // Ends the timeout early although 500 ticks were asked for. The 10 ticks that follow
             // show that the suspension still holds the waiter.
             EXPECT_EQ(OSTimeDlyResume(2), OS_RC_OK);
             OSTimeDly(10);
         }},
        {"its timeout runs out during the suspension", 5,
         [](OS_TCB* t) {
             EXPECT_EQ(OSTaskSuspend(2), OS_RC_OK);
             // Far more than the 5 ticks of the timeout. The count stops at 1 and does not reach
             // 0, since reaching 0 is what would end the wait.
             OSTimeDly(20);
             EXPECT_EQ(t->OSTCBDly, 1) << "held at its last tick";
         }},
        {"suspended after its timeout ran out, before its pend ran", 3,
         [](OS_TCB* t) {
             // Sleeping here would let the waiter at 2 run and finish its pend. Spending the time
             // keeps the processor, so the 3 ticks run out and the waiter is ready without having
             // run.
             sim::Spend(5 * test::kTick);
             ASSERT_TRUE(OS_RdyHas(t)) << "readied by its timeout";
             ASSERT_NE(t->OSTCBStat, OS_TS_READY) << "its pend has not run";
             EXPECT_EQ(OSTaskSuspend(2), OS_RC_OK);
             // The delay had already reached 0. The suspend sets it back to 1, so that the timeout
             // is delivered again after the resume.
             EXPECT_EQ(t->OSTCBDly, 1);
         }},
    };
    for (const SuspendedTimeoutCase& c : cases) {
        g_suspended = &c;
        // Each way into the state is tried with each kind of object, 3 times 5 runs in all.
        for (WaitKind k : kAllKinds) {
            g_suspended_waiter = MakeWaiter(k, c.timeout);
            EXPECT_RUN_OK(test::RunTasks(
                [](void*) {
                    test::InstallTick();
                    Waiter& w = g_suspended_waiter;
                    test::MakeWaitObject(w.kind);
                    ASSERT_EQ(OSTaskCreate(&Waits, &w, Top(1), 2), OS_RC_OK);
                    OSTimeDly(1);   // it starts its wait
                    OS_TCB* t = OSTCBPrioTbl[2];
                    g_suspended->suspend(t);
                    EXPECT_FALSE(w.done) << Name(w.kind);
                    // A suspended waiter whose timeout is held stays on the object's list, so a
                    // post during this time could still reach it.
                    EXPECT_TRUE(test::Waits(w.kind, t)) << Name(w.kind);
                    EXPECT_EQ(test::CheckInvariants(), "") << Name(w.kind);
                    EXPECT_EQ(OSTaskResume(2), OS_RC_OK);
                    // Read directly after the resume, because the expected end is counted from
                    // this tick.
                    resumed_at = OSTimeGet();
                    // The resume lifts the suspension but the delay is still 1, so the task has to
                    // wait for the next tick.
                    EXPECT_FALSE(OS_RdyHas(t)) << Name(w.kind) << ": ready only at the next tick";
                    OSTimeDly(3);
                    EXPECT_FALSE(test::Waits(w.kind, t)) << Name(w.kind);
                    Finish();
                },
                1));
            const Waiter& w = g_suspended_waiter;
            EXPECT_TRUE(w.done) << c.what << ", " << Name(k) << ": the wait ended without a post";
            EXPECT_FALSE(w.released) << c.what << ", " << Name(k);
            // Neither on the tick of the resume nor two ticks later: a resume at tick 21 has to
            // give an end at 22.
            EXPECT_EQ(w.ended_at, resumed_at + 1) << c.what << ", " << Name(k);
        }
    }
}

// The state a task at 2 is in when it is moved to 0, and how it is then
// made to run. A waiting state waits on an object of the case's kind.
enum class State { Ready, Delayed, Suspended, Waiting, TimedOut };

// The kind names the object that is made for the run. A case that does not wait has one too, which
// lets the same checks on its list and its posts run for it.
struct MoveCase {
    const char* what;
    State state;
    WaitKind kind;
};

// Read by the mover and by the helper below as well as by the test, so it must be set before the
// run starts.
const MoveCase* g_move;
Waiter g_mover;

// Brings the task at 2 into the state of the case, then records the priority at which it ran
// again. A move made while it was stopped in the switch must show in that record.
void Moved(void*)
{
    switch (g_move->state) {
    // Nothing to do, as the caller moves the task before it has run at all.
    case State::Ready:
        break;
    case State::Delayed:
        OSTimeDly(5);
        break;
    case State::Suspended:
        (void)OSTaskSuspend(OS_PRIO_CURRENT);
        break;
    case State::Waiting:
    case State::TimedOut:
        // The 2 ticks of a timed out case run out while the caller keeps the processor. A waiting
        // case uses 0 and ends by the post.
        g_mover.released =
            test::PendOn(g_move->kind, g_move->state == State::TimedOut ? 2 : 0) == OS_RC_OK;
        break;
    }
    g_mover.prio_after = OSTCBCur->OSTCBPrio;
    g_mover.done = true;
    Trace('W');
    Sleeper(nullptr);
}

// Nothing of the task at priority `prio` left in the wait object's list.
bool NoWaiterAt(INT8U prio)
{
    // A flag group links its waiters in a list with no bit per priority. The check is therefore
    // that nobody waits at all, whatever prio is.
    if (g_move->kind == WaitKind::Flag) {
        return test::g_wait_group->OSFlagWaitList == nullptr;
    }
    // Byte 0 of the table covers priorities 0 to 7, so prio must be below 8. For 2 the bit tested
    // is 0x04.
    return (test::g_wait_event->OSEventTbl[0] & OSMapTbl[prio]) == 0;
}

// A move has to carry over each place that holds the priority: the task table, the ready list, the
// object's list and the values kept in the block. A bit left at 2 would later stand for a task
// that is not there.
TEST(TaskChangePrio, MovesATaskWhereverItIsAndItRunsAtItsNewPriority)
{
    const MoveCase cases[] = {
        {"ready", State::Ready, WaitKind::Sem},
        {"delayed", State::Delayed, WaitKind::Sem},
        {"suspended", State::Suspended, WaitKind::Sem},
        {"waiting on a semaphore", State::Waiting, WaitKind::Sem},
        {"waiting on a mailbox", State::Waiting, WaitKind::Mbox},
        {"waiting on a queue", State::Waiting, WaitKind::Q},
        {"waiting on a flag group", State::Waiting, WaitKind::Flag},
        {"timed out on a semaphore, its pend not yet run", State::TimedOut, WaitKind::Sem},
        {"timed out on a queue, its pend not yet run", State::TimedOut, WaitKind::Q},
        {"timed out on a flag group, its pend not yet run", State::TimedOut, WaitKind::Flag},
    };
    for (const MoveCase& c : cases) {
        g_move = &c;
        g_mover = MakeWaiter(c.kind, 0);
        EXPECT_RUN_OK(test::RunTasks(
            [](void*) {
                test::InstallTick();
                test::MakeWaitObject(g_move->kind);
                const char* what = g_move->what;
                const bool waits = g_move->state == State::Waiting;
                ASSERT_EQ(OSTaskCreate(&Moved, nullptr, Top(1), 2), OS_RC_OK);
                OS_TCB* t = OSTCBPrioTbl[2];
                // A ready case must skip this sleep, during which the task would run to its end
                // before it could be moved.
                if (g_move->state != State::Ready) {
                    OSTimeDly(1);   // it gets into its state
                }
                if (g_move->state == State::TimedOut) {
                    // Uses up the timeout without giving the waiter at 2 a turn, so its pend is
                    // still unfinished at the move.
                    sim::Spend(4 * test::kTick);
                    ASSERT_TRUE(OS_RdyHas(t)) << what;
                }
                // Noted before the move, which must not make a stopped task ready.
                const bool was_ready = OS_RdyHas(t);
                Trace('c');
                // Priority 0 outranks the caller at 1. A task that is ready runs inside this call
                // and puts 'W' between 'c' and 'd', and one that is not waits for the switch
                // below.
                EXPECT_EQ(OSTaskChangePrio(2, 0), OS_RC_OK) << what;
                Trace('d');
                EXPECT_EQ(OSTCBPrioTbl[0], t) << what;
                EXPECT_EQ(OSTCBPrioTbl[2], nullptr) << what;
                EXPECT_EQ(t->OSTCBPrio, 0) << what;
                // The block keeps its position in the ready list precomputed. Priority 0 is group
                // 0, bit 0, so both masks are 0x01, where priority 2 had 0x04 for OSTCBBitX.
                EXPECT_EQ(t->OSTCBY, 0) << what;
                EXPECT_EQ(t->OSTCBBitX, 0x01) << what;
                EXPECT_EQ(t->OSTCBBitY, 0x01) << what;
                EXPECT_EQ(OSRdyTbl[0] & 0x04, 0) << what << ": nothing left at 2";
                // Left out for a flag group, where the helper looks at the whole list and a moved
                // waiter is rightly still on it.
                if (g_move->kind != WaitKind::Flag) {
                    EXPECT_TRUE(NoWaiterAt(2)) << what << ": nothing left at 2";
                }
                EXPECT_EQ(test::CheckInvariants(), "") << what;
                if (waits) {
                    EXPECT_TRUE(test::Waits(g_move->kind, t)) << what << ": still waiting, at 0";
                }
                if (!was_ready) {
                    EXPECT_FALSE(OS_RdyHas(t)) << what;
                    EXPECT_FALSE(g_mover.done) << what;
                }
                // Ends the state so that the task runs. The delay of 5 ticks is over well within
                // 10, and the suspended task has to be resumed under its new number 0.
                switch (g_move->state) {
                case State::Ready:
                case State::TimedOut:
                    break;
                case State::Delayed:
                    OSTimeDly(10);
                    break;
                case State::Suspended:
                    EXPECT_EQ(OSTaskResume(0), OS_RC_OK) << what;
                    break;
                case State::Waiting:
                    test::PostTo(g_move->kind);
                    break;
                }
                Trace('e');
                // A timed out waiter is still listed when it is moved, so its own pend has to take
                // it off at 0 and not at 2.
                EXPECT_TRUE(NoWaiterAt(0) && NoWaiterAt(2)) << what << ": no waiter left behind";
                test::PostTo(g_move->kind);
                // A bit left in the list would draw the post to a waiter that does not exist, and
                // the object would not keep it.
                EXPECT_TRUE(test::PostKept(g_move->kind)) << what << ": a later post finds nobody";
                EXPECT_EQ(test::CheckInvariants(), "") << what;
                Finish();
            },
            1));
        EXPECT_TRUE(g_mover.done) << c.what;
        EXPECT_EQ(g_mover.prio_after, 0) << c.what;
        // These two states are ready at the move, so their trace is "cWde". The others run after
        // it and give "cdWe".
        const bool runs_in_change = c.state == State::Ready || c.state == State::TimedOut;
        EXPECT_EQ(test::TraceText(), runs_in_change ? "cWde" : "cdWe") << c.what;
        if (c.state == State::TimedOut) {
            // Even though the task moved before its pend finished, the pend has to report the
            // timeout and not a success.
            EXPECT_FALSE(g_mover.released) << c.what;
        }
        if (c.state == State::Waiting) {
            EXPECT_TRUE(g_mover.released) << c.what;
        }
    }
}

// Changing the running task's priority can cost it the processor. The test lowers it past a ready
// task, then raises it above that task again.
TEST(TaskChangePrio, ALoweredRunningTaskYieldsToTheTaskBetweenARaisedOneKeepsRunning)
{
    // Priority 3 has to be free for the caller, so the run goes without the statistics task.
    EXPECT_RUN_OK(test::RunTasksNoStat(
        [](void*) {
            ASSERT_EQ(OSTaskCreate(
                          [](void*) {
                              Trace('2');
                              Sleeper(nullptr);
                          },
                          nullptr, Top(1), 2),
                      OS_RC_OK);
            Trace('a');
            // Going from 1 to 3 leaves the ready task at 2 the most urgent. It runs inside the
            // call, which returns once that task sleeps, hence "a2b".
            EXPECT_EQ(OSTaskChangePrio(OS_PRIO_CURRENT, 3), OS_RC_OK);
            Trace('b');
            EXPECT_EQ(OSPrioCur, 3);
            INT32U switches = OSCtxSwCtr;
            EXPECT_EQ(OSTaskChangePrio(3, 0), OS_RC_OK);
            EXPECT_EQ(OSCtxSwCtr, switches) << "the most urgent task keeps running";
            EXPECT_EQ(OSPrioCur, 0);
            Finish();
        },
        1));
    EXPECT_EQ(test::TraceText(), "a2b");
}

// With the scheduler locked no switch can bring the kernel's record of the current priority up to
// date, so the change must do that itself. The unlock then has to compare the new task with 2 and
// not with the old 1.
TEST(TaskChangePrio, UnderTheLockThenATaskCreatedAtTheOldPriorityRunsAtTheUnlock)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            OSSchedLock();
            EXPECT_EQ(OSTaskChangePrio(OS_PRIO_CURRENT, 2), OS_RC_OK);
            EXPECT_EQ(OSPrioCur, 2) << "set with the change itself";
            // The old priority 1 is free at once and can be given to a new task. That task is more
            // urgent than the caller but is held back by the lock.
            ASSERT_EQ(OSTaskCreate(
                          [](void*) {
                              Trace('N');
                              Sleeper(nullptr);
                          },
                          nullptr, Top(1), 1),
                      OS_RC_OK);
            Trace('a');
            // The postponed switch happens here, which puts 'N' between 'a' and 'b'.
            OSSchedUnlock();
            Trace('b');
            Finish();
        },
        1));
    EXPECT_EQ(test::TraceText(), "aNb");
}

// The exit of an interrupt decides on a switch from the current priority, so a change made inside
// it has to update that too. One move leaves the task the most urgent, the other does not.
TEST(TaskChangePrio, FromAnInterruptTheInterruptedTaskIsTrackedAsCurrent)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            INT32U switches = OSCtxSwCtr;
            // Moves the interrupted task from 2 to 0. It was the most urgent ready task before and
            // still is, so the switch counter must stand still.
            test::AsInterrupt([] { EXPECT_EQ(OSTaskChangePrio(OS_PRIO_CURRENT, 0), OS_RC_OK); });
            EXPECT_EQ(OSCtxSwCtr, switches) << "the interrupt's exit has nothing to switch to";
            EXPECT_EQ(OSPrioCur, 0);
            EXPECT_EQ(OSTCBCur->OSTCBPrio, 0);
            // At 1 the new task is less urgent than the caller, now at 0, so it becomes ready
            // without running.
            ASSERT_EQ(OSTaskCreate(
                          [](void*) {
                              Trace('N');
                              Sleeper(nullptr);
                          },
                          nullptr, Top(1), 1),
                      OS_RC_OK);
            Trace('a');
            // Moves the caller from 0 to 2, below the ready task at 1. The exit switches to that
            // task, and 'b' follows when it sleeps.
            test::AsInterrupt([] { EXPECT_EQ(OSTaskChangePrio(OS_PRIO_CURRENT, 2), OS_RC_OK); });
            Trace('b');
            Finish();
        },
        2));
    EXPECT_EQ(test::TraceText(), "aNb") << "the exit switches to the task now more urgent";
}

}  // namespace
