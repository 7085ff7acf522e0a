// The stress engine (stress.hpp).
//
// A model of what the calls should have done is kept beside the kernel:
// which tasks exist at which priority, every event's kind, count, message or
// owner, every partition's handed-out blocks. Each call's result is predicted
// from the model and the kernel's state just before it (no interrupt can come
// between the two: the simulated CPU takes interrupts only where a critical
// section ends), the model is updated before the call, and after it the
// result is compared and the kernel's state checked against the model.
//
// A few services change shared state in steps with interrupts enabled in
// between (task creation and deletion, priority change, the creation of
// events and partitions). While one of them is under way the kernel is
// legitimately half done, so no check is made and no other caller touches
// the object being made.
//
// Everything lives in static storage: a task's stack is abandoned when it is
// deleted or the program ends, so nothing on it may own memory.

#include "stress.hpp"

#include "harness.hpp"
#include "invariants.hpp"

#include "os_private.hpp"

#include <host_cpu.hpp>
#include <pc.hpp>
#include <sim_pc.hpp>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

namespace stress {
namespace {

using test::g_stacks;

// The application priorities in play: every one at the specified sizes; with
// more, twelve spread over the ready table's rows, so that ready and wait
// lists span rows.
constexpr int kAppCount = CFG_LOWEST_PRIO - 1 < 12 ? CFG_LOWEST_PRIO - 1 : 12;
struct AppPrios {
    INT8U at[kAppCount];
};
constexpr AppPrios SpreadPrios()
{
    AppPrios p{};
    for (int i = 0; i < kAppCount; i++) {
        int spread = kAppCount == 1 ? 0 : i * (CFG_LOWEST_PRIO - 2) / (kAppCount - 1);
        p.at[i] = static_cast<INT8U>(spread);
    }
    return p;
}
constexpr AppPrios kApp = SpreadPrios();
// The application tasks: three at the specified sizes, at most eight (a
// message's receivers are a byte of slots).
constexpr int kSlotsMax = kAppCount < CFG_MAX_TASKS ? kAppCount : CFG_MAX_TASKS;
constexpr int kSlots = kSlotsMax < 8 ? kSlotsMax : 8;
static_assert(kSlots <= test::kStacks, "each task has a stack of the harness's");
constexpr uint32_t kTokens = 1U << 16;  // distinct messages
constexpr INT16U kQMax = 6;             // largest queue
constexpr INT32U kBlocksMax = 8;        // largest partition
constexpr INT32U kBlockMax = 24;        // largest block
constexpr INT8U kNone = 0xEE;           // "no result code expected"
constexpr int kScreenCells = PC_DISP_COLS * PC_DISP_ROWS;
constexpr size_t kScreenBytes = size_t{kScreenCells} * 2;
// The host port's saved state of enabled interrupts: restored in a handler,
// it lets interrupts nest.
constexpr OS_CPU_SR kInterruptsEnabled = 1;

// ---------------------------------------------------------------------------
// The source of operations

struct Source {
    uint64_t state = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
    bool bytes = false;
    bool exhausted = false;

    // A number from 0 to n - 1.
    uint32_t Draw(uint32_t n)
    {
        if (n <= 1) {
            return 0;
        }
        if (!bytes) {
            // splitmix64: every state gives a well-mixed output.
            uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            z ^= z >> 31;
            return static_cast<uint32_t>((z >> 16) % n);
        }
        uint32_t v = 0;
        for (int i = 0; i < (n > 256 ? 2 : 1); i++) {
            if (at >= size) {
                exhausted = true;
                return 0;
            }
            v = (v << 8) | data[at++];
        }
        return v % n;
    }

