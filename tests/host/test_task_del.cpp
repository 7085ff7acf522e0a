// Task deletion and deletion requests: refusals, what a deletion leaves
// behind from every state a task can be in, self-deletion (also under the
// scheduler lock), and the request protocol.

#include "event_harness.hpp"
#include "harness.hpp"
#include "invariants.hpp"
#include "task_waits.hpp"

#include "os_private.hpp"

#include <ostream>

namespace {

using test::Finish;
using test::Top;
using test::Trace;
using test::WaitKind;

// A body for tasks that just have to exist. Other task functions also end in it, so one that
// wrongly survives its deletion sleeps on instead of returning.
void Sleeper(void*)
{
    for (;;) {
        OSTimeDly(60000);
    }
}

// Carries the return code out of the simulated interrupt; the handlers are lambdas without
// captures, so the value needs static storage.
INT8U g_isr_rc;

TEST(TaskDel, RefusalsReturnTheirCodeAndChangeNothing)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            // The caller is at 1, the statistics task at 3 and the idle task at 4, while 2 is left
            // empty. The first out-of-range priority is 5.
            const test::Refusal cases[] = {
                {"delete the idle task", [] { return OSTaskDel(4); }, OS_RC_DEL_IDLE},
                {"delete 5", [] { return OSTaskDel(5); }, OS_RC_PRIO_RANGE},
                {"delete 254", [] { return OSTaskDel(254); }, OS_RC_PRIO_RANGE},
                {"delete an empty priority", [] { return OSTaskDel(2); }, OS_RC_DEL_FAILED},
                {"delete a reserved priority",
                 [] {
                     // The marker is set and removed within the case, so the state is the same
                     // before and after it. The check in between shows that the refused deletion
                     // left the marker alone.
                     OSTCBPrioTbl[2] = OS_TCB_RESERVED;
                     INT8U rc = OSTaskDel(2);
                     EXPECT_EQ(OSTCBPrioTbl[2], OS_TCB_RESERVED);
                     OSTCBPrioTbl[2] = nullptr;
                     return rc;
                 },
                 OS_RC_DEL_FAILED},
                {"delete from an interrupt",
                 [] {
                     // The target would be valid from task level, so it is the interrupt context
                     // alone that causes this refusal.
                     test::AsInterrupt([] { g_isr_rc = OSTaskDel(OS_PRIO_CURRENT); });
                     return g_isr_rc;
                 },
                 OS_RC_TASK_DEL_IN_ISR},
                {"delete the idle task from an interrupt",
                 [] {
                     // Two reasons to refuse apply here. The interrupt code is the one returned,
                     // so that check takes precedence over the idle task's.
                     test::AsInterrupt([] { g_isr_rc = OSTaskDel(4); });
                     return g_isr_rc;
                 },
                 OS_RC_TASK_DEL_IN_ISR},
                {"request the idle task's", [] { return OSTaskDelReq(4); }, OS_RC_DEL_IDLE},
                {"request 5", [] { return OSTaskDelReq(5); }, OS_RC_PRIO_RANGE},
                {"request an empty priority", [] { return OSTaskDelReq(2); }, OS_RC_NO_TASK},
                {"request a reserved priority",
                 [] {
                     // A request does not tell a reserved slot from an empty one: both give
                     // OS_RC_NO_TASK, where the deletion gives OS_RC_DEL_FAILED for both.
                     OSTCBPrioTbl[2] = OS_TCB_RESERVED;
                     INT8U rc = OSTaskDelReq(2);
                     OSTCBPrioTbl[2] = nullptr;
                     return rc;
                 },
                 OS_RC_NO_TASK},
                {"own request, none made", [] { return OSTaskDelReq(OS_PRIO_CURRENT); }, OS_RC_OK},
            };
            test::ExpectRefused(cases);
            // No refused call got as far as the deletion hook.
            EXPECT_EQ(test::g_hooks.task_del, 0);
            Finish();
        },
        1));
}

// What the deletion hook saw.
struct HookView {
    int calls;
    bool interrupts_disabled;
    bool ready;
    bool still_at_its_priority;
    bool still_listed;
    INT8U tasks;
    INT8U lock;
};
HookView g_view;

