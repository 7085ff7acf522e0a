// The interrupt-disabled windows of every service's longest paths on the
// host port: each path taken once as a marked step of a scenario, with the
// tracer of window_trace.hpp counting each window's instructions on its own.
//
//     kernel_windows [--sim-ranges FILE] [--untraced]
//
// prints, for the build's configuration, one line per step and per window
// (bench/windows reads them):
//
//     config  LOWEST_PRIO MAX_TASKS MAX_EVENTS
//     step    INDEX N INSTRUCTIONS UNIT<tab>SERVICE<tab>PATH
//     window  STEP LENGTH SIM FIRST LAST
//
// N is what the step's windows may grow with (UNIT: tasks, waiters, ...),
// INSTRUCTIONS the whole step less the marks' own; SIM of a window's
// LENGTH ran in the address ranges of FILE (the simulated PC's code),
// FIRST and LAST are the addresses of its first and last instructions.
// The tracer is checked first on windows of known length; the program fails
// when it miscounts them or when any call of a scenario returns other than
// it must. --untraced runs the scenarios alone (the smoke run).

#include "bench_objects.hpp"
#include "bench_pc.hpp"
#include "window_trace.hpp"

#include <host_cpu.hpp>
#include <os.hpp>
#include <pc.hpp>
#include <platform.hpp>
#include <sim_pc.hpp>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace bench;

// ---------------------------------------------------------------------------
// Constants

// The scenarios' main task: the least urgent application priority, so that
// every other task it makes is more urgent.
constexpr INT8U kMain = CFG_LOWEST_PRIO - 2;
// How many tasks it can have besides itself: each needs a control block and
// a priority above its own.
constexpr int kOthers = std::min<int>(CFG_MAX_TASKS, CFG_LOWEST_PRIO - 1) - 1;
constexpr INT8U kPip = 0;          // the mutexes' inheritance priority
constexpr INT16U kStackWords = 128;
constexpr INT16U kClearedWords = 1024;
constexpr INT16U kLong = 60000;
constexpr INT8U kVectOuter = 0x61;
constexpr INT8U kVectInner = 0x62;
constexpr INT8U kFlagWanted = 0x01;
constexpr INT8U kFlagOther = 0x02;
// The partitions' free blocks at a put: one, and more and more; two blocks
// more are out.
constexpr INT32U kFreeCounts[] = {1, 16, 64, 256};
constexpr INT32U kBlockSize = 16;
constexpr INT32U kMostBlocks = 258;
// The tracer's checks: a window and a step of known length.
constexpr int kKnownWindow = 100;
constexpr int kKnownStep = 1000;

// ---------------------------------------------------------------------------
// Types

enum class Kind { Sem, Mbox, Queue, Mutex, Flag, Delay };

// What a waiter waits on, and what its wait must end with. A waiter may
// begin the step itself (service and path), which then ends wherever the
// wait let the processor go; one that exits ends the program.
struct Waiter {
    Kind kind = Kind::Sem;
    int index = 0;             // g_event's or g_flags'
    INT16U timeout = 0;
    INT8U expect = OS_RC_OK;
    OS_FLAGS flags = kFlagWanted;
    const char* service = nullptr;
    const char* path = nullptr;
    bool exits = false;
};

// ---------------------------------------------------------------------------
// Private data

OS_STK g_stacks[kOthers + 2][kStackWords];
OS_STK g_cleared[kClearedWords];
alignas(void*) INT8U g_blocks[std::size(kFreeCounts)][kMostBlocks][kBlockSize];
char g_failure[256];
int g_failures;
bool g_step_open;
Waiter g_waiter;               // what the waiters made next wait on
int g_waiters;                 // how many MakeWaiters made

// ---------------------------------------------------------------------------
// Private functions: steps, failures, tasks

const char* g_step = "";   // the last step begun, for a failure's message

void Fail(const char* what, int got)
{
    if (g_failures++ == 0) {
        (void)std::snprintf(g_failure, sizeof g_failure, "%s (got %d), after the step %s", what,
                            got, g_step);
    }
}

void Expect(INT8U got, INT8U want, const char* what)
{
    if (got != want) {
        Fail(what, got);
    }
}

void Begin(const char* service, const char* path, int n = 0, const char* unit = "")
{
    g_step_open = true;
    g_step = path;
    WindowStepBegin(service, path, n, unit);
}

// Ends the step once, whichever of the tasks that may end it runs first.
void End()
{
    if (g_step_open) {
        g_step_open = false;
        WindowStepEnd();
    }
}

OS_STK* Top(int i)
{
    return &g_stacks[i][kStackWords - 1];
}

// The i-th of n tasks more urgent than the main task, from priority first
// on, spread over the rows of the bitmaps.
INT8U OtherPrio(int i, int first)
{
    return static_cast<INT8U>(first + i * (kMain - first) / kOthers);
}

