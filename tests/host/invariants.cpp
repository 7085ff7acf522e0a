// The kernel's cross-structure invariants.

#include "invariants.hpp"

#include "os_private.hpp"

#include <cstdio>
#include <cstring>
#include <set>

namespace test {
namespace {

// Checks that the kernel's lists, tables and bitmaps agree with one another, and reports the first
// disagreement as text. Each check returns false through a shared Broken, and CheckInvariants
// chains them with &&, so the first failure stops the rest and an empty text means that all held.
// The order matters: CheckTaskLists fills the set of live task blocks, against which
// CheckPriorities proves the priority table, and the later checks follow pointers from both. The
// kernel's own structures are only read.
class Broken {
public:
    std::string text;

    // Returns false whatever happens, so that a check can report and leave in one return
    // statement. Only the first message is kept, and it is cut to fit 255 characters.
    template <typename... Args>
    bool operator()(const char* fmt, Args... args)
    {
        if (text.empty()) {
            char buf[256];
            (void)std::snprintf(buf, sizeof buf, fmt, args...);
            text = buf;
        }
        return false;
    }
};

// True only when p is the exact start of a table element; null fails. Addresses are compared as
// integers because p may point anywhere, and ordering unrelated pointers is not defined in C++.
// With three 32-byte elements at 1000, 1032 passes, 1040 fails on the remainder and 1096 fails on
// the upper bound.
bool InTable(const void* p, const void* table, size_t count, size_t size)
{
    auto a = reinterpret_cast<uintptr_t>(p);
    auto b = reinterpret_cast<uintptr_t>(table);
    return a >= b && a < b + count * size && (a - b) % size == 0;
}

bool IsTcb(const OS_TCB* t)
{
    return InTable(t, OSTCBTbl, CFG_TCB_COUNT, sizeof(OS_TCB));
}

bool IsEvent(const void* e)
{
    return InTable(e, OSEventTbl, CFG_MAX_EVENTS, sizeof(OS_EVENT));
}

bool IsQueue(const void* q)
{
    return InTable(q, OSQTbl, CFG_MAX_QS, sizeof(OS_Q));
}

bool IsFlagGroup(const void* g)
{
    return InTable(g, OSFlagTbl, CFG_MAX_FLAGS, sizeof(OS_FLAG_GRP));
}

// Meaningful only for a pointer that has passed IsTcb, since the subtraction needs both pointers
// in the same array.
int TcbIndex(const OS_TCB* t)
{
    return static_cast<int>(t - OSTCBTbl);
}

bool BitSet(const INT8U* tbl, INT8U prio)
{
    // The upper bits of the priority choose the row and the lower three the bit: priority 11 is
    // row 1, bit 3.
    return (tbl[prio >> 3] & OSMapTbl[prio & 7]) != 0;
}

// A bitmap's group byte against its rows.
bool GroupMatchesRows(Broken& broken, const char* what, INT8U grp, const INT8U* tbl)
{
    // Runs over all eight group bits, so a bit for a row the table does not have must be clear.
    for (INT8U y = 0; y < 8; y++) {
        bool row = y < CFG_RDY_TBL_SIZE && tbl[y] != 0;
        if (((grp >> y) & 1) != (row ? 1 : 0)) {
            return broken("%s: group bit %d does not match its row", what, y);
        }
    }
    for (INT8U y = 0; y < CFG_RDY_TBL_SIZE; y++) {
        // Only the last row can be partly used. If the lowest priority were 12, row 1 would allow
        // bits 0 to 4: (2 << 4) - 1 = 0x1F. Starting from 2 and not 1 includes the lowest
        // priority's own bit.
        INT8U valid = y == CFG_LOWEST_PRIO >> 3 ? static_cast<INT8U>((2 << (CFG_LOWEST_PRIO & 7)) - 1)
                                                : 0xFF;
        if ((tbl[y] & ~valid) != 0) {
            return broken("%s: a bit above the lowest priority is set", what);
        }
    }
    return true;
}

// Gives the status bit a task carries while it waits on an event of this kind. Other kinds give 0,
// which matches no waiting task.
INT8U WaitBitOf(INT8U kind)
{
    switch (kind) {
    case OS_EK_SEM: return OS_TS_SEM;
    case OS_EK_MBOX: return OS_TS_MBOX;
    case OS_EK_Q: return OS_TS_Q;
    case OS_EK_MUTEX: return OS_TS_MUTEX;
    default: return 0;
    }
}

// OS_TS_FLAG is left out because a flag wait is recorded through a wait node and not through an
// event control block.
constexpr INT8U kEventWaitBits = OS_TS_SEM | OS_TS_MBOX | OS_TS_Q | OS_TS_MUTEX;

// Walks both lists of task control blocks and leaves the blocks in use in live. Each pointer is
// tested with IsTcb before it is followed, so a stray link is reported and not dereferenced.
bool CheckTaskLists(Broken& broken, std::set<const OS_TCB*>& live)
{
    // The task list: doubly linked, idle task last, as long as OSTaskCtr.
    const OS_TCB* prev = nullptr;
    const OS_TCB* t = OSTCBList;
    int n = 0;
    while (t != nullptr) {
        if (!IsTcb(t)) {
            return broken("OSTCBList: element %d is not a task control block", n);
        }
        // Also keeps the walk finite: a list that loops back is caught at the first repeated
        // block.
        if (!live.insert(t).second) {
            return broken("OSTCBList: block %d appears twice", TcbIndex(t));
        }
        if (t->OSTCBPrev != prev) {
            return broken("OSTCBList: block %d's previous link is wrong", TcbIndex(t));
        }
        prev = t;
        t = t->OSTCBNext;
        n++;
    }
    // A null prev means that the list was empty, so a kernel before OSInit fails here.
    if (prev == nullptr || prev->OSTCBPrio != CFG_LOWEST_PRIO || prev->OSTCBId != OS_ID_IDLE) {
        return broken("OSTCBList: does not end with the idle task");
    }
    if (n != OSTaskCtr) {
        return broken("OSTCBList: %d tasks but OSTaskCtr is %d", n, OSTaskCtr);
    }
    // The free list: no cycle, disjoint from the task list, the rest of the pool.
    int free_count = 0;
    std::set<const OS_TCB*> free_seen;
    for (const OS_TCB* f = OSTCBFreeList; f != nullptr; f = f->OSTCBNext) {
        if (!IsTcb(f)) {
            return broken("OSTCBFreeList: element %d is not a task control block", free_count);
        }
        if (!free_seen.insert(f).second) {
            return broken("OSTCBFreeList: has a cycle at block %d", TcbIndex(f));
        }
        if (live.count(f) != 0) {
            return broken("block %d is both free and in use", TcbIndex(f));
        }
        free_count++;
    }
    // Both lists are free of repeats and share no block by now, so the sum alone proves that no
    // block of the pool has been lost.
    if (free_count + n != CFG_TCB_COUNT) {
        return broken("task control blocks: %d free + %d in use is not %d", free_count, n,
                      CFG_TCB_COUNT);
    }
    return true;
}

// The mutexes whose inheritance priority is prio, and the owner raised to it.
const OS_EVENT* MutexWithPip(INT8U prio)
{
    // A mutex packs two priorities into OSEventCnt: the inheritance priority in the high byte and
    // the owner's own in the low byte. 0x0209 means that an owner of priority 9 may be raised to
    // 2.
    for (const OS_EVENT& e : OSEventTbl) {
        if (e.OSEventType == OS_EK_MUTEX && (e.OSEventCnt >> 8) == prio) {
            return &e;
        }
    }
    return nullptr;
}

// A slot of OSTCBPrioTbl is empty, holds the reserved marker of a mutex, or designates a live
// task. The first loop justifies each slot, and the second goes the other way, from each live task
// to its slot.
bool CheckPriorities(Broken& broken, const std::set<const OS_TCB*>& live)
{
    for (INT8U p = 0; p <= CFG_LOWEST_PRIO; p++) {
        const OS_TCB* t = OSTCBPrioTbl[p];
        const OS_EVENT* mutex = MutexWithPip(p);
        if (t == nullptr) {
            if (mutex != nullptr) {
                return broken("priority %d: a mutex's inheritance priority has an empty slot", p);
            }
            continue;
        }
        // The marker stands for no task block, so it must be sorted out before t is followed.
        if (t == OS_TCB_RESERVED) {
            if (mutex == nullptr) {
                return broken("priority %d: reserved with no mutex keeping it", p);
            }
            continue;
        }
        if (live.count(t) == 0) {
            return broken("priority %d: designates block %d, which is not in use", p,
                          IsTcb(t) ? TcbIndex(t) : -1);
        }
        if (t->OSTCBPrio != p) {
            // Only a mutex owner raised to the PIP is found at its own priority too.
            const OS_EVENT* raised = MutexWithPip(t->OSTCBPrio);
            // Take a task of priority 9 raised to 2 by a mutex whose OSEventCnt is 0x0209. Slots 2
            // and 9 both designate it while its OSTCBPrio is 2. At slot 9 the mutex is found
            // through priority 2, its owner is this task and its low byte is 9, so the slot is
            // accepted.
            if (raised == nullptr || raised->OSEventPtr != t || (raised->OSEventCnt & 0xFF) != p) {
                return broken("priority %d: designates a task at priority %d", p, t->OSTCBPrio);
            }
        } else if (mutex != nullptr && mutex->OSEventPtr != t) {
            return broken("priority %d: a mutex's inheritance priority holds a task that "
                          "does not own it", p);
        }
    }
    for (const OS_TCB* t : live) {
        if (OSTCBPrioTbl[t->OSTCBPrio] != t) {
            return broken("block %d at priority %d is not in OSTCBPrioTbl", TcbIndex(t),
                          t->OSTCBPrio);
        }
        // The position fields are worked out afresh on a copy by the kernel's own routine, which
        // leaves the live block untouched.
        OS_TCB expect = *t;
        OS_TCBSetPrio(&expect, t->OSTCBPrio);
        if (expect.OSTCBX != t->OSTCBX || expect.OSTCBY != t->OSTCBY ||
            expect.OSTCBBitX != t->OSTCBBitX || expect.OSTCBBitY != t->OSTCBBitY) {
            return broken("block %d: position fields do not describe priority %d", TcbIndex(t),
                          t->OSTCBPrio);
        }
    }
    return true;
}

// Compares the ready bitmap with the tasks in both directions: each set bit needs a task, and each
// task's status must allow its bit to be set or clear.
bool CheckReadySet(Broken& broken, const std::set<const OS_TCB*>& live)
{
    if (!GroupMatchesRows(broken, "ready list", OSRdyGrp, OSRdyTbl)) {
        return false;
    }
    for (INT8U p = 0; p <= CFG_LOWEST_PRIO; p++) {
        if (!BitSet(OSRdyTbl, p)) {
            continue;
        }
        const OS_TCB* t = OSTCBPrioTbl[p];
        // The last test matters for a raised mutex owner, which is also found at its own priority:
        // its ready bit belongs at the priority it runs at now.
        if (t == nullptr || t == OS_TCB_RESERVED || t->OSTCBPrio != p) {
            return broken("ready bit %d has no task of that priority", p);
        }
    }
    for (const OS_TCB* t : live) {
        bool ready = BitSet(OSRdyTbl, t->OSTCBPrio);
        INT8U stat = t->OSTCBStat;
        if ((stat & OS_TS_SUSPEND) != 0 && ready) {
            return broken("task %d is suspended but ready", t->OSTCBPrio);
        }
        // A ready task may still carry its wait bit. After a timeout the bit stays set until the
        // task runs and sees it, as HandWait does, but the delay has then counted down to 0.
        if (ready && (stat & ~OS_TS_SUSPEND) != 0 && t->OSTCBDly != 0) {
            return broken("task %d is ready while its wait still has a timeout", t->OSTCBPrio);
        }
        // Such a task would never run again, as nothing is left that could make it ready.
        if (!ready && stat == OS_TS_READY && t->OSTCBDly == 0) {
            return broken("task %d is neither ready, waiting, delayed nor suspended",
                          t->OSTCBPrio);
        }
        if (t->OSTCBPrio == CFG_LOWEST_PRIO && (!ready || stat != OS_TS_READY)) {
            return broken("the idle task is not ready");
        }
        if ((stat & ~(kEventWaitBits | OS_TS_SUSPEND | OS_TS_FLAG)) != 0) {
            return broken("task %d has unknown status bits 0x%02x", t->OSTCBPrio, stat);
        }
    }
    return true;
}

// Checks each task's wait from the task's side: status bits, event pointer, wait list and flag
// node must tell the same story. CheckEvents covers the opposite direction.
bool CheckWaits(Broken& broken, const std::set<const OS_TCB*>& live)
{
    for (const OS_TCB* t : live) {
        INT8U waits = t->OSTCBStat & kEventWaitBits;
        const OS_EVENT* e = t->OSTCBEventPtr;
        if (e == nullptr) {
            if (waits != 0) {
                return broken("task %d has a wait bit but no event", t->OSTCBPrio);
            }
        } else {
            if (!IsEvent(e) || e->OSEventType == OS_EK_FREE) {
                return broken("task %d waits on a free or foreign event", t->OSTCBPrio);
            }
            // Equality, and not a mere overlap, ensures that the task carries exactly one event
            // wait bit, the one for this kind.
            if (waits != WaitBitOf(e->OSEventType)) {
                return broken("task %d: status 0x%02x does not match the kind of its event",
                              t->OSTCBPrio, t->OSTCBStat);
            }
            if (!BitSet(e->OSEventTbl, t->OSTCBPrio)) {
                return broken("task %d is not in its event's wait list", t->OSTCBPrio);
            }
        }
        bool flag = (t->OSTCBStat & OS_TS_FLAG) != 0;
        // Either both are present or neither is; a node without the bit is as wrong as a bit
        // without the node.
        if (flag != (t->OSTCBFlagNode != nullptr)) {
            return broken("task %d: flag wait bit and wait node disagree", t->OSTCBPrio);
        }
        if (flag && waits != 0) {
            return broken("task %d waits on a flag group and an event at once", t->OSTCBPrio);
        }
    }
    return true;
}

// Works in three steps: the free list of events, then each entry of OSEventTbl by its kind, and
// last the pool of queue control blocks. The middle step collects the queue blocks in use, which
// the last one needs for its count.
bool CheckEvents(Broken& broken)
{
    std::set<const OS_EVENT*> free_events;
    // Free events are chained through OSEventPtr, the field that holds a message, queue or owner
    // once the event is in use.
    for (const auto* e = OSEventFreeList; e != nullptr;
         e = static_cast<const OS_EVENT*>(e->OSEventPtr)) {
        if (!IsEvent(e)) {
            return broken("OSEventFreeList: an element is not an event control block");
        }
        if (!free_events.insert(e).second) {
            return broken("OSEventFreeList: has a cycle");
        }
        if (e->OSEventType != OS_EK_FREE) {
            return broken("OSEventFreeList: holds an event of kind %d", e->OSEventType);
        }
    }
    std::set<const OS_Q*> queues_used;
    for (const OS_EVENT& e : OSEventTbl) {
        int i = static_cast<int>(&e - OSEventTbl);
        bool is_free = free_events.count(&e) != 0;
        if (is_free) {
            if (e.OSEventGrp != 0) {
                return broken("free event %d has waiters", i);
            }
            // The remaining checks do not apply, since OSEventPtr is only a list link here.
            continue;
        }
        // Relies on the kinds handled by the switch being numbered between OS_EK_MBOX and
        // OS_EK_MUTEX.
        if (e.OSEventType < OS_EK_MBOX || e.OSEventType > OS_EK_MUTEX) {
            return broken("event %d is off the free list with kind %d", i, e.OSEventType);
        }
        if (!GroupMatchesRows(broken, "event wait list", e.OSEventGrp, e.OSEventTbl)) {
            return false;
        }
        for (INT8U p = 0; p <= CFG_LOWEST_PRIO; p++) {
            if (!BitSet(e.OSEventTbl, p)) {
                continue;
            }
            const OS_TCB* t = OSTCBPrioTbl[p];
            // The bit must stand at the task's current priority, so a task whose priority changes
            // while it waits has to have its bit moved too.
            if (t == nullptr || t == OS_TCB_RESERVED || t->OSTCBPrio != p ||
                t->OSTCBEventPtr != &e) {
                return broken("event %d: wait bit %d is not a task waiting on it", i, p);
            }
        }
        switch (e.OSEventType) {
        case OS_EK_SEM:
            if (e.OSEventPtr != nullptr) {
                return broken("semaphore %d has a pointer", i);
            }
            // A post hands its unit straight to a waiter when there is one, so units can only pile
            // up while nobody waits. Mailboxes and queues follow the same rule below.
            if (e.OSEventCnt != 0 && e.OSEventGrp != 0) {
                return broken("semaphore %d has units and waiters", i);
            }
            break;
        case OS_EK_MBOX:
            if (e.OSEventPtr != nullptr && e.OSEventGrp != 0) {
                return broken("mailbox %d holds a message and has waiters", i);
            }
            break;
        case OS_EK_Q: {
            const auto* q = static_cast<const OS_Q*>(e.OSEventPtr);
            if (!IsQueue(q) || !queues_used.insert(q).second) {
                return broken("queue %d: its control block is foreign or shared", i);
            }
            if (q->OSQEnd != q->OSQStart + q->OSQSize || q->OSQEntries > q->OSQSize) {
                return broken("queue %d: size and entries are inconsistent", i);
            }
            // A queue of size 0 has no place a ring pointer could lie in, and the next check would
            // divide by zero for it.
            if (q->OSQSize > 0 &&
                (q->OSQIn < q->OSQStart || q->OSQIn >= q->OSQEnd || q->OSQOut < q->OSQStart ||
                 q->OSQOut >= q->OSQEnd)) {
                return broken("queue %d: a ring pointer is outside its storage", i);
            }
            // The distance from the out to the in pointer, wrapped round the ring, must equal the
            // number of messages. With size 4, in at 1 and out at 3, (1 - 3 + 4) % 4 is 2. A full
            // ring and an empty one both give 0, hence the remainder on the right as well: 4 % 4
            // is 0.
            if (q->OSQSize > 0 &&
                (q->OSQIn - q->OSQOut + q->OSQSize) % q->OSQSize != q->OSQEntries % q->OSQSize) {
                return broken("queue %d: the ring does not hold OSQEntries messages", i);
            }
            if (q->OSQEntries != 0 && e.OSEventGrp != 0) {
                return broken("queue %d holds messages and has waiters", i);
            }
            break;
        }
        case OS_EK_MUTEX: {
            INT8U pip = static_cast<INT8U>(e.OSEventCnt >> 8);
            INT8U owner_prio = static_cast<INT8U>(e.OSEventCnt & 0xFF);
            const auto* owner = static_cast<const OS_TCB*>(e.OSEventPtr);
            // Must precede the lookups below, which use the inheritance priority as an index into
            // OSTCBPrioTbl. The lowest priority itself belongs to the idle task.
            if (pip >= CFG_LOWEST_PRIO) {
                return broken("mutex %d: inheritance priority %d out of range", i, pip);
            }
            // While nobody owns the mutex, its slot in the priority table must hold the marker, so
            // that no task can be created there.
            if (owner_prio == OS_MUTEX_UNOWNED) {
                if (owner != nullptr || e.OSEventGrp != 0) {
                    return broken("mutex %d: unowned but has an owner or waiters", i);
                }
                if (OSTCBPrioTbl[pip] != OS_TCB_RESERVED) {
                    return broken("mutex %d: unowned but its priority is not reserved", i);
                }
                break;
            }
            // Looks the owner up at its own priority, which works for a raised owner too, because
            // that slot goes on designating it.
            if (owner == nullptr || !IsTcb(owner) || OSTCBPrioTbl[owner_prio] != owner) {
                return broken("mutex %d: its owner is not the task at priority %d", i, owner_prio);
            }
            // A task of priority 9 may own two mutexes with inheritance priorities 2 and 4 and run
            // at 2. For the second mutex neither 9 nor 4 matches, so the first must account for
            // the 2.
            if (owner->OSTCBPrio != owner_prio && owner->OSTCBPrio != pip) {
                // Raised by another mutex: that one's PIP must be the owner's priority.
                const OS_EVENT* other = MutexWithPip(owner->OSTCBPrio);
                if (other == nullptr || other->OSEventPtr != owner) {
                    return broken("mutex %d: its owner runs at a priority no mutex explains", i);
                }
            }
            const OS_TCB* at_pip = OSTCBPrioTbl[pip];
            // The slot has two legal contents: the marker while the owner is not raised to it, or
            // the owner itself while it runs at that priority.
            if (at_pip != OS_TCB_RESERVED && !(at_pip == owner && owner->OSTCBPrio == pip)) {
                return broken("mutex %d: its priority holds neither the marker nor its raised "
                              "owner", i);
            }
            break;
        }
        default:
            break;
        }
    }
    // Queue control blocks: in use by one queue each, or free.
    std::set<const OS_Q*> free_queues;
    for (const OS_Q* q = OSQFreeList; q != nullptr; q = q->OSQPtr) {
        if (!IsQueue(q) || !free_queues.insert(q).second) {
            return broken("OSQFreeList: foreign element or cycle");
        }
        if (queues_used.count(q) != 0) {
            return broken("a queue control block is both free and in use");
        }
    }
    // Every block has to be in exactly one of the two sets, so a block lost by a deleted queue
    // shows up as a short count.
    if (free_queues.size() + queues_used.size() != CFG_MAX_QS) {
        return broken("queue control blocks: %d free + %d in use is not %d",
                      static_cast<int>(free_queues.size()), static_cast<int>(queues_used.size()),
                      CFG_MAX_QS);
    }
    return true;
}

// Matches flag groups, wait nodes and tasks with one another. Free groups are chained through
// OSFlagWaitList, the same field that heads the waiters of a group in use, so they must be known
// before any wait list is walked.
bool CheckFlagGroups(Broken& broken, const std::set<const OS_TCB*>& live)
{
    std::set<const OS_FLAG_GRP*> free_groups;
    for (const auto* g = OSFlagFreeList; g != nullptr;
         g = static_cast<const OS_FLAG_GRP*>(g->OSFlagWaitList)) {
        if (!IsFlagGroup(g) || !free_groups.insert(g).second) {
            return broken("OSFlagFreeList: foreign element or cycle");
        }
        if (g->OSFlagType != OS_EK_FREE) {
            return broken("OSFlagFreeList: holds a group of kind %d", g->OSFlagType);
        }
    }
    std::set<const OS_FLAG_NODE*> nodes;
    for (const OS_FLAG_GRP& g : OSFlagTbl) {
        int i = static_cast<int>(&g - OSFlagTbl);
        if (free_groups.count(&g) != 0) {
            continue;
        }
        if (g.OSFlagType != OS_EK_FLAG) {
            return broken("flag group %d is off the free list with kind %d", i, g.OSFlagType);
        }
        const OS_FLAG_NODE* prev = nullptr;
        for (const auto* n = static_cast<const OS_FLAG_NODE*>(g.OSFlagWaitList); n != nullptr;
             n = static_cast<const OS_FLAG_NODE*>(n->OSFlagNodeNext)) {
            // The set spans all groups, so it catches a node shared by two groups as well as a
            // cycle within one.
            if (!nodes.insert(n).second) {
                return broken("flag group %d: a wait node appears twice", i);
            }
            if (n->OSFlagNodePrev != prev || n->OSFlagNodeFlagGrp != &g) {
                return broken("flag group %d: a wait node's links are wrong", i);
            }
            const auto* t = static_cast<const OS_TCB*>(n->OSFlagNodeTCB);
            // The membership test comes first so that t is followed only when it is a live task.
            if (live.count(t) == 0 || t->OSTCBFlagNode != n) {
                return broken("flag group %d: a wait node's task does not wait on it", i);
            }
            if (n->OSFlagNodeWaitType > OS_FW_ANY_SET) {
                return broken("flag group %d: a wait node has wait type %d", i,
                              n->OSFlagNodeWaitType);
            }
            prev = n;
        }
    }
    // The opposite direction: a task that names a node must have been met through that node in
    // some group's list.
    for (const OS_TCB* t : live) {
        if (t->OSTCBFlagNode != nullptr && nodes.count(t->OSTCBFlagNode) == 0) {
            return broken("task %d: its wait node is in no group's list", t->OSTCBPrio);
        }
    }
    return true;
}

// Checks the free list of partition control blocks, then follows the chain of free blocks inside
// each partition in use.
bool CheckPartitions(Broken& broken)
{
    std::set<const OS_MEM*> free_parts;
    for (const OS_MEM* m = OSMemFreeList; m != nullptr;
         m = static_cast<const OS_MEM*>(m->OSMemFreeList)) {
        if (!InTable(m, OSMemTbl, CFG_MAX_MEM_PART, sizeof(OS_MEM)) ||
            !free_parts.insert(m).second) {
            return broken("OSMemFreeList: foreign element or cycle");
        }
        // A null OSMemAddr in particular must hold here, since it is what tells an unbound
        // partition from a bound one further down.
        if (m->OSMemAddr != nullptr || m->OSMemNBlks != 0 || m->OSMemNFree != 0 ||
            m->OSMemBlkSize != 0) {
            return broken("a free partition control block is not blank");
        }
    }
    for (const OS_MEM& m : OSMemTbl) {
        int i = static_cast<int>(&m - OSMemTbl);
        if (free_parts.count(&m) != 0) {
            continue;
        }
        if (m.OSMemAddr == nullptr) {
            return broken("partition %d is neither free nor bound to an area", i);
        }
        if (m.OSMemNFree > m.OSMemNBlks) {
            return broken("partition %d: more free blocks than blocks", i);
        }
        auto base = reinterpret_cast<uintptr_t>(m.OSMemAddr);
        uintptr_t end = base + static_cast<uintptr_t>(m.OSMemNBlks) * m.OSMemBlkSize;
        std::set<uintptr_t> seen;
        // Free blocks are chained through their own first bytes, so the links lie in memory that a
        // task may have overwritten.
        const void* b = m.OSMemFreeList;
        // Counted by OSMemNFree and not run until null, so the walk ends even if the chain is
        // damaged. A chain that is too short yields null, which lies below base and is reported.
        for (INT32U k = 0; k < m.OSMemNFree; k++) {
            auto a = reinterpret_cast<uintptr_t>(b);
            // Must be tested before the block's link is read. With base 1000 and four blocks of 16
            // bytes, end is 1064: 1016 is a block, while 1020 fails on the remainder.
            if (a < base || a >= end || (a - base) % m.OSMemBlkSize != 0) {
                return broken("partition %d: free block %u is not one of its blocks", i, k);
            }
            if (!seen.insert(a).second) {
                return broken("partition %d: a block is free twice", i);
            }
            // Partition areas need not be aligned for a pointer.
            const void* next = nullptr;
            std::memcpy(&next, b, sizeof next);
            b = next;
        }
        // With every block free the walk has visited the whole partition, so a further link has no
        // block left to lead to.
        if (m.OSMemNFree == m.OSMemNBlks && b != nullptr) {
            return broken("partition %d: the free chain is longer than OSMemNFree", i);
        }
    }
    return true;
}

}  // namespace

// Returns an empty string when all holds. It needs a kernel that OSInit has set up, and takes no
// critical section, so the caller must see that nothing alters the structures meanwhile.
std::string CheckInvariants()
{
    Broken broken;
    std::set<const OS_TCB*> live;
    (void)(CheckTaskLists(broken, live) && CheckPriorities(broken, live) &&
           CheckReadySet(broken, live) && CheckWaits(broken, live) && CheckEvents(broken) &&
           CheckFlagGroups(broken, live) && CheckPartitions(broken));
    return broken.text;
}

}  // namespace test
