// Message queues and the queue control block pool.

#include "os_private.hpp"

// ---------------------------------------------------------------------------
// Globals

extern "C" {
OS_Q OSQTbl[CFG_MAX_QS];
OS_Q* OSQFreeList;
}

// ---------------------------------------------------------------------------
// Pool

void OS_QInit()
{
    for (INT8U i = 0; i < CFG_MAX_QS; i++) {
        OSQTbl[i].OSQPtr = (i + 1 < CFG_MAX_QS) ? &OSQTbl[i + 1] : nullptr;
    }
    OSQFreeList = &OSQTbl[0];
}
