// Clock tick and time services.

#include "os_private.hpp"

// ---------------------------------------------------------------------------
// Constants

// Each 65536 ticks of a long delay are waited as two of these.
inline constexpr INT16U OS_DLY_HALF = 32768;

// ---------------------------------------------------------------------------
// Globals

extern "C" {
INT32U OSTime;
}

// ---------------------------------------------------------------------------
// Private functions

namespace {

// Counts down each task's delay, each block in a critical section of its
// own, and readies the tasks whose delay runs out. Once multitasking runs;
// no switch.
inline void TickWalk()
{
    // The idle task is always last and never delayed: it ends the walk.
    OS_TCB* ptcb = OSTCBList;
    while (ptcb->OSTCBPrio != CFG_LOWEST_PRIO) {
        OS_CPU_SR sr = OS_CRIT_ENTER();
        if (ptcb->OSTCBDly != 0) {
            ptcb->OSTCBDly--;
            if (ptcb->OSTCBDly == 0) {
                if ((ptcb->OSTCBStat & OS_TS_SUSPEND) == 0) {
                    OS_RdyInsert(ptcb);
                } else {
                    // Ends on the first tick after the resume.
                    ptcb->OSTCBDly = 1;
                }
            }
        }
        ptcb = ptcb->OSTCBNext;
        OS_CRIT_EXIT(sr);
    }
}

// OSTimeTick called from a task, whose walk takes interrupts between two
// blocks: the scheduler lock, from the first critical section on, keeps
// their exit from switching to a task that could delete the block the walk
// goes on to. Then a task readied meanwhile runs.
void TickFromTask()
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OSTime++;
    bool running = OSRunning == 1;
    bool locked = running && OS_StepsBegin();
    OS_CRIT_EXIT(sr);
    if (!running) {
        return;
    }
    TickWalk();
    sr = OS_CRIT_ENTER();
    OS_StepsEnd(locked);
    OS_CRIT_EXIT(sr);
    OS_Sched();
}

}  // namespace

// ---------------------------------------------------------------------------
// Public functions

void OSTimeTick()
{
    OSTimeTickHook();
    // At task level OSIntNesting is 0 whatever interrupts come; a tick
    // handler's walk needs no lock, since no task runs until it is done.
    if (OSIntNesting == 0) {
        TickFromTask();
        return;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OSTime++;
    OS_CRIT_EXIT(sr);
    if (OSRunning != 1) {
        return;
    }
    TickWalk();
}

void OSTimeDly(INT16U ticks)
{
    // A delay is the calling task's: an interrupt handler has none (it would
    // take the interrupted task off the ready list, the idle task perhaps),
    // nor has start-up code before OSStart.
    if (ticks == 0 || OSIntNesting > 0 || OSRunning != 1) {
        return;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OS_RdyRemove(OSTCBCur);
    OSTCBCur->OSTCBDly = ticks;
    OS_CRIT_EXIT(sr);
    OS_Sched();
}

INT8U OSTimeDlyHMSM(INT8U hours, INT8U minutes, INT8U seconds, INT16U milli)
{
    if (OSIntNesting > 0) {
        return OS_RC_PEND_IN_ISR;
    }
    if (hours == 0 && minutes == 0 && seconds == 0 && milli == 0) {
        return OS_RC_ZERO_DELAY;
    }
    if (minutes > 59) {
        return OS_RC_BAD_MINUTES;
    }
    if (seconds > 59) {
        return OS_RC_BAD_SECONDS;
    }
    if (milli > 999) {
        return OS_RC_BAD_MILLI;
    }
    INT32U ticks = (static_cast<INT32U>(hours) * 3600U + static_cast<INT32U>(minutes) * 60U +
                    seconds) * CFG_TICKS_PER_SEC +
                   CFG_TICKS_PER_SEC * (milli + 500U / CFG_TICKS_PER_SEC) / 1000U;
    INT32U loops = ticks / 65536U;
    OSTimeDly(static_cast<INT16U>(ticks % 65536U));
    while (loops > 0) {
        OSTimeDly(OS_DLY_HALF);
        OSTimeDly(OS_DLY_HALF);
        loops--;
    }
    return OS_RC_OK;
}

INT8U OSTimeDlyResume(INT8U prio)
{
    if (prio >= CFG_LOWEST_PRIO) {
        return OS_RC_PRIO_RANGE;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OS_TCB* ptcb = OS_TCBAt(prio);
    if (ptcb == nullptr) {
        OS_CRIT_EXIT(sr);
        return OS_RC_NO_TASK;
    }
    if (ptcb->OSTCBDly == 0) {
        OS_CRIT_EXIT(sr);
        return OS_RC_NOT_DELAYED;
    }
    if ((ptcb->OSTCBStat & OS_TS_SUSPEND) == 0) {
        ptcb->OSTCBDly = 0;
        OS_RdyInsert(ptcb);
        OS_CRIT_EXIT(sr);
        OS_Sched();
    } else if ((ptcb->OSTCBStat & ~OS_TS_SUSPEND) != 0) {
        // Suspended while it waits: clearing the delay would leave a wait
        // with no timeout at all. The tick's rule for suspended tasks ends
        // it as a timeout on the first tick after the resume.
        ptcb->OSTCBDly = 1;
        OS_CRIT_EXIT(sr);
    } else {
        ptcb->OSTCBDly = 0;
        OS_CRIT_EXIT(sr);
    }
    return OS_RC_OK;
}

INT32U OSTimeGet()
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    INT32U ticks = OSTime;
    OS_CRIT_EXIT(sr);
    return ticks;
}

void OSTimeSet(INT32U ticks)
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OSTime = ticks;
    OS_CRIT_EXIT(sr);
}