    bool Chance(uint32_t percent) { return Draw(100) < percent; }
};

// ---------------------------------------------------------------------------
// The model

struct Slot {
    bool live;
    INT8U own;           // its own priority (a mutex may raise it above)
    INT8U delreq;        // what its OSTCBDelReq should hold
    bool unsettled;      // inside a call that changes shared state in steps
    int handoff_ev;      // a semaphore unit or a mutex handed to it, or -1
    uint32_t handoff_epoch;
    int flux_events;     // event and partition creations it has under way
    int flux_parts;
};

struct Ev {
    INT8U kind;          // OS_EK_*
    uint32_t epoch;      // changes at every creation and deletion
    uint32_t count;      // semaphore
    INT8U pip;           // mutex
    int holder;          // mutex: the owning slot, or -1
    void* box;           // mailbox
    int store;           // queue: its storage
    INT16U size;
    void* ring[kQMax];   // queue: the messages held, oldest first from head
    INT16U head;
    INT16U count_q;
};

struct Grp {
    uint32_t epoch;
};

struct Part {
    OS_MEM* pmem;
    INT32U nblks;
    INT32U blksize;
    bool out[kBlocksMax];
    INT32U nout;
};

struct Token {
    int ev;
    uint32_t epoch;
    uint16_t copies;     // posts that stored or handed it over
    uint16_t received;
    uint8_t to;          // slots it was handed to and that have not taken it
};

struct Model {
    Slot slot[kSlots];
    Ev ev[CFG_MAX_EVENTS];
    Grp grp[CFG_MAX_FLAGS];
    Part part[CFG_MAX_MEM_PART];
    int nparts;
    bool store_used[CFG_MAX_QS];
    int flux_events;     // event creations under way
    int flux_parts;      // partition creations under way
};

Source g_src;

// An index into weights, drawn with those weights.
template <size_t N>
uint32_t Weighted(const uint32_t (&weights)[N])
{
    uint32_t total = 0;
    for (uint32_t w : weights) {
        total += w;
    }
    uint32_t r = g_src.Draw(total);
    for (uint32_t i = 0; i < N; i++) {
        if (r < weights[i]) {
            return i;
        }
        r -= weights[i];
    }
    return N - 1;
}

Model g_m;
Token g_tok[kTokens];
char g_tokmem[kTokens];
uint32_t g_next_tok;
void* g_qstore[CFG_MAX_QS][kQMax];
alignas(16) INT8U g_area[CFG_MAX_MEM_PART][kBlocksMax * kBlockMax];

// What the run went through, to show that it reached the cases that matter.
struct Seen {
    uint64_t handoffs, timeouts, raised, created[6], tasks_created, tasks_deleted, self_deleted,
        refused, task_ticks, nested, isr_locks, long_delays, time_sets, double_puts,
        raised_again, displays, start_up, stat_deleted;
};
Seen g_seen;

uint64_t g_ops;
uint64_t g_isrs;      // interrupt handlers of the stress run so far
uint64_t g_ticks;     // tick interrupts of the run
uint64_t g_tick_calls;       // OSTimeTick calls, from tasks and handlers
uint64_t g_task_call_tick;   // g_ticks at the last call a task made
uint64_t g_quiet_max;        // the longest stretch of ticks without one
int g_isr_unsettled;         // handler calls that change state in steps, under way
// The deletion hook's view: the event the task being deleted waits on, as
// the stress read it before the call, and whether the hook saw another.
const OS_EVENT* g_del_event;
bool g_del_event_wrong;
uint64_t g_budget;
uint64_t g_checks;
bool g_trace;
bool g_tick_installed;
bool g_failed;
char g_failure[1024];
const char* g_op = "start";   // the call being made, for failure reports
uint64_t g_seed;
bool g_seeded;
// The run's tasks leave room for nested inheritance (see Program): mutexes
// are made more often and held longer.
bool g_nested;

// ---------------------------------------------------------------------------
// Failures

[[noreturn]] void Fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void Fail(const char* fmt, ...)
{
    char what[700];
    va_list args;
    va_start(args, fmt);
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): va_start is just above
    (void)std::vsnprintf(what, sizeof what, fmt, args);
    va_end(args);
    if (g_seeded) {
        (void)std::snprintf(g_failure, sizeof g_failure, "seed %llu, call %llu (%s): %s",
                            static_cast<unsigned long long>(g_seed),
                            static_cast<unsigned long long>(g_ops), g_op, what);
    } else {
        (void)std::snprintf(g_failure, sizeof g_failure, "input byte %zu, call %llu (%s): %s",
                            g_src.at, static_cast<unsigned long long>(g_ops), g_op, what);
    }
    g_failed = true;
    PlatformExit(1);
}

// A result code against its prediction (kNone: any).
void ExpectCode(INT8U got, INT8U want)
{
    if (g_trace) {
        std::printf("         -> %d (expected %d)\n", got, want);
    }
    if (want != kNone && got != want) {
        Fail("result %d, expected %d", got, want);
    }
    if (got != OS_RC_OK) {
        g_seen.refused++;
    }
}

bool Done()
{
    return g_failed || g_ops >= g_budget || g_src.exhausted;
}

// Now and then, an interrupt request is raised on the spot, as the timer
// would raise one at any instant: it is taken where interrupts are next
// enabled, which is inside the service about to be called (the first
// critical section's end), inside a switch, or inside a task's creation or
// deletion. Without it, interrupts would come only where a task computes
// or the CPU idles.
void MaybeInterrupt(uint32_t percent)
{
    if (g_tick_installed && !Done() && g_src.Chance(percent)) {
        HostCpuINTR = 1;
    }
}

// Counts a call and names it; traced when asked.
void Call(const char* name, bool isr)
{
    if (!isr) {
        g_task_call_tick = g_ticks;
    }
    if (!OS_CRIT_HELD()) {
        // A task, or a handler that lets interrupts nest.
        MaybeInterrupt(15);
    }
    g_ops++;
    g_op = name;
    if (g_trace) {
        std::printf("%8llu %s%s cur=%d\n", static_cast<unsigned long long>(g_ops),
                    isr ? "isr " : "", name, OSTCBCur != nullptr ? OSTCBCur->OSTCBPrio : -1);
    }
}

// ---------------------------------------------------------------------------
// Reading the kernel

int SlotOf(const OS_TCB* t)
{
    if (t == nullptr || t == OS_TCB_RESERVED) {
        return -1;
    }
    auto at = reinterpret_cast<uintptr_t>(t->OSTCBStkPtr);
    auto base = reinterpret_cast<uintptr_t>(&g_stacks[0][0]);
    if (at < base || at >= base + sizeof(OS_STK) * test::kStackSize * kSlots) {
        return -1;
    }
    return static_cast<int>((at - base) / (sizeof(OS_STK) * test::kStackSize));
}

OS_TCB* TcbOf(int slot)
{
    for (OS_TCB* t = OSTCBList; t != nullptr; t = t->OSTCBNext) {
        if (SlotOf(t) == slot) {
            return t;
        }
    }
    return nullptr;
}

OS_TCB* At(INT8U prio)
{
    return prio <= CFG_LOWEST_PRIO ? OS_TCBAt(prio) : nullptr;
}

INT8U Resolve(INT8U prio)
{
    if (prio != OS_PRIO_CURRENT || OSTCBCur == nullptr) {
        return prio;
    }
    return OSTCBCur->OSTCBPrio;
}

int EvIndex(const OS_EVENT* e)
{
    return e == nullptr ? -1 : static_cast<int>(e - OSEventTbl);
}

// The most urgent waiter's slot, or -1.
int Waiter(const OS_EVENT* e)
{
    if (e->OSEventGrp == 0) {
        return -1;
    }
    int s = SlotOf(OSTCBPrioTbl[OS_BitmapHighest(e->OSEventGrp, e->OSEventTbl)]);
    if (s < 0) {
        Fail("the most urgent waiter is no task of the stress");
    }
    return s;
}

uint8_t WaiterMask(const OS_EVENT* e)
{
    uint8_t mask = 0;
    for (INT8U p = 0; p <= CFG_LOWEST_PRIO; p++) {
        if ((e->OSEventTbl[p >> 3] & OSMapTbl[p & 7]) != 0) {
            int s = SlotOf(OSTCBPrioTbl[p]);
            if (s >= 0) {
                mask = static_cast<uint8_t>(mask | (1U << s));
            }
        }
    }
    return mask;
}

void ResyncOwnPriorities();

bool Unsettled()
{
    for (int s = 0; s < kSlots; s++) {
        Slot& slot = g_m.slot[s];
        if (slot.unsettled && !slot.live && TcbOf(s) == nullptr) {
            // It deleted itself, or was deleted in the middle of a call: what
            // that call left half done is for the checks to judge now.
            slot.unsettled = false;
            g_m.flux_events -= slot.flux_events;
            g_m.flux_parts -= slot.flux_parts;
            slot.flux_events = 0;
            slot.flux_parts = 0;
            // A priority change it had under way may have moved a task
            // other than the one predicted (see OpTaskChangePrio).
            ResyncOwnPriorities();
        }
        if (slot.unsettled) {
            return true;
        }
    }
    return g_isr_unsettled > 0;
}

// ---------------------------------------------------------------------------
// Checks after every call

void CheckModel()
{
    for (int s = 0; s < kSlots; s++) {
        const Slot& slot = g_m.slot[s];
        int found = 0;
        const OS_TCB* tcb = nullptr;
        for (const OS_TCB* t = OSTCBList; t != nullptr; t = t->OSTCBNext) {
            if (SlotOf(t) == s) {
                found++;
                tcb = t;
            }
        }
        if (found != (slot.live ? 1 : 0)) {
            Fail("task %d is in the task list %d times but should be %s", s, found,
                 slot.live ? "live" : "gone");
        }
        if (tcb == nullptr) {
            continue;
        }
        if (tcb->OSTCBDelReq != slot.delreq) {
            Fail("task %d: deletion request %d, expected %d", s, tcb->OSTCBDelReq, slot.delreq);
        }
        if (tcb->OSTCBPrio != slot.own) {
            bool raised = false;
            for (const Ev& e : g_m.ev) {
                raised = raised || (e.kind == OS_EK_MUTEX && e.holder == s && e.pip == tcb->OSTCBPrio);
            }
            g_seen.raised++;
            if (!raised) {
                Fail("task %d runs at priority %d; its own is %d and no mutex it holds has that "
                     "priority", s, tcb->OSTCBPrio, slot.own);
            }
        }
    }
    for (int i = 0; i < CFG_MAX_EVENTS; i++) {
        const Ev& m = g_m.ev[i];
        const OS_EVENT& e = OSEventTbl[i];
        if (e.OSEventType != m.kind) {
            Fail("event %d is of kind %d, expected %d", i, e.OSEventType, m.kind);
        }
        switch (m.kind) {
        case OS_EK_SEM:
            if (e.OSEventCnt != m.count) {
                Fail("semaphore %d counts %d, expected %u", i, e.OSEventCnt, m.count);
            }
            break;
        case OS_EK_MBOX:
            if (e.OSEventPtr != m.box) {
                Fail("mailbox %d holds the wrong message", i);
            }
            break;
        case OS_EK_Q: {
            const auto* q = static_cast<const OS_Q*>(e.OSEventPtr);
            if (q->OSQEntries != m.count_q || q->OSQSize != m.size ||
                q->OSQStart != g_qstore[m.store]) {
                Fail("queue %d holds %d of %d, expected %d of %d", i, q->OSQEntries, q->OSQSize,
                     m.count_q, m.size);
            }
            auto out = static_cast<INT16U>(q->OSQOut - q->OSQStart);
            for (INT16U k = 0; k < m.count_q; k++) {
                if (q->OSQStart[(out + k) % m.size] != m.ring[(m.head + k) % m.size]) {
                    Fail("queue %d: message %d is not the one expected", i, k);
                }
            }
            break;
        }
        case OS_EK_MUTEX: {
            const OS_TCB* owner = m.holder >= 0 ? TcbOf(m.holder) : nullptr;
            if (e.OSEventPtr != owner || (e.OSEventCnt >> 8) != m.pip) {
                Fail("mutex %d: owner or inheritance priority not as expected (holder %d)", i,
                     m.holder);
            }
            break;
        }
        default:
            break;
        }
    }
    for (int i = 0; i < g_m.nparts; i++) {
        const Part& p = g_m.part[i];
        if (p.pmem->OSMemNFree != p.nblks - p.nout) {
            Fail("partition %d has %u free blocks, expected %u", i, p.pmem->OSMemNFree,
                 p.nblks - p.nout);
        }
    }
}

void Check()
{
    if (g_failed || Unsettled()) {
        return;
    }
    g_checks++;
    if (g_del_event_wrong) {
        Fail("the deletion hook saw another event than the one the task waited on");
    }
    char broken[300] = "";
    {
        std::string found = test::CheckInvariants();
        (void)std::snprintf(broken, sizeof broken, "%s", found.c_str());
    }
    if (broken[0] != '\0') {
        Fail("invariant: %s", broken);
    }
    CheckModel();
}

// ---------------------------------------------------------------------------
// Messages

void* NewToken(int ev, uint32_t epoch)
{
    for (;;) {
        uint32_t k = g_next_tok++ % kTokens;
        Token& t = g_tok[k];
        bool held = t.copies > t.received && t.ev >= 0 && g_m.ev[t.ev].epoch == t.epoch;
        if (!held) {
            t = Token{ev, epoch, 0, 0, 0};
            return &g_tokmem[k];
        }
    }
}

Token& TokenOf(const void* msg)
{
    auto at = reinterpret_cast<uintptr_t>(msg);
    auto base = reinterpret_cast<uintptr_t>(g_tokmem);
    if (at < base || at >= base + kTokens) {
        Fail("received a pointer that was never posted");
    }
    return g_tok[at - base];
}

// A message taken by slot `taker` (-1: an interrupt handler) from event ev as
// it was at epoch; `stored` when it came out of the mailbox or the ring.
void Received(const void* msg, int ev, uint32_t epoch, int taker, bool stored)
{
    Token& t = TokenOf(msg);
    if (t.ev != ev || t.epoch != epoch) {
        Fail("received a message posted to another event");
    }
    if (t.received >= t.copies) {
        Fail("received a message more often than it was posted");
    }
    if (!stored) {
        if (taker < 0 || (t.to & (1U << taker)) == 0) {
            Fail("a message handed to one task was received by another");
        }
        t.to = static_cast<uint8_t>(t.to & ~(1U << taker));
    }
    t.received++;
}

// A post or a release hands event ev (at epoch) to each slot of mask.
void HandTo(uint8_t mask, int ev, uint32_t epoch)
{
    for (int s = 0; s < kSlots; s++) {
        if ((mask & (1U << s)) != 0) {
            g_m.slot[s].handoff_ev = ev;
            g_m.slot[s].handoff_epoch = epoch;
        }
    }
}

// A pend of slot me on ev (at epoch) has ended: with OS_RC_OK it must have
// been handed something, with a timeout nothing may have been handed to it.
void EndWait(int me, int ev, uint32_t epoch, bool ok)
{
    Slot& self = g_m.slot[me];
    bool handed = self.handoff_ev == ev && self.handoff_epoch == epoch;
    (ok ? g_seen.handoffs : g_seen.timeouts)++;
    if (ok && !handed) {
        Fail("a pend succeeded though nothing was handed to it");
    }
    if (!ok && handed) {
        Fail("what a post handed to a waiter was lost: its pend timed out");
    }
    self.handoff_ev = -1;
}

// ---------------------------------------------------------------------------
// Choosing arguments

// Some event control block of the pool, biased to one of the kind wanted;
// sometimes null.
OS_EVENT* PickEvent(INT8U kind)
{
    uint32_t r = g_src.Draw(10);
    if (r == 0) {
        return nullptr;
    }
    if (r >= 2) {
        for (int i = 0, first = static_cast<int>(g_src.Draw(CFG_MAX_EVENTS)); i < CFG_MAX_EVENTS; i++) {
            int k = (first + i) % CFG_MAX_EVENTS;
            if (g_m.ev[k].kind == kind) {
                return &OSEventTbl[k];
            }
        }
    }
    return &OSEventTbl[g_src.Draw(CFG_MAX_EVENTS)];
}

OS_FLAG_GRP* PickGroup()
{
    uint32_t r = g_src.Draw(10);
    if (r == 0) {
        return nullptr;
    }
    if (r >= 3) {
        for (int i = 0, first = static_cast<int>(g_src.Draw(CFG_MAX_FLAGS)); i < CFG_MAX_FLAGS; i++) {
            int k = (first + i) % CFG_MAX_FLAGS;
            if (OSFlagTbl[k].OSFlagType == OS_EK_FLAG) {
                return &OSFlagTbl[k];
            }
        }
    }
    return &OSFlagTbl[g_src.Draw(CFG_MAX_FLAGS)];
}

// A partition: null, a control block never created, or a created one (-1 in
// *index for the first two).
OS_MEM* PickPart(int* index)
{
    *index = -1;
    uint32_t r = g_src.Draw(10);
    if (r == 0) {
        return nullptr;
    }
    if (r == 1 || g_m.nparts == 0) {
        return OSMemFreeList;   // null too when every control block is taken
    }
    *index = static_cast<int>(g_src.Draw(static_cast<uint32_t>(g_m.nparts)));
    return g_m.part[*index].pmem;
}

// The priority of class k: the application priorities first, then the
// statistics task's, the idle task's and the ones past it, out of range.
INT8U PrioOf(uint32_t k)
{
    if (k < kAppCount) {
        return kApp.at[k];
    }
    return static_cast<INT8U>(CFG_LOWEST_PRIO - 1 + (k - kAppCount));
}

// A priority argument: mostly an application priority, sometimes the caller,
// the idle task's, one out of range or the statistics task's.
INT8U PickPrio(bool allow_stat)
{
    uint32_t k = g_src.Draw(2 * kAppCount + (allow_stat ? 5 : 4));
    if (k < 2 * kAppCount) {
        return kApp.at[k % kAppCount];
    }
    switch (k - 2 * kAppCount) {
    case 0: return OS_PRIO_CURRENT;
    case 1: return CFG_LOWEST_PRIO;
    case 2: return CFG_LOWEST_PRIO + 1;
    case 3: return 0xFE;
    default: return CFG_LOWEST_PRIO - 1;
    }
}

INT16U PickTimeout()
{
    static const INT16U kTimeouts[] = {0, 1, 2, 3, 5, 8};
    return kTimeouts[g_src.Draw(sizeof kTimeouts / sizeof kTimeouts[0])];
}

INT8U PickDelOpt()
{
    static const INT8U kOpts[] = {OS_DELOPT_NO_PEND, OS_DELOPT_ALWAYS, OS_DELOPT_ALWAYS, 2, 0xFF};
    return kOpts[g_src.Draw(sizeof kOpts)];
}

// The code a delete of an event or a flag group must give; `waiting` is
// looked at only for a valid object.
INT8U DelCode(bool isr, INT8U code, INT8U opt, bool waiting)
{
    if (isr) {
        return OS_RC_DEL_IN_ISR;
    }
    if (code != OS_RC_OK) {
        return code;
    }
    if (opt != OS_DELOPT_NO_PEND && opt != OS_DELOPT_ALWAYS) {
        return OS_RC_BAD_OPT;
    }
    return opt == OS_DELOPT_NO_PEND && waiting ? OS_RC_TASKS_WAITING : OS_RC_OK;
}

// ---------------------------------------------------------------------------
// The calls. `me` is the calling slot, -1 in an interrupt handler.

bool IsrLevel()
{
    return OSIntNesting > 0;
}

// The event's model, or null for a null pointer.
Ev* ModelOf(const OS_EVENT* e)
{
    int i = EvIndex(e);
    return i < 0 ? nullptr : &g_m.ev[i];
}

INT8U EventCode(const OS_EVENT* e, INT8U kind)
{
    if (e == nullptr) {
        return OS_RC_NULL_EVENT;
    }
    return ModelOf(e)->kind == kind ? OS_RC_OK : OS_RC_WRONG_KIND;
}

// Now and then a query is given no record to fill in.
bool NullRecord()
{
    return g_src.Draw(10) == 0;
}

// A query's code: a null record is refused after the checks of its object.
INT8U QueryCode(INT8U code, bool null)
{
    return code == OS_RC_OK && null ? OS_RC_NULL_PART_DATA : code;
}

// A call of `me` (-1: a handler) that changes shared state in steps begins
// or ends: meanwhile no check is made (see the top of the file).
void Unsettle(int me, bool begins)
{
    if (me >= 0) {
        g_m.slot[me].unsettled = begins;
    } else {
        g_isr_unsettled += begins ? 1 : -1;
    }
}

// ----- tasks

// A task of the stress: makes calls until the budget is spent.
void SlotTask(void* pdata);

INT8U CreateSlot(int s, INT8U prio, bool ext)
{
    OS_STK* top = test::Top(s);
    if (!ext) {
        return OSTaskCreate(&SlotTask, &g_m.slot[s], top, prio);
    }
    INT16U opt = static_cast<INT16U>(g_src.Draw(4));
    return OSTaskCreateExt(&SlotTask, &g_m.slot[s], top, prio, static_cast<INT16U>(s),
                           &g_stacks[s][0], test::kStackSize, &g_m.slot[s], opt);
}

void OpTaskCreate(int me)
{
    bool isr = IsrLevel();
    INT8U prio = PrioOf(g_src.Draw(kAppCount + 5));   // some taken, some out of range
    bool ext = g_src.Chance(50);
    int dead = -1;
    for (int s = 0; s < kSlots; s++) {
        // Its stack is free once its old block has left the task list too.
        if (!g_m.slot[s].live && !g_m.slot[s].unsettled && TcbOf(s) == nullptr) {
            dead = s;
        }
    }
    INT8U want = prio > CFG_LOWEST_PRIO            ? OS_RC_PRIO_RANGE
                 : OSTCBPrioTbl[prio] != nullptr   ? OS_RC_PRIO_TAKEN
                                                   : OS_RC_OK;
    if (want == OS_RC_OK && dead < 0) {
        return;   // no stack to give it
    }
    Call(ext ? "OSTaskCreateExt" : "OSTaskCreate", isr);
    if (want != OS_RC_OK) {
        // Refused before the stack is looked at: any slot's stack will do.
        ExpectCode(CreateSlot(0, prio, ext), want);
        return;
    }
    Slot& s = g_m.slot[dead];
    s.live = true;
    s.own = prio;
    s.delreq = OS_RC_OK;
    s.handoff_ev = -1;
    Unsettle(me, true);
    INT8U got = CreateSlot(dead, prio, ext);
    Unsettle(me, false);
    ExpectCode(got, want);
    g_seen.tasks_created++;
}

// What a task's deletion does to the mutexes it holds: each goes to its most
// urgent waiter, or becomes unowned.
void ReleaseMutexesOf(int s)
{
    for (int i = 0; i < CFG_MAX_EVENTS; i++) {
        Ev& m = g_m.ev[i];
        if (m.kind == OS_EK_MUTEX && m.holder == s) {
            m.holder = Waiter(&OSEventTbl[i]);
            if (m.holder >= 0) {
                HandTo(static_cast<uint8_t>(1U << m.holder), i, m.epoch);
            }
        }
    }
}

void OpTaskDel(int me)
{
    bool isr = IsrLevel();
    INT8U prio = PickPrio(true);
    Call("OSTaskDel", isr);
    INT8U want;
    OS_TCB* target = nullptr;
    if (isr) {
        want = OS_RC_TASK_DEL_IN_ISR;
    } else if (prio == CFG_LOWEST_PRIO) {
        want = OS_RC_DEL_IDLE;
    } else if (prio > CFG_LOWEST_PRIO && prio != OS_PRIO_CURRENT) {
        want = OS_RC_PRIO_RANGE;
    } else {
        target = At(Resolve(prio));
        want = target == nullptr ? OS_RC_DEL_FAILED : OS_RC_OK;
    }
    if (want != OS_RC_OK) {
        ExpectCode(OSTaskDel(prio), want);
        return;
    }
    int s = SlotOf(target);
    if (s >= 0) {
        ReleaseMutexesOf(s);
        g_m.slot[s].live = false;
        (s == me ? g_seen.self_deleted : g_seen.tasks_deleted)++;
    } else {
        // The statistics task: its priority is free from now on, for a
        // task or an inheritance priority.
        g_seen.stat_deleted++;
    }
    g_del_event = target->OSTCBEventPtr;
    g_m.slot[me].unsettled = true;
    INT8U got = OSTaskDel(prio);
    if (s == me) {
        Fail("a task's deletion of itself returned %d", got);
    }
    g_m.slot[me].unsettled = false;
    ExpectCode(got, want);
}

void OpTaskDelReq(int me)
{
    bool isr = IsrLevel();
    INT8U prio = PickPrio(true);
    Call("OSTaskDelReq", isr);
    INT8U want;
    int s = -1;
    if (prio == CFG_LOWEST_PRIO) {
        want = OS_RC_DEL_IDLE;
    } else if (prio > CFG_LOWEST_PRIO && prio != OS_PRIO_CURRENT) {
        want = OS_RC_PRIO_RANGE;
    } else if (prio == OS_PRIO_CURRENT) {
        s = SlotOf(OSTCBCur);
        want = s >= 0 ? g_m.slot[s].delreq : kNone;
        s = -1;
    } else {
        OS_TCB* t = At(prio);
        want = t == nullptr ? OS_RC_NO_TASK : OS_RC_OK;
        s = SlotOf(t);
    }
    if (s >= 0) {
        g_m.slot[s].delreq = OS_RC_DEL_REQUESTED;
    }
    (void)me;
    ExpectCode(OSTaskDelReq(prio), want);
}

// Each live task's own priority as the kernel has it: its OSTCBPrio, or the
// priority a mutex that raised it records.
void ResyncOwnPriorities()
{
    for (int s = 0; s < kSlots; s++) {
        const OS_TCB* t = TcbOf(s);
        if (!g_m.slot[s].live || t == nullptr) {
            continue;
        }
        g_m.slot[s].own = t->OSTCBPrio;
        for (int i = 0; i < CFG_MAX_EVENTS; i++) {
            const Ev& m = g_m.ev[i];
            if (m.kind == OS_EK_MUTEX && m.holder == s && m.pip == t->OSTCBPrio) {
                g_m.slot[s].own = static_cast<INT8U>(OSEventTbl[i].OSEventCnt & 0xFF);
            }
        }
    }
}

// What a priority change should report, and the task it moves.
INT8U ChangePrioCode(INT8U oldp, INT8U newp, OS_TCB** moved)
{
    if ((oldp >= CFG_LOWEST_PRIO && oldp != OS_PRIO_CURRENT) || newp >= CFG_LOWEST_PRIO) {
        return OS_RC_PRIO_RANGE;
    }
    if (OSTCBPrioTbl[newp] != nullptr) {
        return OS_RC_PRIO_TAKEN;
    }
    if (Resolve(oldp) == CFG_LOWEST_PRIO) {
        return OS_RC_PRIO_RANGE;   // the idle task, named by an interrupt of it
    }
    *moved = At(Resolve(oldp));
    return *moved == nullptr ? OS_RC_PRIO_ABSENT : OS_RC_OK;
}

void OpTaskChangePrio(int me)
{
    bool isr = IsrLevel();
    INT8U oldp = PickPrio(false);
    INT8U newp = PrioOf(g_src.Draw(kAppCount + 3));
    if (oldp == OS_PRIO_CURRENT && SlotOf(OSTCBCur) < 0 && OSTCBCur->OSTCBPrio != CFG_LOWEST_PRIO) {
        return;   // it would move the statistics task
    }
    Call("OSTaskChangePrio", isr);
    OS_TCB* t = nullptr;
    INT8U want = ChangePrioCode(oldp, newp, &t);
    int s = SlotOf(t);
    INT8U old_own = 0;
    if (s >= 0) {
        old_own = g_m.slot[s].own;
        g_m.slot[s].own = newp;
    }
    Unsettle(me, true);
    uint64_t isrs = g_isrs;
    INT8U got = OSTaskChangePrio(oldp, newp);
    Unsettle(me, false);
    if (got != OS_RC_OK && s >= 0) {
        g_m.slot[s].own = old_own;
    }
    bool open = want == OS_RC_OK || want == OS_RC_PRIO_ABSENT;
    if (open && isrs != g_isrs && (got == OS_RC_OK || got == OS_RC_PRIO_ABSENT)) {
        // An interrupt handler ran between the call's two steps and may have
        // moved or created the task it names: the outcome depends on what it
        // did, and the model takes the priorities from the kernel.
        ResyncOwnPriorities();
        return;
    }
    ExpectCode(got, want);
}

INT8U SuspendCode(INT8U prio)
{
    if (prio > CFG_LOWEST_PRIO && prio != OS_PRIO_CURRENT) {
        return OS_RC_PRIO_RANGE;
    }
    if (Resolve(prio) == CFG_LOWEST_PRIO) {
        return OS_RC_SUSPEND_IDLE;   // named, or the interrupted idle task
    }
    return At(Resolve(prio)) == nullptr ? OS_RC_SUSPEND_PRIO : OS_RC_OK;
}

void OpTaskSuspend()
{
    bool isr = IsrLevel();
    INT8U prio = PickPrio(true);
    Call("OSTaskSuspend", isr);
    // Predicted before the call: a task suspending itself runs on only later.
    INT8U want = SuspendCode(prio);
    ExpectCode(OSTaskSuspend(prio), want);
}

void OpTaskResume()
{
    bool isr = IsrLevel();
    INT8U prio = PickPrio(true);
    Call("OSTaskResume", isr);
    INT8U want;
    if (prio >= CFG_LOWEST_PRIO) {
        want = OS_RC_PRIO_RANGE;
    } else if (At(prio) == nullptr) {
        want = OS_RC_RESUME_PRIO;
    } else {
        want = (At(prio)->OSTCBStat & OS_TS_SUSPEND) == 0 ? OS_RC_NOT_SUSPENDED : OS_RC_OK;
    }
    ExpectCode(OSTaskResume(prio), want);
}

// Field by field: a record's padding is no part of its value.
bool SameTcb(const OS_TCB& a, const OS_TCB& b)
{
    return a.OSTCBStkPtr == b.OSTCBStkPtr && a.OSTCBExtPtr == b.OSTCBExtPtr &&
           a.OSTCBStkBottom == b.OSTCBStkBottom && a.OSTCBStkSize == b.OSTCBStkSize &&
           a.OSTCBOpt == b.OSTCBOpt && a.OSTCBId == b.OSTCBId && a.OSTCBNext == b.OSTCBNext &&
           a.OSTCBPrev == b.OSTCBPrev && a.OSTCBEventPtr == b.OSTCBEventPtr &&
           a.OSTCBMsg == b.OSTCBMsg && a.OSTCBFlagNode == b.OSTCBFlagNode &&
           a.OSTCBFlagsRdy == b.OSTCBFlagsRdy && a.OSTCBDly == b.OSTCBDly &&
           a.OSTCBStat == b.OSTCBStat && a.OSTCBPrio == b.OSTCBPrio && a.OSTCBX == b.OSTCBX &&
           a.OSTCBY == b.OSTCBY && a.OSTCBBitX == b.OSTCBBitX && a.OSTCBBitY == b.OSTCBBitY &&
           a.OSTCBDelReq == b.OSTCBDelReq;
}

void OpTaskQuery()
{
    bool isr = IsrLevel();
    INT8U prio = PickPrio(true);
    bool stk = g_src.Chance(50);
    bool null = NullRecord();
    Call(stk ? "OSTaskStkChk" : "OSTaskQuery", isr);
    INT8U want;
    const OS_TCB* t = nullptr;
    if (prio > CFG_LOWEST_PRIO && prio != OS_PRIO_CURRENT) {
        want = OS_RC_PRIO_RANGE;
    } else if (null) {
        want = OS_RC_NULL_PART_DATA;
    } else {
        t = At(Resolve(prio));
        want = t == nullptr                                ? (stk ? OS_RC_NO_TASK : OS_RC_PRIO_ABSENT)
               : stk && (t->OSTCBOpt & OS_TOPT_STK_CHK) == 0 ? OS_RC_TASK_OPT
                                                           : OS_RC_OK;
    }
    OS_TCB before{};
    if (t != nullptr) {
        before = *t;
    }
    if (stk) {
        OS_STK_DATA d{};
        ExpectCode(OSTaskStkChk(prio, null ? nullptr : &d), want);
        if (want == OS_RC_OK && d.OSFree + d.OSUsed != before.OSTCBStkSize * sizeof(OS_STK)) {
            Fail("stack check: free %u + used %u is not the stack's size", d.OSFree, d.OSUsed);
        }
        return;
    }
    OS_TCB copy{};
    ExpectCode(OSTaskQuery(prio, null ? nullptr : &copy), want);
    if (want == OS_RC_OK && !SameTcb(copy, before)) {
        Fail("the query's copy differs from the task's control block");
    }
}

void OpTimeDlyResume()
{
    bool isr = IsrLevel();
    INT8U prio = PickPrio(true);
    Call("OSTimeDlyResume", isr);
    INT8U want;
    if (prio >= CFG_LOWEST_PRIO) {
        want = OS_RC_PRIO_RANGE;
    } else if (At(prio) == nullptr) {
        want = OS_RC_NO_TASK;
    } else {
        want = At(prio)->OSTCBDly == 0 ? OS_RC_NOT_DELAYED : OS_RC_OK;
    }
    ExpectCode(OSTimeDlyResume(prio), want);
}

// A delay of the calling task; in a handler, refused without touching the
// interrupted task (the idle task perhaps).
void OpDelay()
{
    bool isr = IsrLevel();
    if (g_src.Chance(70)) {
        INT16U ticks = static_cast<INT16U>(g_src.Draw(5));
        Call("OSTimeDly", isr);
        const OS_TCB* cur = OSTCBCur;
        bool ready = OS_RdyHas(cur);
        INT16U dly = cur->OSTCBDly;
        OSTimeDly(ticks);
        if (isr && (OS_RdyHas(cur) != ready || cur->OSTCBDly != dly)) {
            Fail("a delay in a handler changed the interrupted task");
        }
        return;
    }
    struct Hmsm {
        INT8U h, m, s;
        INT16U ms;
        INT8U code;
    };
    // The last two are 65,600 ticks (steps of 64, 32768 and 32768) and
    // 720,000 (64,640, then ten times two of 32768), each step cut short
    // only by OSTimeDlyResume.
    static const Hmsm kCases[] = {
        {0, 0, 0, 0, OS_RC_ZERO_DELAY},   {0, 60, 0, 0, OS_RC_BAD_MINUTES},
        {0, 0, 60, 0, OS_RC_BAD_SECONDS}, {0, 0, 0, 1000, OS_RC_BAD_MILLI},
        {0, 0, 0, 2, OS_RC_OK},           {0, 0, 0, 3, OS_RC_OK},
        {0, 0, 0, 12, OS_RC_OK},          {0, 5, 28, 0, OS_RC_OK},
        {1, 0, 0, 0, OS_RC_OK},
    };
    // The long ones rarely: a task spends a long while in them unless
    // another cuts each step short.
    size_t k = g_src.Draw(7);
    if (g_src.Draw(16) == 0) {
        k = 7 + g_src.Draw(2);
    }
    const Hmsm& c = kCases[k];
    Call("OSTimeDlyHMSM", isr);
    if (!isr && k >= 7) {
        g_seen.long_delays++;
    }
    ExpectCode(OSTimeDlyHMSM(c.h, c.m, c.s, c.ms), isr ? OS_RC_PEND_IN_ISR : c.code);
}

// OSTimeGet, or OSTimeSet to a value near 0, near the wrap or anywhere: the
// tick counter then goes on from it, one per OSTimeTick.
void OpTime()
{
    bool isr = IsrLevel();
    static const INT32U kValues[] = {0, 1, 0xFFFF, 0x10000, 0xFFFFFFF0, 0xFFFFFFFF};
    bool set = g_src.Chance(40);
    INT32U x = g_src.Chance(50) ? kValues[g_src.Draw(6)] : g_src.Draw(0xFFFFFFFF);
    Call(set ? "OSTimeSet" : "OSTimeGet", isr);
    uint64_t ticks = g_tick_calls;
    INT32U before = OSTime;
    if (set) {
        g_seen.time_sets++;
    }
    uint64_t sets = g_seen.time_sets;
    if (set) {
        OSTimeSet(x);
    } else {
        x = OSTimeGet();
        if (x != before) {
            Fail("OSTimeGet returned %u, OSTime was %u", x, before);
        }
    }
    // Ticks taken since, at the call's end or in a task that ran meanwhile,
    // unless another set came in between.
    if (g_seen.time_sets == sets && OSTime != static_cast<INT32U>(x + (g_tick_calls - ticks))) {
        Fail("OSTime is %u after %llu ticks from %u", OSTime,
             static_cast<unsigned long long>(g_tick_calls - ticks), x);
    }
}

// OSTimeTick called by a task: its walk takes interrupts between blocks.
void OpTimeTick()
{
    Call("OSTimeTick", false);
    g_seen.task_ticks++;
    OSTimeTick();
}

// After a call, other tasks may have run (an interrupt inside the call can
// switch to a more urgent one), so a result is compared with values taken
// before the call, never with the model as it is afterwards.

// The delete of an event of any kind, and the model's object freed with it.
using DelFn = OS_EVENT* (*)(OS_EVENT*, INT8U, INT8U*);
void DeleteEvent(bool isr, OS_EVENT* e, INT8U code, const char* name, DelFn del)
{
    INT8U opt = PickDelOpt();
    Call(name, isr);
    INT8U want = DelCode(isr, code, opt, code == OS_RC_OK && e->OSEventGrp != 0);
    if (want == OS_RC_OK) {
        Ev* m = ModelOf(e);
        if (m->kind == OS_EK_MUTEX) {
            m->holder = -1;
        } else if (m->kind == OS_EK_MBOX) {
            m->box = nullptr;
        } else if (m->kind == OS_EK_Q) {
            g_m.store_used[m->store] = false;
        }
        m->kind = OS_EK_FREE;
        m->epoch++;
    }
    INT8U err = 0;
    OS_EVENT* got = del(e, opt, &err);
    ExpectCode(err, want);
    if (got != (want == OS_RC_OK ? nullptr : e)) {
        Fail("the delete returned the wrong pointer");
    }
}

// ----- semaphores

void OpSem(int me)
{
    bool isr = IsrLevel();
    OS_EVENT* e = PickEvent(OS_EK_SEM);
    Ev* m = ModelOf(e);
    INT8U code = EventCode(e, OS_EK_SEM);
    INT8U err = 0;
    static const uint32_t kTask[] = {4, 2, 1, 4, 1};
    static const uint32_t kIsr[] = {4, 2, 1};
    switch (isr ? Weighted(kIsr) : Weighted(kTask)) {
    case 0: {
        Call("OSSemPost", isr);
        INT8U want = code;
        if (code == OS_RC_OK) {
            int w = Waiter(e);
            if (w >= 0) {
                HandTo(static_cast<uint8_t>(1U << w), EvIndex(e), m->epoch);
            } else if (m->count < 0xFFFF) {
                m->count++;
            } else {
                want = OS_RC_SEM_OVERFLOW;
            }
        }
        ExpectCode(OSSemPost(e), want);
        break;
    }
    case 1: {
        Call("OSSemAccept", isr);
        INT16U want = code == OS_RC_OK ? static_cast<INT16U>(m->count) : 0;
        if (want > 0) {
            m->count--;
        }
        INT16U got = OSSemAccept(e);
        if (got != want) {
            Fail("accept returned %d, expected %d", got, want);
        }
        break;
    }
    case 2: {
        bool null = NullRecord();
        Call("OSSemQuery", isr);
        OS_SEM_DATA d{};
        uint32_t count = code == OS_RC_OK ? m->count : 0;
        INT8U grp = code == OS_RC_OK ? e->OSEventGrp : 0;
        ExpectCode(OSSemQuery(e, null ? nullptr : &d), QueryCode(code, null));
        if (code == OS_RC_OK && !null && (d.OSCnt != count || d.OSEventGrp != grp)) {
            Fail("query: count %d, expected %u", d.OSCnt, count);
        }
        break;
    }
    case 3: {
        INT16U timeout = PickTimeout();
        Call("OSSemPend", isr);
        INT8U want = isr ? OS_RC_PEND_IN_ISR : code;
        if (want != OS_RC_OK) {
            OSSemPend(e, timeout, &err);
            ExpectCode(err, want);
            break;
        }
        if (m->count > 0) {
            m->count--;
            OSSemPend(e, timeout, &err);
            ExpectCode(err, OS_RC_OK);
            break;
        }
        int ev = EvIndex(e);
        uint32_t epoch = m->epoch;
        bool locked = OSLockNesting > 0;
        OSSemPend(e, timeout, &err);
        if (locked && err == OS_RC_OK) {
            Fail("a pend under the scheduler lock succeeded without a unit");
        }
        EndWait(me, ev, epoch, err == OS_RC_OK);
        if (err != OS_RC_OK) {
            ExpectCode(err, OS_RC_TIMEOUT);
            if (timeout == 0 && !locked && g_m.ev[ev].epoch == epoch) {
                Fail("a pend without timeout timed out on a semaphore that still exists");
            }
        }
        break;
    }
    default: {
        DeleteEvent(isr, e, code, "OSSemDel", &OSSemDel);
        break;
    }
    }
}

// ----- mutexes

// The owner me posts mutex i: it goes to the most urgent waiter, if any.
void HoldersPost(int me, int i)
{
    Ev* m = &g_m.ev[i];
    OS_EVENT* e = &OSEventTbl[i];
    (void)me;
    m->holder = Waiter(e);
    if (m->holder >= 0) {
        HandTo(static_cast<uint8_t>(1U << m->holder), i, m->epoch);
    }
    ExpectCode(OSMutexPost(e), OS_RC_OK);
}

// A mutex of another task whose pend by me would raise its owner: with
// `again`, one that another mutex has raised already, to a more urgent PIP;
// without, one not raised yet that owns another mutex whose PIP is more
// urgent still, so that a later pend of that one raises it again. Or null.
OS_EVENT* RaiseTarget(int me, bool again)
{
    for (int i = 0; i < CFG_MAX_EVENTS; i++) {
        const Ev& m = g_m.ev[i];
        const OS_TCB* owner = m.kind == OS_EK_MUTEX && m.holder >= 0 && m.holder != me
                                  ? TcbOf(m.holder)
                                  : nullptr;
        if (owner == nullptr) {
            continue;
        }
        INT8U own = g_m.slot[m.holder].own;
        bool raises = OSTCBCur->OSTCBPrio < own && m.pip < owner->OSTCBPrio;
        bool raised = owner->OSTCBPrio != own;
        bool second = false;
        for (const Ev& o : g_m.ev) {
            second = second || (&o != &m && o.kind == OS_EK_MUTEX && o.holder == m.holder &&
                                o.pip < m.pip);
        }
        if (raises && (again ? raised : !raised && second)) {
            return &OSEventTbl[i];
        }
    }
    return nullptr;
}

// A free mutex, when me owns another one: taking it too sets up nesting.
OS_EVENT* SecondMutex(int me)
{
    bool owns = false;
    OS_EVENT* free = nullptr;
    for (int i = 0; i < CFG_MAX_EVENTS; i++) {
        const Ev& m = g_m.ev[i];
        owns = owns || (m.kind == OS_EK_MUTEX && m.holder == me);
        free = m.kind == OS_EK_MUTEX && m.holder < 0 ? &OSEventTbl[i] : free;
    }
    return owns ? free : nullptr;
}

void OpMutex(int me)
{
    bool isr = IsrLevel();
    // Now and then a task aims at nested inheritance, when it can.
    OS_EVENT* e = nullptr;
    if (!isr && g_src.Chance(g_nested ? 90 : 30)) {
        e = RaiseTarget(me, true);
        e = e != nullptr ? e : RaiseTarget(me, false);
        e = e != nullptr ? e : SecondMutex(me);
    }
    bool aimed = e != nullptr;
    if (!aimed) {
        e = PickEvent(OS_EK_MUTEX);
    }
    Ev* m = ModelOf(e);
    INT8U code = EventCode(e, OS_EK_MUTEX);
    INT8U err = 0;
    static const uint32_t kWeights[] = {2, 2, 1, 4, 1};
    uint32_t op = Weighted(kWeights);
    switch (aimed ? 3 : op) {
    case 0: {
        Call("OSMutexPost", isr);
        INT8U want = isr ? OS_RC_POST_IN_ISR : code;
        if (want == OS_RC_OK && m->holder != me) {
            want = OS_RC_NOT_OWNER;
        }
        if (want == OS_RC_OK) {
            m->holder = Waiter(e);
            if (m->holder >= 0) {
                HandTo(static_cast<uint8_t>(1U << m->holder), EvIndex(e), m->epoch);
            }
        }
        ExpectCode(OSMutexPost(e), want);
        break;
    }
    case 1: {
        Call("OSMutexAccept", isr);
        INT8U want = isr ? OS_RC_PEND_IN_ISR : code;
        INT8U taken = want == OS_RC_OK && m->holder < 0 ? 1 : 0;
        if (taken == 1) {
            m->holder = me;
        }
        INT8U got = OSMutexAccept(e, &err);
        ExpectCode(err, want);
        if (got != taken) {
            Fail("accept returned %d, expected %d", got, taken);
        }
        break;
    }
    case 2: {
        bool null = NullRecord();
        Call("OSMutexQuery", isr);
        INT8U want = isr ? OS_RC_QUERY_IN_ISR : QueryCode(code, null);
        OS_MUTEX_DATA d{};
        Ev before = want == OS_RC_OK ? *m : Ev{};
        // A priority change of the owner may be under way: its own priority
        // is then not yet known.
        bool known = !Unsettled();
        INT8U own = before.holder >= 0 ? g_m.slot[before.holder].own : 0xFF;
        ExpectCode(OSMutexQuery(e, null ? nullptr : &d), want);
        if (want == OS_RC_OK &&
            (d.OSMutexPIP != before.pip || d.OSValue != (before.holder < 0 ? 1 : 0) ||
             (known && d.OSOwnerPrio != own))) {
            Fail("query: pip %d value %d owner %d not as expected", d.OSMutexPIP, d.OSValue,
                 d.OSOwnerPrio);
        }
        break;
    }
    case 3: {
        // Always with a timeout: two tasks that each hold what the other
        // waits for would otherwise stop for good.
        INT16U timeout = static_cast<INT16U>(1 + g_src.Draw(5));
        Call("OSMutexPend", isr);
        INT8U want = isr ? OS_RC_PEND_IN_ISR : code;
        if (want != OS_RC_OK) {
            OSMutexPend(e, timeout, &err);
            ExpectCode(err, want);
            break;
        }
        if (m->holder < 0) {
            m->holder = me;
            OSMutexPend(e, timeout, &err);
            ExpectCode(err, OS_RC_OK);
            break;
        }
        if (m->holder == me || OSLockNesting > 0) {
            OSMutexPend(e, timeout, &err);
            ExpectCode(err, OS_RC_TIMEOUT);
            break;
        }
        int ev = EvIndex(e);
        uint32_t epoch = m->epoch;
        if (RaiseTarget(me, true) == e) {
            // Raised by another mutex already, the owner moves up to this
            // one's PIP.
            g_seen.raised_again++;
        }
        OSMutexPend(e, timeout, &err);
        EndWait(me, ev, epoch, err == OS_RC_OK);
        if (err == OS_RC_OK) {
            if (g_m.ev[ev].epoch == epoch && g_m.ev[ev].holder != me) {
                Fail("a mutex pend ended as owner of a mutex held by another");
            }
        } else {
            ExpectCode(err, OS_RC_TIMEOUT);
        }
        break;
    }
    default: {
        DeleteEvent(isr, e, code, "OSMutexDel", &OSMutexDel);
        break;
    }
    }
}

// ----- mailboxes

// A mailbox's or a queue's pend. `take` removes from the model the message
// the pend must return at once, or gives null when it has to wait: then a
// message handed over, or a timeout (never without limit while the object
// still exists and the scheduler was not locked).
using PendFn = void* (*)(OS_EVENT*, INT16U, INT8U*);
void PendMessage(int me, bool isr, OS_EVENT* e, INT8U code, const char* name, PendFn pend,
                 void* (*take)(Ev*))
{
    INT16U timeout = PickTimeout();
    Call(name, isr);
    INT8U err = 0;
    INT8U want = isr ? OS_RC_PEND_IN_ISR : code;
    if (want != OS_RC_OK) {
        if (pend(e, timeout, &err) != nullptr) {
            Fail("a refused pend returned a message");
        }
        ExpectCode(err, want);
        return;
    }
    int ev = EvIndex(e);
    uint32_t epoch = ModelOf(e)->epoch;
    if (void* due = take(ModelOf(e)); due != nullptr) {
        void* got = pend(e, timeout, &err);
        ExpectCode(err, OS_RC_OK);
        if (got != due) {
            Fail("the pend did not return the message due");
        }
        Received(got, ev, epoch, me, true);
        return;
    }
    bool locked = OSLockNesting > 0;
    void* got = pend(e, timeout, &err);
    EndWait(me, ev, epoch, err == OS_RC_OK);
    if (err == OS_RC_OK) {
        if (got == nullptr || locked) {
            Fail("a pend succeeded without a message");
        }
        Received(got, ev, epoch, me, false);
        return;
    }
    ExpectCode(err, OS_RC_TIMEOUT);
    if (got != nullptr) {
        Fail("a pend that timed out returned a message");
    }
    if (timeout == 0 && !locked && g_m.ev[ev].epoch == epoch) {
        Fail("a pend without timeout timed out on an event that still exists");
    }
}

void OpMbox(int me)
{
    bool isr = IsrLevel();
    OS_EVENT* e = PickEvent(OS_EK_MBOX);
    Ev* m = ModelOf(e);
    INT8U code = EventCode(e, OS_EK_MBOX);
    static const uint32_t kTask[] = {4, 2, 1, 4, 1};
    static const uint32_t kIsr[] = {4, 2, 1};
    switch (isr ? Weighted(kIsr) : Weighted(kTask)) {
    case 0: {
        bool null_msg = g_src.Draw(12) == 0;
        INT8U opt = static_cast<INT8U>(g_src.Draw(4));
        bool with_opt = g_src.Chance(50);
        Call(with_opt ? "OSMboxPostOpt" : "OSMboxPost", isr);
        INT8U want = e == nullptr ? OS_RC_NULL_EVENT : null_msg ? OS_RC_NULL_MSG : code;
        void* msg = nullptr;
        if (want == OS_RC_OK) {
            msg = NewToken(EvIndex(e), m->epoch);
            Token& t = TokenOf(msg);
            bool all = with_opt && (opt & OS_POSTOPT_BROADCAST) != 0;
            if (e->OSEventGrp != 0) {
                t.to = all ? WaiterMask(e) : static_cast<uint8_t>(1U << Waiter(e));
                for (uint8_t b = t.to; b != 0; b &= static_cast<uint8_t>(b - 1)) {
                    t.copies++;
                }
                HandTo(t.to, EvIndex(e), m->epoch);
            } else if (m->box != nullptr) {
                want = OS_RC_MBOX_FULL;
            } else {
                m->box = msg;
                t.copies = 1;
            }
        } else if (!null_msg) {
            msg = &g_tokmem[0];
        }
        ExpectCode(with_opt ? OSMboxPostOpt(e, msg, opt) : OSMboxPost(e, msg), want);
        break;
    }
    case 1: {
        Call("OSMboxAccept", isr);
        void* want = code == OS_RC_OK ? m->box : nullptr;
        uint32_t epoch = code == OS_RC_OK ? m->epoch : 0;
        if (code == OS_RC_OK) {
            m->box = nullptr;
        }
        void* got = OSMboxAccept(e);
        if (got != want) {
            Fail("accept returned the wrong message");
        }
        if (got != nullptr) {
            Received(got, EvIndex(e), epoch, me, true);
        }
        break;
    }
    case 2: {
        bool null = NullRecord();
        Call("OSMboxQuery", isr);
        OS_MBOX_DATA d{};
        void* box = code == OS_RC_OK ? m->box : nullptr;
        INT8U grp = code == OS_RC_OK ? e->OSEventGrp : 0;
        ExpectCode(OSMboxQuery(e, null ? nullptr : &d), QueryCode(code, null));
        if (code == OS_RC_OK && !null && (d.OSMsg != box || d.OSEventGrp != grp)) {
            Fail("query: not the message held");
        }
        break;
    }
    case 3: {
        PendMessage(me, isr, e, code, "OSMboxPend", &OSMboxPend,
                    [](Ev* model) { return std::exchange(model->box, nullptr); });
        break;
    }
    default: {
        DeleteEvent(isr, e, code, "OSMboxDel", &OSMboxDel);
        break;
    }
    }
}

// ----- queues

void QStore(Ev* m, void* msg, bool front)
{
    if (front) {
        m->head = static_cast<INT16U>((m->head + m->size - 1) % m->size);
        m->ring[m->head] = msg;
    } else {
        m->ring[(m->head + m->count_q) % m->size] = msg;
    }
    m->count_q++;
}

void* QTake(Ev* m)
{
    void* msg = m->ring[m->head];
    m->head = static_cast<INT16U>((m->head + 1) % m->size);
    m->count_q--;
    return msg;
}

void OpQueue(int me)
{
    bool isr = IsrLevel();
    OS_EVENT* e = PickEvent(OS_EK_Q);
    Ev* m = ModelOf(e);
    INT8U code = EventCode(e, OS_EK_Q);
    static const uint32_t kTask[] = {5, 2, 1, 1, 4, 1};
    static const uint32_t kIsr[] = {5, 2, 1, 1};
    switch (isr ? Weighted(kIsr) : Weighted(kTask)) {
    case 0: {
        bool null_msg = g_src.Draw(12) == 0;
        uint32_t form = g_src.Draw(3);   // post, front, with options
        INT8U opt = static_cast<INT8U>(g_src.Draw(256));
        static const char* const kNames[] = {"OSQPost", "OSQPostFront", "OSQPostOpt"};
        Call(kNames[form], isr);
        INT8U want = e == nullptr ? OS_RC_NULL_EVENT : null_msg ? OS_RC_NULL_MSG : code;
        void* msg = nullptr;
        if (want == OS_RC_OK) {
            bool all = form == 2 && (opt & OS_POSTOPT_BROADCAST) != 0;
            bool front = form == 1 || (form == 2 && (opt & OS_POSTOPT_FRONT) != 0);
            msg = NewToken(EvIndex(e), m->epoch);
            Token& t = TokenOf(msg);
            if (e->OSEventGrp != 0) {
                t.to = all ? WaiterMask(e) : static_cast<uint8_t>(1U << Waiter(e));
                for (uint8_t b = t.to; b != 0; b &= static_cast<uint8_t>(b - 1)) {
                    t.copies++;
                }
                HandTo(t.to, EvIndex(e), m->epoch);
            } else if (m->count_q >= m->size) {
                want = OS_RC_Q_FULL;
            } else {
                QStore(m, msg, front);
                t.copies = 1;
            }
        } else if (!null_msg) {
            msg = &g_tokmem[0];
        }
        INT8U got = form == 0 ? OSQPost(e, msg) : form == 1 ? OSQPostFront(e, msg)
                                                            : OSQPostOpt(e, msg, opt);
        ExpectCode(got, want);
        break;
    }
    case 1: {
        Call("OSQAccept", isr);
        uint32_t epoch = code == OS_RC_OK ? m->epoch : 0;
        void* want = code == OS_RC_OK && m->count_q > 0 ? QTake(m) : nullptr;
        void* got = OSQAccept(e);
        if (got != want) {
            Fail("accept returned the wrong message");
        }
        if (got != nullptr) {
            Received(got, EvIndex(e), epoch, me, true);
        }
        break;
    }
    case 2: {
        bool null = NullRecord();
        Call("OSQQuery", isr);
        OS_Q_DATA d{};
        Ev before = code == OS_RC_OK ? *m : Ev{};
        ExpectCode(OSQQuery(e, null ? nullptr : &d), QueryCode(code, null));
        if (code == OS_RC_OK && !null &&
            (d.OSNMsgs != before.count_q || d.OSQSize != before.size ||
             d.OSMsg != (before.count_q > 0 ? before.ring[before.head] : nullptr))) {
            Fail("query: %d messages of %d, expected %d of %d", d.OSNMsgs, d.OSQSize,
                 before.count_q, before.size);
        }
        break;
    }
    case 3: {
        Call("OSQFlush", isr);
        if (code == OS_RC_OK) {
            m->count_q = 0;
            m->head = 0;
        }
        ExpectCode(OSQFlush(e), code);
        break;
    }
    case 4: {
        PendMessage(me, isr, e, code, "OSQPend", &OSQPend,
                    [](Ev* model) { return model->count_q > 0 ? QTake(model) : nullptr; });
        break;
    }
    default: {
        DeleteEvent(isr, e, code, "OSQDel", &OSQDel);
        break;
    }
    }
}

// ----- creating events

void OpEventCreate(int me)
{
    bool isr = IsrLevel();
    OS_EVENT* next = OSEventFreeList;
    static const uint32_t kKinds[2][4] = {{2, 3, 2, 2}, {1, 6, 1, 1}};
    uint32_t kind = Weighted(kKinds[g_nested ? 1 : 0]);
    int i = EvIndex(next);
    Ev* m = i >= 0 ? &g_m.ev[i] : nullptr;
    // What the creation will make of the block, if it makes one; the model
    // is ahead of the kernel until the call returns.
    auto claim = [&](INT8U k) {
        m->kind = k;
        m->epoch++;
        m->holder = -1;
        m->box = nullptr;
        m->count_q = 0;
        m->head = 0;
        g_m.flux_events++;
        g_m.slot[me].flux_events++;
        g_m.slot[me].unsettled = true;
    };
    auto settle = [&] {
        g_seen.created[m->kind]++;
        g_m.flux_events--;
        g_m.slot[me].flux_events--;
        g_m.slot[me].unsettled = false;
    };
    switch (kind) {
    case 0: {
        static const INT16U kCounts[] = {0, 0, 1, 2, 0xFFFF};
        INT16U cnt = kCounts[g_src.Draw(5)];
        Call("OSSemCreate", isr);
        if (isr || m == nullptr) {
            if (OSSemCreate(cnt) != nullptr) {
                Fail("a semaphore was created where none can be");
            }
            break;
        }
        claim(OS_EK_SEM);
        m->count = cnt;
        OS_EVENT* got = OSSemCreate(cnt);
        settle();
        if (got != next) {
            Fail("the creation did not take the head of the pool");
        }
        break;
    }
    case 1: {
        INT8U prio = PrioOf(g_src.Chance(80) ? g_src.Draw(kAppCount) : kAppCount + g_src.Draw(3));
        Call("OSMutexCreate", isr);
        INT8U err = 0;
        INT8U want = isr                               ? OS_RC_CREATE_IN_ISR
                     : prio >= CFG_LOWEST_PRIO         ? OS_RC_PRIO_RANGE
                     : OSTCBPrioTbl[prio] != nullptr   ? OS_RC_PRIO_TAKEN
                     : m == nullptr                    ? OS_RC_NULL_EVENT
                                                       : OS_RC_OK;
        if (want != OS_RC_OK) {
            if (OSMutexCreate(prio, &err) != nullptr) {
                Fail("a refused mutex creation returned a mutex");
            }
            ExpectCode(err, want);
            break;
        }
        claim(OS_EK_MUTEX);
        m->pip = prio;
        OS_EVENT* got = OSMutexCreate(prio, &err);
        settle();
        ExpectCode(err, OS_RC_OK);
        if (got != next) {
            Fail("the creation did not take the head of the pool");
        }
        break;
    }
    case 2: {
        bool full = g_src.Chance(30);
        Call("OSMboxCreate", isr);
        if (isr || m == nullptr) {
            if (OSMboxCreate(nullptr) != nullptr) {
                Fail("a mailbox was created where none can be");
            }
            break;
        }
        claim(OS_EK_MBOX);
        void* msg = nullptr;
        if (full) {
            msg = NewToken(i, m->epoch);
            TokenOf(msg).copies = 1;
            m->box = msg;
        }
        OS_EVENT* got = OSMboxCreate(msg);
        settle();
        if (got != next) {
            Fail("the creation did not take the head of the pool");
        }
        break;
    }
    default: {
        INT16U size = static_cast<INT16U>(g_src.Draw(kQMax + 1));
        bool bad_storage = size > 0 && g_src.Draw(10) == 0;
        int store = -1;
        for (int k = 0; k < CFG_MAX_QS; k++) {
            if (!g_m.store_used[k]) {
                store = k;
            }
        }
        Call("OSQCreate", isr);
        if (isr || m == nullptr || OSQFreeList == nullptr || bad_storage || store < 0) {
            // Refused; storage at address 0 cannot hold a ring.
            void** start = bad_storage ? nullptr : g_qstore[0];
            if (OSQCreate(start, size) != nullptr) {
                Fail("a queue was created where none can be");
            }
            break;
        }
        claim(OS_EK_Q);
        m->store = store;
        m->size = size;
        g_m.store_used[store] = true;
        OS_EVENT* got = OSQCreate(g_qstore[store], size);
        settle();
        if (got != next) {
            Fail("the creation did not take the head of the pool");
        }
        break;
    }
    }
}

// ----- flag groups

void OpFlag(int me)
{
    bool isr = IsrLevel();
    OS_FLAG_GRP* g = PickGroup();
    INT8U code = g == nullptr                   ? OS_RC_NULL_FLAG_GRP
                 : g->OSFlagType != OS_EK_FLAG  ? OS_RC_WRONG_KIND
                                                : OS_RC_OK;
    int gi = g == nullptr ? -1 : static_cast<int>(g - OSFlagTbl);
    INT8U err = 0;
    // Draws in a fixed order, so that every compiler reads one stream alike.
    auto bits = [] {
        uint32_t low = g_src.Draw(16);
        uint32_t shift = g_src.Draw(2) * 4;
        return static_cast<OS_FLAGS>(low << shift);
    };
    auto wait_type = [] {
        INT8U t = static_cast<INT8U>(g_src.Draw(5));   // 4: a bad one
        return g_src.Chance(40) ? static_cast<INT8U>(t | OS_FW_CONSUME) : t;
    };
    static const uint32_t kTask[] = {4, 2, 1, 1, 4, 1};
    static const uint32_t kIsr[] = {4, 2, 1};
    switch (isr ? Weighted(kIsr) : Weighted(kTask)) {
    case 0: {
        OS_FLAGS f = bits();
        INT8U opt = static_cast<INT8U>(g_src.Draw(3));
        Call("OSFlagPost", isr);
        INT8U want = code == OS_RC_OK && opt > OS_FPOST_SET ? OS_RC_FLAG_BAD_POST : code;
        OS_FLAGS got = OSFlagPost(g, f, opt, &err);
        ExpectCode(err, want);
        if (want != OS_RC_OK && got != 0) {
            Fail("a refused post returned flags");
        }
        break;
    }
    case 1: {
        OS_FLAGS f = bits();
        INT8U type = wait_type();
        Call("OSFlagAccept", isr);
        INT8U plain = static_cast<INT8U>(type & ~OS_FW_CONSUME);
        INT8U want = code == OS_RC_OK && plain > OS_FW_ANY_SET ? OS_RC_FLAG_BAD_WAIT : code;
        OS_FLAGS expect = 0;
        if (want == OS_RC_OK) {
            OS_FLAGS now = g->OSFlagFlags;
            bool set = plain >= OS_FW_ALL_SET;
            auto rdy = static_cast<OS_FLAGS>(set ? now & f : ~now & f);
            bool met = plain == OS_FW_ALL_SET || plain == OS_FW_ALL_CLEAR ? rdy == f : rdy != 0;
            expect = now;
            if (!met) {
                want = OS_RC_FLAGS_UNMET;
            } else if ((type & OS_FW_CONSUME) != 0) {
                expect = set ? static_cast<OS_FLAGS>(now & ~rdy) : static_cast<OS_FLAGS>(now | rdy);
            }
        }
        OS_FLAGS got = OSFlagAccept(g, f, type, &err);
        ExpectCode(err, want);
        if (got != expect) {
            Fail("accept returned flags 0x%04x, expected 0x%04x", got, expect);
        }
        break;
    }
    case 2: {
        Call("OSFlagQuery", isr);
        OS_FLAGS expect = code == OS_RC_OK ? g->OSFlagFlags : 0;
        OS_FLAGS got = OSFlagQuery(g, &err);
        ExpectCode(err, code);
        if (got != expect) {
            Fail("query returned flags 0x%04x, expected 0x%04x", got, expect);
        }
        break;
    }
    case 3: {
        Call("OSFlagCreate", isr);
        OS_FLAG_GRP* next = OSFlagFreeList;
        INT8U want = isr ? OS_RC_CREATE_IN_ISR : next == nullptr ? OS_RC_NO_FREE_FLAG_GRP : OS_RC_OK;
        if (want == OS_RC_OK) {
            g_m.grp[next - OSFlagTbl].epoch++;
        }
        OS_FLAG_GRP* got = OSFlagCreate(bits(), &err);
        ExpectCode(err, want);
        if (got != (want == OS_RC_OK ? next : nullptr)) {
            Fail("the creation returned the wrong group");
        }
        break;
    }
    case 4: {
        OS_FLAGS f = bits();
        INT8U type = wait_type();
        INT16U timeout = PickTimeout();
        Call("OSFlagPend", isr);
        INT8U plain = static_cast<INT8U>(type & ~OS_FW_CONSUME);
        if (f == 0 && (plain == OS_FW_ANY_SET || plain == OS_FW_ANY_CLEAR) && timeout == 0) {
            // No post can meet it: without a timeout it would wait for good.
            timeout = 8;
        }
        INT8U want = isr ? OS_RC_PEND_IN_ISR : code;
        if (want == OS_RC_OK && plain > OS_FW_ANY_SET) {
            want = OS_RC_FLAG_BAD_WAIT;
        }
        if (want != OS_RC_OK) {
            if (OSFlagPend(g, f, type, timeout, &err) != 0) {
                Fail("a refused pend returned flags");
            }
            ExpectCode(err, want);
            break;
        }
        OS_FLAGS now = g->OSFlagFlags;
        bool set = plain >= OS_FW_ALL_SET;
        auto rdy = static_cast<OS_FLAGS>(set ? now & f : ~now & f);
        bool all = plain == OS_FW_ALL_SET || plain == OS_FW_ALL_CLEAR;
        bool met = all ? rdy == f : rdy != 0;
        uint32_t epoch = g_m.grp[gi].epoch;
        bool locked = OSLockNesting > 0;
        OS_FLAGS got = OSFlagPend(g, f, type, timeout, &err);
        if (met) {
            ExpectCode(err, OS_RC_OK);
            OS_FLAGS expect = now;
            if ((type & OS_FW_CONSUME) != 0) {
                expect = set ? static_cast<OS_FLAGS>(now & ~rdy) : static_cast<OS_FLAGS>(now | rdy);
            }
            if (got != expect) {
                Fail("pend returned flags 0x%04x, expected 0x%04x", got, expect);
            }
            break;
        }
        if (err == OS_RC_OK) {
            OS_FLAGS r = OSTCBCur->OSTCBFlagsRdy;
            bool ok = (r & ~f) == 0 && (all ? r == f : r != 0);
            if (!ok || locked) {
                Fail("a flag wait ended with ready bits 0x%04x that do not meet it", r);
            }
        } else {
            ExpectCode(err, OS_RC_TIMEOUT);
            if (got != 0) {
                Fail("a flag pend that timed out returned flags");
            }
            if (timeout == 0 && !locked && g_m.grp[gi].epoch == epoch) {
                Fail("a flag pend without timeout timed out on a group that still exists");
            }
        }
        break;
    }
    default: {
        INT8U opt = PickDelOpt();
        Call("OSFlagDel", isr);
        INT8U want = DelCode(isr, code, opt, code == OS_RC_OK && g->OSFlagWaitList != nullptr);
        if (want == OS_RC_OK) {
            g_m.grp[gi].epoch++;
        }
        OS_FLAG_GRP* got = OSFlagDel(g, opt, &err);
        ExpectCode(err, want);
        if (got != (want == OS_RC_OK ? nullptr : g)) {
            Fail("the delete returned the wrong pointer");
        }
        break;
    }
    }
    (void)me;
}

// ----- partitions

void OpMem(int me)
{
    bool isr = IsrLevel();
    int pi = -1;
    OS_MEM* pm = PickPart(&pi);
    INT8U err = 0;
    switch (g_src.Draw(g_m.nparts < CFG_MAX_MEM_PART ? 5 : 4)) {
    case 0: {
        Call("OSMemGet", isr);
        INT8U want = pm == nullptr ? OS_RC_NULL_PART : OS_RC_OK;
        void* expect = nullptr;
        if (pi < 0 && pm != nullptr) {
            want = OS_RC_PART_EMPTY;   // a control block never created has no blocks
        } else if (pi >= 0 && pm != nullptr) {
            Part& p = g_m.part[pi];
            if (p.nout == p.nblks) {
                want = OS_RC_PART_EMPTY;
            } else {
                expect = pm->OSMemFreeList;
                auto k = static_cast<INT32U>((static_cast<INT8U*>(expect) - g_area[pi]) / p.blksize);
                if (k >= p.nblks || p.out[k]) {
                    Fail("the partition's next free block is out already or foreign");
                }
                p.out[k] = true;
                p.nout++;
            }
        }
        void* got = OSMemGet(pm, &err);
        ExpectCode(err, want);
        if (got != expect) {
            Fail("got the wrong block");
        }
        break;
    }
    case 1:
    case 2: {
        Call("OSMemPut", isr);
        void* blk = nullptr;
        INT8U want = OS_RC_OK;
        uint32_t form = g_src.Draw(8);
        if (pm == nullptr) {
            want = OS_RC_NULL_PART;
            blk = g_area[0];
        } else if (pi < 0) {
            blk = g_area[0];
            want = OS_RC_NULL_BLOCK;   // no block belongs to a control block never created
        } else {
            Part& p = g_m.part[pi];
            if (form == 0) {
                want = OS_RC_NULL_BLOCK;
            } else if (form == 1) {
                blk = g_area[pi] + 1;   // not on a block boundary
                want = OS_RC_NULL_BLOCK;
            } else if (form == 2) {
                blk = &g_tokmem[0];     // not in the partition at all
                want = OS_RC_NULL_BLOCK;
            } else if (p.nout == 0) {
                blk = g_area[pi];
                want = OS_RC_PART_OVERFULL;
            } else if (form == 3 && p.nout < p.nblks) {
                // A block that is free already: a second put of it.
                INT32U k = g_src.Draw(p.nblks);
                while (p.out[k]) {
                    k = (k + 1) % p.nblks;
                }
                blk = g_area[pi] + static_cast<size_t>(k) * p.blksize;
                want = OS_RC_PART_OVERFULL;
                g_seen.double_puts++;
            } else {
                INT32U k = g_src.Draw(p.nblks);
                while (!p.out[k]) {
                    k = (k + 1) % p.nblks;
                }
                blk = g_area[pi] + static_cast<size_t>(k) * p.blksize;
                p.out[k] = false;
                p.nout--;
            }
        }
        ExpectCode(OSMemPut(pm, blk), want);
        break;
    }
    case 3: {
        Call("OSMemQuery", isr);
        bool null_data = g_src.Draw(8) == 0;
        OS_MEM_DATA d{};
        INT8U want = pm == nullptr ? OS_RC_NULL_PART : null_data ? OS_RC_NULL_PART_DATA : OS_RC_OK;
        INT32U nblks = pi >= 0 ? g_m.part[pi].nblks : 0;
        INT32U nout = pi >= 0 ? g_m.part[pi].nout : 0;
        ExpectCode(OSMemQuery(pm, null_data ? nullptr : &d), want);
        if (want == OS_RC_OK && pi >= 0 &&
            (d.OSNFree != nblks - nout || d.OSNBlks != nblks || d.OSNUsed != nout ||
             d.OSAddr != g_area[pi])) {
            Fail("query: %u free of %u, expected %u of %u", d.OSNFree, d.OSNBlks, nblks - nout,
                 nblks);
        }
        break;
    }
    default: {
        INT32U nblks = 1 + g_src.Draw(kBlocksMax);
        static const INT32U kSizes[] = {3, 8, 12, kBlockMax, 16};
        INT32U blksize = kSizes[g_src.Draw(5)];
        bool null_addr = g_src.Draw(10) == 0;
        Call("OSMemCreate", isr);
        int k = g_m.nparts;
        INT8U want = null_addr               ? OS_RC_NULL_PART_ADDR
                     : nblks < 2             ? OS_RC_PART_FEW_BLOCKS
                     : blksize < sizeof(void*) ? OS_RC_PART_SMALL_BLOCK
                                               : OS_RC_OK;
        OS_MEM* next = OSMemFreeList;
        if (want != OS_RC_OK) {
            OS_MEM* got = OSMemCreate(null_addr ? nullptr : g_area[k], nblks, blksize, &err);
            ExpectCode(err, want);
            if (got != nullptr) {
                Fail("a refused creation returned a partition");
            }
            break;
        }
        g_m.part[k] = Part{next, nblks, blksize, {}, 0};
        g_m.nparts++;
        g_m.flux_parts++;
        if (me >= 0) {
            g_m.slot[me].flux_parts++;
        }
        Unsettle(me, true);
        OS_MEM* got = OSMemCreate(g_area[k], nblks, blksize, &err);
        Unsettle(me, false);
        g_m.flux_parts--;
        if (me >= 0) {
            g_m.slot[me].flux_parts--;
        }
        ExpectCode(err, OS_RC_OK);
        if (got != next) {
            Fail("the creation did not take the head of the pool");
        }
        g_seen.created[5]++;
        break;
    }
    }
}

// ----- the text screen

// Characters without a terminator: written so that the last one lands in
// the screen's last cell, the display must read no further.
char g_unterminated[40];
// What text memory held past the screen at the start: nothing writes there.
INT8U g_off_screen[sim::kTextBytes - kScreenBytes];

void ExpectCell(int cell, INT8U c, INT8U color)
{
    if (cell >= kScreenCells) {
        return;
    }
    const INT8U* at = sim::Text() + static_cast<size_t>(cell) * 2;
    if (at[0] != c || at[1] != color) {
        Fail("cell %d holds 0x%02x 0x%02x, expected 0x%02x 0x%02x", cell, at[0], at[1], c, color);
    }
}

// The display services with any coordinates, colours and strings, from tasks
// and handlers; cells past the screen are dropped.
void OpDisp()
{
    bool isr = IsrLevel();
    static const char* const kStrings[] = {"", "M", "Y", "0123456789",
                                           "a string long enough to run past a row's end"};
    uint32_t form = g_src.Draw(9);
    auto x = static_cast<INT8U>(g_src.Chance(70) ? g_src.Draw(PC_DISP_COLS) : g_src.Draw(256));
    auto y = static_cast<INT8U>(g_src.Chance(70) ? g_src.Draw(PC_DISP_ROWS) : g_src.Draw(256));
    auto color = static_cast<INT8U>(g_src.Draw(256));
    auto c = static_cast<INT8U>(g_src.Draw(256));
    g_seen.displays++;
    if (form < 3) {
        Call("PC_DispChar", isr);
        PC_DispChar(x, y, c, color);
        ExpectCell(y * PC_DISP_COLS + x, c, color);
    } else if (form < 6) {
        const char* str = kStrings[g_src.Draw(sizeof kStrings / sizeof kStrings[0])];
        size_t len = std::strlen(str);
        if (g_src.Chance(30)) {
            len = 1 + g_src.Draw(sizeof g_unterminated);
            str = g_unterminated + sizeof g_unterminated - len;
            auto cell = static_cast<int>(kScreenCells - len);
            x = static_cast<INT8U>(cell % PC_DISP_COLS);
            y = static_cast<INT8U>(cell / PC_DISP_COLS);
        }
        int first = y * PC_DISP_COLS + x;
        auto after = static_cast<size_t>(first) + len;
        const INT8U* text = sim::Text();
        INT8U next[2] = {0, 0};
        if (after < kScreenCells) {
            std::memcpy(next, text + after * 2, 2);
        }
        Call("PC_DispStr", isr);
        PC_DispStr(x, y, str, color);
        for (size_t i = 0; i < len; i++) {
            ExpectCell(first + static_cast<int>(i), static_cast<INT8U>(str[i]), color);
        }
        if (after < kScreenCells && std::memcmp(next, text + after * 2, 2) != 0) {
            Fail("the string was written past its end");
        }
    } else if (form < 7) {
        Call("PC_DispClrRow", isr);
        PC_DispClrRow(y, color);
        for (int k = 0; k < PC_DISP_COLS; k++) {
            ExpectCell(y * PC_DISP_COLS + k, ' ', color);
        }
    } else if (form < 8) {
        Call("PC_DispClrCol", isr);
        PC_DispClrCol(x, color);
        for (int k = 0; k < PC_DISP_ROWS; k++) {
            ExpectCell(x + k * PC_DISP_COLS, ' ', color);
        }
    } else {
        Call("PC_DispClrScr", isr);
        PC_DispClrScr(color);
        for (int k = 0; k < kScreenCells; k++) {
            ExpectCell(k, ' ', color);
        }
    }
}

// ---------------------------------------------------------------------------
// Who calls what

void IsrOp();

// A handler's calls. Now and then it takes the scheduler lock for them, or
// lets interrupts nest meanwhile (and one may come at any of its critical
// sections' ends, a tick among them).
void IsrBurst()
{
    g_isrs++;
    if (OSIntNesting > 1) {
        g_seen.nested++;
    }
    bool lock = g_src.Chance(10);
    bool nest = OSIntNesting < 4 && g_src.Chance(10);
    if (lock) {
        Call("OSSchedLock", true);
        g_seen.isr_locks++;
        OSSchedLock();
    }
    if (nest) {
        OS_CRIT_EXIT(kInterruptsEnabled);
    }
    for (uint32_t n = g_src.Draw(4); n > 0 && !Done(); n--) {
        IsrOp();
    }
    if (nest) {
        (void)OS_CRIT_ENTER();
    }
    if (lock) {
        // Made even once the budget is spent; counted only before.
        if (!Done()) {
            Call("OSSchedUnlock", true);
        }
        OSSchedUnlock();
    }
}

// One call of a task.
void TaskOp(int me)
{
    for (int i = 0; i < CFG_MAX_EVENTS; i++) {
        if (g_m.ev[i].kind == OS_EK_MUTEX && g_m.ev[i].holder == me && g_m.flux_events == 0 &&
            g_src.Chance(g_nested ? 5 : 25)) {
            // An owner gives its mutex back after a while.
            Call("OSMutexPost", false);
            HoldersPost(me, i);
            return;
        }
    }
    uint32_t r = g_src.Draw(107);
    bool events_busy = g_m.flux_events > 0;
    bool parts_busy = g_m.flux_parts > 0;
    if (r < 9) {
        if (!events_busy) {
            OpEventCreate(me);
        }
    } else if (r < 19) {
        if (!events_busy) {
            OpSem(me);
        }
    } else if (r < 28) {
        if (!events_busy) {
            OpMutex(me);
        }
    } else if (r < 37) {
        if (!events_busy) {
            OpMbox(me);
        }
    } else if (r < 47) {
        if (!events_busy) {
            OpQueue(me);
        }
    } else if (r < 57) {
        OpFlag(me);
    } else if (r < 64) {
        if (!parts_busy) {
            OpMem(me);
        }
    } else if (r < 67) {
        OpTaskCreate(me);
    } else if (r < 69) {
        OpTaskDel(me);
    } else if (r < 71) {
        OpTaskChangePrio(me);
    } else if (r < 73) {
        OpTaskSuspend();
    } else if (r < 75) {
        OpTaskResume();
    } else if (r < 77) {
        OpTaskDelReq(me);
    } else if (r < 79) {
        OpTaskQuery();
    } else if (r < 81) {
        OpTimeDlyResume();
    } else if (r < 88) {
        OpDelay();
    } else if (r < 92) {
        // Computing for a while: ticks fall due meanwhile.
        sim::Spend(g_src.Draw(2 * test::kTick));
    } else if (r < 96) {
        test::AsInterrupt(&IsrBurst);
    } else if (r >= 100) {
        static const uint32_t kMore[] = {2, 2, 3};
        switch (Weighted(kMore)) {
        case 0: OpTimeTick(); break;
        case 1: OpTime(); break;
        default: OpDisp(); break;
        }
    } else {
        Call("OSSchedLock", false);
        OSSchedLock();
        Check();
        for (uint32_t n = g_src.Draw(4); n > 0 && !Done(); n--) {
            TaskOp(me);
            Check();
        }
        Call("OSSchedUnlock", false);
        OSSchedUnlock();
    }
}

// One call of an interrupt handler: everything an interrupt handler may call,
// and the task-level services it must be refused.
void IsrOp()
{
    uint32_t r = g_src.Draw(110);
    bool events_busy = g_m.flux_events > 0;
    bool parts_busy = g_m.flux_parts > 0;
    if (r < 12) {
        if (!events_busy) {
            OpSem(-1);
        }
    } else if (r < 20) {
        if (!events_busy) {
            OpMbox(-1);
        }
    } else if (r < 30) {
        if (!events_busy) {
            OpQueue(-1);
        }
    } else if (r < 40) {
        OpFlag(-1);
    } else if (r < 48) {
        if (!parts_busy) {
            OpMem(-1);
        }
    } else if (r < 56) {
        OpTaskResume();
    } else if (r < 60) {
        OpTaskSuspend();
    } else if (r < 62) {
        OpTaskCreate(-1);
    } else if (r < 69) {
        OpTaskChangePrio(-1);
    } else if (r < 72) {
        OpTaskDelReq(-1);
    } else if (r < 75) {
        OpTaskQuery();
    } else if (r < 80) {
        OpTimeDlyResume();
    } else if (r < 83) {
        OpTaskDel(-1);
    } else if (r < 88) {
        if (!events_busy) {
            OpMutex(-1);
        }
    } else if (r < 100) {
        if (!events_busy) {
            OpEventCreate(-1);
        }
    } else if (r < 102) {
        // An interrupt handler's own interrupt: a software interrupt nested.
        test::AsInterrupt(&IsrBurst);
    } else if (r < 104) {
        OpDelay();
    } else if (r < 106) {
        OpTime();
    } else {
        OpDisp();
    }
    Check();
}

// Inside OSTCBInitHook: the new block is off the free list and not yet
// published; an interrupt handler may run right here.
void OnTcbInit(OS_TCB* /*ptcb*/)
{
    if (g_tick_installed && !Done() && OSIntNesting == 0) {
        if (g_src.Chance(20)) {
            test::AsInterrupt(&IsrBurst);
        }
        MaybeInterrupt(20);
    }
}

void OnSwitch()
{
    MaybeInterrupt(10);
}

void OnTaskDel(OS_TCB* ptcb)
{
    g_del_event_wrong = g_del_event_wrong || ptcb->OSTCBEventPtr != g_del_event;
    MaybeInterrupt(30);
}

// Ticks without a call from any task: every task waits for something
// that never comes, and the run would go on with interrupt handlers alone.
// The longest delay the tasks ask, 65,600 ticks in one step, is well short.
constexpr uint64_t kQuietTicks = 100000;

void OnTick()
{
    if (Done()) {
        test::Finish();
    }
    g_tick_calls++;
    if (OSIntNesting == 0) {
        return;   // OSTimeTick called by a task
    }
    g_ticks++;
    uint64_t quiet = g_ticks - g_task_call_tick;
    g_quiet_max = quiet > g_quiet_max ? quiet : g_quiet_max;
    if (quiet > kQuietTicks) {
        char what[400] = "";
        size_t at = 0;
        for (int k = 0; k < kSlots && at < sizeof what; k++) {
            const OS_TCB* t = TcbOf(k);
            int n = 0;
            if (t == nullptr) {
                n = std::snprintf(what + at, sizeof what - at, "; task %d gone", k);
            } else {
                const OS_FLAG_NODE* node = t->OSTCBFlagNode;
                n = std::snprintf(what + at, sizeof what - at,
                                  "; task %d at %d: status 0x%02x, delay %u, flags 0x%04x type %d",
                                  k, t->OSTCBPrio, t->OSTCBStat, t->OSTCBDly,
                                  node != nullptr ? node->OSFlagNodeFlags : 0U,
                                  node != nullptr ? node->OSFlagNodeWaitType : 0);
            }
            at += n > 0 ? static_cast<size_t>(n) : 0;
        }
        Fail("no task has made a call for %llu ticks%s", static_cast<unsigned long long>(quiet),
             what);
    }
    IsrBurst();
}

void SlotTask(void* pdata)
{
    int me = static_cast<int>(static_cast<Slot*>(pdata) - g_m.slot);
    if (!g_tick_installed) {
        g_tick_installed = true;
        test::InstallTick();
    }
    for (;;) {
        if (Done()) {
            test::Finish();
        }
        TaskOp(me);
        Check();
    }
}

// A few calls of start-up code, after the tasks' creation and before
// OSStart: none may switch, and OS_PRIO_CURRENT names no task there.
void StartUpCalls()
{
    struct StartUp {
        const char* name;
        INT8U (*call)(INT8U prio);
        INT8U code;
        bool requests = false;   // asks the deletion of the task at prio
    };
    static const StartUp kCalls[] = {
        {"OSTaskQuery",
         [](INT8U) {
             OS_TCB copy{};
             return OSTaskQuery(OS_PRIO_CURRENT, &copy);
         },
         OS_RC_PRIO_ABSENT},
        {"OSTaskStkChk",
         [](INT8U) {
             OS_STK_DATA d{};
             return OSTaskStkChk(OS_PRIO_CURRENT, &d);
         },
         OS_RC_NO_TASK},
        {"OSTaskDelReq", [](INT8U) { return OSTaskDelReq(OS_PRIO_CURRENT); }, OS_RC_NO_TASK},
        {"OSTaskSuspend", [](INT8U) { return OSTaskSuspend(OS_PRIO_CURRENT); },
         OS_RC_SUSPEND_PRIO},
        {"OSTaskDel", [](INT8U) { return OSTaskDel(OS_PRIO_CURRENT); }, OS_RC_DEL_FAILED},
        {"OSTaskSuspend, OSTaskResume",
         [](INT8U prio) {
             INT8U err = OSTaskSuspend(prio);
             return err == OS_RC_OK ? OSTaskResume(prio) : err;
         },
         OS_RC_OK},
        {"OSTaskDelReq", [](INT8U prio) { return OSTaskDelReq(prio); }, OS_RC_OK, true},
        {"OSTimeDly",
         [](INT8U) {
             OSTimeDly(3);
             return OS_RC_OK;
         },
         OS_RC_OK},
        {"OSTimeDlyHMSM", [](INT8U) { return OSTimeDlyHMSM(0, 0, 1, 0); }, OS_RC_OK},
    };
    for (uint32_t n = g_src.Draw(4); n > 0 && !Done(); n--) {
        const StartUp& c = kCalls[g_src.Draw(sizeof kCalls / sizeof kCalls[0])];
        auto s = static_cast<int>(g_src.Draw(kSlots));
        while (!g_m.slot[s].live) {
            s = (s + 1) % kSlots;
        }
        INT8U prio = g_m.slot[s].own;
        Call(c.name, false);
        g_seen.start_up++;
        if (c.requests) {
            g_m.slot[s].delreq = OS_RC_DEL_REQUESTED;
        }
        ExpectCode(c.call(prio), c.code);
        if (OSRunning != 0 || OSTCBCur != nullptr || OSCtxSwCtr != 0) {
            Fail("start-up code switched tasks before OSStart");
        }
        Check();
    }
}

void Program()
{
    OSInit();
    test::g_hooks.on_tick = &OnTick;
    test::g_hooks.on_tcb_init = &OnTcbInit;
    test::g_hooks.on_switch = &OnSwitch;
    test::g_hooks.on_task_del = &OnTaskDel;
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PlatformVectWrite(0x80, &OSCtxSw);
    OS_CRIT_EXIT(sr);
    // Most runs start every task, at the specified sizes at 0, 1 and 2, with
    // more spread among the application priorities with free ones between
    // them. One in four leaves the first one out and starts the second at
    // 3, the statistics task's, which start-up code deletes first: 0 and 1
    // are left for inheritance priorities, room for an owner raised by one
    // mutex and then by another. CFG_LOWEST_PRIO: not started.
    auto prio_of = [](bool nested_run, int s) {
        if (nested_run && s < 2) {
            return static_cast<INT8U>(s == 0 ? CFG_LOWEST_PRIO : CFG_LOWEST_PRIO - 1);
        }
        return kApp.at[s * kAppCount / kSlots];
    };
    g_nested = g_src.Chance(25) && kSlots >= 3;
    bool nested = g_nested;
    if (nested) {
        Call("OSTaskDel", false);
        g_seen.stat_deleted++;
        ExpectCode(OSTaskDel(CFG_LOWEST_PRIO - 1), OS_RC_OK);
    }
    for (int s = 0; s < kSlots; s++) {
        INT8U prio = prio_of(nested, s);
        bool live = prio < CFG_LOWEST_PRIO;
        g_m.slot[s] = Slot{live, prio, OS_RC_OK, false, -1, 0, 0, 0};
        if (live && OSTaskCreateExt(&SlotTask, &g_m.slot[s], test::Top(s), prio,
                                    static_cast<INT16U>(s), &g_stacks[s][0], test::kStackSize,
                                    &g_m.slot[s], OS_TOPT_STK_CHK) != OS_RC_OK) {
            Fail("the stress tasks could not be created");
        }
    }
    std::memcpy(g_off_screen, sim::Text() + kScreenBytes, sizeof g_off_screen);
    StartUpCalls();
    OSStart();
}

Outcome Run(uint64_t budget, bool trace)
{
    g_m = Model{};
    for (Ev& e : g_m.ev) {
        e.holder = -1;
    }
    std::memset(g_tok, 0, sizeof g_tok);
    for (Token& t : g_tok) {
        t.ev = -1;
    }
    g_next_tok = 1;   // token 0 stands for a message that is never posted
    std::memset(g_qstore, 0, sizeof g_qstore);
    std::memset(g_area, 0, sizeof g_area);
    g_seen = Seen{};
    g_ops = 0;
    g_ticks = 0;
    g_tick_calls = 0;
    g_task_call_tick = 0;
    g_quiet_max = 0;
    g_isr_unsettled = 0;
    g_del_event = nullptr;
    g_del_event_wrong = false;
    for (size_t i = 0; i < sizeof g_unterminated; i++) {
        g_unterminated[i] = static_cast<char>('A' + i % 26);
    }
    g_budget = budget;
    g_checks = 0;
    g_trace = trace;
    g_tick_installed = false;
    g_failed = false;
    g_failure[0] = '\0';
    g_op = "start";

    sim::Options options;
    options.time_limit = UINT64_MAX / 2;
    sim::RunResult run = test::RunProgram(&Program, options);

    Outcome out;
    out.ops = g_ops;
    out.checks = g_checks;
    out.ticks = g_ticks;
    out.switches = OSCtxSwCtr;
    char seen[900];
    (void)std::snprintf(
        seen, sizeof seen,
        "%llu waits ended by a post, %llu by a timeout; %llu checks of a raised owner, %llu "
        "raises from one PIP to another; created %llu tasks, %llu semaphores, %llu mutexes, %llu "
        "mailboxes, %llu queues, %llu partitions; %llu tasks deleted by another, %llu by "
        "themselves, the statistics task %llu times; %llu refusals; %llu nested handlers, %llu "
        "locks in a handler, %llu ticks from a task, %llu long delays, %llu time sets, %llu "
        "double puts, %llu display calls, %llu calls before OSStart; at most %llu ticks without "
        "a task's call",
        static_cast<unsigned long long>(g_seen.handoffs),
        static_cast<unsigned long long>(g_seen.timeouts),
        static_cast<unsigned long long>(g_seen.raised),
        static_cast<unsigned long long>(g_seen.raised_again),
        static_cast<unsigned long long>(g_seen.tasks_created),
        static_cast<unsigned long long>(g_seen.created[OS_EK_SEM]),
        static_cast<unsigned long long>(g_seen.created[OS_EK_MUTEX]),
        static_cast<unsigned long long>(g_seen.created[OS_EK_MBOX]),
        static_cast<unsigned long long>(g_seen.created[OS_EK_Q]),
        static_cast<unsigned long long>(g_seen.created[5]),
        static_cast<unsigned long long>(g_seen.tasks_deleted),
        static_cast<unsigned long long>(g_seen.self_deleted),
        static_cast<unsigned long long>(g_seen.stat_deleted),
        static_cast<unsigned long long>(g_seen.refused),
        static_cast<unsigned long long>(g_seen.nested),
        static_cast<unsigned long long>(g_seen.isr_locks),
        static_cast<unsigned long long>(g_seen.task_ticks),
        static_cast<unsigned long long>(g_seen.long_delays),
        static_cast<unsigned long long>(g_seen.time_sets),
        static_cast<unsigned long long>(g_seen.double_puts),
        static_cast<unsigned long long>(g_seen.displays),
        static_cast<unsigned long long>(g_seen.start_up),
        static_cast<unsigned long long>(g_quiet_max));
    out.seen = seen;
    out.handoffs = g_seen.handoffs;
    out.timeouts = g_seen.timeouts;
    out.raised = g_seen.raised;
    out.deleted = g_seen.tasks_deleted;
    out.self_deleted = g_seen.self_deleted;
    out.task_ticks = g_seen.task_ticks;
    out.nested = g_seen.nested;
    out.isr_locks = g_seen.isr_locks;
    out.long_delays = g_seen.long_delays;
    out.time_sets = g_seen.time_sets;
    out.double_puts = g_seen.double_puts;
    out.raised_again = g_seen.raised_again;
    out.displays = g_seen.displays;
    out.start_up = g_seen.start_up;
    out.quiet_max = g_quiet_max;
    if (!g_failed && run.Ok() &&
        std::memcmp(g_off_screen, sim::Text() + kScreenBytes, sizeof g_off_screen) != 0) {
        (void)std::snprintf(g_failure, sizeof g_failure, "text memory past the screen was written");
        g_failed = true;
    }
    if (g_failed) {
        out.failure = g_failure;
    } else if (!run.Ok()) {
        char where[200];
        if (g_seeded) {
            (void)std::snprintf(where, sizeof where, "seed %llu, call %llu (%s): ",
                                static_cast<unsigned long long>(g_seed),
                                static_cast<unsigned long long>(g_ops), g_op);
        } else {
            (void)std::snprintf(where, sizeof where, "input byte %zu, call %llu (%s): ", g_src.at,
                                static_cast<unsigned long long>(g_ops), g_op);
        }
        out.failure = where + run.Describe();
    } else {
        out.ok = true;
    }
    return out;
}

}  // namespace

Outcome RunSeed(uint64_t seed, uint64_t ops, bool trace)
{
    g_src = Source{};
    g_src.state = seed;
    g_seed = seed;
    g_seeded = true;
    return Run(ops, trace);
}

Outcome RunBytes(const uint8_t* data, size_t size, uint64_t max_ops, bool trace)
{
    g_src = Source{};
    g_src.data = data;
    g_src.size = size;
    g_src.bytes = true;
    g_seeded = false;
    return Run(max_ops, trace);
}

}  // namespace stress
