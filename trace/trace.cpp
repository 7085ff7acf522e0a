// The scheduling recorder: the ring, the task log and the trace points.
// Nothing here allocates; the ring is static.

#include "trace.hpp"

#include <host_board.hpp>

extern "C" {
INT8U HostTraceOn = 0;
}

// ---------------------------------------------------------------------------
// Private data

namespace {

TraceRecord g_ring[kTraceCapacity];
uint64_t g_written;
TraceTaskInfo g_log[kTraceTaskLog];
uint64_t g_log_next;

// ---------------------------------------------------------------------------
// Private functions

INT8U IndexOf(const OS_TCB* ptcb)
{
    if (ptcb < &OSTCBTbl[0] || ptcb >= &OSTCBTbl[CFG_TCB_COUNT]) {
        return kTraceNoTask;
    }
    return static_cast<INT8U>(ptcb - &OSTCBTbl[0]);
}

const OS_TCB* Current()
{
    return OSRunning == 1 ? OSTCBCur : nullptr;
}

TraceRecord& Put(TraceKind kind, const OS_TCB* ptcb, INT8U detail, INT32U tick)
{
    TraceRecord& r = g_ring[g_written % kTraceCapacity];
    r.usec = BoardClock() * 1000000U / kBoardClockHz;
    r.tick = tick;
    r.kind = static_cast<INT8U>(kind);
    r.why = 0;
    r.task = IndexOf(ptcb);
    r.prio = ptcb != nullptr && r.task != kTraceNoTask ? ptcb->OSTCBPrio : 0;
    r.detail = detail;
    g_written++;
    return r;
}

TraceRecord& Put(TraceKind kind, const OS_TCB* ptcb, INT8U detail)
{
    return Put(kind, ptcb, detail, OSTime);
}

// Why a task stopped, and the object it waits on (its index in its pool).
struct Stop {
    TraceStop why;
    INT8U object;
};

// Why the running task gives up the processor, read from its own state.
// The checks go from what ends a task to what only pauses it: a deleted
// block no longer owns its priority; a ready task was preempted, whatever
// wait bits a timeout left behind.
Stop StopOf(const OS_TCB* ptcb)
{
    if (OSTCBPrioTbl[ptcb->OSTCBPrio] != ptcb) {
        return {TraceStop::Deleted, 0};
    }
    if ((OSRdyTbl[ptcb->OSTCBY] & ptcb->OSTCBBitX) != 0) {
        return {TraceStop::Preempted, 0};
    }
    INT8U stat = ptcb->OSTCBStat;
    if ((stat & OS_TS_SUSPEND) != 0) {
        return {TraceStop::Suspended, 0};
    }
    if ((stat & OS_TS_FLAG) != 0 && ptcb->OSTCBFlagNode != nullptr) {
        const auto* pgrp = static_cast<const OS_FLAG_GRP*>(ptcb->OSTCBFlagNode->OSFlagNodeFlagGrp);
        return {TraceStop::Flag, static_cast<INT8U>(pgrp - &OSFlagTbl[0])};
    }
    const OS_EVENT* pevent = ptcb->OSTCBEventPtr;
    if (pevent != nullptr) {
        auto object = static_cast<INT8U>(pevent - &OSEventTbl[0]);
        if ((stat & OS_TS_SEM) != 0) {
            return {TraceStop::Sem, object};
        }
        if ((stat & OS_TS_MBOX) != 0) {
            return {TraceStop::Mbox, object};
        }
        if ((stat & OS_TS_Q) != 0) {
            return {TraceStop::Q, object};
        }
        if ((stat & OS_TS_MUTEX) != 0) {
            return {TraceStop::Mutex, object};
        }
    }
    if (ptcb->OSTCBDly != 0) {
        return {TraceStop::Delay, 0};
    }
    return {TraceStop::Other, 0};
}

}  // namespace

// ---------------------------------------------------------------------------
// Public functions

void HostTraceStart()
{
    g_written = 0;
    g_log_next = 0;
    HostTraceOn = 1;
}

void HostTraceStop()
{
    HostTraceOn = 0;
}

size_t HostTraceCount()
{
    return g_written < kTraceCapacity ? static_cast<size_t>(g_written) : kTraceCapacity;
}

uint64_t HostTraceNumber(size_t i)
{
    return g_written - HostTraceCount() + i;
}

const TraceRecord& HostTraceAt(size_t i)
{
    return g_ring[HostTraceNumber(i) % kTraceCapacity];
}

uint64_t HostTraceWritten()
{
    return g_written;
}

const TraceTaskInfo* HostTraceTaskOf(uint64_t record, INT8U slot)
{
    const TraceTaskInfo& info = g_log[slot % kTraceTaskLog];
    return info.record == record && info.task != nullptr ? &info : nullptr;
}

// ---------------------------------------------------------------------------
// Trace points

extern "C" void HostTraceTaskReady(os_tcb* ptcb)
{
    // The running task stays running: it was taken off the ready list on
    // its way to a wait and put back before it could switch.
    if (ptcb == Current()) {
        return;
    }
    INT8U by = kTraceNoTask;
    if (OSIntNesting > 0) {
        by = kTraceByInterrupt;
    } else if (const OS_TCB* cur = Current()) {
        by = IndexOf(cur);
    }
    Put(TraceKind::Ready, ptcb, by);
}

extern "C" void HostTraceTaskCreated(os_tcb* ptcb)
{
    auto slot = static_cast<INT8U>(g_log_next % kTraceTaskLog);
    g_log[slot] = TraceTaskInfo{g_written, HostCpuTaskOf(ptcb), ptcb->OSTCBId};
    g_log_next++;
    Put(TraceKind::Created, ptcb, slot);
}

extern "C" void HostTraceTaskDeleted(os_tcb* ptcb)
{
    Put(TraceKind::Deleted, ptcb, 0);
}

void HostTraceReset()
{
    Put(TraceKind::Reset, nullptr, 0, 0);
}

void HostTraceEnd()
{
    Put(TraceKind::End, Current(), 0);
}

void HostTraceSwitch(const OS_TCB* from, const OS_TCB* to)
{
    if (from != nullptr) {
        Stop stop = StopOf(from);
        TraceRecord& r = Put(TraceKind::Stopped, from, stop.object);
        r.why = static_cast<INT8U>(stop.why);
    }
    Put(TraceKind::Running, to, 0);
}

void HostTraceInterrupt(TraceKind kind, INT8U vect)
{
    Put(kind, Current(), vect);
}

void HostTraceHandler(INT8U vect)
{
    HostTraceInterrupt(TraceKind::IntEnter, vect);
    BoardVectors[vect]();
    HostTraceInterrupt(TraceKind::IntLeave, vect);
}

void HostTraceTick()
{
    Put(TraceKind::Tick, Current(), 0, OSTime + 1);
}

void HostTraceIdle()
{
    Put(TraceKind::Idle, Current(), 0);
}
