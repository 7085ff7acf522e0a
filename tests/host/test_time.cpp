// Clock tick and time services, and the tick interrupt handler that drives
// them on the simulated PC.

#include "harness.hpp"

#include "os_private.hpp"

#include <host_cpu.hpp>

#include <vector>

namespace {

using test::Finish;
using test::Top;
using test::Trace;

void Sleeper(void*)
{
    for (;;) {
        OSTimeDly(60000);
    }
}

// Three signs together show that nothing happened: no context switch was counted, the clock stands
// still and the caller is still on the ready list.
TEST(TimeDly, ZeroReturnsAtOnceWithoutGivingUpTheProcessor)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            INT32U switches = OSCtxSwCtr;
            INT32U now = OSTimeGet();
            OSTimeDly(0);
            EXPECT_EQ(OSCtxSwCtr, switches);
            EXPECT_EQ(OSTimeGet(), now);
            EXPECT_TRUE(OS_RdyHas(OSTCBCur));
            Finish();
        },
        1));
}

// After the first pass, each start time is read just after a tick has woken the task, so the
// difference counts whole ticks: a delay of 7 begun at time 3 ends at 10.
TEST(TimeDly, NTicksEndOnTheNthTick)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            for (INT16U n : {1, 2, 7, 200, 1000}) {
                INT32U start = OSTimeGet();
                OSTimeDly(n);
                EXPECT_EQ(OSTimeGet() - start, n) << "delay of " << n;
            }
            Finish();
        },
        1));
}

struct HmsmRefusal {
    INT8U h, m, s;
    INT16U ms;
    INT8U code;
};

// Rows with several bad arguments fix the order of the checks: 60 minutes, 60 seconds and 1000 ms
// together report the minutes, and 99 seconds with 5000 ms report the seconds. Hours have no bad
// value; 255 is accepted further down.
TEST(TimeDlyHMSM, RefusesBadArgumentsInOrderWithoutDelaying)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            const HmsmRefusal cases[] = {
                {0, 0, 0, 0, OS_RC_ZERO_DELAY},    {0, 60, 0, 0, OS_RC_BAD_MINUTES},
                {0, 0, 60, 0, OS_RC_BAD_SECONDS},  {0, 0, 0, 1000, OS_RC_BAD_MILLI},
                {0, 60, 60, 1000, OS_RC_BAD_MINUTES}, {9, 0, 99, 5000, OS_RC_BAD_SECONDS},
                {0, 255, 0, 0, OS_RC_BAD_MINUTES},
            };
            for (const HmsmRefusal& c : cases) {
                const test::KernelState before = test::Snapshot();
                EXPECT_EQ(OSTimeDlyHMSM(c.h, c.m, c.s, c.ms), c.code)
                    << int(c.h) << ":" << int(c.m) << ":" << int(c.s) << "." << c.ms;
                EXPECT_EQ(test::Changes(before), "");
            }
            Finish();
        },
        1));
}

// The argument split matches HmsmRefusal, but here the call succeeds and ticks is the clock
// difference expected across it.
struct HmsmCase {
    INT8U h, m, s;
    INT16U ms;
    INT32U ticks;
};

// An interrupt handler has no task to delay. Asked from the tick that
// interrupted the idle task, a delay would take the idle task off the ready
// list and leave the kernel nothing to run.
TEST(TimeDly, FromAnInterruptHandlerDelaysNothing)
{
    // Static so that the captureless hook can store the code, which is checked after the run.
    static INT8U hmsm;
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            test::g_hooks.on_tick = [] {
                // Acts only when the tick interrupted the idle task, the case in which a delay
                // taken by mistake would empty the ready list.
                if (OSTCBCur->OSTCBPrio == CFG_LOWEST_PRIO) {
                    OSTimeDly(3);
                    hmsm = OSTimeDlyHMSM(0, 0, 1, 0);
                }
            };
            INT32U start = OSTimeGet();
            // While the caller waits, the idle task is what the ticks interrupt, so the hook makes
            // its calls during these ten ticks. The wait must still last exactly ten.
            OSTimeDly(10);
            EXPECT_EQ(OSTimeGet() - start, 10U);
            // OSTimeDly returns no code, so its refusal shows in the idle task still being ready
            // with no delay count.
            EXPECT_TRUE(OS_RdyHas(OSTCBPrioTbl[CFG_LOWEST_PRIO]));
            EXPECT_EQ(OSTCBPrioTbl[CFG_LOWEST_PRIO]->OSTCBDly, 0);
            test::g_hooks.on_tick = nullptr;
            Finish();
        },
        1));
    EXPECT_EQ(hmsm, OS_RC_PEND_IN_ISR);
}