INT8U PendOn(const Waiter& w)
{
    INT8U err = OS_RC_OK;
    switch (w.kind) {
    case Kind::Sem:
        OSSemPend(g_event[w.index], w.timeout, &err);
        break;
    case Kind::Mbox:
        (void)OSMboxPend(g_event[w.index], w.timeout, &err);
        break;
    case Kind::Queue:
        (void)OSQPend(g_event[w.index], w.timeout, &err);
        break;
    case Kind::Mutex:
        OSMutexPend(g_event[w.index], w.timeout, &err);
        break;
    case Kind::Flag:
        (void)OSFlagPend(g_flags[w.index], w.flags, OS_FW_ANY_SET, w.timeout, &err);
        break;
    case Kind::Delay:
        OSTimeDly(w.timeout);
        break;
    }
    return err;
}

// Waits as its Waiter says, ends the step when its wait has ended, and
// then waits suspended for its deletion (or ends the program).
void WaiterTask(void* pdata)
{
    const Waiter w = *static_cast<const Waiter*>(pdata);
    if (w.service != nullptr) {
        Begin(w.service, w.path);
    }
    Expect(PendOn(w), w.expect, "a waiter's wait ended otherwise");
    End();
    if (w.exits) {
        PlatformExit(0);
    }
    for (;;) {
        (void)OSTaskSuspend(OS_PRIO_CURRENT);
    }
}

// n waiters at priorities from first on, each as g_waiter says; each is
// more urgent than the main task, runs at its creation and waits.
void MakeWaiters(int n, int first = 0)
{
    static Waiter waiters[kOthers];
    for (int i = 0; i < n; i++) {
        waiters[i] = g_waiter;
        // Only the first begins a step.
        if (i > 0) {
            waiters[i].service = nullptr;
        }
        Expect(OSTaskCreate(&WaiterTask, &waiters[i], Top(i + 1), OtherPrio(i, first)),
               OS_RC_OK, "a waiter's creation");
    }
    g_waiters = n;
}

void DeleteWaiters(int first = 0)
{
    for (int i = 0; i < g_waiters; i++) {
        Expect(OSTaskDel(OtherPrio(i, first)), OS_RC_OK, "a waiter's deletion");
    }
    g_waiters = 0;
}

// The waiter counts a step is taken with: one, and as many as there can be.
std::vector<int> WaiterCounts(int most)
{
    std::vector<int> counts{1};
    if (most > 1) {
        counts.push_back(most);
    }
    return counts;
}

// The statistics task waits long: no pass of its comes into a step.
void QuietStat()
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OSTCBPrioTbl[CFG_LOWEST_PRIO - 1]->OSTCBDly = kLong;
    OS_CRIT_EXIT(sr);
}

void Tick()
{
    sim::Spend(kTickClocks);
}

// ---------------------------------------------------------------------------
// The scenarios: each the main task of a program of its own.

// A handler of the timer that posts semaphore 0, and the two nested ones of
// a software interrupt: the outer raises the inner, which posts.
void PostingIsr()
{
    OSIntEnter();
    Expect(OSSemPost(g_event[0]), OS_RC_OK, "a handler's post");
    PlatformOut(0x20, 0x20);
    OSIntExit();
}

void QuietIsr()
{
    OSIntEnter();
    PlatformOut(0x20, 0x20);
    OSIntExit();
}

void InnerIsr()
{
    OSIntEnter();
    Expect(OSSemPost(g_event[0]), OS_RC_OK, "a nested handler's post");
    OSIntExit();
}

void OuterIsr()
{
    OSIntEnter();
    HostCpuSoftInt(kVectInner);
    OSIntExit();
}

void SemaphoreSteps()
{
    g_event[0] = OSSemCreate(0);
    g_event[1] = OSSemCreate(0);

    g_waiter = Waiter{};
    MakeWaiters(1);
    Begin("OSSemPost", "readies the waiter and switches to it");
    Expect(OSSemPost(g_event[0]), OS_RC_OK, "post to a waiter");
    DeleteWaiters();

    Begin("OSSemPost", "no waiter: counts");
    Expect(OSSemPost(g_event[1]), OS_RC_OK, "post");
    End();
    Begin("OSSemPend", "takes a unit");
    Sem::Pend(1);
    End();
    Expect(OSSemPost(g_event[1]), OS_RC_OK, "post");
    Begin("OSSemAccept", "takes a unit");
    Expect(OSSemAccept(g_event[1]) == 1 ? 0 : 1, 0, "accept");
    End();
    OS_SEM_DATA data;
    Begin("OSSemQuery", "copies the wait list", CFG_RDY_TBL_SIZE, "rows");
    Expect(OSSemQuery(g_event[1], &data), OS_RC_OK, "query");
    End();

    // A pend that waits, and one that ends by its timeout at a tick.
    g_waiter = Waiter{};
    g_waiter.service = "OSSemPend";
    g_waiter.path = "waits: the switch to the next task";
    MakeWaiters(1);
    End();
    Expect(OSSemPost(g_event[0]), OS_RC_OK, "release");
    DeleteWaiters();
    g_waiter = Waiter{Kind::Sem, 0, 1, OS_RC_TIMEOUT};
    MakeWaiters(1);
    Begin("tick", "ends a pend by its timeout: the tick, the switch, the pend's return");
    Tick();
    DeleteWaiters();

    for (int n : WaiterCounts(kOthers)) {
        g_waiter = Waiter{Kind::Sem, 0, 0, OS_RC_TIMEOUT};
        MakeWaiters(n);
        Begin("OSSemDel", "readies every waiter, switches to the first", n, "waiters");
        INT8U err;
        Expect(OSSemDel(g_event[0], OS_DELOPT_ALWAYS, &err) == nullptr ? err : 0xFF, OS_RC_OK,
               "delete with waiters");
        DeleteWaiters();
        g_event[0] = OSSemCreate(0);
    }
    Sem::Delete(0);
    Begin("OSSemCreate", "takes a block");
    g_event[0] = OSSemCreate(0);
    End();
    Sem::Delete(0);
    Sem::Delete(1);
}

