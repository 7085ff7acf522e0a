// Task management: creation, deletion, priority change, suspension, query.

#include "os_private.hpp"

// ---------------------------------------------------------------------------
// Private functions

namespace {

// A priority argument that names neither a task's priority nor the caller.
bool OutOfRange(INT8U prio)
{
    return prio > CFG_LOWEST_PRIO && prio != OS_PRIO_CURRENT;
}

// The task a priority argument names, or null: OS_PRIO_CURRENT is the
// running task, or at interrupt level the interrupted one, and before
// OSStart no task at all; a free or reserved priority is no task. Inside a
// critical section.
OS_TCB* TaskNamed(INT8U prio)
{
    return prio == OS_PRIO_CURRENT ? OSTCBCur : OS_TCBAt(prio);
}

// The task a service names, inside the caller's critical section: none
// refused with none_code; the idle task refused with idle_code, since an
// interrupt handler that interrupted it names it as the caller. OS_RC_OK
// with *pptcb set.
INT8U Named(INT8U prio, INT8U idle_code, INT8U none_code, OS_TCB** pptcb)
{
    *pptcb = TaskNamed(prio);
    if (*pptcb == nullptr) {
        return none_code;
    }
    return (*pptcb)->OSTCBPrio == CFG_LOWEST_PRIO ? idle_code : OS_RC_OK;
}

// Claims a free priority for a creation: reserves the slot so that no other
// creation, priority change or mutex can take it meanwhile, and holds the
// scheduler lock until the creation is done (*locked).
INT8U ReservePrio(INT8U prio, bool* locked)
{
    if (prio > CFG_LOWEST_PRIO) {
        return OS_RC_PRIO_RANGE;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    if (OSTCBPrioTbl[prio] != nullptr) {
        OS_CRIT_EXIT(sr);
        return OS_RC_PRIO_TAKEN;
    }
    OSTCBPrioTbl[prio] = OS_TCB_RESERVED;
    *locked = OS_StepsBegin();
    OS_CRIT_EXIT(sr);
    return OS_RC_OK;
}

// Counts the new task, or gives the reservation back when the block could
// not be had; then lets a more urgent task run, the new one or one readied
// meanwhile.
INT8U FinishCreate(INT8U prio, INT8U err, bool locked)
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    if (err == OS_RC_OK) {
        OSTaskCtr++;
    } else {
        OSTCBPrioTbl[prio] = nullptr;
    }
    OS_StepsEnd(locked);
    OS_CRIT_EXIT(sr);
    OS_SchedStarted();
    return err;
}

// Takes a task off everything that could make it run: the ready list, the
// wait list of an event control block or a flag group, the tick's reach.
// Inside a critical section.
void Detach(OS_TCB* ptcb)
{
    OS_RdyRemove(ptcb);
    OS_EVENT* pevent = ptcb->OSTCBEventPtr;
    if (pevent != nullptr) {
        OS_BitmapClear(&pevent->OSEventGrp, pevent->OSEventTbl, ptcb->OSTCBY, ptcb->OSTCBBitY,
                       ptcb->OSTCBBitX);
        ptcb->OSTCBEventPtr = nullptr;
    }
    if (ptcb->OSTCBFlagNode != nullptr) {
        OS_FlagUnlink(ptcb->OSTCBFlagNode);
    }
    ptcb->OSTCBDly = 0;
    ptcb->OSTCBStat = OS_TS_READY;
}

// What Detach clears of a task: what the deletion hook is shown as it was
// when the deletion began.
struct Wait {
    OS_EVENT* pevent;
    OS_FLAG_NODE* pnode;
    INT16U dly;
    INT8U stat;
};

// Runs the deletion hook with the task's wait as it was, then clears it
// again. Inside a critical section.
void RunDelHook(OS_TCB* ptcb, const Wait& was)
{
    ptcb->OSTCBEventPtr = was.pevent;
    ptcb->OSTCBFlagNode = was.pnode;
    ptcb->OSTCBDly = was.dly;
    ptcb->OSTCBStat = was.stat;
    OSTaskDelHook(ptcb);
    ptcb->OSTCBEventPtr = nullptr;
    ptcb->OSTCBFlagNode = nullptr;
    ptcb->OSTCBDly = 0;
    ptcb->OSTCBStat = OS_TS_READY;
}

// Gives the block back: no priority designates it any more, it leaves the
// list of tasks and heads the free list. Inside a critical section.
void Release(OS_TCB* ptcb)
{
    for (OS_TCB*& slot : OSTCBPrioTbl) {
        if (slot == ptcb) {
            slot = nullptr;
        }
    }
    // The idle task is always last and never deleted: a next block exists.
    if (ptcb->OSTCBPrev == nullptr) {
        OSTCBList = ptcb->OSTCBNext;
    } else {
        ptcb->OSTCBPrev->OSTCBNext = ptcb->OSTCBNext;
    }
    ptcb->OSTCBNext->OSTCBPrev = ptcb->OSTCBPrev;
    ptcb->OSTCBNext = OSTCBFreeList;
    OSTCBFreeList = ptcb;
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation

INT8U OSTaskCreate(OS_TASK_FN task, void* pdata, OS_STK* ptos, INT8U prio)
{
    bool locked = false;
    INT8U err = ReservePrio(prio, &locked);
    if (err != OS_RC_OK) {
        return err;
    }
    OS_STK* psp = OSTaskStkInit(task, pdata, ptos, 0);
    err = OS_TCBInit(prio, psp, nullptr, 0, 0, nullptr, 0);
    return FinishCreate(prio, err, locked);
}

INT8U OSTaskCreateExt(OS_TASK_FN task, void* pdata, OS_STK* ptos, INT8U prio, INT16U id,
                      OS_STK* pbos, INT32U stk_size, void* pext, INT16U opt)
{
    bool locked = false;
    INT8U err = ReservePrio(prio, &locked);
    if (err != OS_RC_OK) {
        return err;
    }
    if ((opt & (OS_TOPT_STK_CHK | OS_TOPT_STK_CLR)) != 0) {
        // The byte count is formed in 16 bits, as the real-mode build must.
        INT16U bytes = static_cast<INT16U>(static_cast<INT16U>(stk_size) * 2U);
        INT8U* p = reinterpret_cast<INT8U*>(pbos);
        while (bytes > 0) {
            *p++ = 0;
            bytes--;
        }
    }
    OS_STK* psp = OSTaskStkInit(task, pdata, ptos, opt);
    err = OS_TCBInit(prio, psp, pbos, id, stk_size, pext, opt);
    return FinishCreate(prio, err, locked);
}

// ---------------------------------------------------------------------------
// Deletion

INT8U OSTaskDel(INT8U prio)
{
    if (OSIntNesting > 0) {
        return OS_RC_TASK_DEL_IN_ISR;
    }
    if (prio == CFG_LOWEST_PRIO) {
        return OS_RC_DEL_IDLE;
    }
    if (OutOfRange(prio)) {
        return OS_RC_PRIO_RANGE;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OS_TCB* ptcb = nullptr;
    INT8U err = Named(prio, OS_RC_DEL_IDLE, OS_RC_DEL_FAILED, &ptcb);
    if (err != OS_RC_OK) {
        OS_CRIT_EXIT(sr);
        return err;
    }
    // Detach clears the wait for the window below, so that nothing there can
    // put the task back on a wait list (a priority change moves a waiter's
    // bit with it); the hook is shown the wait as it was.
    const Wait was{ptcb->OSTCBEventPtr, ptcb->OSTCBFlagNode, ptcb->OSTCBDly, ptcb->OSTCBStat};
    Detach(ptcb);
    OS_MutexReleaseAll(ptcb);
    // Interrupts that fell due meanwhile are served before the block goes;
    // the lock keeps their exit from switching to anything. At the lock's
    // ceiling it takes nothing, so it gives nothing back.
    bool locked = OS_StepsBegin();
    OS_CRIT_EXIT(sr);
    OS_Dummy();
    sr = OS_CRIT_ENTER();
    OS_StepsEnd(locked);
    // An interrupt handler may have suspended and resumed the task in the
    // window, which made it ready again: it must not stay ready once freed.
    OS_RdyRemove(ptcb);
    RunDelHook(ptcb, was);
    OS_TRACE_TASK_DELETED(ptcb);
    OSTaskCtr--;
    Release(ptcb);
    if (ptcb == OSTCBCur) {
        // A lock the caller holds ends with it. Interrupts stay disabled
        // until the switch is made, so that nothing reuses the block while
        // it is still the current one.
        OSLockNesting = 0;
        OS_Sched();
        OS_ASSERT(ptcb != OSTCBCur);
    }
    OS_CRIT_EXIT(sr);
    OS_SchedStarted();
    return OS_RC_OK;
}

INT8U OSTaskDelReq(INT8U prio)
{
    if (prio == CFG_LOWEST_PRIO) {
        return OS_RC_DEL_IDLE;
    }
    if (OutOfRange(prio)) {
        return OS_RC_PRIO_RANGE;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OS_TCB* ptcb = TaskNamed(prio);
    INT8U result = OS_RC_NO_TASK;
    if (ptcb != nullptr && prio == OS_PRIO_CURRENT) {
        result = ptcb->OSTCBDelReq;
    } else if (ptcb != nullptr) {
        ptcb->OSTCBDelReq = OS_RC_DEL_REQUESTED;
        result = OS_RC_OK;
    }
    OS_CRIT_EXIT(sr);
    return result;
}

// ---------------------------------------------------------------------------
// Priority change, suspension and resumption

INT8U OSTaskChangePrio(INT8U oldprio, INT8U newprio)
{
    if ((oldprio >= CFG_LOWEST_PRIO && oldprio != OS_PRIO_CURRENT) ||
        newprio >= CFG_LOWEST_PRIO) {
        return OS_RC_PRIO_RANGE;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    if (OSTCBPrioTbl[newprio] != nullptr) {
        OS_CRIT_EXIT(sr);
        return OS_RC_PRIO_TAKEN;
    }
    OSTCBPrioTbl[newprio] = OS_TCB_RESERVED;
    bool locked = OS_StepsBegin();
    OS_CRIT_EXIT(sr);

    sr = OS_CRIT_ENTER();
    OS_StepsEnd(locked);
    // Moved, the idle task would no longer end the tick's walk.
    OS_TCB* ptcb = nullptr;
    INT8U err = Named(oldprio, OS_RC_PRIO_RANGE, OS_RC_PRIO_ABSENT, &ptcb);
    if (err != OS_RC_OK) {
        OSTCBPrioTbl[newprio] = nullptr;
        OS_CRIT_EXIT(sr);
        if (locked) {
            // A task readied while the lock was held.
            OS_SchedStarted();
        }
        return err;
    }
    // The change is to the task's own priority. A mutex owner raised to its
    // PIP stays there until its post, which then restores the new priority,
    // unless the new one is more urgent still: then it leaves the PIP, which
    // its mutex keeps reserved.
    INT8U own = OS_TCBOwnPrio(ptcb);
    bool raised = own != ptcb->OSTCBPrio;
    OSTCBPrioTbl[own] = nullptr;
    if (!raised || newprio < ptcb->OSTCBPrio) {
        if (raised) {
            OSTCBPrioTbl[ptcb->OSTCBPrio] = OS_TCB_RESERVED;
        }
        OS_TCBChangePrio(ptcb, newprio);
    }
    OSTCBPrioTbl[newprio] = ptcb;
    OS_MutexOwnPrioSet(ptcb, newprio);
    OS_CRIT_EXIT(sr);
    OS_SchedStarted();
    return OS_RC_OK;
}

INT8U OSTaskSuspend(INT8U prio)
{
    if (prio == CFG_LOWEST_PRIO) {
        return OS_RC_SUSPEND_IDLE;
    }
    if (OutOfRange(prio)) {
        return OS_RC_PRIO_RANGE;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    // Suspended, the idle task would leave the ready list empty.
    OS_TCB* ptcb = nullptr;
    INT8U err = Named(prio, OS_RC_SUSPEND_IDLE, OS_RC_SUSPEND_PRIO, &ptcb);
    if (err != OS_RC_OK) {
        OS_CRIT_EXIT(sr);
        return err;
    }
    if (OS_RdyHas(ptcb) && (ptcb->OSTCBStat & (OS_TS_EVENT | OS_TS_FLAG)) != 0) {
        // Its timeout ran out and its pend has not run yet. One tick left
        // makes the tick ready it after the resume, so the wait still ends
        // as a timeout rather than only by a post.
        ptcb->OSTCBDly = 1;
    }
    OS_RdyRemove(ptcb);
    ptcb->OSTCBStat |= OS_TS_SUSPEND;
    bool self = ptcb == OSTCBCur;
    OS_CRIT_EXIT(sr);
    if (self) {
        OS_Sched();
    }
    return OS_RC_OK;
}

INT8U OSTaskResume(INT8U prio)
{
    if (prio >= CFG_LOWEST_PRIO) {
        return OS_RC_PRIO_RANGE;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OS_TCB* ptcb = OS_TCBAt(prio);
    if (ptcb == nullptr) {
        OS_CRIT_EXIT(sr);
        return OS_RC_RESUME_PRIO;
    }
    if ((ptcb->OSTCBStat & OS_TS_SUSPEND) == 0) {
        OS_CRIT_EXIT(sr);
        return OS_RC_NOT_SUSPENDED;
    }
    ptcb->OSTCBStat &= static_cast<INT8U>(~OS_TS_SUSPEND);
    if (ptcb->OSTCBStat == OS_TS_READY && ptcb->OSTCBDly == 0) {
        OS_RdyInsert(ptcb);
        OS_CRIT_EXIT(sr);
        OS_SchedStarted();
    } else {
        OS_CRIT_EXIT(sr);
    }
    return OS_RC_OK;
}

// ---------------------------------------------------------------------------
// Query and stack checking

INT8U OSTaskQuery(INT8U prio, OS_TCB* pdata)
{
    INT8U err = OS_QueryCheck(OutOfRange(prio) ? OS_RC_PRIO_RANGE : OS_RC_OK, pdata);
    if (err != OS_RC_OK) {
        return err;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OS_TCB* ptcb = TaskNamed(prio);
    if (ptcb == nullptr) {
        OS_CRIT_EXIT(sr);
        return OS_RC_PRIO_ABSENT;
    }
    *pdata = *ptcb;
    OS_CRIT_EXIT(sr);
    return OS_RC_OK;
}

INT8U OSTaskStkChk(INT8U prio, OS_STK_DATA* pdata)
{
    INT8U err = OS_QueryCheck(OutOfRange(prio) ? OS_RC_PRIO_RANGE : OS_RC_OK, pdata);
    if (err != OS_RC_OK) {
        return err;
    }
    pdata->OSFree = 0;
    pdata->OSUsed = 0;
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OS_TCB* ptcb = TaskNamed(prio);
    if (ptcb == nullptr) {
        OS_CRIT_EXIT(sr);
        return OS_RC_NO_TASK;
    }
    if ((ptcb->OSTCBOpt & OS_TOPT_STK_CHK) == 0) {
        OS_CRIT_EXIT(sr);
        return OS_RC_TASK_OPT;
    }
    INT32U size = ptcb->OSTCBStkSize;
    const OS_STK* pchk = ptcb->OSTCBStkBottom;
    OS_CRIT_EXIT(sr);
    // The walk runs with interrupts enabled on the copies. It never leaves
    // the stack: an area that is all zeros is all free.
    INT32U nfree = 0;
    while (nfree < size && *pchk++ == 0) {
        nfree++;
    }
    pdata->OSFree = static_cast<INT32U>(nfree * sizeof(OS_STK));
    pdata->OSUsed = static_cast<INT32U>((size - nfree) * sizeof(OS_STK));
    return OS_RC_OK;
}
