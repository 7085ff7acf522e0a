// Mutual-exclusion semaphores with a priority-inheritance priority (PIP).
//
// OSEventCnt holds the PIP in its high byte and the owner's own priority in
// its low byte (OS_MUTEX_UNOWNED when free); OSEventPtr is the owner.
// Ownership is judged by that pointer, never by a priority: a raised owner
// runs at a priority that is not its own.

#include "os_private.hpp"

// ---------------------------------------------------------------------------
// Private functions

namespace {

INT8U Pip(const OS_EVENT* pevent)
{
    return static_cast<INT8U>(pevent->OSEventCnt >> 8);
}

INT8U OwnerPrio(const OS_EVENT* pevent)
{
    return static_cast<INT8U>(pevent->OSEventCnt & 0xFF);
}

OS_TCB* Owner(const OS_EVENT* pevent)
{
    return static_cast<OS_TCB*>(pevent->OSEventPtr);
}

void SetOwner(OS_EVENT* pevent, OS_TCB* owner, INT8U prio)
{
    pevent->OSEventCnt = static_cast<INT16U>((pevent->OSEventCnt & 0xFF00) | prio);
    pevent->OSEventPtr = owner;
}

void Take(OS_EVENT* pevent)
{
    SetOwner(pevent, OSTCBCur, OS_TCBOwnPrio(OSTCBCur));
}

// The running task is about to wait for the owner: an owner less urgent
// than it runs at the PIP meanwhile, unless it already runs at a priority
// at least as urgent (another mutex's PIP), which is never given up here.
void RaiseOwner(OS_EVENT* pevent, OS_TCB* owner)
{
    INT8U pip = Pip(pevent);
    INT8U own = OwnerPrio(pevent);
    if (OSTCBCur->OSTCBPrio >= own || pip >= owner->OSTCBPrio) {
        return;
    }
    if (owner->OSTCBPrio != own) {
        // It leaves another mutex's PIP, which that mutex keeps reserved.
        OSTCBPrioTbl[owner->OSTCBPrio] = OS_TCB_RESERVED;
    }
    OS_TCBChangePrio(owner, pip);
    OSTCBPrioTbl[pip] = owner;
}

// Undoes a raise by this mutex. True when there was one.
bool LowerOwner(OS_EVENT* pevent)
{
    OS_TCB* owner = Owner(pevent);
    if (owner == nullptr || owner->OSTCBPrio != Pip(pevent)) {
        return false;
    }
    OS_TCBChangePrio(owner, OwnerPrio(pevent));
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Internal functions

INT8U OS_TCBOwnPrio(const OS_TCB* ptcb)
{
    OS_ASSERT(OS_CRIT_HELD());
    for (const OS_EVENT& e : OSEventTbl) {
        if (e.OSEventType == OS_EK_MUTEX && Owner(&e) == ptcb && Pip(&e) == ptcb->OSTCBPrio) {
            return OwnerPrio(&e);
        }
    }
    return ptcb->OSTCBPrio;
}

bool OS_MutexRelease(OS_EVENT* pevent)
{
    OS_ASSERT(OS_CRIT_HELD());
    bool lowered = LowerOwner(pevent);
    OSTCBPrioTbl[Pip(pevent)] = OS_TCB_RESERVED;
    if (pevent->OSEventGrp == 0) {
        SetOwner(pevent, nullptr, OS_MUTEX_UNOWNED);
        return lowered;
    }
    OS_TCB* next = OS_TCBAt(OS_EventTaskRdy(pevent, nullptr, OS_TS_MUTEX));
    SetOwner(pevent, next, next != nullptr ? OS_TCBOwnPrio(next) : OS_MUTEX_UNOWNED);
    return true;
}

bool OS_MutexFree(OS_EVENT* pevent)
{
    OS_ASSERT(OS_CRIT_HELD());
    bool lowered = LowerOwner(pevent);
    OSTCBPrioTbl[Pip(pevent)] = nullptr;
    return lowered;
}

void OS_MutexReleaseAll(const OS_TCB* ptcb)
{
    OS_ASSERT(OS_CRIT_HELD());
    for (OS_EVENT& e : OSEventTbl) {
        if (e.OSEventType == OS_EK_MUTEX && Owner(&e) == ptcb) {
            (void)OS_MutexRelease(&e);
        }
    }
}

void OS_MutexOwnPrioSet(const OS_TCB* ptcb, INT8U prio)
{
    OS_ASSERT(OS_CRIT_HELD());
    for (OS_EVENT& e : OSEventTbl) {
        if (e.OSEventType == OS_EK_MUTEX && Owner(&e) == ptcb) {
            SetOwner(&e, Owner(&e), prio);
        }
    }
}

// ---------------------------------------------------------------------------
// Public functions

INT8U OSMutexAccept(OS_EVENT* pevent, INT8U* err)
{
    *err = OS_EventCheckTask(pevent, OS_EK_MUTEX, OS_RC_PEND_IN_ISR);
    if (*err != OS_RC_OK) {
        return 0;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    // Before OSStart there is no task to own it.
    bool taken = Owner(pevent) == nullptr && OSTCBCur != nullptr;
    if (taken) {
        Take(pevent);
    }
    OS_CRIT_EXIT(sr);
    return taken ? 1 : 0;
}

OS_EVENT* OSMutexCreate(INT8U prio, INT8U* err)
{
    if (OSIntNesting > 0) {
        *err = OS_RC_CREATE_IN_ISR;
        return nullptr;
    }
    if (prio >= CFG_LOWEST_PRIO) {
        *err = OS_RC_PRIO_RANGE;
        return nullptr;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OS_EVENT* pevent = nullptr;
    if (OSTCBPrioTbl[prio] != nullptr) {
        *err = OS_RC_PRIO_TAKEN;
    } else {
        pevent = OS_EventPoolTake();
        if (pevent == nullptr) {
            *err = OS_RC_NULL_EVENT;
        } else {
            // Kept for the mutex's whole life: no task may take the PIP.
            OSTCBPrioTbl[prio] = OS_TCB_RESERVED;
            *err = OS_RC_OK;
        }
    }
    bool locked = pevent != nullptr && OS_StepsBegin();
    OS_CRIT_EXIT(sr);
    if (pevent != nullptr) {
        OS_EventInit(pevent, OS_EK_MUTEX, static_cast<INT16U>((prio << 8) | OS_MUTEX_UNOWNED),
                     nullptr);
        sr = OS_CRIT_ENTER();
        OS_StepsEnd(locked);
        OS_CRIT_EXIT(sr);
        if (locked) {
            OS_SchedStarted();
        }
    }
    return pevent;
}

OS_EVENT* OSMutexDel(OS_EVENT* pevent, INT8U opt, INT8U* err)
{
    return OS_EventDel(pevent, OS_EK_MUTEX, opt, err);
}

void OSMutexPend(OS_EVENT* pevent, INT16U timeout, INT8U* err)
{
    *err = OS_EventCheckTask(pevent, OS_EK_MUTEX, OS_RC_PEND_IN_ISR);
    if (*err != OS_RC_OK) {
        return;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OS_TCB* owner = Owner(pevent);
    if (owner == nullptr && OSTCBCur != nullptr) {
        Take(pevent);
        OS_CRIT_EXIT(sr);
        return;
    }
    if (owner == OSTCBCur) {
        // It would wait for itself: not recursive, so refused at once. So is
        // start-up code before OSStart, which no task can own it for.
        *err = OS_RC_TIMEOUT;
    } else {
        *err = OS_EventPendBlock(pevent, OS_TS_MUTEX, timeout);
        if (*err == OS_RC_OK) {
            RaiseOwner(pevent, owner);
        }
    }
    OS_CRIT_EXIT(sr);
    if (*err == OS_RC_OK) {
        // Released by a post, the caller is the owner now.
        (void)OS_EventPendWait(pevent, err);
    }
}

INT8U OSMutexPost(OS_EVENT* pevent)
{
    INT8U err = OS_EventCheckTask(pevent, OS_EK_MUTEX, OS_RC_POST_IN_ISR);
    if (err != OS_RC_OK) {
        return err;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OS_TCB* owner = Owner(pevent);
    if (owner == nullptr || owner != OSTCBCur) {
        OS_CRIT_EXIT(sr);
        return OS_RC_NOT_OWNER;
    }
    bool resched = OS_MutexRelease(pevent);
    OS_CRIT_EXIT(sr);
    return resched ? OS_SchedOk() : OS_RC_OK;
}

INT8U OSMutexQuery(OS_EVENT* pevent, OS_MUTEX_DATA* pdata)
{
    INT8U err = OS_QueryCheck(OS_EventCheckTask(pevent, OS_EK_MUTEX, OS_RC_QUERY_IN_ISR), pdata);
    if (err != OS_RC_OK) {
        return err;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    pdata->OSMutexPIP = Pip(pevent);
    pdata->OSOwnerPrio = OwnerPrio(pevent);
    pdata->OSValue = OwnerPrio(pevent) == OS_MUTEX_UNOWNED ? 1 : 0;
    OS_EventCopyWaitList(pevent, &pdata->OSEventGrp, pdata->OSEventTbl);
    OS_CRIT_EXIT(sr);
    return OS_RC_OK;
}