TEST(TimeDlyHMSM, RoundsMillisecondsToTheNearestTick)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            const HmsmCase cases[] = {
                {0, 0, 0, 1, 0},   {0, 0, 0, 2, 0},     {0, 0, 0, 3, 1},     {0, 0, 0, 7, 1},
                {0, 0, 0, 8, 2},   {0, 0, 0, 12, 2},    {0, 0, 0, 13, 3},    {0, 0, 0, 998, 200},
                {0, 0, 0, 999, 200}, {0, 0, 1, 0, 200}, {0, 1, 0, 0, 12000}, {0, 0, 2, 500, 500},
            };
            for (const HmsmCase& c : cases) {
                INT32U start = OSTimeGet();
                INT32U switches = OSCtxSwCtr;
                // A delay that rounds to 0 ticks still returns OS_RC_OK; OS_RC_ZERO_DELAY is for
                // arguments that are all zero.
                EXPECT_EQ(OSTimeDlyHMSM(c.h, c.m, c.s, c.ms), OS_RC_OK);
                EXPECT_EQ(OSTimeGet() - start, c.ticks)
                    << int(c.h) << ":" << int(c.m) << ":" << int(c.s) << "." << c.ms;
                if (c.ticks == 0) {
                    EXPECT_EQ(OSCtxSwCtr, switches) << "a delay of 0 ticks does not give up the CPU";
                }
            }
            Finish();
        },
        1));
}

// The delays the task at priority 1 started, read at the moment it switched
// away for them.
std::vector<INT16U> g_delays;

void RecordDelays()
{
    // The hook runs while OSTCBCur is still the task being left. Requiring a delay count and
    // absence from the ready list leaves out switches where the task was merely preempted, and
    // reading now catches the count before any tick lowers it.
    if (OSTCBCur->OSTCBPrio == 1 && OSTCBCur->OSTCBDly != 0 && !OS_RdyHas(OSTCBCur)) {
        g_delays.push_back(OSTCBCur->OSTCBDly);
    }
}

// 5 min 28 s is 328 s, or 65600 ticks, which is 65536 + 64. The 64 is waited first; 65536 does not
// fit the 16-bit delay count, so it follows as two waits of 32768.
TEST(TimeDlyHMSM, SplitsLongDelaysIntoHalvesOf65536Ticks)
{
    g_delays.clear();
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            test::g_hooks.on_switch = &RecordDelays;
            INT32U start = OSTimeGet();
            EXPECT_EQ(OSTimeDlyHMSM(0, 5, 28, 0), OS_RC_OK);
            EXPECT_EQ(OSTimeGet() - start, 65600u);
            Finish();
        },
        1));
    EXPECT_EQ(g_delays, (std::vector<INT16U>{64, 32768, 32768}));
}

// Counts the resumes that really ended a delay; refused ones are left out.
int g_resumes;

// Runs at priority 0, above the task it resumes. On each tick it ends the step that priority 1 is
// waiting in, then delays again, which lets that task start its next step. A delay of 184 million
// ticks so passes in a few thousand.
void CutsEveryDelayShort(void*)
{
    for (;;) {
        OSTimeDly(1);
        if (OSTimeDlyResume(1) == OS_RC_OK) {
            g_resumes++;
        }
    }
}

