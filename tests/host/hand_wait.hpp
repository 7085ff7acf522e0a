// Waits on an event control block made by hand, through the kernel's own
// wait-list primitives and blocking protocol: what a pend and a post do,
// without any event service.
#pragma once

#include "os_private.hpp"

namespace test {

// A semaphore-like block that nobody else uses; its kind is never checked.
inline void HandEventInit(OS_EVENT* pevent)
{
    pevent->OSEventType = OS_EK_SEM;
    pevent->OSEventCnt = 0;
    pevent->OSEventPtr = nullptr;
    OS_EventWaitListInit(pevent);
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
