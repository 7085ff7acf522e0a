// Kernel-internal functions and inline steps, for the kernel's modules and
// its tests only. Each says whether it runs with interrupts disabled ("inside
// a critical section") and whether it may switch tasks.
#pragma once

#include <os.hpp>

// Checks that host debug builds make and other builds compile away.
#define OS_ASSERT(cond)                                                        \
    do {                                                                       \
        if (OS_CPU_CHECKS && !(cond)) {                                        \
            OS_CPU_AssertFail(#cond, __FILE__, __LINE__);                      \
        }                                                                      \
    } while (0)

// ---------------------------------------------------------------------------
// The two-level bitmap shared by the ready list and every wait list: bit x of
// tbl[y] marks priority y * 8 + x, bit y of grp marks a non-zero tbl[y].

inline void OS_BitmapSet(INT8U* grp, INT8U* tbl, INT8U y, INT8U bity, INT8U bitx)
{
    *grp |= bity;
    tbl[y] |= bitx;
}

inline void OS_BitmapClear(INT8U* grp, INT8U* tbl, INT8U y, INT8U bity, INT8U bitx)
{
    tbl[y] &= static_cast<INT8U>(~bitx);
    if (tbl[y] == 0) {
        *grp &= static_cast<INT8U>(~bity);
    }
}

// The numerically lowest priority present; 0 for an empty bitmap.
inline INT8U OS_BitmapHighest(INT8U grp, const INT8U* tbl)
{
    INT8U y = OSUnMapTbl[grp];
    return static_cast<INT8U>((y << 3) + OSUnMapTbl[tbl[y]]);
}

// Make ready / make not ready: inside a critical section; no switch.
inline void OS_RdyInsert(OS_TCB* ptcb)
{
    OS_BitmapSet(&OSRdyGrp, OSRdyTbl, ptcb->OSTCBY, ptcb->OSTCBBitY, ptcb->OSTCBBitX);
    OS_TRACE_TASK_READY(ptcb);
}

inline void OS_RdyRemove(OS_TCB* ptcb)
{
    OS_BitmapClear(&OSRdyGrp, OSRdyTbl, ptcb->OSTCBY, ptcb->OSTCBBitY, ptcb->OSTCBBitX);
}

inline bool OS_RdyHas(const OS_TCB* ptcb)
{
    return (OSRdyTbl[ptcb->OSTCBY] & ptcb->OSTCBBitX) != 0;
}

// Recomputes the four position fields from OSTCBPrio's new value.
inline void OS_TCBSetPrio(OS_TCB* ptcb, INT8U prio)
{
    ptcb->OSTCBPrio = prio;
    ptcb->OSTCBY = static_cast<INT8U>(prio >> 3);
    ptcb->OSTCBBitY = OSMapTbl[ptcb->OSTCBY];
    ptcb->OSTCBX = static_cast<INT8U>(prio & 0x07);
    ptcb->OSTCBBitX = OSMapTbl[ptcb->OSTCBX];
}

// The control block at a priority, or null when the slot is empty or only
// reserved: the one rule for every lookup that needs a real task.
// Inside a critical section.
inline OS_TCB* OS_TCBAt(INT8U prio)
{
    OS_TCB* ptcb = OSTCBPrioTbl[prio];
    return ptcb == OS_TCB_RESERVED ? nullptr : ptcb;
}

// ---------------------------------------------------------------------------
// Core.

void OS_InitMisc();
void OS_InitRdyList();
void OS_InitTCBList();
void OS_InitEventList();
void OS_InitTaskIdle();
void OS_InitTaskStat();
void OS_TaskIdle(void* pdata);
void OS_TaskStat(void* pdata);
void OS_Dummy();
// The processor usage of one second from its idle count; max above 0.
INT8S OS_StatUsage(INT32U run, INT32U max);

// Task level, interrupts enabled; may switch tasks (at interrupt level it
// does nothing).
void OS_Sched();
// OS_Sched for the services that start-up code may call before OSStart:
// there is no task to switch from yet, so nothing switches until OSStart.
inline void OS_SchedStarted()
{
    if (OSRunning == 1) {
        OS_Sched();
    }
}
// OS_Sched, then OS_RC_OK as the result. A service whose last step is the
// scheduling point returns through it, so that the call is a tail call: a
// task switched away there resumes through one frame fewer, and on a
// processor that predicts returns from a stack of them, its returns stay in
// step with the other task's.
INT8U OS_SchedOk();

// Services that change shared state in steps, with interrupts enabled in
// between (the creations, a priority change), hold the scheduler lock across
// the steps, as task deletion does: a task that ran meanwhile could delete
// the caller and leave the steps half done for good (a priority reserved, a
// block off its pool, a task not counted). OS_StepsBegin inside the first
// step's critical section returns whether it raised the lock; OS_StepsEnd
// with that inside the last one's. Then, once multitasking runs, the caller
// calls OS_Sched for a task readied meanwhile. No switch.
inline bool OS_StepsBegin()
{
    if (OSLockNesting == 255) {
        return false;
    }
    OSLockNesting++;
    return true;
}

inline void OS_StepsEnd(bool raised)
{
    if (raised) {
        OSLockNesting--;
    }
}

// Task level, interrupts enabled; no switch.
INT8U OS_TCBInit(INT8U prio, OS_STK* ptos, OS_STK* pbos, INT16U id, INT32U stk_size,
                 void* pext, INT16U opt);

// Wait lists. All inside a critical section; none switches.
void OS_EventWaitListInit(OS_EVENT* pevent);
// The running task leaves the ready list for the wait list. Inline: every
// blocking pend takes this step.
inline void OS_EventTaskWait(OS_EVENT* pevent)
{
    OS_ASSERT(OS_CRIT_HELD());
    OS_TCB* ptcb = OSTCBCur;
    INT8U y = ptcb->OSTCBY;
    INT8U bity = ptcb->OSTCBBitY;
    INT8U bitx = ptcb->OSTCBBitX;
    ptcb->OSTCBEventPtr = pevent;
    OS_BitmapClear(&OSRdyGrp, OSRdyTbl, y, bity, bitx);
    OS_BitmapSet(&pevent->OSEventGrp, pevent->OSEventTbl, y, bity, bitx);
}
void OS_EventTO(OS_EVENT* pevent);

// Moves a task to priority prio: its ready bit and, while it waits on an
// event, its wait-list bit follow it, and so does OSPrioCur when it is the
// running task. OSTCBPrioTbl is left to the caller. Inside a critical
// section; no switch.
void OS_TCBChangePrio(OS_TCB* ptcb, INT8U prio);

// ---------------------------------------------------------------------------
// Event services: what semaphores, mutexes, mailboxes and queues share.

// The wait bits of the four event kinds in OSTCBStat.
inline constexpr INT8U OS_TS_EVENT = OS_TS_SEM | OS_TS_MBOX | OS_TS_Q | OS_TS_MUTEX;

// No task: what OS_EventTaskRdy returns for an empty wait list.
inline constexpr INT8U OS_PRIO_NONE = 0xFF;

// Readies the most urgent waiter, handing it msg and clearing msk in its
// status, and returns its priority. An empty wait list is the caller's fault
// (host builds stop on it): nothing changes and the result is OS_PRIO_NONE.
// Inside a critical section; no switch. OS_EventTaskRdy is the one copy of
// OS_EventTaskRdyInline's body; the posts of a build for speed take the
// inline one (see OS_EventPostWaiters). The bytes it needs are read into
// locals first: every store to a byte field may, as far as the compiler
// knows, change any other.
INT8U OS_EventTaskRdy(OS_EVENT* pevent, void* msg, INT8U msk);
inline INT8U OS_EventTaskRdyInline(OS_EVENT* pevent, void* msg, INT8U msk)
{
    OS_ASSERT(OS_CRIT_HELD());
    OS_ASSERT(pevent->OSEventGrp != 0);
    INT8U grp = pevent->OSEventGrp;
    if (grp == 0) {
        return OS_PRIO_NONE;
    }
    INT8U y = OSUnMapTbl[grp];
    INT8U row = pevent->OSEventTbl[y];
    INT8U x = OSUnMapTbl[row];
    INT8U prio = static_cast<INT8U>((y << 3) + x);
    OS_BitmapClear(&pevent->OSEventGrp, pevent->OSEventTbl, y, OSMapTbl[y], OSMapTbl[x]);
    OS_TCB* ptcb = OS_TCBAt(prio);
    OS_ASSERT(ptcb != nullptr);
    if (ptcb == nullptr) {
        return prio;
    }
    INT8U stat = static_cast<INT8U>(ptcb->OSTCBStat & ~msk);
    ptcb->OSTCBDly = 0;
    ptcb->OSTCBEventPtr = nullptr;
    ptcb->OSTCBMsg = msg;
    ptcb->OSTCBStat = stat;
    if (stat == OS_TS_READY) {
        // OS_RdyInsert, from the positions already at hand.
        OS_BitmapSet(&OSRdyGrp, OSRdyTbl, y, OSMapTbl[y], OSMapTbl[x]);
        OS_TRACE_TASK_READY(ptcb);
    }
    return prio;
}

// Its address is the message a delete hands to each waiter it releases, so
// that the waiter's pend ends as a timeout whatever the kind; no application
// can post it. Never written.
extern INT8U OSEventDelMark;

// The rule for a pend that finds its event unavailable: under the scheduler
// lock, or from start-up code before OSStart, no switch could take the
// caller away, so it must not begin a wait; the pend ends at once with
// OS_RC_TIMEOUT, changing nothing. Every pend service, the flag pend
// included, asks this. Inside a critical section.
inline bool OS_PendMayBlock()
{
    return OSLockNesting == 0 && OSRunning == 1;
}

// The argument checks of the event services, in their fixed order: a null
// block, a null message (posts), a block of another kind; the task-level
// services first refuse interrupt level with their own code. OS_RC_OK when
// all pass. No critical section; no switch.
inline INT8U OS_EventCheck(const OS_EVENT* pevent, INT8U kind)
{
    if (pevent == nullptr) {
        return OS_RC_NULL_EVENT;
    }
    return pevent->OSEventType == kind ? OS_RC_OK : OS_RC_WRONG_KIND;
}

inline INT8U OS_EventCheckMsg(const OS_EVENT* pevent, const void* msg, INT8U kind)
{
    if (pevent != nullptr && msg == nullptr) {
        return OS_RC_NULL_MSG;
    }
    return OS_EventCheck(pevent, kind);
}

inline INT8U OS_EventCheckTask(const OS_EVENT* pevent, INT8U kind, INT8U isr_code)
{
    return OSIntNesting > 0 ? isr_code : OS_EventCheck(pevent, kind);
}

// The last check of every query service, after those of its object: a null
// result record, which nothing is written through. err is the code of the
// checks before; OS_RC_OK when all pass. No critical section; no switch.
inline INT8U OS_QueryCheck(INT8U err, const void* pdata)
{
    return err == OS_RC_OK && pdata == nullptr ? OS_RC_NULL_PART_DATA : err;
}

// The event pool. Take and put: inside a critical section. OS_EventInit
// fills in a block just taken, which nobody else can reach yet, so it needs
// no critical section. OS_EventCreate does all three for a semaphore or a
// mailbox: task level (null at interrupt level or when the pool is empty);
// no switch.
OS_EVENT* OS_EventPoolTake();
void OS_EventPoolPut(OS_EVENT* pevent);
void OS_EventInit(OS_EVENT* pevent, INT8U kind, INT16U cnt, void* ptr);
OS_EVENT* OS_EventCreate(INT8U kind, INT16U cnt, void* ptr);

// The blocking protocol, one implementation for every pend. The pend calls
// OS_EventPendBlock inside the critical section in which it found the event
// unavailable: it sets the wait bit stat and the timeout (0: none) and moves
// the caller to the wait list, or, under the scheduler lock, returns
// OS_RC_TIMEOUT having changed nothing; no switch. After leaving the
// critical section, on OS_RC_OK, the pend calls OS_EventPendWait (task
// level, interrupts enabled; switches): it gives up the processor until the
// wait ends and tells how it ended: OS_RC_OK with the message a post handed
// over (null from semaphores and mutexes), or OS_RC_TIMEOUT with null when
// the timeout ran out, OSTimeDlyResume cut it short or the event was deleted.
// Both inline parts of the protocol are small: every pend inlines them.
inline INT8U OS_EventPendBlock(OS_EVENT* pevent, INT8U stat, INT16U timeout)
{
    OS_ASSERT(OS_CRIT_HELD());
    if (!OS_PendMayBlock()) {
        return OS_RC_TIMEOUT;
    }
    OS_TCB* ptcb = OSTCBCur;
    ptcb->OSTCBStat |= stat;
    ptcb->OSTCBDly = timeout;
    OS_EventTaskWait(pevent);
    return OS_RC_OK;
}
void* OS_EventPendWait(OS_EVENT* pevent, INT8U* err);

// Hands msg to the most urgent waiter, or with all to every waiter, most
// urgent first, clearing msk in each; false when nobody waits. Inside a
// critical section; no switch: the caller calls OS_Sched after leaving it.
// Inline: every post asks it.
inline bool OS_EventPostWaiters(OS_EVENT* pevent, void* msg, INT8U msk, bool all)
{
    OS_ASSERT(OS_CRIT_HELD());
    if (pevent->OSEventGrp == 0) {
        return false;
    }
    do {
        // A build for size calls the one copy: on the 16-bit port, inline
        // copies cost the posts that find no waiter more than the call saves.
#if defined(__OPTIMIZE_SIZE__)
        (void)OS_EventTaskRdy(pevent, msg, msk);
#else
        (void)OS_EventTaskRdyInline(pevent, msg, msk);
#endif
    } while (all && pevent->OSEventGrp != 0);
    return true;
}

// The delete service of every kind: checks, OS_DELOPT_NO_PEND and
// OS_DELOPT_ALWAYS, the kind's own release, the block back to the pool.
// Task level; may switch.
OS_EVENT* OS_EventDel(OS_EVENT* pevent, INT8U kind, INT8U opt, INT8U* err);

// Copies a wait list into a query record. Inside a critical section.
void OS_EventCopyWaitList(const OS_EVENT* pevent, INT8U* grp, INT8U* tbl);

// ---------------------------------------------------------------------------
// Mutexes. All inside a critical section; none switches.

// A task's own priority: its OSTCBPrio, unless a mutex it owns has raised
// it to that mutex's PIP; that mutex then records the own priority.
INT8U OS_TCBOwnPrio(const OS_TCB* ptcb);
// The owner gives the mutex up, as its post does: a raise by this mutex is
// undone, the PIP slot is reserved again, and the most urgent waiter becomes
// the owner or the mutex becomes unowned. True when a switch may be due.
bool OS_MutexRelease(OS_EVENT* pevent);
// What deleting a mutex gives up besides its waiters: an owner raised by it
// gets its own priority back and the PIP slot is emptied. True when it
// lowered the owner.
bool OS_MutexFree(OS_EVENT* pevent);
// A task being deleted gives up every mutex it owns, each as its post
// would; the task itself is already off every list and is not lowered back
// into one.
void OS_MutexReleaseAll(const OS_TCB* ptcb);
// A task's own priority became prio: every mutex it owns records it, so that
// its post restores that priority.
void OS_MutexOwnPrioSet(const OS_TCB* ptcb, INT8U prio);

// ---------------------------------------------------------------------------
// Memory areas of the application's (queue storage, partitions).

// True when count items of size bytes from addr (not 0) end at or below
// addr_max, OS_CPU_ADDR_MAX for the running platform: pointer arithmetic over
// the area never wraps. No critical section; no switch.
bool OS_AreaFits(uintptr_t addr, INT32U count, INT32U size, uintptr_t addr_max);

// ---------------------------------------------------------------------------
// Queues.

// Gives a queue control block back to its pool. Inside a critical section.
void OS_QFree(OS_Q* pq);
// True when size message slots from start lie at or below addr_max, the
// highest address the platform's pointers reach (OS_CPU_ADDR_MAX), so that
// slot arithmetic never wraps; a queue of size 0 needs no storage. No
// critical section; no switch.
bool OS_QStorageFits(void* const* start, INT16U size, uintptr_t addr_max);

// Pool initialisers: before multitasking, from OSInit only.
void OS_FlagInit();
void OS_MemInit();
void OS_QInit();


// Event flag wait nodes. All inside a critical section; none switches.
void OS_FlagBlock(OS_FLAG_GRP* pgrp, OS_FLAG_NODE* pnode, OS_FLAGS flags, INT8U wait_type,
                  INT16U timeout);
INT8U OS_FlagTaskRdy(OS_FLAG_NODE* pnode, OS_FLAGS flags_rdy);
void OS_FlagUnlink(OS_FLAG_NODE* pnode);
