// The host port's scheduling recorder: a fixed ring of compact records of
// what the kernel and the simulated CPU did, for the exporters
// (trace_export.hpp) to turn into timelines. Off unless started; while off,
// every trace point costs one test of HostTraceOn and records nothing.
//
// Records are written at the port's switch routines, interrupt entry and
// exit, the tick handler and the CPU's halt, and at the kernel's three trace
// points (os_cpu.hpp). None of them changes anything the kernel or the
// simulated PC can see.
#pragma once

#include <os.hpp>

#include <cstddef>
#include <cstdint>

enum class TraceKind : INT8U {
    Reset = 1,    // a powered-on PC: a new run begins
    Created,      // the task was created (detail: its slot in the task log)
    Deleted,      // the task was deleted
    Ready,        // the task was made ready (detail: who readied it)
    Running,      // the task started running
    Stopped,      // the task stopped running (why: TraceStop; detail: the object)
    IntEnter,     // an interrupt handler was entered (detail: the vector)
    IntLeave,     // that handler returned (detail: the vector)
    Tick,         // the tick handler runs (tick: the number of this tick)
    Idle,         // the CPU halted until the next interrupt
    End,          // the run ended (the program exited or was stopped)
};

// Why a task stopped running, from its state at the switch.
enum class TraceStop : INT8U {
    Preempted,    // still ready: a more urgent task runs
    Delay,
    Sem,          // pends on an event (the object: its index in OSEventTbl)
    Mbox,
    Q,
    Mutex,
    Flag,         // pends on a flag group (the object: its index in OSFlagTbl)
    Suspended,
    Deleted,
    Other,
};

inline constexpr INT8U kTraceNoTask = 0xFF;       // no task (before OSStart)
inline constexpr INT8U kTraceByInterrupt = 0xFE;  // Ready: an interrupt handler readied it

// One event. Every record names the task it is about (for interrupts, ticks
// and halts: the running task, whose stack the handler runs on).
struct TraceRecord {
    uint64_t usec;   // simulated time since power-on, in microseconds
    INT32U tick;     // OSTime when it happened
    INT8U kind : 4;  // TraceKind
    INT8U why : 4;   // Stopped: TraceStop
    INT8U task;      // index in OSTCBTbl, or kTraceNoTask
    INT8U prio;      // that task's priority then
    INT8U detail;    // per kind, above; Stopped: the object's index in its pool
};
static_assert(sizeof(TraceRecord) == 16, "records stay compact");
static_assert(static_cast<int>(TraceKind::End) < 16 && static_cast<int>(TraceStop::Other) < 16,
              "kinds and reasons fit their four bits");
// Every task's place in OSTCBTbl is told from the two markers.
static_assert(CFG_TCB_COUNT <= kTraceByInterrupt);

inline TraceStop TraceStopWhy(const TraceRecord& r)
{
    return static_cast<TraceStop>(r.why);
}
inline INT8U TraceStopObject(const TraceRecord& r)
{
    return r.detail;
}

// What a Created record's slot in the task log holds: what the exporters
// name the task by. `record` tells a slot reused since from the one meant.
struct TraceTaskInfo {
    uint64_t record;   // the number of the Created record
    OS_TASK_FN task;   // the task function
    INT16U id;         // OSTCBId
};

inline constexpr size_t kTraceCapacity = size_t{1} << 17;
// Room for a Created record of every task alive and as many again since: a
// long-lived task keeps its name while others come and go.
inline constexpr size_t kTraceTaskLog = 2 * CFG_TCB_COUNT > 64 ? 2 * CFG_TCB_COUNT : 64;
static_assert(kTraceTaskLog <= 256, "a slot of the task log is a detail byte");

// Starts recording into an empty ring; Stop ends it, keeping the records.
void HostTraceStart();
void HostTraceStop();

// The records kept, oldest first: the last kTraceCapacity written.
size_t HostTraceCount();
const TraceRecord& HostTraceAt(size_t i);
// Records written since the start, kept or overwritten.
uint64_t HostTraceWritten();
// The task log entry a Created record refers to, or null when it was reused.
const TraceTaskInfo* HostTraceTaskOf(uint64_t record, INT8U slot);
// The number of the record HostTraceAt(i) is.
uint64_t HostTraceNumber(size_t i);

// The port's trace points, from os_cpu_c.cpp.
void HostTraceReset();
void HostTraceEnd();
void HostTraceSwitch(const OS_TCB* from, const OS_TCB* to);
void HostTraceInterrupt(TraceKind kind, INT8U vect);
// HostTraceHandler, which runs a handler between its entry and exit
// records, is declared in os_cpu.hpp: the inline INT calls it.
void HostTraceTick();
void HostTraceIdle();

// Inline guards for them: the only cost while the recorder is off.
inline void TraceReset()
{
    if (HostTraceOn != 0) [[unlikely]] {
        HostTraceReset();
    }
}

inline void TraceEnd()
{
    if (HostTraceOn != 0) [[unlikely]] {
        HostTraceEnd();
    }
}

inline void TraceSwitch(const OS_TCB* from, const OS_TCB* to)
{
    if (HostTraceOn != 0) [[unlikely]] {
        HostTraceSwitch(from, to);
    }
}

inline void TraceTick()
{
    if (HostTraceOn != 0) [[unlikely]] {
        HostTraceTick();
    }
}

inline void TraceIdle()
{
    if (HostTraceOn != 0) [[unlikely]] {
        HostTraceIdle();
    }
}

// The task function of a task, from its host context (os_cpu_c.cpp).
OS_TASK_FN HostCpuTaskOf(const OS_TCB* ptcb);