void RoundTripPartner(void* /*pdata*/)
{
    for (;;) {
        Sem::Pend(0);
        Sem::Post(1);
    }
}

void RoundTripSteps()
{
    g_event[0] = OSSemCreate(0);
    g_event[1] = OSSemCreate(0);
    Expect(OSTaskCreate(&RoundTripPartner, nullptr, Top(1), OtherPrio(0, 0)), OS_RC_OK,
           "the partner's creation");
    Sem::Post(0);
    Sem::Pend(1);
    Begin("reference", "semaphore ping-pong round trip");
    Sem::Post(0);
    Sem::Pend(1);
    End();
    Expect(OSTaskDel(OtherPrio(0, 0)), OS_RC_OK, "the partner's deletion");
    Sem::Delete(0);
    Sem::Delete(1);
}

void MutexSteps()
{
    INT8U err;
    Begin("OSMutexCreate", "reserves the inheritance priority, takes a block");
    g_event[0] = OSMutexCreate(kPip, &err);
    End();
    Expect(err, OS_RC_OK, "mutex creation");
    OS_EVENT* m = g_event[0];
    Begin("OSMutexPend", "takes a free mutex", CFG_MAX_EVENTS, "event blocks");
    OSMutexPend(m, 0, &err);
    End();
    Expect(err, OS_RC_OK, "pend on a free mutex");
    Begin("OSMutexPost", "no waiter: frees it", CFG_MAX_EVENTS, "event blocks");
    Expect(OSMutexPost(m), OS_RC_OK, "post");
    End();
    Begin("OSMutexAccept", "takes a free mutex", CFG_MAX_EVENTS, "event blocks");
    Expect(OSMutexAccept(m, &err), 1, "accept");
    End();
    OS_MUTEX_DATA data;
    Begin("OSMutexQuery", "copies the wait list", CFG_RDY_TBL_SIZE, "rows");
    Expect(OSMutexQuery(m, &data), OS_RC_OK, "query");
    End();

    // The main task owns it; a more urgent task's pend raises it to the
    // inheritance priority, and its post lowers it and hands over.
    g_waiter = Waiter{Kind::Mutex, 0};
    g_waiter.service = "OSMutexPend";
    g_waiter.path = "raises the owner and waits: the switch to the owner";
    MakeWaiters(1, kPip + 1);
    End();
    Expect(OSTCBCur->OSTCBPrio, kPip, "the owner raised");
    Begin("OSMutexPost", "lowers the owner, hands over to the waiter and switches to it",
          CFG_MAX_EVENTS, "event blocks");
    Expect(OSMutexPost(m), OS_RC_OK, "post to a waiter");
    DeleteWaiters(kPip + 1);

    for (int n : WaiterCounts(kOthers - 1)) {
        OSMutexPend(m, 0, &err);
        g_waiter = Waiter{Kind::Mutex, 0, 0, OS_RC_TIMEOUT};
        MakeWaiters(n, kPip + 1);
        // Raised by the first, the owner made the others after it too
        // urgently for them to run: it waits a tick while they start to wait.
        OSTimeDly(1);
        Begin("OSMutexDel", "readies every waiter, lowers the raised owner, switches", n,
              "waiters");
        Expect(OSMutexDel(m, OS_DELOPT_ALWAYS, &err) == nullptr ? err : 0xFF, OS_RC_OK,
               "delete with waiters");
        DeleteWaiters(kPip + 1);
        m = g_event[0] = OSMutexCreate(kPip, &err);
    }
    (void)OSMutexDel(m, OS_DELOPT_NO_PEND, &err);
}

