// Counting semaphores.

#include "os_private.hpp"

// ---------------------------------------------------------------------------
// Constants

inline constexpr INT16U OS_SEM_MAX = 0xFFFF;

// ---------------------------------------------------------------------------
// Public functions

INT16U OSSemAccept(OS_EVENT* pevent)
{
    if (OS_EventCheck(pevent, OS_EK_SEM) != OS_RC_OK) {
        return 0;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    // The result is the count before the take: 3 returns 3 and leaves 2, while 0 means nothing was
    // taken. A failed check above returns 0 as well.
    INT16U cnt = pevent->OSEventCnt;
    if (cnt > 0) {
        pevent->OSEventCnt = static_cast<INT16U>(cnt - 1);
    }
    OS_CRIT_EXIT(sr);
    return cnt;
}

// With cnt 0 the first pend blocks until a post; with cnt 2 two pends pass before a third blocks.
OS_EVENT* OSSemCreate(INT16U cnt)
{
    return OS_EventCreate(OS_EK_SEM, cnt, nullptr);
}

OS_EVENT* OSSemDel(OS_EVENT* pevent, INT8U opt, INT8U* err)
{
    return OS_EventDel(pevent, OS_EK_SEM, opt, err);
}

void OSSemPend(OS_EVENT* pevent, INT16U timeout, INT8U* err)
{
    INT8U rc = OS_EventCheckTask(pevent, OS_EK_SEM, OS_RC_PEND_IN_ISR);
    if (rc == OS_RC_OK) {
        OS_CPU_SR sr = OS_CRIT_ENTER();
        INT16U cnt = pevent->OSEventCnt;
        if (cnt > 0) {
            pevent->OSEventCnt = static_cast<INT16U>(cnt - 1);
            OS_CRIT_EXIT(sr);
        } else {
            // Still in the critical section that read the count as 0, so no post can slip in
            // between the test and the blocking.
            rc = OS_EventPendBlock(pevent, OS_TS_SEM, timeout);
            OS_CRIT_EXIT(sr);
            if (rc == OS_RC_OK) {
                // A post hands its unit straight to the waiter: the count stays.
                (void)OS_EventPendWait(pevent, err);
                return;
            }
        }
    }
    *err = rc;
}

INT8U OSSemPost(OS_EVENT* pevent)
{
    INT8U err = OS_EventCheck(pevent, OS_EK_SEM);
    if (err != OS_RC_OK) {
        return err;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    // Waiters come first: the count is raised only when this returns false, so a unit is handed
    // over or counted, not both.
    if (OS_EventPostWaiters(pevent, nullptr, OS_TS_SEM, false)) {
        OS_CRIT_EXIT(sr);
        return OS_SchedOk();
    }
    // Only OS_SEM_MAX wraps to 0: the test needs no constant loaded.
    static_assert(static_cast<INT16U>(OS_SEM_MAX + 1) == 0);
    auto cnt = static_cast<INT16U>(pevent->OSEventCnt + 1);
    // The analyser misses the wrap to 0:
    // cppcheck-suppress knownConditionTrueFalse
    if (cnt != 0) {
        pevent->OSEventCnt = cnt;
    } else {
        // At 65535 the sum wraps to 0: the count stays at 65535 and this post adds nothing.
        err = OS_RC_SEM_OVERFLOW;
    }
    OS_CRIT_EXIT(sr);
    return err;
}

INT8U OSSemQuery(OS_EVENT* pevent, OS_SEM_DATA* pdata)
{
    INT8U err = OS_QueryCheck(OS_EventCheck(pevent, OS_EK_SEM), pdata);
    if (err != OS_RC_OK) {
        return err;
    }
    // One critical section covers both copies, so the count and the wait list show the same
    // moment.
    OS_CPU_SR sr = OS_CRIT_ENTER();
    pdata->OSCnt = pevent->OSEventCnt;
    OS_EventCopyWaitList(pevent, &pdata->OSEventGrp, pdata->OSEventTbl);
    OS_CRIT_EXIT(sr);
    return OS_RC_OK;
}
