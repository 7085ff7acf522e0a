// Kernel core: globals, ready list and scheduler, task control blocks, the
// idle and statistics tasks, event wait lists, the event pool and OSInit,
// and what the four event services share.

#include "os_private.hpp"

// ---------------------------------------------------------------------------
// Constants

inline constexpr INT16U OS_VERSION = 252;

// ---------------------------------------------------------------------------
// Kernel globals: zero at load, given their initial state by OSInit.

extern "C" {
// Gates OSIntEnter, OSIntExit, OSSchedLock and OSSchedUnlock: unless it is 1 they return without
// touching the nesting counts.
BOOLEAN OSRunning;
INT8U OSIntNesting;
INT8U OSLockNesting;
INT8U OSPrioCur;
INT8U OSPrioHighRdy;
OS_TCB* OSTCBCur;
OS_TCB* OSTCBHighRdy;
// Doubly linked list of the task control blocks in use, newest first; OS_TCBInit links each new
// block at the head.
OS_TCB* OSTCBList;
OS_TCB* OSTCBFreeList;
// Indexed by priority. Both scheduling points assert that the entry they pick is neither null nor
// OS_TCB_RESERVED, so a ready bit must not be set before its slot holds a real block.
OS_TCB* OSTCBPrioTbl[CFG_LOWEST_PRIO + 1];
OS_TCB OSTCBTbl[CFG_TCB_COUNT];
// Bit y stands for row y of OSRdyTbl, and bit x of that row for priority y * 8 + x. The two must
// change together, because the scheduler picks the row from the group alone.
INT8U OSRdyGrp;
INT8U OSRdyTbl[CFG_RDY_TBL_SIZE];
INT8U OSIntExitY;
INT32U OSCtxSwCtr;
INT8U OSTaskCtr;
INT32U OSIdleCtr;
INT32U OSIdleCtrRun;
// Idle count of one second as measured by OSStatInit; the statistics task takes a hundredth of it
// as one per cent of idle time.
INT32U OSIdleCtrMax;
INT8S OSCPUUsage;
BOOLEAN OSStatRdy;
OS_STK OSTaskIdleStk[CFG_IDLE_STK_SIZE];
OS_STK OSTaskStatStk[CFG_STAT_STK_SIZE];
OS_EVENT OSEventTbl[CFG_MAX_EVENTS];
OS_EVENT* OSEventFreeList;

const INT8U OSMapTbl[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};

// Entry v: the number of the lowest set bit of v; entry 0 is 0.
const INT8U OSUnMapTbl[256] = {
    0, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    5, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    6, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    5, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    7, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    5, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    6, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    5, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
    4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
};
}  // extern "C"

// Only the address matters. OS_EventDel hands it to the waiters as their message, and
// OS_EventPendWait compares against it to tell a deletion from a post.
INT8U OSEventDelMark;

// ---------------------------------------------------------------------------
// Private functions