// The mailbox's and the queue's steps that are alike: Object is Mbox or
// Queue, Post and Pend their services.
template <typename Object>
void MessageSteps(const char* post, const char* pend, const char* del,
                  INT8U (*post_opt)(OS_EVENT*, void*, INT8U),
                  OS_EVENT* (*del_fn)(OS_EVENT*, INT8U, INT8U*))
{
    g_waiter = Waiter{Object::kKind, 0};
    MakeWaiters(1);
    Begin(post, "hands the message to the waiter and switches to it");
    Expect(post_opt(g_event[0], Message(), OS_POSTOPT_NONE), OS_RC_OK, "post to a waiter");
    DeleteWaiters();
    for (int n : WaiterCounts(kOthers)) {
        g_waiter = Waiter{Object::kKind, 0};
        MakeWaiters(n);
        Begin(post, "broadcast: readies every waiter, switches to the first", n, "waiters");
        Expect(post_opt(g_event[0], Message(), OS_POSTOPT_BROADCAST), OS_RC_OK, "broadcast");
        DeleteWaiters();
    }
    g_waiter = Waiter{Object::kKind, 0};
    g_waiter.service = pend;
    g_waiter.path = "waits: the switch to the next task";
    MakeWaiters(1);
    End();
    Expect(post_opt(g_event[0], Message(), OS_POSTOPT_NONE), OS_RC_OK, "release");
    DeleteWaiters();
    for (int n : WaiterCounts(kOthers)) {
        g_waiter = Waiter{Object::kKind, 0, 0, OS_RC_TIMEOUT};
        MakeWaiters(n);
        Begin(del, "readies every waiter, switches to the first", n, "waiters");
        INT8U err;
        Expect(del_fn(g_event[0], OS_DELOPT_ALWAYS, &err) == nullptr ? err : 0xFF, OS_RC_OK,
               "delete with waiters");
        DeleteWaiters();
        Object::Create(0);
    }
}

struct MboxSteps : Mbox {
    static constexpr Kind kKind = Kind::Mbox;
};

struct QueueSteps : Queue {
    static constexpr Kind kKind = Kind::Queue;
};

void MailboxSteps()
{
    Begin("OSMboxCreate", "takes a block");
    g_event[0] = OSMboxCreate(nullptr);
    End();
    Begin("OSMboxPost", "no waiter: holds the message");
    Expect(OSMboxPost(g_event[0], Message()), OS_RC_OK, "post");
    End();
    Begin("OSMboxPend", "takes the message");
    Mbox::Pend(0);
    End();
    Expect(OSMboxPost(g_event[0], Message()), OS_RC_OK, "post");
    Begin("OSMboxAccept", "takes the message");
    Expect(OSMboxAccept(g_event[0]) == Message() ? 0 : 1, 0, "accept");
    End();
    OS_MBOX_DATA data;
    Begin("OSMboxQuery", "copies the wait list", CFG_RDY_TBL_SIZE, "rows");
    Expect(OSMboxQuery(g_event[0], &data), OS_RC_OK, "query");
    End();
    MessageSteps<MboxSteps>("OSMboxPostOpt", "OSMboxPend", "OSMboxDel", &OSMboxPostOpt,
                            &OSMboxDel);
    Mbox::Delete(0);
}

void QueueStepsMain()
{
    Begin("OSQCreate", "takes an event and a queue block");
    g_event[0] = OSQCreate(g_queue_slots[0], kQueueSize);
    End();
    OS_EVENT* q = g_event[0];
    for (INT16U i = 0; i + 1 < kQueueSize; i++) {
        Expect(OSQPost(q, Message()), OS_RC_OK, "post");
    }
    Begin("OSQPost", "appends the message that fills the queue");
    Expect(OSQPost(q, Message()), OS_RC_OK, "post");
    End();
    Begin("OSQPost", "refused: the queue is full");
    Expect(OSQPost(q, Message()), OS_RC_Q_FULL, "post to a full queue");
    End();
    Begin("OSQPend", "takes the oldest message");
    Queue::Pend(0);
    End();
    Begin("OSQPostFront", "puts the message first");
    Expect(OSQPostFront(q, Message()), OS_RC_OK, "post to the front");
    End();
    Begin("OSQAccept", "takes the oldest message");
    Expect(OSQAccept(q) == Message() ? 0 : 1, 0, "accept");
    End();
    OS_Q_DATA data;
    Begin("OSQQuery", "copies the wait list", CFG_RDY_TBL_SIZE, "rows");
    Expect(OSQQuery(q, &data), OS_RC_OK, "query");
    End();
    Begin("OSQFlush", "empties the queue");
    Expect(OSQFlush(q), OS_RC_OK, "flush");
    End();
    MessageSteps<QueueSteps>("OSQPostOpt", "OSQPend", "OSQDel", &OSQPostOpt, &OSQDel);
    Queue::Delete(0);
}

