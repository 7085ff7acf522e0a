// Waits on an event control block made by hand, through the kernel's own
// wait-list primitives and blocking protocol: what a pend and a post do,
// without any event service.
#pragma once

#include "os_private.hpp"

namespace test {

// A semaphore-like block taken from the kernel's pool as a creation would
// take it; null when the pool is empty.
inline OS_EVENT* HandEventCreate()
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OS_EVENT* pevent = OSEventFreeList;
    if (pevent != nullptr) {
        OSEventFreeList = static_cast<OS_EVENT*>(pevent->OSEventPtr);
    }
    OS_CRIT_EXIT(sr);
    if (pevent != nullptr) {
        pevent->OSEventType = OS_EK_SEM;
        pevent->OSEventCnt = 0;
        pevent->OSEventPtr = nullptr;
        OS_EventWaitListInit(pevent);
    }
    return pevent;
}

// Blocks the running task on pevent; true when a post released it, false
// when the wait ended by its timeout.
inline bool HandWait(OS_EVENT* pevent, INT16U timeout)
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OSTCBCur->OSTCBStat |= OS_TS_SEM;
    OSTCBCur->OSTCBDly = timeout;
    OS_EventTaskWait(pevent);
    OS_CRIT_EXIT(sr);
    OS_Sched();
    sr = OS_CRIT_ENTER();
    bool released = (OSTCBCur->OSTCBStat & OS_TS_SEM) == 0;
    if (released) {
        OSTCBCur->OSTCBEventPtr = nullptr;
    } else {
        OS_EventTO(pevent);
    }
    OS_CRIT_EXIT(sr);
    return released;
}

// Releases the most urgent waiter, if any; the priority it had, or 0xFF.
inline INT8U HandPost(OS_EVENT* pevent)
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    INT8U prio = 0xFF;
    if (pevent->OSEventGrp != 0) {
        prio = OS_EventTaskRdy(pevent, nullptr, OS_TS_SEM);
    }
    OS_CRIT_EXIT(sr);
    OS_Sched();
    return prio;
}

}  // namespace test