namespace {

// The status bit with which a task waits on an event of this kind.
INT8U WaitBitOf(INT8U kind)
{
    switch (kind) {
    case OS_EK_SEM:
        return OS_TS_SEM;
    case OS_EK_MBOX:
        return OS_TS_MBOX;
    case OS_EK_Q:
        return OS_TS_Q;
    case OS_EK_MUTEX:
        return OS_TS_MUTEX;
    default:
        return 0;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Initialisation

void OS_InitMisc()
{
    OSTime = 0;
    OSIntNesting = 0;
    OSLockNesting = 0;
    OSTaskCtr = 0;
    OSRunning = 0;
    OSCtxSwCtr = 0;
    OSIdleCtr = 0;
    OSIdleCtrRun = 0;
    OSIdleCtrMax = 0;
    OSStatRdy = 0;
}

void OS_InitRdyList()
{
    OSRdyGrp = 0;
    for (INT8U& row : OSRdyTbl) {
        row = 0;
    }
    OSPrioCur = 0;
    OSPrioHighRdy = 0;
    OSTCBHighRdy = nullptr;
    OSTCBCur = nullptr;
}

void OS_InitTCBList()
{
    OSTCBList = nullptr;
    for (OS_TCB*& slot : OSTCBPrioTbl) {
        slot = nullptr;
    }
    for (INT8U i = 0; i < CFG_TCB_COUNT - 1; i++) {
        OSTCBTbl[i].OSTCBNext = &OSTCBTbl[i + 1];
    }
    OSTCBTbl[CFG_TCB_COUNT - 1].OSTCBNext = nullptr;
    OSTCBFreeList = &OSTCBTbl[0];
}

void OS_InitEventList()
{
    for (INT8U i = 0; i < CFG_MAX_EVENTS; i++) {
        OSEventTbl[i].OSEventType = OS_EK_FREE;
        // Free records are chained through OSEventPtr, the field that holds the event's own
        // pointer while the record is in use.
        OSEventTbl[i].OSEventPtr = (i + 1 < CFG_MAX_EVENTS) ? &OSEventTbl[i + 1] : nullptr;
    }
    OSEventFreeList = &OSEventTbl[0];
}

void OS_InitTaskIdle()
{
    (void)OSTaskCreateExt(OS_TaskIdle, nullptr, &OSTaskIdleStk[CFG_IDLE_STK_SIZE - 1],
                          CFG_LOWEST_PRIO, OS_ID_IDLE, &OSTaskIdleStk[0], CFG_IDLE_STK_SIZE,
                          nullptr, OS_TOPT_STK_CHK | OS_TOPT_STK_CLR);
}

void OS_InitTaskStat()
{
    (void)OSTaskCreateExt(OS_TaskStat, nullptr, &OSTaskStatStk[CFG_STAT_STK_SIZE - 1],
                          CFG_LOWEST_PRIO - 1, OS_ID_STAT, &OSTaskStatStk[0], CFG_STAT_STK_SIZE,
                          nullptr, OS_TOPT_STK_CHK | OS_TOPT_STK_CLR);
}

// The two tasks are created last: a new task needs a free control block and a cleared ready list,
// and running the list initialisers afterwards would wipe it out again.
void OSInit()
{
    OSInitHookBegin();
    OS_InitMisc();
    OS_InitRdyList();
    OS_InitTCBList();
    OS_InitEventList();
    OS_FlagInit();
    OS_MemInit();
    OS_QInit();
    OS_InitTaskIdle();
    OS_InitTaskStat();
    OSInitHookEnd();
}

// ---------------------------------------------------------------------------
// Scheduler

// OS_Sched's one body: every task-level switch leaves from the same trap.
INT8U OS_SchedOk()
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    // Within an interrupt or under a scheduler lock nothing is switched. The ready bits stay set,
    // so the outermost OSIntExit or the last OSSchedUnlock makes the choice later.
    if (OSIntNesting == 0 && OSLockNesting == 0) {
        OSPrioHighRdy = OS_BitmapHighest(OSRdyGrp, OSRdyTbl);
        if (OSPrioHighRdy != OSPrioCur) {
            OSTCBHighRdy = OSTCBPrioTbl[OSPrioHighRdy];
            OS_ASSERT(OSTCBHighRdy != nullptr && OSTCBHighRdy != OS_TCB_RESERVED);
            OSCtxSwCtr++;
            OS_TASK_SWITCH();
        }
    }
    OS_CRIT_EXIT(sr);
    return OS_RC_OK;
}

void OS_Sched()
{
    (void)OS_SchedOk();
}

void OSIntEnter()
{
    // Stopping at 255 keeps the INT8U from wrapping to 0, which would make a nested handler look
    // like task level.
    if (OSRunning == 1 && OSIntNesting < 255) {
        OSIntNesting++;
    }
}

void OSIntExit()
{
    if (OSRunning != 1) {
        return;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    if (OSIntNesting > 0) {
        OSIntNesting--;
    }
    // Only the outermost handler may switch, and only with the scheduler unlocked; an inner one
    // returns to the handler it interrupted.
    if (OSIntNesting == 0 && OSLockNesting == 0) {
        // The lowest set bit is the most urgent. With OSRdyGrp 0x0C the row is 2; with OSRdyTbl[2]
        // 0x28 the bit is 3, giving priority (2 << 3) + 3 = 19.
        OSIntExitY = OSUnMapTbl[OSRdyGrp];
        OSPrioHighRdy = static_cast<INT8U>((OSIntExitY << 3) + OSUnMapTbl[OSRdyTbl[OSIntExitY]]);
        if (OSPrioHighRdy != OSPrioCur) {
            OSTCBHighRdy = OSTCBPrioTbl[OSPrioHighRdy];
            OS_ASSERT(OSTCBHighRdy != nullptr && OSTCBHighRdy != OS_TCB_RESERVED);
            OSCtxSwCtr++;
            OSIntCtxSw();
        }
    }
    OS_CRIT_EXIT(sr);
}

// Calls nest, and each needs its own OSSchedUnlock. Interrupts still run and may ready tasks, but
// no switch follows until the count is back at 0.
void OSSchedLock()
{
    if (OSRunning == 1) {
        OS_CPU_SR sr = OS_CRIT_ENTER();
        if (OSLockNesting < 255) {
            OSLockNesting++;
        }
        OS_CRIT_EXIT(sr);
    }
}

void OSSchedUnlock()
{
    if (OSRunning == 1) {
        OS_CPU_SR sr = OS_CRIT_ENTER();
        if (OSLockNesting > 0) {
            OSLockNesting--;
            // The last unlock catches up on switches held back meanwhile. The critical section is
            // left first because OS_Sched enters its own.
            if (OSLockNesting == 0 && OSIntNesting == 0) {
                OS_CRIT_EXIT(sr);
                OS_Sched();
                return;
            }
        }
        OS_CRIT_EXIT(sr);
    }
}

void OSStart()
{
    // Needs at least one ready task, which the idle task created by OSInit provides. Current and
    // highest priority start out equal, as there is no earlier task to switch from.
    if (OSRunning == 0) {
        INT8U prio = OS_BitmapHighest(OSRdyGrp, OSRdyTbl);
        OSPrioHighRdy = prio;
        OSPrioCur = prio;
        OSTCBHighRdy = OSTCBPrioTbl[prio];
        OSTCBCur = OSTCBHighRdy;
        OSStartHighRdy();
    }
}

INT16U OSVersion()
{
    return OS_VERSION;
}

void OS_Dummy()
{
}

// ---------------------------------------------------------------------------
// Task control blocks

INT8U OS_TCBInit(INT8U prio, OS_STK* ptos, OS_STK* pbos, INT16U id, INT32U stk_size,
                 void* pext, INT16U opt)
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    // The block is taken in one short critical section and published in a second, so the field
    // setup and the hooks between them do not hold interrupts off.
    OS_TCB* ptcb = OSTCBFreeList;
    if (ptcb == nullptr) {
        OS_CRIT_EXIT(sr);
        return OS_RC_NO_FREE_TCB;
    }
    OSTCBFreeList = ptcb->OSTCBNext;
    OS_CRIT_EXIT(sr);

    // Off the free list and not yet published: nobody else can reach it.
    ptcb->OSTCBStkPtr = ptos;
    ptcb->OSTCBPrio = prio;
    ptcb->OSTCBStat = OS_TS_READY;
    ptcb->OSTCBDly = 0;
    ptcb->OSTCBExtPtr = pext;
    ptcb->OSTCBStkSize = stk_size;
    ptcb->OSTCBStkBottom = pbos;
    ptcb->OSTCBOpt = opt;
    ptcb->OSTCBId = id;
    ptcb->OSTCBDelReq = OS_RC_OK;
    // The bitmap position is worked out once and kept. Priority 19 gives row 2 with mask 0x04 and
    // column 3 with mask 0x08; these must be renewed whenever the priority changes.
    ptcb->OSTCBY = static_cast<INT8U>(prio >> 3);
    ptcb->OSTCBBitY = OSMapTbl[ptcb->OSTCBY];
    ptcb->OSTCBX = static_cast<INT8U>(prio & 0x07);
    ptcb->OSTCBBitX = OSMapTbl[ptcb->OSTCBX];
    ptcb->OSTCBEventPtr = nullptr;
    ptcb->OSTCBFlagNode = nullptr;
    ptcb->OSTCBMsg = nullptr;

    // The hooks see a filled-in block that is not yet in OSTCBPrioTbl, OSTCBList or the ready
    // list.
    OSTCBInitHook(ptcb);
    OSTaskCreateHook(ptcb);

    sr = OS_CRIT_ENTER();
    // From here the block can be found by others, so the table entry, list links and ready bit are
    // set in one critical section. No switch is made here; that is left to the caller.
    OSTCBPrioTbl[prio] = ptcb;
    ptcb->OSTCBNext = OSTCBList;
    ptcb->OSTCBPrev = nullptr;
    if (OSTCBList != nullptr) {
        OSTCBList->OSTCBPrev = ptcb;
    }
    OSTCBList = ptcb;
    OS_TRACE_TASK_CREATED(ptcb);
    OS_RdyInsert(ptcb);
    OS_CRIT_EXIT(sr);
    return OS_RC_OK;
}

// ---------------------------------------------------------------------------
// Idle and statistics tasks

void OS_TaskIdle(void* /*pdata*/)
{
    for (;;) {
        OS_CPU_SR sr = OS_CRIT_ENTER();
        // The increment is a read and a write. Without the critical section, a reset by the
        // statistics task between the two would be overwritten with the old count.
        OSIdleCtr++;
        OS_CRIT_EXIT(sr);
        OSTaskIdleHook();
    }
}

// The usage of one second: 100 - run / max in whole per cent, never below 0.
INT8S OS_StatUsage(INT32U run, INT32U max)
{
    // max is already a hundredth of the full idle count and must not be 0. A full count of 50000
    // gives max 500; a run of 40000 then gives q = 80 and a usage of 20.
    INT32U q = run / max;
    return q <= 100 ? static_cast<INT8S>(100 - q) : static_cast<INT8S>(0);
}

void OS_TaskStat(void* /*pdata*/)
{
    // Without a call to OSStatInit this loop never ends and OSCPUUsage is not updated.
    while (OSStatRdy == 0) {
        OSTimeDly(2 * CFG_TICKS_PER_SEC);
    }
    INT32U max = OSIdleCtrMax / 100;
    for (;;) {
        // Reading and clearing in one critical section keeps idle counts from being lost between
        // the two.
        OS_CPU_SR sr = OS_CRIT_ENTER();
        OSIdleCtrRun = OSIdleCtr;
        INT32U run = OSIdleCtr;
        OSIdleCtr = 0;
        OS_CRIT_EXIT(sr);
        if (max > 0) {
            OSCPUUsage = OS_StatUsage(run, max);
        } else {
            // max is 0 when the full count is below 100. Usage is then reported as 0, which also
            // avoids the division, and the full count is read again for the next round.
            OSCPUUsage = 0;
            max = OSIdleCtrMax / 100;
        }
        OSTaskStatHook();
        OSTimeDly(CFG_TICKS_PER_SEC);
    }
}

// Call it from a task while no other application task is using the processor, since whatever runs
// during the measured second lowers the baseline. The caller is blocked for the whole measurement.
void OSStatInit()
{
    // Waking from this short delay lines the start of the measurement up with a clock tick.
    OSTimeDly(2);
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OSIdleCtr = 0;
    OS_CRIT_EXIT(sr);
    OSTimeDly(CFG_TICKS_PER_SEC);
    sr = OS_CRIT_ENTER();
    OSIdleCtrMax = OSIdleCtr;
    // Set together with the maximum, so the statistics task cannot leave its waiting loop before
    // the baseline exists.
    OSStatRdy = 1;
    OS_CRIT_EXIT(sr);
}

// ---------------------------------------------------------------------------
// Event wait lists

void OS_EventWaitListInit(OS_EVENT* pevent)
{
    pevent->OSEventGrp = 0;
    for (INT8U& row : pevent->OSEventTbl) {
        row = 0;
    }
}

INT8U OS_EventTaskRdy(OS_EVENT* pevent, void* msg, INT8U msk)
{
    return OS_EventTaskRdyInline(pevent, msg, msk);
}

// Takes the running task off the event's wait list after a wait that ended without a post. The
// ready list is left alone, as the task is already running.
void OS_EventTO(OS_EVENT* pevent)
{
    OS_ASSERT(OS_CRIT_HELD());
    OS_TCB* ptcb = OSTCBCur;
    OS_BitmapClear(&pevent->OSEventGrp, pevent->OSEventTbl, ptcb->OSTCBY, ptcb->OSTCBBitY,
                   ptcb->OSTCBBitX);
    ptcb->OSTCBStat = OS_TS_READY;
    ptcb->OSTCBEventPtr = nullptr;
}

void OS_TCBChangePrio(OS_TCB* ptcb, INT8U prio)
{
    OS_ASSERT(OS_CRIT_HELD());
    // A waiter whose timeout ran out is in both lists until it runs.
    bool ready = OS_RdyHas(ptcb);
    OS_EVENT* pevent = ptcb->OSTCBEventPtr;
    // The old bits must be cleared before OS_TCBSetPrio, while the block still holds the old row
    // and masks; afterwards they could not be found and would stay set under the old priority.
    if (ready) {
        OS_RdyRemove(ptcb);
    }
    if (pevent != nullptr) {
        OS_BitmapClear(&pevent->OSEventGrp, pevent->OSEventTbl, ptcb->OSTCBY, ptcb->OSTCBBitY,
                       ptcb->OSTCBBitX);
    }
    OS_TCBSetPrio(ptcb, prio);
    if (ready) {
        OS_RdyInsert(ptcb);
    }
    if (pevent != nullptr) {
        OS_BitmapSet(&pevent->OSEventGrp, pevent->OSEventTbl, ptcb->OSTCBY, ptcb->OSTCBBitY,
                     ptcb->OSTCBBitX);
    }
    if (ptcb == OSTCBCur) {
        // Both scheduling points compare the most urgent ready task with it.
        OSPrioCur = prio;
    }
}

// ---------------------------------------------------------------------------
// Event services

OS_EVENT* OS_EventPoolTake()
{
    OS_ASSERT(OS_CRIT_HELD());
    // Returns null when the pool is empty. The record taken is still marked free until
    // OS_EventInit fills it in.
    OS_EVENT* pevent = OSEventFreeList;
    if (pevent != nullptr) {
        OSEventFreeList = static_cast<OS_EVENT*>(pevent->OSEventPtr);
    }
    return pevent;
}

// The caller must have emptied the wait list and released whatever OSEventPtr refers to, because
// the free-list link overwrites that field.
void OS_EventPoolPut(OS_EVENT* pevent)
{
    OS_ASSERT(OS_CRIT_HELD());
    pevent->OSEventType = OS_EK_FREE;
    pevent->OSEventPtr = OSEventFreeList;
    OSEventFreeList = pevent;
}

void OS_EventInit(OS_EVENT* pevent, INT8U kind, INT16U cnt, void* ptr)
{
    pevent->OSEventType = kind;
    pevent->OSEventCnt = cnt;
    pevent->OSEventPtr = ptr;
    OS_EventWaitListInit(pevent);
}

OS_EVENT* OS_EventCreate(INT8U kind, INT16U cnt, void* ptr)
{
    // A call from an interrupt returns null just as an empty pool does, so the caller cannot tell
    // the two apart.
    if (OSIntNesting > 0) {
        return nullptr;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OS_EVENT* pevent = OS_EventPoolTake();
    // Remembers whether OS_StepsBegin took effect. The record is filled in outside the critical
    // section, and the same flag then decides how OS_StepsEnd finishes and whether a scheduling
    // pass follows.
    bool locked = pevent != nullptr && OS_StepsBegin();
    OS_CRIT_EXIT(sr);
    if (pevent != nullptr) {
        OS_EventInit(pevent, kind, cnt, ptr);
        sr = OS_CRIT_ENTER();
        OS_StepsEnd(locked);
        OS_CRIT_EXIT(sr);
        if (locked) {
            OS_SchedStarted();
        }
    }
    return pevent;
}

// The caller must already have queued the current task on the event and taken it off the ready
// list. OS_Sched then switches away, and the rest runs once the task has been readied and chosen
// again.
void* OS_EventPendWait(OS_EVENT* pevent, INT8U* err)
{
    OS_Sched();
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OS_TCB* ptcb = OSTCBCur;
    void* msg = ptcb->OSTCBMsg;
    // Cleared so that a later wait cannot pick up this message again.
    ptcb->OSTCBMsg = nullptr;
    // Only OS_EventTaskRdy clears the wait bit: a task that still has it was
    // readied by its timeout or by OSTimeDlyResume and is still on the list.
    bool waiting = (ptcb->OSTCBStat & OS_TS_EVENT) != 0;
    if (waiting) {
        OS_EventTO(pevent);
    }
    // A deletion is reported as a timeout. In that case pevent is not touched, since its record
    // has gone back to the pool and may already serve another event.
    if (waiting || msg == &OSEventDelMark) {
        msg = nullptr;
        *err = OS_RC_TIMEOUT;
    } else {
        *err = OS_RC_OK;
    }
    OS_CRIT_EXIT(sr);
    return msg;
}

// Returns null once the event is deleted and pevent itself when the request is refused, so the
// caller can assign the result to its handle.
OS_EVENT* OS_EventDel(OS_EVENT* pevent, INT8U kind, INT8U opt, INT8U* err)
{
    *err = OS_EventCheckTask(pevent, kind, OS_RC_DEL_IN_ISR);
    if (*err == OS_RC_OK && opt != OS_DELOPT_NO_PEND && opt != OS_DELOPT_ALWAYS) {
        *err = OS_RC_BAD_OPT;
    }
    if (*err != OS_RC_OK) {
        return pevent;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    // Noted before the waiters are released, because the wait list is empty afterwards.
    bool resched = pevent->OSEventGrp != 0;
    if (resched && opt == OS_DELOPT_NO_PEND) {
        OS_CRIT_EXIT(sr);
        *err = OS_RC_TASKS_WAITING;
        return pevent;
    }
    (void)OS_EventPostWaiters(pevent, &OSEventDelMark, WaitBitOf(kind), true);
    if (kind == OS_EK_MUTEX) {
        // The call stands left of the || so that it runs even when resched is already true.
        resched = OS_MutexFree(pevent) || resched;
    } else if (kind == OS_EK_Q) {
        OS_QFree(static_cast<OS_Q*>(pevent->OSEventPtr));
    }
    // Must come after OS_QFree, which needs the queue pointer that the free-list link replaces.
    OS_EventPoolPut(pevent);
    OS_CRIT_EXIT(sr);
    if (resched) {
        OS_Sched();
    }
    return nullptr;
}

void OS_EventCopyWaitList(const OS_EVENT* pevent, INT8U* grp, INT8U* tbl)
{
    // The critical section keeps the group byte and the rows consistent with each other while they
    // are copied.
    OS_ASSERT(OS_CRIT_HELD());
    *grp = pevent->OSEventGrp;
    for (INT8U y = 0; y < CFG_RDY_TBL_SIZE; y++) {
        tbl[y] = pevent->OSEventTbl[y];
    }
}

// ---------------------------------------------------------------------------
// Memory areas

bool OS_AreaFits(uintptr_t addr, INT32U count, INT32U size, uintptr_t addr_max)
{
    if (addr > addr_max) {
        return false;
    }
    // Handled before the division below, which a size of 0 would break.
    if (size == 0) {
        return true;
    }
    // The bytes from addr to addr_max; addr is never 0, so this cannot wrap.
    uintptr_t span = addr_max - addr + 1;
    // Dividing avoids a count * size that could overflow. From 0x1000 to 0x1FFF span is 4096, so
    // with size 64 a count of 64 fits and 65 does not. The first test refuses an oversized block
    // even when count is 0.
    return size <= span && count <= span / size;
}