void FlagSteps()
{
    INT8U err;
    Begin("OSFlagCreate", "takes a group");
    g_flags[0] = OSFlagCreate(0, &err);
    End();
    OS_FLAG_GRP* grp = g_flags[0];
    Begin("OSFlagPost", "no waiter: sets the flags");
    (void)OSFlagPost(grp, kFlagWanted, OS_FPOST_SET, &err);
    End();
    Begin("OSFlagPend", "takes the flags it waits for");
    (void)OSFlagPend(grp, kFlagWanted, OS_FW_ALL_SET | OS_FW_CONSUME, 0, &err);
    End();
    Expect(err, OS_RC_OK, "pend on set flags");
    Begin("OSFlagAccept", "finds its flags clear");
    (void)OSFlagAccept(grp, kFlagWanted, OS_FW_ALL_SET, &err);
    End();
    Expect(err, OS_RC_FLAGS_UNMET, "accept");
    Begin("OSFlagQuery", "reads the flags");
    (void)OSFlagQuery(grp, &err);
    End();

    for (int n : WaiterCounts(kOthers)) {
        g_waiter = Waiter{Kind::Flag, 0};
        MakeWaiters(n);
        Begin("OSFlagPost", "readies every waiter, switches to the first", n, "waiters");
        (void)OSFlagPost(grp, kFlagWanted, OS_FPOST_SET, &err);
        DeleteWaiters();
        (void)OSFlagPost(grp, kFlagWanted, OS_FPOST_CLEAR, &err);
        g_waiter = Waiter{Kind::Flag, 0};
        g_waiter.flags = kFlagOther;
        MakeWaiters(n);
        Begin("OSFlagPost", "tests every waiter, readies none", n, "waiters");
        (void)OSFlagPost(grp, kFlagWanted, OS_FPOST_SET, &err);
        End();
        (void)OSFlagPost(grp, kFlagWanted, OS_FPOST_CLEAR, &err);
        DeleteWaiters();
    }
    for (int n : WaiterCounts(kOthers)) {
        g_waiter = Waiter{Kind::Flag, 0, 0, OS_RC_TIMEOUT};
        MakeWaiters(n);
        Begin("OSFlagDel", "readies every waiter, switches to the first", n, "waiters");
        (void)OSFlagDel(grp, OS_DELOPT_ALWAYS, &err);
        End();
        Expect(err, OS_RC_OK, "delete with waiters");
        DeleteWaiters();
        grp = g_flags[0] = OSFlagCreate(0, &err);
    }

    g_waiter = Waiter{Kind::Flag, 0};
    g_waiter.service = "OSFlagPend";
    g_waiter.path = "waits: the switch to the next task";
    MakeWaiters(1);
    End();
    (void)OSFlagPost(grp, kFlagWanted, OS_FPOST_SET, &err);
    (void)OSFlagPost(grp, kFlagWanted, OS_FPOST_CLEAR, &err);
    DeleteWaiters();
    g_waiter = Waiter{Kind::Flag, 0, 1, OS_RC_TIMEOUT};
    MakeWaiters(1);
    Begin("tick", "ends a flag pend by its timeout: the tick, the switch, the pend's return");
    Tick();
    DeleteWaiters();
    (void)OSFlagDel(grp, OS_DELOPT_NO_PEND, &err);
}

OS_MEM* g_isr_part;
void* g_isr_block;

void PuttingIsr()
{
    OSIntEnter();
    Expect(OSMemPut(g_isr_part, g_isr_block), OS_RC_OK, "a handler's put");
    OSIntExit();
}

// A put's step, as a task makes it or from a handler.
void Put(OS_MEM* part, void* block, bool from_handler, int free, const char* path)
{
    Begin("OSMemPut", path, free, "free blocks");
    if (from_handler) {
        g_isr_part = part;
        g_isr_block = block;
        HostCpuSoftInt(kVectOuter);
    } else {
        Expect(OSMemPut(part, block), OS_RC_OK, "put");
    }
    End();
}

// A task's puts, then a handler's, into the same partitions: the block got
// last, whose link names the first free block (a free block's never does),
// and the first block, whose link names the second, out again (only the
// free chain can tell).
void MemorySteps()
{
    INT8U err;
    PC_VectSet(kVectOuter, &PuttingIsr);
    OS_MEM* parts[std::size(kFreeCounts)];
    void* out[std::size(kFreeCounts)] = {};
    for (size_t i = 0; i < std::size(kFreeCounts); i++) {
        INT32U blocks = kFreeCounts[i] + 2;
        Begin("OSMemCreate", "takes a partition, links its blocks", static_cast<int>(blocks),
              "blocks");
        parts[i] = OSMemCreate(g_blocks[i], blocks, kBlockSize, &err);
        End();
        Expect(err, OS_RC_OK, "partition creation");
    }
    for (bool from_handler : {false, true}) {
        for (size_t i = 0; i < std::size(kFreeCounts); i++) {
            const int free = static_cast<int>(kFreeCounts[i]);
            if (out[i] != nullptr) {
                Expect(OSMemPut(parts[i], out[i]), OS_RC_OK, "put");
            }
            void* first = OSMemGet(parts[i], &err);
            Expect(err, OS_RC_OK, "get");
            if (!from_handler) {
                Begin("OSMemGet", "takes a block");
            }
            void* block = OSMemGet(parts[i], &err);
            End();
            Expect(err, OS_RC_OK, "get");
            Put(parts[i], block, from_handler, free,
                from_handler ? "from a handler: the block's link tells it is out, links it"
                             : "the block's link tells it is out, links it");
            out[i] = OSMemGet(parts[i], &err);
            Expect(err, OS_RC_OK, "get");
            Put(parts[i], first, from_handler, free,
                from_handler ? "from a handler: looks through the free blocks at once"
                             : "looks through the free blocks, links the block");
        }
    }
    OS_MEM_DATA data;
    Begin("OSMemQuery", "copies the partition's record");
    Expect(OSMemQuery(parts[0], &data), OS_RC_OK, "query");
    End();
}