// Only records what it finds, since it runs in the middle of the deletion with interrupts
// disabled. The test compares the values afterwards.
void ViewDeletion(OS_TCB* ptcb)
{
    g_view.calls++;
    g_view.interrupts_disabled = OS_CRIT_HELD();
    g_view.ready = OS_RdyHas(ptcb);
    g_view.still_at_its_priority = OSTCBPrioTbl[ptcb->OSTCBPrio] == ptcb;
    // Starts from false and is set by the walk below if the block is still linked in OSTCBList.
    g_view.still_listed = false;
    for (const OS_TCB* p = OSTCBList; p != nullptr; p = p->OSTCBNext) {
        g_view.still_listed |= p == ptcb;
    }
    g_view.tasks = OSTaskCtr;
    g_view.lock = OSLockNesting;
}

TEST(TaskDel, TheHookSeesTheTaskOutOfEveryListThenTheBlockIsFreed)
{
    g_view = HookView{};
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            // Less urgent than the caller at 1, so it stays ready without having run when it is
            // deleted.
            ASSERT_EQ(OSTaskCreate(&Sleeper, nullptr, Top(1), 2), OS_RC_OK);
            OS_TCB* t = OSTCBPrioTbl[2];
            ASSERT_TRUE(OS_RdyHas(t));
            INT8U tasks = OSTaskCtr;
            test::g_hooks.on_task_del = &ViewDeletion;
            // The caller takes one level of its own so that the hook's reading means something: 1
            // shows that just this level is left, while a level still held by the deletion would
            // make it 2.
            OSSchedLock();
            EXPECT_EQ(OSTaskDel(2), OS_RC_OK);
            OSSchedUnlock();
            test::g_hooks.on_task_del = nullptr;
            EXPECT_EQ(g_view.tasks, tasks) << "the hook runs before the task is uncounted";
            EXPECT_EQ(OSTaskCtr, tasks - 1);
            EXPECT_EQ(OSTCBPrioTbl[2], nullptr);
            EXPECT_EQ(OSTCBFreeList, t);
            EXPECT_FALSE(OS_RdyHas(t));
            EXPECT_EQ(test::CheckInvariants(), "");
            Finish();
        },
        1));
    EXPECT_EQ(g_view.calls, 1);
    EXPECT_TRUE(g_view.interrupts_disabled);
    // When the hook runs, the task has left the ready table but still has its priority slot and
    // its place in OSTCBList. The slot is empty and the block is on the free list by the time
    // OSTaskDel returns.
    EXPECT_FALSE(g_view.ready);
    EXPECT_TRUE(g_view.still_at_its_priority);
    EXPECT_TRUE(g_view.still_listed);
    EXPECT_EQ(g_view.lock, 1) << "the caller's own lock, the deletion's given back";
}

// Every state a task can be deleted in; each leaves no trace. A waiting
// state waits on an object of the case's kind; the caller owns the mutex.
enum class State { Ready, Delayed, Suspended, Waiting, SuspendedWaiting, TimedOut, Statistics };

struct StateCase {
    const char* what;
    State state;
    // Used by the states that do not wait as well: an object of this kind is made and posted to in
    // each case.
    WaitKind kind;
};

// Points into the test's table of cases. It is set before each run, because the task functions and
// capture-free lambdas have no other way to learn which case they serve.
const StateCase* g_state;
// Set once the victim gets past its wait, or runs at all in the ready case. Either would mean that
// the deleted task went on running.
bool g_victim_returned;
// The victim's wait as the deletion hook saw it.
struct WaitView {
    OS_EVENT* pevent;
    OS_FLAG_NODE* pnode;
    INT16U dly;
    INT8U stat;
    bool operator==(const WaitView&) const = default;
};
WaitView ViewOf(const OS_TCB* p)
{
    return {p->OSTCBEventPtr, p->OSTCBFlagNode, p->OSTCBDly, p->OSTCBStat};
}
// Lets a failed comparison print readable values. The status is widened to int because it would
// otherwise print as a character, and the stream is set back to decimal because std::hex stays in
// force.
std::ostream& operator<<(std::ostream& os, const WaitView& v)
{
    return os << "event " << v.pevent << ", flag node " << v.pnode << ", delay " << v.dly
              << ", status 0x" << std::hex << int{v.stat} << std::dec;
}
WaitView g_hook_saw;

// Brings the task into the case's state from its own side. The limit of 20 ticks is long enough
// for the deletion to come first, yet shorter than the 30 ticks the test watches afterwards, so a
// delay left running would show up.
void Victim(void*)
{
    switch (g_state->state) {
    case State::Delayed:
        OSTimeDly(20);
        break;
    case State::Suspended:
        (void)OSTaskSuspend(OS_PRIO_CURRENT);
        break;
    case State::Waiting:
    // Starts as the same wait; the caller adds the suspension from outside.
    case State::SuspendedWaiting:
        (void)test::PendOn(g_state->kind, 20);
        break;
    // The wait ends after 2 ticks while the more urgent caller keeps the CPU for 4, so the task is
    // made ready but cannot yet return from its pend.
    case State::TimedOut:
        (void)test::PendOn(g_state->kind, 2);
        break;
    case State::Ready:
    case State::Statistics:
        break;
    }
    g_victim_returned = true;
    Sleeper(nullptr);
}