TEST(TimeDlyHMSM, TheLongestDelayIsAcceptedAndEveryStepFollowsAResume)
{
    g_delays.clear();
    g_resumes = 0;
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            test::g_hooks.on_switch = &RecordDelays;
            // A resume ends only the current step; the others still follow.
            ASSERT_EQ(OSTaskCreate(&CutsEveryDelayShort, nullptr, Top(1), 0), OS_RC_OK);
            // 255:59:59 is 921599 s, or 184319800 ticks, and 999 ms rounds to 200 more, giving
            // 184320000. Dividing by 65536 gives 2812 with 32768 left over.
            EXPECT_EQ(OSTimeDlyHMSM(255, 59, 59, 999), OS_RC_OK);
            Finish();
        },
        1));
    // 184 320 000 ticks: 32768 first, then 2812 times two halves.
    ASSERT_EQ(g_delays.size(), 1u + 2u * 2812u);
    // Elapsed time says nothing here because each step is cut short, so the recorded step lengths
    // are added up to show that the whole delay was asked for.
    uint64_t total = 0;
    for (INT16U d : g_delays) {
        total += d;
    }
    EXPECT_EQ(g_delays.front(), 32768);
    EXPECT_EQ(total, 184320000u);
    // One successful resume per recorded step: none ran out by itself and none was skipped.
    EXPECT_EQ(g_resumes, static_cast<int>(g_delays.size()));
}

struct ResumeCase {
    const char* what;
    INT8U prio;
    INT8U code;
};

// Unlike the query and the stack check, a resume does not take OS_PRIO_CURRENT, and it refuses the
// idle priority as out of range although that task exists.
TEST(TimeDlyResume, RefusalsReturnTheirCodeAndChangeNothing)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            // The caller runs at 0 in this test, which leaves entry 1 free to carry the reserved
            // mark. It is cleared again before the test finishes.
            OSTCBPrioTbl[1] = OS_TCB_RESERVED;
            // The caller and the statistics task (not yet run) are ready.
            const ResumeCase cases[] = {
                {"idle priority", 4, OS_RC_PRIO_RANGE},
                {"current", OS_PRIO_CURRENT, OS_RC_PRIO_RANGE},
                {"out of range", 5, OS_RC_PRIO_RANGE},
                {"empty", 2, OS_RC_NO_TASK},
                {"reserved", 1, OS_RC_NO_TASK},
                {"the caller, not delayed", 0, OS_RC_NOT_DELAYED},
                {"statistics task, not delayed", 3, OS_RC_NOT_DELAYED},
            };
            for (const ResumeCase& c : cases) {
                const test::KernelState before = test::Snapshot();
                EXPECT_EQ(OSTimeDlyResume(c.prio), c.code) << c.what;
                EXPECT_EQ(test::Changes(before), "") << c.what;
            }
            OSTCBPrioTbl[1] = nullptr;
            Finish();
        },
        0));
}

TEST(TimeDlyResume, EndsADelayAtOnce)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            static INT32U woke_at;
            // At priority 0 the new task runs inside this call until its delay of 500 starts, so
            // it is already waiting when the creator goes on.
            ASSERT_EQ(OSTaskCreate(
                          [](void*) {
                              OSTimeDly(500);
                              woke_at = OSTimeGet();
                              Trace('w');
                              OSTimeDly(60000);
                          },
                          nullptr, Top(1), 0),
                      OS_RC_OK);
            OSTimeDly(10);
            Trace('r');
            EXPECT_EQ(OSTimeDlyResume(0), OS_RC_OK);   // more urgent: runs before this returns
            Trace('s');
            // Equal times show that the sleeper woke within the same tick as the resume, about 490
            // ticks early.
            EXPECT_EQ(woke_at, OSTimeGet());
            Finish();
        },
        1));
    EXPECT_EQ(test::TraceText(), "rws");
}

TEST(TimeDlyResume, OfADelayedSuspendedTaskClearsTheDelayAndKeepsItSuspended)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            ASSERT_EQ(OSTaskCreate(&Sleeper, nullptr, Top(1), 2), OS_RC_OK);
            OSTimeDly(1);   // let it start its delay
            OS_TCB* t = OSTCBPrioTbl[2];
            // The suspend bit is set by hand on a task that is already delayed and so already off
            // the ready list.
            t->OSTCBStat |= OS_TS_SUSPEND;
            INT32U switches = OSCtxSwCtr;
            // Succeeds because there was a delay to end, but the suspend bit keeps the task off
            // the ready list, so no switch may follow.
            EXPECT_EQ(OSTimeDlyResume(2), OS_RC_OK);
            EXPECT_EQ(t->OSTCBDly, 0);
            EXPECT_EQ(t->OSTCBStat, OS_TS_SUSPEND);
            EXPECT_FALSE(OS_RdyHas(t));
            EXPECT_EQ(OSCtxSwCtr, switches);
            Finish();
        },
        1));
}