void SuspendedTask(void* /*pdata*/)
{
    for (;;) {
        End();
        (void)OSTaskSuspend(OS_PRIO_CURRENT);
    }
}

// From the main task at priority 0: the tasks it makes are less urgent.
void TaskSteps()
{
    const INT8U other = OtherPrio(1, 0);
    Begin("OSTaskCreate", "a less urgent task: no switch");
    Expect(OSTaskCreate(&SuspendedTask, nullptr, Top(1), other), OS_RC_OK, "creation");
    End();
    Begin("OSTaskSuspend", "a ready task");
    Expect(OSTaskSuspend(other), OS_RC_OK, "suspend");
    End();
    Begin("OSTaskResume", "a less urgent task: no switch");
    Expect(OSTaskResume(other), OS_RC_OK, "resume");
    End();
    Begin("OSTaskChangePrio", "a ready task", CFG_MAX_EVENTS, "event blocks");
    Expect(OSTaskChangePrio(other, static_cast<INT8U>(other + 1)), OS_RC_OK, "priority change");
    End();
    Expect(OSTaskChangePrio(static_cast<INT8U>(other + 1), other), OS_RC_OK, "change back");
    OS_TCB copy;
    Begin("OSTaskQuery", "copies the control block");
    Expect(OSTaskQuery(other, &copy), OS_RC_OK, "query");
    End();
    Begin("OSTaskDelReq", "sets the request");
    Expect(OSTaskDelReq(other), OS_RC_OK, "deletion request");
    End();
    Begin("OSTaskDel", "a ready task", CFG_LOWEST_PRIO + 1, "priorities");
    Expect(OSTaskDel(other), OS_RC_OK, "deletion");
    End();

    Begin("OSTaskCreateExt", "clears and checks a stack", kClearedWords, "stack elements");
    Expect(OSTaskCreateExt(&SuspendedTask, nullptr, &g_cleared[kClearedWords - 1], other, 0,
                           g_cleared, kClearedWords, nullptr, OS_TOPT_STK_CHK | OS_TOPT_STK_CLR),
           OS_RC_OK, "creation with stack clearing");
    End();
    OS_STK_DATA stk;
    Begin("OSTaskStkChk", "counts a stack's free elements", kClearedWords, "stack elements");
    Expect(OSTaskStkChk(other, &stk), OS_RC_OK, "stack check");
    End();
    Expect(OSTaskDel(other), OS_RC_OK, "deletion");
}

// The deletions of tasks that wait: the main task (priority 0) deletes a
// waiter of each kind. Waiters are less urgent here, so they are made ready
// to wait by a switch away from the main task: it delays itself.
void WaiterOf(void* pdata)
{
    Expect(PendOn(*static_cast<const Waiter*>(pdata)), OS_RC_OK, "an unexpected end of a wait");
}

void TaskDeletionSteps()
{
    INT8U err;
    g_event[0] = OSSemCreate(0);
    g_flags[0] = OSFlagCreate(0, &err);
    const INT8U other = OtherPrio(1, 0);
    static Waiter waits[] = {
        {Kind::Sem, 0, kLong},
        {Kind::Flag, 0, kLong},
    };
    const char* paths[] = {"a task that waits on a semaphore", "a task that waits on a flag group"};
    for (size_t i = 0; i < std::size(waits); i++) {
        Expect(OSTaskCreate(&WaiterOf, &waits[i], Top(1), other), OS_RC_OK, "creation");
        OSTimeDly(1);   // the waiter runs and waits
        Begin("OSTaskDel", paths[i], CFG_LOWEST_PRIO + 1, "priorities");
        Expect(OSTaskDel(other), OS_RC_OK, "deletion");
        End();
    }
    Sem::Delete(0);
    (void)OSFlagDel(g_flags[0], OS_DELOPT_NO_PEND, &err);
}

// The main task owns a mutex that a more urgent task waits on, raised to
// its inheritance priority, and deletes itself: the mutex is handed over.
void SelfDeletionSteps()
{
    INT8U err;
    g_event[0] = OSMutexCreate(kPip, &err);
    OSMutexPend(g_event[0], 0, &err);
    g_waiter = Waiter{Kind::Mutex, 0};
    g_waiter.exits = true;
    MakeWaiters(1, kPip + 1);
    Begin("OSTaskDel", "itself, raised, owning a mutex that is handed to its waiter",
          CFG_LOWEST_PRIO + 1, "priorities");
    (void)OSTaskDel(OS_PRIO_CURRENT);
    Fail("a deleted task ran on", 0);
}

void DelayedTask(void* /*pdata*/)
{
    for (;;) {
        OSTimeDly(kLong);
    }
}