TEST(TaskDel, LeavesNoTraceWhateverStateTheTaskWasIn)
{
    const StateCase cases[] = {
        {"ready", State::Ready, WaitKind::Sem},
        {"delayed", State::Delayed, WaitKind::Sem},
        {"suspended", State::Suspended, WaitKind::Sem},
        {"waiting on a semaphore", State::Waiting, WaitKind::Sem},
        {"waiting on a mailbox", State::Waiting, WaitKind::Mbox},
        {"waiting on a queue", State::Waiting, WaitKind::Q},
        {"waiting on a mutex", State::Waiting, WaitKind::Mutex},
        {"waiting on a flag group", State::Waiting, WaitKind::Flag},
        {"suspended while waiting on a queue", State::SuspendedWaiting, WaitKind::Q},
        {"suspended while waiting on a flag group", State::SuspendedWaiting, WaitKind::Flag},
        {"timed out on a semaphore, its pend not yet run", State::TimedOut, WaitKind::Sem},
        {"timed out on a mutex, its pend not yet run", State::TimedOut, WaitKind::Mutex},
        {"timed out on a flag group, its pend not yet run", State::TimedOut, WaitKind::Flag},
        {"the statistics task", State::Statistics, WaitKind::Sem},
    };
    for (const StateCase& c : cases) {
        g_state = &c;
        g_victim_returned = false;
        EXPECT_RUN_OK(test::RunTasks(
            [](void*) {
                test::InstallTick();
                test::MakeWaitObject(g_state->kind);
                const char* what = g_state->what;
                INT8U prio = 2;
                if (g_state->state == State::Statistics) {
                    // The statistics task already exists at this priority, 3 here, so no victim is
                    // created.
                    prio = CFG_LOWEST_PRIO - 1;
                } else {
                    ASSERT_EQ(OSTaskCreate(&Victim, nullptr, Top(1), prio), OS_RC_OK);
                    // The caller at 1 outranks the victim at 2, which first runs during this
                    // delay. The ready case skips the delay and so is deleted before its first
                    // instruction.
                    if (g_state->state != State::Ready) {
                        OSTimeDly(1);   // it gets into its state
                    }
                }
                OS_TCB* t = OSTCBPrioTbl[prio];
                if (g_state->state == State::SuspendedWaiting) {
                    ASSERT_EQ(OSTaskSuspend(prio), OS_RC_OK);
                }
                if (g_state->state == State::TimedOut) {
                    // Uses up time without giving up the CPU: the ticks arrive and end the 2-tick
                    // wait, but the victim stays behind the caller.
                    sim::Spend(4 * test::kTick);
                    ASSERT_TRUE(OS_RdyHas(t)) << what;
                    // The status still differs from ready because the task's own pend has not run
                    // to tidy it up. A deletion has to cope with that half-finished state.
                    ASSERT_NE(t->OSTCBStat, OS_TS_READY) << what;
                }
                INT8U tasks = OSTaskCtr;
                // Both this pointer and the view are copied before the deletion, which resets the
                // fields in the block.
                OS_EVENT* waited_on = t->OSTCBEventPtr;
                const WaitView was = ViewOf(t);
                // Unlike a real view, so the comparison fails if the hook is not called.
                g_hook_saw = WaitView{nullptr, nullptr, 0xDEAD, 0xEE};
                test::g_hooks.on_task_del = [](OS_TCB* p) { g_hook_saw = ViewOf(p); };
                EXPECT_EQ(OSTaskDel(prio), OS_RC_OK) << what;
                test::g_hooks.on_task_del = nullptr;
                // The hook sees the task as it was: its wait, delay and status.
                EXPECT_EQ(g_hook_saw, was) << what;
                EXPECT_EQ(t->OSTCBDly, 0) << what;
                EXPECT_EQ(t->OSTCBStat, OS_TS_READY) << what;
                // A wait on a flag group is held through OSTCBFlagNode, so the event pointer is
                // null there. A timed-out task still carries its event pointer, as its pend has
                // not cleared it.
                bool on_event = g_state->kind != WaitKind::Flag &&
                                (g_state->state == State::Waiting ||
                                 g_state->state == State::SuspendedWaiting ||
                                 g_state->state == State::TimedOut);
                EXPECT_EQ(waited_on, on_event ? test::g_wait_event : nullptr) << what;
                EXPECT_EQ(OSTaskCtr, tasks - 1) << what;
                EXPECT_EQ(OSTCBPrioTbl[prio], nullptr) << what;
                EXPECT_EQ(OSTCBFreeList, t) << what;
                EXPECT_EQ(t->OSTCBFlagNode, nullptr) << what;
                EXPECT_EQ(t->OSTCBEventPtr, nullptr) << what;
                EXPECT_EQ(test::CheckInvariants(), "") << what;

                // A post finds nobody, and the tick never readies it.
                EXPECT_FALSE(test::Waits(g_state->kind, t)) << what;
                test::PostTo(g_state->kind);
                // With nobody waiting, the post must stay in the object; if the deleted task were
                // still in the wait list, it could be taken by that task.
                EXPECT_TRUE(test::PostKept(g_state->kind)) << what;
                // Runs past the victim's 20-tick limit, so a leftover delay would expire inside
                // the loop.
                for (int i = 0; i < 30; i++) {
                    OSTimeDly(1);
                    // Read from the table itself, since no block stands at this priority now.
                    // Priorities 2 and 3 both have their bit in row 0.
                    ASSERT_EQ(OSRdyTbl[0] & OSMapTbl[prio], 0) << what << ", tick " << i;
                }
                // Its priority is free at once; its block is the next one taken.
                ASSERT_EQ(OSTaskCreate(
                              [](void*) {
                                  Trace('n');
                                  Sleeper(nullptr);
                              },
                              nullptr, Top(2), prio),
                          OS_RC_OK)
                    << what;
                // The free list hands out the block freed last, so the new task must receive the
                // very block the victim had.
                EXPECT_EQ(OSTCBPrioTbl[prio], t) << what;
                // The caller has to block once for the less urgent new task to run and trace n.
                OSTimeDly(1);
                EXPECT_EQ(test::CheckInvariants(), "") << what;
                Finish();
            },
            1));
        EXPECT_FALSE(g_victim_returned) << c.what;
        EXPECT_EQ(test::TraceText(), "n") << c.what;
    }
}

