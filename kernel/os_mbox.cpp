// Message mailboxes.

#include "os_private.hpp"

// ---------------------------------------------------------------------------
// Public functions

void* OSMboxAccept(OS_EVENT* pevent)
{
    if (OS_EventCheck(pevent, OS_EK_MBOX) != OS_RC_OK) {
        // Null also means an empty mailbox, so the caller cannot tell a failed check from no
        // message.
        return nullptr;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    // Read and clear share one critical section: a post landing between them would have its
    // message wiped.
    void* msg = pevent->OSEventPtr;
    pevent->OSEventPtr = nullptr;
    OS_CRIT_EXIT(sr);
    return msg;
}

OS_EVENT* OSMboxCreate(void* msg)
{
    // A non-null msg makes the mailbox start full; null starts it empty.
    return OS_EventCreate(OS_EK_MBOX, 0, msg);
}

OS_EVENT* OSMboxDel(OS_EVENT* pevent, INT8U opt, INT8U* err)
{
    return OS_EventDel(pevent, OS_EK_MBOX, opt, err);
}

void* OSMboxPend(OS_EVENT* pevent, INT16U timeout, INT8U* err)
{
    *err = OS_EventCheckTask(pevent, OS_EK_MBOX, OS_RC_PEND_IN_ISR);
    if (*err != OS_RC_OK) {
        return nullptr;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    void* msg = pevent->OSEventPtr;
    if (msg != nullptr) {
        pevent->OSEventPtr = nullptr;
        OS_CRIT_EXIT(sr);
        return msg;
    }
    *err = OS_EventPendBlock(pevent, OS_TS_MBOX, timeout);
    OS_CRIT_EXIT(sr);
    // Waits only after leaving the critical section, as this switches tasks; the posted message
    // arrives through the task's control block, not OSEventPtr.
    return *err == OS_RC_OK ? OS_EventPendWait(pevent, err) : nullptr;
}

INT8U OSMboxPost(OS_EVENT* pevent, void* msg)
{
    return OSMboxPostOpt(pevent, msg, OS_POSTOPT_NONE);
}

INT8U OSMboxPostOpt(OS_EVENT* pevent, void* msg, INT8U opt)
{
    INT8U err = OS_EventCheckMsg(pevent, msg, OS_EK_MBOX);
    if (err != OS_RC_OK) {
        return err;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    // Waiters come first and the slot stays empty: with three waiting, a broadcast gives all three
    // the same pointer.
    if (OS_EventPostWaiters(pevent, msg, OS_TS_MBOX, (opt & OS_POSTOPT_BROADCAST) != 0)) {
        OS_CRIT_EXIT(sr);
        return OS_SchedOk();
    }
    if (pevent->OSEventPtr == nullptr) {
        pevent->OSEventPtr = msg;
    } else {
        // One slot only: a second post before any pend fails and the first message stays.
        err = OS_RC_MBOX_FULL;
    }
    OS_CRIT_EXIT(sr);
    return err;
}

INT8U OSMboxQuery(OS_EVENT* pevent, OS_MBOX_DATA* pdata)
{
    INT8U err = OS_QueryCheck(OS_EventCheck(pevent, OS_EK_MBOX), pdata);
    if (err != OS_RC_OK) {
        return err;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    // Only looks: the message stays for the next pend or accept.
    pdata->OSMsg = pevent->OSEventPtr;
    OS_EventCopyWaitList(pevent, &pdata->OSEventGrp, pdata->OSEventTbl);
    OS_CRIT_EXIT(sr);
    return OS_RC_OK;
}