// From the main task at priority 0, with a task at a less urgent one that
// ends the steps which leave the main task for the next.
void TimeSteps()
{
    const INT8U next = OtherPrio(1, 0);
    Expect(OSTaskCreate(&SuspendedTask, nullptr, Top(1), next), OS_RC_OK, "creation");
    OSTimeDly(1);
    Expect(OSTaskResume(next), OS_RC_OK, "resume");
    Begin("OSTimeDly", "delays the task: the switch to the next");
    OSTimeDly(1);
    Expect(OSTaskDel(next), OS_RC_OK, "deletion");

    Begin("OSTimeGet", "reads the clock");
    (void)OSTimeGet();
    End();
    Begin("OSTimeSet", "sets the clock");
    OSTimeSet(0);
    End();

    // The tick walks every task, all but the main one delayed.
    for (int others : {0, kOthers}) {
        for (int i = 0; i < others; i++) {
            Expect(OSTaskCreate(&DelayedTask, nullptr, Top(i + 1), OtherPrio(i + 1, 0)), OS_RC_OK,
                   "creation");
        }
        OSTimeDly(1);   // the delayed tasks have run and wait
        QuietStat();
        const int walked = others + 2;   // with the main and the statistics task
        Begin("tick", "walks every task, readies none", walked, "tasks");
        Tick();
        End();
        Begin("tick", "walks every task, readies the one whose delay ends, switches to it",
              walked, "tasks");
        OSTimeDly(1);
        End();
        Begin("OSTimeTick", "called by a task: walks every task, one at a time", walked, "tasks");
        OSTimeTick();
        End();
        for (int i = 0; i < others; i++) {
            Expect(OSTaskDel(OtherPrio(i + 1, 0)), OS_RC_OK, "deletion");
        }
    }
}

void ResumeSteps()
{
    g_waiter = Waiter{Kind::Delay, 0, kLong};
    MakeWaiters(1);
    Begin("OSTimeDlyResume", "ends a delay, switches to the task");
    Expect(OSTimeDlyResume(OtherPrio(0, 0)), OS_RC_OK, "resume");
    DeleteWaiters();

    Expect(OSTaskCreate(&SuspendedTask, nullptr, Top(1), OtherPrio(0, 0)), OS_RC_OK, "creation");
    Begin("OSTaskResume", "a more urgent task: switches to it");
    Expect(OSTaskResume(OtherPrio(0, 0)), OS_RC_OK, "resume");
    OSSchedLock();
    Begin("OSSchedLock", "counts the lock");
    OSSchedLock();
    End();
    Begin("OSSchedUnlock", "counts down, no switch");
    OSSchedUnlock();
    End();
    Expect(OSTaskResume(OtherPrio(0, 0)), OS_RC_OK, "resume under the lock");
    Begin("OSSchedUnlock", "switches to a task readied under the lock");
    OSSchedUnlock();
    Expect(OSTaskDel(OtherPrio(0, 0)), OS_RC_OK, "deletion");

    // Interrupts.
    g_event[0] = OSSemCreate(0);
    TakeTimer(&QuietIsr);
    Begin("interrupt", "a handler that readies nothing");
    Tick();
    End();
    TakeTimer(&PostingIsr);
    g_waiter = Waiter{};
    MakeWaiters(1);
    Begin("interrupt", "a handler posts to a waiting task: to the task after its pend");
    Tick();
    DeleteWaiters();
    PC_VectSet(kVectOuter, &OuterIsr);
    PC_VectSet(kVectInner, &InnerIsr);
    MakeWaiters(1);
    Begin("interrupt", "nested: the inner one posts, the outer one's exit switches");
    HostCpuSoftInt(kVectOuter);
    DeleteWaiters();
    TakeTimer(&OSTickISR);
    Sem::Delete(0);
}

void PcSteps()
{
    Begin("PC_ElapsedStart", "starts the stopwatch");
    PC_ElapsedStart();
    End();
    Begin("PC_ElapsedStop", "reads the stopwatch");
    (void)PC_ElapsedStop();
    End();
    Begin("PC_VectGet", "reads a vector");
    PC_VECT v = PC_VectGet(kVectOuter);
    End();
    Begin("PC_VectSet", "writes a vector");
    PC_VectSet(kVectOuter, v);
    End();
    Begin("PC_SetTickRate", "programs the timer");
    PC_SetTickRate(CFG_TICKS_PER_SEC);
    End();
}

// ---------------------------------------------------------------------------
// The programs

struct Program {
    void (*steps)();
    INT8U prio;
};

const Program kPrograms[] = {
    {&RoundTripSteps, kMain},  {&SemaphoreSteps, kMain}, {&MutexSteps, kMain},
    {&MailboxSteps, kMain},    {&QueueStepsMain, kMain}, {&FlagSteps, kMain},
    {&MemorySteps, kMain},     {&TaskSteps, 0},          {&TaskDeletionSteps, 0},
    {&SelfDeletionSteps, kMain}, {&TimeSteps, 0},        {&ResumeSteps, kMain},
    {&PcSteps, kMain},
};

const Program* g_program;

