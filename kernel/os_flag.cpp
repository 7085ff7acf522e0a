// Event flag groups and their pool.

#include "os_private.hpp"

// ---------------------------------------------------------------------------
// Globals

extern "C" {
OS_FLAG_GRP OSFlagTbl[CFG_MAX_FLAGS];
OS_FLAG_GRP* OSFlagFreeList;
}

// ---------------------------------------------------------------------------
// Pool

void OS_FlagInit()
{
    for (INT8U i = 0; i < CFG_MAX_FLAGS; i++) {
        OSFlagTbl[i].OSFlagType = OS_EK_FREE;
        OSFlagTbl[i].OSFlagWaitList = (i + 1 < CFG_MAX_FLAGS) ? &OSFlagTbl[i + 1] : nullptr;
    }
    OSFlagFreeList = &OSFlagTbl[0];
}