// How a task deletes itself.
struct SelfCase {
    const char* what;
    bool by_current;
    // How many levels of the scheduler lock the task holds when it deletes itself.
    int locks;
};

const SelfCase* g_self;

TEST(TaskDel, ASelfDeletionNeverReturnsAndDropsTheCallersLock)
{
    const SelfCase cases[] = {
        {"by OS_PRIO_CURRENT", true, 0},
        {"by its own priority", false, 0},
        {"holding the scheduler lock", true, 1},
        {"holding the lock three times", false, 3},
    };
    for (const SelfCase& c : cases) {
        g_self = &c;
        // The expected trace "amne" reads: a from the task at 1, which preempts its creator inside
        // the creation; m from the creator once that task is gone; n from the replacement, again
        // inside the creation; e at the end. An X would mean that OSTaskDel had returned.
        EXPECT_RUN_OK(test::RunTasks(
            [](void*) {
                test::InstallTick();
                ASSERT_EQ(OSTaskCreate(
                              [](void*) {
                                  Trace('a');
                                  for (int i = 0; i < g_self->locks; i++) {
                                      OSSchedLock();
                                  }
                                  (void)OSTaskDel(g_self->by_current ? OS_PRIO_CURRENT : 1);
                                  Trace('X');
                                  Sleeper(nullptr);
                              },
                              nullptr, Top(1), 1),
                          OS_RC_OK);
                Trace('m');
                const char* what = g_self->what;
                // With three levels taken and none released by the task, 0 here shows that the
                // deletion dropped them all. Otherwise the scheduler would have stayed locked with
                // its owner gone.
                EXPECT_EQ(OSLockNesting, 0) << what;
                EXPECT_EQ(OSTCBPrioTbl[1], nullptr) << what;
                EXPECT_EQ(OSTCBCur, OSTCBPrioTbl[2]) << what;
                EXPECT_EQ(OSPrioCur, 2) << what;
                EXPECT_EQ(test::CheckInvariants(), "") << what;
                // Its block and its stack serve a new task at once.
                OS_TCB* freed = OSTCBFreeList;
                // Uses stack 1 again, the one the deleted task was running on when it left.
                ASSERT_EQ(OSTaskCreate(
                              [](void*) {
                                  Trace('n');
                                  Sleeper(nullptr);
                              },
                              nullptr, Top(1), 1),
                          OS_RC_OK);
                EXPECT_EQ(OSTCBPrioTbl[1], freed) << what;
                OSTimeDly(2);
                Trace('e');
                Finish();
            },
            2));
        EXPECT_EQ(test::TraceText(), "amne") << c.what;
    }
}