// A task that waits by the blocking protocol with a timeout, built here from
// the control block (no event service needed): it records how its wait ended.
INT32U g_wait_ended_at;
bool g_wait_timed_out;

// The wait status and the timeout are set directly, with no event behind them, so a tick running
// the timeout out is what ends the wait.
void WaitsWithTimeout(void*)
{
    // Status, timeout and ready list must change as one step: a tick in between could count down a
    // wait that is only half set up. The scheduler is called after the section is left.
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OSTCBCur->OSTCBStat |= OS_TS_SEM;
    OSTCBCur->OSTCBDly = 50;
    OS_RdyRemove(OSTCBCur);
    OS_CRIT_EXIT(sr);
    OS_Sched();
    // Nothing has cleared the wait bit by the time the task runs again, and that is how a timeout
    // is told from a wait that was satisfied.
    g_wait_timed_out = (OSTCBCur->OSTCBStat & OS_TS_SEM) != 0;
    g_wait_ended_at = OSTimeGet();
    Trace('w');
    OSTimeDly(60000);
}

TEST(TimeDlyResume, OfASuspendedWaiterKeepsItsTimeoutForAfterTheResume)
{
    g_wait_ended_at = 0;
    g_wait_timed_out = false;
    static INT32U resumed_at;
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            ASSERT_EQ(OSTaskCreate(&WaitsWithTimeout, nullptr, Top(1), 2), OS_RC_OK);
            OSTimeDly(1);   // it starts its wait
            OS_TCB* w = OSTCBPrioTbl[2];
            ASSERT_EQ(w->OSTCBStat, OS_TS_SEM);
            // The waiter set 50 and the tick that woke this task has already taken one off.
            ASSERT_EQ(w->OSTCBDly, 49);
            w->OSTCBStat |= OS_TS_SUSPEND;
            EXPECT_EQ(OSTimeDlyResume(2), OS_RC_OK);
            // Clearing the count to 0 would mean no timeout at all, and the waiter would then
            // never wake. Leaving 1 lets the next tick end the wait once the task is no longer
            // suspended.
            EXPECT_EQ(w->OSTCBDly, 1) << "the timeout must still end the wait";
            EXPECT_EQ(w->OSTCBStat, OS_TS_SEM | OS_TS_SUSPEND);
            EXPECT_FALSE(OS_RdyHas(w));
            OSTimeDly(100);   // well past the original timeout
            EXPECT_EQ(w->OSTCBDly, 1);
            EXPECT_EQ(test::TraceText(), "") << "a suspended task never runs";
            // Resume by hand, as the resume service does: still waiting, so not ready.
            OS_CPU_SR sr = OS_CRIT_ENTER();
            w->OSTCBStat &= static_cast<INT8U>(~OS_TS_SUSPEND);
            // Read inside the critical section, so no tick can fall between clearing the bit and
            // noting the time; the check for resumed_at + 1 depends on that.
            resumed_at = OSTimeGet();
            OS_CRIT_EXIT(sr);
            // Gives the less urgent waiter room to run after its timeout ends on the first of
            // these ticks.
            OSTimeDly(5);
            Finish();
        },
        1));
    EXPECT_EQ(test::TraceText(), "w");
    EXPECT_TRUE(g_wait_timed_out) << "ended as a timeout";
    EXPECT_EQ(g_wait_ended_at, resumed_at + 1) << "on the first tick after the resume";
}

