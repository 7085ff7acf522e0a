// Fixed-size memory partitions and the partition control block pool.
//
// A free block holds the address of the next free block in its first bytes,
// so a partition needs no memory of its own beyond its control block. The
// link is copied byte-wise: a caller's area need not be aligned for a pointer.

#include "os_private.hpp"

// ---------------------------------------------------------------------------
// Constants

// A put looks for its block among the free ones this many at a time, each
// step in a critical section of its own, so that interrupts wait no longer
// for a large partition than for a small one.
inline constexpr INT32U OS_MEM_WALK_STEP = 16;

// ---------------------------------------------------------------------------
// Globals

extern "C" {
OS_MEM OSMemTbl[CFG_MAX_MEM_PART];
OS_MEM* OSMemFreeList;
}

// ---------------------------------------------------------------------------
// Private functions

namespace {

void* LinkOf(const void* pblk)
{
    void* next;
    __builtin_memcpy(&next, pblk, sizeof next);
    return next;
}

void SetLink(void* pblk, void* next)
{
    __builtin_memcpy(pblk, &next, sizeof next);
}

// True when pblk is the start of one of the partition's blocks. The
// partition's layout never changes after creation; a control block never
// created (no area, block size 0) has no blocks.
bool IsBlockOf(const OS_MEM* pmem, const void* pblk)
{
    uintptr_t start = reinterpret_cast<uintptr_t>(pmem->OSMemAddr);
    uintptr_t at = reinterpret_cast<uintptr_t>(pblk);
    if (pmem->OSMemAddr == nullptr || pmem->OSMemBlkSize == 0 || at < start) {
        return false;
    }
    uintptr_t offset = at - start;
    return offset % pmem->OSMemBlkSize == 0 && offset / pmem->OSMemBlkSize < pmem->OSMemNBlks;
}

// The last block of each partition's free chain, while it has one: the only
// free block whose link is null. Changed inside critical sections.
void* g_tail[CFG_MAX_MEM_PART];

// The tail's place, or null for a control block not of the pool.
void** TailOf(const OS_MEM* pmem)
{
    auto at = reinterpret_cast<uintptr_t>(pmem);
    auto first = reinterpret_cast<uintptr_t>(&OSMemTbl[0]);
    if (at < first || at - first >= sizeof OSMemTbl) {
        return nullptr;
    }
    return &g_tail[(at - first) / sizeof(OS_MEM)];
}

// What a put can tell of whether pblk is free from the block's own link,
// without looking through the free chain.
enum class Glance { Taken, Free, Unsure };

// A free block's link is null at the tail and otherwise the next free
// block: never the head, which follows no block, and never an address
// outside the partition. So a block handed out can be told from a free one
// at once unless what its first bytes hold (the stale link of its get, or
// the caller's data) names another block of the partition. Inside a
// critical section.
Glance GlanceAt(const OS_MEM* pmem, const void* pblk)
{
    const void* head = pmem->OSMemFreeList;
    if (pmem->OSMemNFree == 0) {
        return Glance::Taken;
    }
    if (pblk == head) {
        return Glance::Free;
    }
    const void* link = LinkOf(pblk);
    if (link == nullptr) {
        void** ptail = TailOf(pmem);
        if (ptail == nullptr) {
            return Glance::Unsure;
        }
        return *ptail == pblk ? Glance::Free : Glance::Taken;
    }
    auto at = reinterpret_cast<uintptr_t>(link);
    auto start = reinterpret_cast<uintptr_t>(pmem->OSMemAddr);
    auto size = static_cast<uintptr_t>(pmem->OSMemNBlks) * pmem->OSMemBlkSize;
    if (link == head || at < start || at - start >= size) {
        return Glance::Taken;
    }
    return Glance::Unsure;
}

// True when pblk is on the partition's free chain: a put of it would link it
// to itself or into a cycle, and hand it out twice. One step per free block,
// at most OSMemNFree. Inside a critical section.
bool IsFree(const OS_MEM* pmem, const void* pblk)
{
    const void* free = pmem->OSMemFreeList;
    for (INT32U n = pmem->OSMemNFree; n > 0; n--) {
        if (free == pblk) {
            return true;
        }
        free = LinkOf(free);
    }
    return false;
}

// The look through a task's put into a partition with more free blocks
// than one step holds: the block looked for, the next free block to look at
// and how many are left from there on, and whether the block was found. The
// scheduler lock that the put holds keeps it the only one; a handler's get
// or put of the same partition between two steps keeps it right (OSMemGet,
// Link). Changed inside critical sections.
struct MemWalk {
    const OS_MEM* pmem;   // null while no such put is under way
    const void* pblk;
    const void* next;
    INT32U left;
    bool found;
};

MemWalk g_walk;

// One step of g_walk: true once the walk has ended. Inside a critical
// section.
bool WalkStep()
{
    // On locals: a store to g_walk could, as far as the compiler knows,
    // change the block a link is read from.
    const void* next = g_walk.next;
    const void* pblk = g_walk.pblk;
    INT32U todo = g_walk.left < OS_MEM_WALK_STEP ? g_walk.left : OS_MEM_WALK_STEP;
    INT32U n = todo;
    for (; n > 0; n--) {
        if (next == pblk) {
            g_walk.found = true;
            break;
        }
        next = LinkOf(next);
    }
    g_walk.next = next;
    g_walk.left -= todo - n;
    return g_walk.found || g_walk.left == 0;
}

// pblk becomes the head of the free chain. Inside a critical section.
void Link(OS_MEM* pmem, void* pblk)
{
    if (pmem->OSMemNFree == 0) {
        void** ptail = TailOf(pmem);
        if (ptail != nullptr) {
            *ptail = pblk;
        }
    }
    SetLink(pblk, pmem->OSMemFreeList);
    pmem->OSMemFreeList = pblk;
    pmem->OSMemNFree++;
    if (g_walk.pmem == pmem && g_walk.pblk == pblk) {
        // A handler put the block a task's put is looking for.
        g_walk.found = true;
    }
}

// OSMemPut of a task with more free blocks to look through than one step
// holds: the look in steps, each in a critical section of its own, under the
// scheduler lock; a task readied meanwhile runs at the end. Task level; may
// switch. Out of line, so that the puts that need no steps keep no
// registers for it.
[[gnu::noinline]] INT8U PutInSteps(OS_MEM* pmem, void* pblk)
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    if (pmem->OSMemNFree >= pmem->OSMemNBlks) {
        OS_CRIT_EXIT(sr);
        return OS_RC_PART_OVERFULL;
    }
    OS_ASSERT(g_walk.pmem == nullptr);
    bool locked = OS_StepsBegin();
    g_walk = MemWalk{pmem, pblk, pmem->OSMemFreeList, pmem->OSMemNFree, false};
    while (!WalkStep()) {
        OS_CRIT_EXIT(sr);
        sr = OS_CRIT_ENTER();
    }
    g_walk.pmem = nullptr;
    // Handlers may have put blocks back meanwhile, up to all of them.
    bool refused = g_walk.found || pmem->OSMemNFree >= pmem->OSMemNBlks;
    if (!refused) {
        Link(pmem, pblk);
    }
    OS_StepsEnd(locked);
    OS_CRIT_EXIT(sr);
    if (locked) {
        OS_SchedStarted();
    }
    return refused ? OS_RC_PART_OVERFULL : OS_RC_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pool

void OS_MemInit()
{
    for (INT8U i = 0; i < CFG_MAX_MEM_PART; i++) {
        OS_MEM* pmem = &OSMemTbl[i];
        pmem->OSMemAddr = nullptr;
        pmem->OSMemNFree = 0;
        pmem->OSMemNBlks = 0;
        pmem->OSMemBlkSize = 0;
        pmem->OSMemFreeList = (i + 1 < CFG_MAX_MEM_PART) ? &OSMemTbl[i + 1] : nullptr;
    }
    OSMemFreeList = &OSMemTbl[0];
}

// ---------------------------------------------------------------------------
// Public functions

OS_MEM* OSMemCreate(void* addr, INT32U nblks, INT32U blksize, INT8U* err)
{
    if (addr == nullptr) {
        *err = OS_RC_NULL_PART_ADDR;
        return nullptr;
    }
    if (nblks < 2) {
        *err = OS_RC_PART_FEW_BLOCKS;
        return nullptr;
    }
    // Every block must hold the link to the next one.
    if (blksize < sizeof(void*)) {
        *err = OS_RC_PART_SMALL_BLOCK;
        return nullptr;
    }
    // An area the platform's pointers cannot reach as a whole would make
    // block addresses wrap onto other blocks: it is no usable area.
    if (!OS_AreaFits(reinterpret_cast<uintptr_t>(addr), nblks, blksize, OS_CPU_ADDR_MAX)) {
        *err = OS_RC_NULL_PART_ADDR;
        return nullptr;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OS_MEM* pmem = OSMemFreeList;
    if (pmem != nullptr) {
        OSMemFreeList = static_cast<OS_MEM*>(pmem->OSMemFreeList);
    }
    bool locked = pmem != nullptr && OS_StepsBegin();
    OS_CRIT_EXIT(sr);
    if (pmem == nullptr) {
        *err = OS_RC_NO_FREE_PART;
        return nullptr;
    }

    // Off the pool and not yet returned: nobody else can reach it.
    INT8U* pblk = static_cast<INT8U*>(addr);
    for (INT32U i = 0; i + 1 < nblks; i++) {
        SetLink(pblk, pblk + blksize);
        pblk += blksize;
    }
    SetLink(pblk, nullptr);
    pmem->OSMemAddr = addr;
    pmem->OSMemFreeList = addr;
    pmem->OSMemNFree = nblks;
    pmem->OSMemNBlks = nblks;
    pmem->OSMemBlkSize = blksize;
    sr = OS_CRIT_ENTER();
    *TailOf(pmem) = pblk;
    OS_StepsEnd(locked);
    OS_CRIT_EXIT(sr);
    if (locked) {
        OS_SchedStarted();
    }
    *err = OS_RC_OK;
    return pmem;
}

void* OSMemGet(OS_MEM* pmem, INT8U* err)
{
    if (pmem == nullptr) {
        *err = OS_RC_NULL_PART;
        return nullptr;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    if (pmem->OSMemNFree == 0) {
        OS_CRIT_EXIT(sr);
        *err = OS_RC_PART_EMPTY;
        return nullptr;
    }
    void* pblk = pmem->OSMemFreeList;
    pmem->OSMemFreeList = LinkOf(pblk);
    pmem->OSMemNFree--;
    if (g_walk.pmem == pmem && g_walk.next == pblk) {
        // A handler took the block a task's put was to look at next.
        g_walk.next = pmem->OSMemFreeList;
        g_walk.left--;
    }
    OS_CRIT_EXIT(sr);
    *err = OS_RC_OK;
    return pblk;
}

INT8U OSMemPut(OS_MEM* pmem, void* pblk)
{
    if (pmem == nullptr) {
        return OS_RC_NULL_PART;
    }
    if (pblk == nullptr) {
        return OS_RC_NULL_BLOCK;
    }
    // Linking a foreign address would hand out memory the partition does
    // not own, or overlap two blocks.
    if (!IsBlockOf(pmem, pblk)) {
        return OS_RC_NULL_BLOCK;
    }
    // A block that is free already cannot come back once more. Its link
    // mostly tells; otherwise the put looks for it on the free chain. A
    // task's put with more free blocks to look through than one step holds
    // takes steps (what is read here only chooses; the steps check again);
    // a handler keeps interrupts disabled throughout anyway, and so does
    // start-up code, which a handler may interrupt with OSIntNesting still 0.
    OS_CPU_SR sr = OS_CRIT_ENTER();
    Glance glance = GlanceAt(pmem, pblk);
    if (glance == Glance::Unsure && OSRunning == 1 && OSIntNesting == 0 &&
        pmem->OSMemNFree > OS_MEM_WALK_STEP) {
        OS_CRIT_EXIT(sr);
        return PutInSteps(pmem, pblk);
    }
    if (pmem->OSMemNFree >= pmem->OSMemNBlks || glance == Glance::Free ||
        (glance == Glance::Unsure && IsFree(pmem, pblk))) {
        OS_CRIT_EXIT(sr);
        return OS_RC_PART_OVERFULL;
    }
    Link(pmem, pblk);
    OS_CRIT_EXIT(sr);
    return OS_RC_OK;
}

INT8U OSMemQuery(OS_MEM* pmem, OS_MEM_DATA* pdata)
{
    INT8U err = OS_QueryCheck(pmem == nullptr ? OS_RC_NULL_PART : OS_RC_OK, pdata);
    if (err != OS_RC_OK) {
        return err;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    pdata->OSAddr = pmem->OSMemAddr;
    pdata->OSFreeList = pmem->OSMemFreeList;
    pdata->OSBlkSize = pmem->OSMemBlkSize;
    pdata->OSNBlks = pmem->OSMemNBlks;
    pdata->OSNFree = pmem->OSMemNFree;
    OS_CRIT_EXIT(sr);
    pdata->OSNUsed = pdata->OSNBlks - pdata->OSNFree;
    return OS_RC_OK;
}