void MainTask(void* /*pdata*/)
{
    End();
    TakeTimer(&OSTickISR);
    OSTimeDly(1);   // the statistics task starts its wait
    QuietStat();
    g_program->steps();
    PlatformExit(0);
}

void Entry()
{
    Begin("OSInit", "the pools, the ready list, the two system tasks", CFG_TCB_COUNT, "blocks");
    OSInit();
    End();
    PC_DOSSaveReturn();
    PC_VectSet(PC_VECT_CTX_SW, &OSCtxSw);
    Expect(OSTaskCreate(&MainTask, nullptr, Top(0), g_program->prio), OS_RC_OK,
           "the main task's creation");
    Begin("OSStart", "starts the first task");
    OSStart();
}

// The tracer's checks: a step of nothing (its count is the marks' own), a
// window of kKnownWindow instructions, a step of kKnownStep more.
void KnownWindow()
{
    static_assert(kKnownWindow == 100, "the window below");
    asm volatile("movb $0, HostCpuIF(%%rip)\n\t"
                 ".rept 99\n\t"
                 "nop\n\t"
                 ".endr\n\t"
                 "movb $1, HostCpuIF(%%rip)" ::: "memory");
}

void KnownStep()
{
    static_assert(kKnownStep == 1000, "the step below");
    asm volatile(".rept 1000\n\tnop\n\t.endr" ::: "memory");
}

// The stopwatch on the simulated clock, not the host's: its code's paths
// depend on the counts it reads, and the figures must not.
void VirtualStopwatch()
{
    sim::SetStopwatchClock(&sim::Now);
}

int Scenarios()
{
    Begin("check", "nothing");
    End();
    Begin("check", "a window of known length", kKnownWindow);
    KnownWindow();
    End();
    Begin("check", "a step of known length", kKnownStep);
    KnownStep();
    End();
    for (const Program& p : kPrograms) {
        g_program = &p;
        g_bad = 0;
        sim::RunResult run = RunOnPc(&Entry, &VirtualStopwatch);
        if (!run.Ok() || g_bad != 0) {
            Fail(("a scenario's program failed: " + run.Describe()).c_str(), g_bad);
        }
    }
    if (g_failures > 0) {
        (void)std::fprintf(stderr, "kernel_windows: %d failures, the first: %s\n", g_failures,
                           g_failure);
        return 1;
    }
    return 0;
}

std::vector<std::pair<uintptr_t, uintptr_t>> ReadRanges(const char* path)
{
    std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
    std::ifstream in(path);
    std::string start;
    std::string end;
    while (in >> start >> end) {
        ranges.emplace_back(std::stoull(start, nullptr, 16), std::stoull(end, nullptr, 16));
    }
    std::sort(ranges.begin(), ranges.end());
    return ranges;
}

// The tracer counted the known window and step as they are.
bool Checked(const TraceResult& r)
{
    if (r.steps.size() < 3) {
        return false;
    }
    uint64_t marks = r.steps[0].instructions;
    size_t windows = 0;
    uint64_t length = 0;
    for (const TracedWindow& w : r.windows) {
        if (w.step == 1) {
            windows++;
            length = w.length;
        }
    }
    return windows == 1 && length == kKnownWindow &&
           r.steps[2].instructions == marks + kKnownStep;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* ranges_file = nullptr;
    bool traced = true;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--sim-ranges") == 0 && i + 1 < argc) {
            ranges_file = argv[++i];
        } else if (std::strcmp(argv[i], "--untraced") == 0) {
            traced = false;
        } else {
            (void)std::fprintf(stderr, "usage: kernel_windows [--sim-ranges FILE] [--untraced]\n");
            return 2;
        }
    }
    if (!traced) {
        return Scenarios();
    }
    std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
    if (ranges_file != nullptr) {
        ranges = ReadRanges(ranges_file);
    }
    TraceResult r = WindowTraceRun(&Scenarios, ranges);
    if (!r.error.empty() || r.status != 0) {
        (void)std::fprintf(stderr, "kernel_windows: %s (status %d)\n", r.error.c_str(), r.status);
        return 1;
    }
    if (!Checked(r)) {
        (void)std::fprintf(stderr, "kernel_windows: the tracer miscounted its known window\n");
        return 1;
    }
    std::printf("config %d %d %d\n", CFG_LOWEST_PRIO, CFG_MAX_TASKS, CFG_MAX_EVENTS);
    uint64_t marks = r.steps[0].instructions;
    for (size_t i = 0; i < r.steps.size(); i++) {
        const TracedStep& step = r.steps[i];
        std::printf("step %zu %d %" PRIu64 " %s\t%s\t%s\n", i, step.n, step.instructions - marks,
                    step.unit.empty() ? "-" : step.unit.c_str(), step.service.c_str(),
                    step.path.c_str());
    }
    for (const TracedWindow& w : r.windows) {
        std::printf("window %zu %" PRIu64 " %" PRIu64 " %" PRIxPTR " %" PRIxPTR "\n", w.step,
                    w.length, w.in_ranges, w.first, w.last);
    }
    return 0;
}
