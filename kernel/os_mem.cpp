// Fixed-size memory partitions and the partition control block pool.

#include "os_private.hpp"

// ---------------------------------------------------------------------------
// Globals

extern "C" {
OS_MEM OSMemTbl[CFG_MAX_MEM_PART];
OS_MEM* OSMemFreeList;
}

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