TEST(TaskDelReq, ARequestedTaskLearnsOfItReleasesAndDeletesItselfThenTheRequesterSeesItGone)
{
    static INT8U first_poll;
    static INT8U second_poll;
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            ASSERT_EQ(OSTaskCreate(
                          [](void*) {
                              // Kept apart from the loop's own polls, to show that before any
                              // request the answer is OS_RC_OK.
                              first_poll = OSTaskDelReq(OS_PRIO_CURRENT);
                              while (OSTaskDelReq(OS_PRIO_CURRENT) == OS_RC_OK) {
                                  Trace('.');
                                  OSTimeDly(1);
                              }
                              // The loop has already read the request once to get here, so this
                              // second reading shows that it stays set.
                              second_poll = OSTaskDelReq(OS_PRIO_CURRENT);
                              Trace('r');   // releases what it holds
                              (void)OSTaskDel(OS_PRIO_CURRENT);
                          },
                          nullptr, Top(1), 1),
                      OS_RC_OK);
            // The polling task is more urgent, so it traces a dot at its creation and at each of
            // these two ticks before the requester continues with q. That gives the three dots.
            OSTimeDly(2);
            Trace('q');
            static INT8U isr_rc;
            test::AsInterrupt([] { isr_rc = OSTaskDelReq(1); });
            EXPECT_EQ(isr_rc, OS_RC_OK) << "an interrupt handler may ask";
            // The task is still asleep in its one-tick delay, so the request is recorded in its
            // block but not yet acted on.
            EXPECT_EQ(OSTCBPrioTbl[1]->OSTCBDelReq, OS_RC_DEL_REQUESTED);
            EXPECT_EQ(OSTaskDelReq(1), OS_RC_OK) << "asking again";
            // The bound turns a request that is never honoured into a failed check instead of an
            // endless loop.
            int polls = 0;
            while (OSTaskDelReq(1) != OS_RC_NO_TASK && polls < 10) {
                OSTimeDly(1);
                polls++;
            }
            EXPECT_EQ(OSTaskDelReq(1), OS_RC_NO_TASK);
            Trace('g');
            Finish();
        },
        2));
    EXPECT_EQ(first_poll, OS_RC_OK);
    EXPECT_EQ(second_poll, OS_RC_DEL_REQUESTED) << "reading the request does not clear it";
    EXPECT_EQ(test::TraceText(), "...qrg");
}

// A tick falls due while the self-deletion frees the block, and its handler
// creates a task at the freed priority, which takes the freed block. Were
// interrupts enabled before the switch away, the tick would find nothing to
// switch to and the deleted task would run on in the new task's block.
TEST(TaskDel, ASelfDeletionSwitchesAwayBeforeAnInterruptCanReuseTheBlock)
{
    // A static keeps its value between runs of the test, so it is reset explicitly below.
    static bool created;
    created = false;
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            // The hook runs with interrupts disabled, so a tick that falls due while it spends
            // this time stays pending until they are enabled again.
            test::g_hooks.on_task_del = [](OS_TCB*) { sim::Spend(test::kTick); };
            test::g_hooks.on_tick = [] {
                // The handler is called on each tick but may create the task just once; a second
                // attempt would be refused because the priority is taken.
                if (created) {
                    return;
                }
                created = true;
                EXPECT_EQ(OSTaskCreate(
                              [](void*) {
                                  Trace('N');
                                  Sleeper(nullptr);
                              },
                              nullptr, Top(2), 1),
                          OS_RC_OK);
            };
            // The new task at 1 is more urgent than this creator at 2, so N appears before m. An X
            // in the trace would mean that the deleted task had carried on after OSTaskDel.
            ASSERT_EQ(OSTaskCreate(
                          [](void*) {
                              Trace('a');
                              (void)OSTaskDel(OS_PRIO_CURRENT);
                              Trace('X');
                              Sleeper(nullptr);
                          },
                          nullptr, Top(1), 1),
                      OS_RC_OK);
            test::g_hooks.on_task_del = nullptr;
            test::g_hooks.on_tick = nullptr;
            Trace('m');
            EXPECT_TRUE(created);
            EXPECT_EQ(test::CheckInvariants(), "");
            Finish();
        },
        2));
    EXPECT_EQ(test::TraceText(), "aNm");
}

}  // namespace