TEST(TimeTick, ADelayRunningOutWhileSuspendedEndsOnTheTickAfterTheResume)
{
    static INT32U woke_at;
    static INT32U resumed_at;
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            ASSERT_EQ(OSTaskCreate(
                          [](void*) {
                              OSTimeDly(3);
                              woke_at = OSTimeGet();
                              OSTimeDly(60000);
                          },
                          nullptr, Top(1), 2),
                      OS_RC_OK);
            OS_TCB* t = OSTCBPrioTbl[2];
            // The task has not run yet and is still on the ready list, so setting the bit does not
            // stop it from running once this task delays. It starts its delay of 3, which counts
            // down 3, 2, 1 and is then held.
            t->OSTCBStat |= OS_TS_SUSPEND;
            OSTimeDly(10);
            EXPECT_EQ(t->OSTCBDly, 1) << "held at its last tick";
            EXPECT_FALSE(OS_RdyHas(t));
            OS_CPU_SR sr = OS_CRIT_ENTER();
            t->OSTCBStat &= static_cast<INT8U>(~OS_TS_SUSPEND);
            resumed_at = OSTimeGet();
            OS_CRIT_EXIT(sr);
            // The static starts at 0, so 0 means that the sleeper has not yet come back from its
            // delay.
            EXPECT_EQ(woke_at, 0u) << "not at the moment of the resume";
            OSTimeDly(3);
            Finish();
        },
        1));
    EXPECT_EQ(woke_at, resumed_at + 1);
}

// OSTimeTick called from a task takes interrupts between its steps. One
// that readies a more urgent task must not switch to it before the walk
// over the delays is done: that task could delete the block the walk goes
// on to (and a freed block leads into the free list).
OS_EVENT* g_tick_sem;
// V's remaining delay as U found it: 5 if U ran before the walk reached V, 4 if it ran after.
INT16U g_delay_seen;

void ReadiesTheUrgentTask()
{
    OSIntEnter();
    // Acknowledges the interrupt controller before OSIntExit, which may switch to another task;
    // without it further timer interrupts would be held back while that task runs.
    PlatformOut(0x20, 0x20);
    (void)OSSemPost(g_tick_sem);
    // With no scheduler lock, the switch to the readied task would happen here, in the middle of
    // the walk.
    OSIntExit();
}

// InstallTick is not called: the timer vector gets the handler above, so the one direct OSTimeTick
// call is what counts the delays.
TEST(TimeTick, CalledFromATaskItSwitchesToNothingBeforeItsWalkIsDone)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            g_tick_sem = OSSemCreate(0);
            // V at 1 is delayed for 5 ticks; U at 0 waits for the interrupt.
            ASSERT_EQ(OSTaskCreate(
                          [](void*) {
                              OSTimeDly(5);
                              Sleeper(nullptr);
                          },
                          nullptr, Top(1), 1),
                      OS_RC_OK);
            OS_TCB* v = OSTCBPrioTbl[1];
            ASSERT_EQ(v->OSTCBDly, 5);
            // U runs at once and blocks on the empty semaphore with timeout 0, which waits without
            // limit, so the post from the interrupt is what wakes it.
            ASSERT_EQ(OSTaskCreate(
                          [](void*) {
                              INT8U err;
                              for (;;) {
                                  OSSemPend(g_tick_sem, 0, &err);
                                  g_delay_seen = OSTCBPrioTbl[1]->OSTCBDly;
                                  Trace('U');
                              }
                          },
                          nullptr, Top(2), 0),
                      OS_RC_OK);
            OS_CPU_SR sr = OS_CRIT_ENTER();
            PlatformVectWrite(0x08, &ReadiesTheUrgentTask);
            OS_CRIT_EXIT(sr);
            // The timer fires just as the call begins: its interrupt is taken
            // at the end of the call's first critical section.
            test::g_hooks.on_tick = [] { HostCpuINTR = 1; };
            Trace('a');
            OSTimeTick();
            Trace('b');
            test::g_hooks.on_tick = nullptr;
            // The lock that held the switch back must be released again by the time the call
            // returns.
            EXPECT_EQ(OSLockNesting, 0);
            EXPECT_EQ(v->OSTCBDly, 4);
            Finish();
        },
        2));
    EXPECT_EQ(test::TraceText(), "aUb") << "U runs before the call returns";
    EXPECT_EQ(g_delay_seen, 4) << "U ran before the walk had counted V's delay down";
}

