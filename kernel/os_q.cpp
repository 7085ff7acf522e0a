// Message queues and the queue control block pool.
//
// A queue is a ring of message pointers over storage its creator supplies;
// OSQOut is the next message taken, OSQIn the slot after the newest one
// appended. A post that finds waiters hands its message over and leaves the
// ring alone, so the ring holds messages only while nobody waits.

#include "os_private.hpp"

// ---------------------------------------------------------------------------
// Globals

extern "C" {
// Every queue takes its control block from this table, so at most CFG_MAX_QS queues exist at once.
// Free blocks are chained from OSQFreeList through OSQPtr, and a null link ends the chain.
OS_Q OSQTbl[CFG_MAX_QS];
OS_Q* OSQFreeList;
}

// ---------------------------------------------------------------------------
// Private functions

namespace {

OS_Q* QueueOf(const OS_EVENT* pevent)
{
    return static_cast<OS_Q*>(pevent->OSEventPtr);
}

// The ring steps. Inside a critical section; Take only when OSQEntries is
// above 0, the two insertions only when it is below OSQSize.
void* Take(OS_Q* pq)
{
    // With 3 slots and OSQOut on slot 2, this step reaches OSQEnd, one past the storage, and the
    // test below brings it back to slot 0.
    void* msg = *pq->OSQOut++;
    pq->OSQEntries--;
    if (pq->OSQOut == pq->OSQEnd) {
        pq->OSQOut = pq->OSQStart;
    }
    return msg;
}

// OSQIn equals OSQOut both when the ring is full and when it is empty, so only OSQEntries tells
// the two apart.
void Append(OS_Q* pq, void* msg)
{
    *pq->OSQIn++ = msg;
    pq->OSQEntries++;
    if (pq->OSQIn == pq->OSQEnd) {
        pq->OSQIn = pq->OSQStart;
    }
}

void Prepend(OS_Q* pq, void* msg)
{
    // The step back comes before the write, so from slot 0 OSQOut first moves to OSQEnd: with 3
    // slots the message lands in slot 2 and is the next one taken.
    if (pq->OSQOut == pq->OSQStart) {
        pq->OSQOut = pq->OSQEnd;
    }
    *--pq->OSQOut = msg;
    pq->OSQEntries++;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pool

void OS_QInit()
{
    for (INT8U i = 0; i < CFG_MAX_QS; i++) {
        OSQTbl[i].OSQPtr = (i + 1 < CFG_MAX_QS) ? &OSQTbl[i + 1] : nullptr;
    }
    OSQFreeList = &OSQTbl[0];
}

void OS_QFree(OS_Q* pq)
{
    // The free list is shared with OSQCreate, so the caller must already hold the critical
    // section. The block freed last is the first reused.
    OS_ASSERT(OS_CRIT_HELD());
    pq->OSQPtr = OSQFreeList;
    OSQFreeList = pq;
}

bool OS_QStorageFits(void* const* start, INT16U size, uintptr_t addr_max)
{
    // Size 0 needs no storage, so even a null start passes. Such a queue holds nothing: a post
    // either finds a waiter or returns OS_RC_Q_FULL.
    if (size == 0) {
        return true;
    }
    auto first = reinterpret_cast<uintptr_t>(start);
    return first != 0 && OS_AreaFits(first, size, sizeof(void*), addr_max);
}

// ---------------------------------------------------------------------------
// Public functions

void* OSQAccept(OS_EVENT* pevent)
{
    // Null stands for a refused event as well as for an empty queue; the caller gets no error
    // code.
    if (OS_EventCheck(pevent, OS_EK_Q) != OS_RC_OK) {
        return nullptr;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OS_Q* pq = QueueOf(pevent);
    void* msg = pq->OSQEntries > 0 ? Take(pq) : nullptr;
    OS_CRIT_EXIT(sr);
    return msg;
}

OS_EVENT* OSQCreate(void** start, INT16U size)
{
    if (OSIntNesting > 0 || !OS_QStorageFits(start, size, OS_CPU_ADDR_MAX)) {
        return nullptr;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OS_EVENT* pevent = OS_EventPoolTake();
    // The scheduler lock begins in the same critical section that takes the event block, so no
    // task switch falls between the steps of the creation. Without an event block no lock is
    // taken.
    bool locked = pevent != nullptr && OS_StepsBegin();
    OS_CRIT_EXIT(sr);
    if (pevent == nullptr) {
        return nullptr;
    }
    sr = OS_CRIT_ENTER();
    OS_Q* pq = OSQFreeList;
    if (pq != nullptr) {
        OSQFreeList = pq->OSQPtr;
    } else {
        // No queue block is left: the event block goes back to its pool, and pevent must not be
        // used after this.
        OS_EventPoolPut(pevent);
        OS_StepsEnd(locked);
    }
    OS_CRIT_EXIT(sr);
    if (pq != nullptr) {
        // The blocks are filled with interrupts enabled, since both have left their free lists and
        // the caller has not yet received the event.
        pq->OSQStart = start;
        pq->OSQEnd = start + size;
        pq->OSQIn = start;
        pq->OSQOut = start;
        pq->OSQSize = size;
        pq->OSQEntries = 0;
        OS_EventInit(pevent, OS_EK_Q, 0, pq);
        sr = OS_CRIT_ENTER();
        OS_StepsEnd(locked);
        OS_CRIT_EXIT(sr);
    }
    if (locked) {
        OS_SchedStarted();
    }
    return pq == nullptr ? nullptr : pevent;
}

OS_EVENT* OSQDel(OS_EVENT* pevent, INT8U opt, INT8U* err)
{
    return OS_EventDel(pevent, OS_EK_Q, opt, err);
}

INT8U OSQFlush(OS_EVENT* pevent)
{
    INT8U err = OS_EventCheck(pevent, OS_EK_Q);
    if (err != OS_RC_OK) {
        return err;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OS_Q* pq = QueueOf(pevent);
    // Rewinding both pointers and zeroing the count drops the messages; the slots keep their old
    // values, which are never read again.
    pq->OSQIn = pq->OSQStart;
    pq->OSQOut = pq->OSQStart;
    pq->OSQEntries = 0;
    OS_CRIT_EXIT(sr);
    return OS_RC_OK;
}

void* OSQPend(OS_EVENT* pevent, INT16U timeout, INT8U* err)
{
    *err = OS_EventCheckTask(pevent, OS_EK_Q, OS_RC_PEND_IN_ISR);
    if (*err != OS_RC_OK) {
        return nullptr;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OS_Q* pq = QueueOf(pevent);
    // The test and the blocking below share one critical section, so no post can slip in between
    // and leave this task waiting beside a queued message.
    if (pq->OSQEntries > 0) {
        void* msg = Take(pq);
        OS_CRIT_EXIT(sr);
        return msg;
    }
    *err = OS_EventPendBlock(pevent, OS_TS_Q, timeout);
    OS_CRIT_EXIT(sr);
    return *err == OS_RC_OK ? OS_EventPendWait(pevent, err) : nullptr;
}

INT8U OSQPost(OS_EVENT* pevent, void* msg)
{
    return OSQPostOpt(pevent, msg, OS_POSTOPT_NONE);
}

INT8U OSQPostFront(OS_EVENT* pevent, void* msg)
{
    return OSQPostOpt(pevent, msg, OS_POSTOPT_FRONT);
}

INT8U OSQPostOpt(OS_EVENT* pevent, void* msg, INT8U opt)
{
    INT8U err = OS_EventCheckMsg(pevent, msg, OS_EK_Q);
    if (err != OS_RC_OK) {
        return err;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    // With waiters present the front option has no effect. A broadcast that finds none falls
    // through and queues its message once.
    if (OS_EventPostWaiters(pevent, msg, OS_TS_Q, (opt & OS_POSTOPT_BROADCAST) != 0)) {
        OS_CRIT_EXIT(sr);
        return OS_SchedOk();
    }
    OS_Q* pq = QueueOf(pevent);
    if (pq->OSQEntries >= pq->OSQSize) {
        err = OS_RC_Q_FULL;
    } else if ((opt & OS_POSTOPT_FRONT) != 0) {
        Prepend(pq, msg);
    } else {
        Append(pq, msg);
    }
    OS_CRIT_EXIT(sr);
    return err;
}

INT8U OSQQuery(OS_EVENT* pevent, OS_Q_DATA* pdata)
{
    INT8U err = OS_QueryCheck(OS_EventCheck(pevent, OS_EK_Q), pdata);
    if (err != OS_RC_OK) {
        return err;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OS_Q* pq = QueueOf(pevent);
    // Reads the oldest message without advancing OSQOut, so the queue is unchanged.
    pdata->OSMsg = pq->OSQEntries > 0 ? *pq->OSQOut : nullptr;
    pdata->OSNMsgs = pq->OSQEntries;
    pdata->OSQSize = pq->OSQSize;
    OS_EventCopyWaitList(pevent, &pdata->OSEventGrp, pdata->OSEventTbl);
    OS_CRIT_EXIT(sr);
    return OS_RC_OK;
}
