// Fixed-size memory partitions and the partition control block pool.
//
// A free block holds the address of the next free block in its first bytes,
// so a partition needs no memory of its own beyond its control block. The
// link is copied byte-wise: a caller's area need not be aligned for a pointer.

#include "os_private.hpp"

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
    OS_CPU_SR sr = OS_CRIT_ENTER();
    // A block that is free already cannot come back once more.
    if (pmem->OSMemNFree >= pmem->OSMemNBlks || IsFree(pmem, pblk)) {
        OS_CRIT_EXIT(sr);
        return OS_RC_PART_OVERFULL;
    }
    SetLink(pblk, pmem->OSMemFreeList);
    pmem->OSMemFreeList = pblk;
    pmem->OSMemNFree++;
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