TEST(TimeSetGet, ASetValueIsReadBackAndDelaysAreUnaffected)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            ASSERT_EQ(OSTaskCreate(&Sleeper, nullptr, Top(1), 2), OS_RC_OK);
            INT16U dly = OSTCBPrioTbl[2]->OSTCBDly;
            for (INT32U x : {0u, 1u, 0x0001FFFFu, 0xFFFFFFFFu}) {
                OSTimeSet(x);
                EXPECT_EQ(OSTimeGet(), x);
            }
            EXPECT_EQ(OSTCBPrioTbl[2]->OSTCBDly, dly);
            // The clock was last set to 0xFFFFFFFF, so one tick takes it to 0.
            OSTimeDly(1);
            EXPECT_EQ(OSTimeGet(), 0u) << "wraps after its largest value";
            Finish();
        },
        1));
}

// What each tick looked like from inside the hook: DOS's ticks and the
// controller acknowledgements so far.
struct TickView {
    uint64_t dos;
    uint64_t eois;
};
std::vector<TickView> g_ticks;

void ViewTick()
{
    // Both values are running totals, so the test subtracts the previous view to get what a single
    // tick did.
    g_ticks.push_back({sim::DosTicks(), sim::EndOfInterrupts()});
}

TEST(TickIsr, PassesTicks1_12_23ToDosAndAcknowledgesEveryOtherOne)
{
    g_ticks.clear();
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            // Set before the tick is installed so that the first recorded view belongs to tick 1;
            // the modulo check below relies on that numbering.
            test::g_hooks.on_tick = &ViewTick;
            test::InstallTick();
            OSTimeDly(100);
            Finish();
        },
        1));
    ASSERT_GE(g_ticks.size(), 100u);
    TickView last{0, 0};
    for (size_t i = 0; i < 100; i++) {
        size_t tick = i + 1;
        // 200 kernel ticks a second divided by 11 is about 18.2, the rate DOS expects. Ticks 1, 12
        // and 23 leave remainder 1 and are passed on.
        bool to_dos = tick % 11 == 1;
        SCOPED_TRACE(testing::Message() << "tick " << tick);
        EXPECT_EQ(g_ticks[i].dos - last.dos, to_dos ? 1u : 0u);
        // DOS's handler acknowledges its own; the kernel acknowledges the others.
        EXPECT_EQ(g_ticks[i].eois - last.eois, 1u);
        last = g_ticks[i];
    }
    EXPECT_EQ(sim::LostTimerInterrupts(), 0u);
    EXPECT_EQ(sim::UnexpectedInterrupts(), 0u);
}

// Never gives up the processor by itself, so an H between two of its letters can come only from a
// tick that preempted it.
void BusyLow(void*)
{
    for (int i = 0; i < 5; i++) {
        Trace('l');
        sim::Spend(test::kTick);   // computing: one tick falls due meanwhile
    }
    Trace('e');
    Finish();
}

void TicksUrgent(void*)
{
    for (;;) {
        OSTimeDly(1);
        Trace('H');
    }
}

TEST(TickIsr, ATickThatReadiesAnUrgentTaskPreemptsAndTheInterruptedTaskResumes)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            // The urgent task runs on creation up to its first delay and traces nothing yet, so
            // the text starts with l.
            ASSERT_EQ(OSTaskCreate(&TicksUrgent, nullptr, Top(1), 1), OS_RC_OK);
            BusyLow(nullptr);
        },
        2));
    // Five passes, each with one tick: l, then H while the time is being spent, then back into the
    // loop where it was interrupted.
    EXPECT_EQ(test::TraceText(), "lHlHlHlHlHe");
}

// The first tick ends the urgent task's delay and makes it ready, but the lock keeps it from
// running. It cannot ask for another delay meanwhile, so three ticks lead to a single H.
TEST(TickIsr, UnderTheSchedulerLockATickDoesNotSwitch)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            ASSERT_EQ(OSTaskCreate(&TicksUrgent, nullptr, Top(1), 1), OS_RC_OK);
            OSSchedLock();
            for (int i = 0; i < 3; i++) {
                Trace('l');
                sim::Spend(test::kTick);
            }
            // The switch that was held back happens inside this call, which is why H comes before
            // u.
            OSSchedUnlock();
            Trace('u');
            Finish();
        },
        2));
    EXPECT_EQ(test::TraceText(), "lllHu");
}

}  // namespace
