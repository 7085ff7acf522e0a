// Kernel-internal functions and inline steps, for the kernel's modules and
// its tests only. Each says whether it runs with interrupts disabled ("inside
// a critical section") and whether it may switch tasks.
#pragma once

#include <os.hpp>

// Checks that host debug builds make and other builds compile away.
#define OS_ASSERT(cond)                                                        \
    do {                                                                       \
        if (OS_CPU_CHECKS && !(cond)) {                                        \
            OS_CPU_AssertFail(#cond, __FILE__, __LINE__);                      \
        }                                                                      \
    } while (0)

// ---------------------------------------------------------------------------
// The two-level bitmap shared by the ready list and every wait list: bit x of
// tbl[y] marks priority y * 8 + x, bit y of grp marks a non-zero tbl[y].

inline void OS_BitmapSet(INT8U* grp, INT8U* tbl, INT8U y, INT8U bity, INT8U bitx)
{
    *grp |= bity;
    tbl[y] |= bitx;
}

inline void OS_BitmapClear(INT8U* grp, INT8U* tbl, INT8U y, INT8U bity, INT8U bitx)
{
    tbl[y] &= static_cast<INT8U>(~bitx);
    if (tbl[y] == 0) {
        *grp &= static_cast<INT8U>(~bity);
    }
}

// The numerically lowest priority present; 0 for an empty bitmap.
inline INT8U OS_BitmapHighest(INT8U grp, const INT8U* tbl)
{
    INT8U y = OSUnMapTbl[grp];
    return static_cast<INT8U>((y << 3) + OSUnMapTbl[tbl[y]]);
}

// Make ready / make not ready: inside a critical section; no switch.
inline void OS_RdyInsert(OS_TCB* ptcb)
{
    OS_BitmapSet(&OSRdyGrp, OSRdyTbl, ptcb->OSTCBY, ptcb->OSTCBBitY, ptcb->OSTCBBitX);
}

inline void OS_RdyRemove(OS_TCB* ptcb)
{
    OS_BitmapClear(&OSRdyGrp, OSRdyTbl, ptcb->OSTCBY, ptcb->OSTCBBitY, ptcb->OSTCBBitX);
}

inline bool OS_RdyHas(const OS_TCB* ptcb)
{
    return (OSRdyTbl[ptcb->OSTCBY] & ptcb->OSTCBBitX) != 0;
}

// Recomputes the four position fields from OSTCBPrio's new value.
inline void OS_TCBSetPrio(OS_TCB* ptcb, INT8U prio)
{
    ptcb->OSTCBPrio = prio;
    ptcb->OSTCBY = static_cast<INT8U>(prio >> 3);
    ptcb->OSTCBBitY = OSMapTbl[ptcb->OSTCBY];
    ptcb->OSTCBX = static_cast<INT8U>(prio & 0x07);
    ptcb->OSTCBBitX = OSMapTbl[ptcb->OSTCBX];
}

// The control block at a priority, or null when the slot is empty or only
// reserved: the one rule for every lookup that needs a real task.
// Inside a critical section.
inline OS_TCB* OS_TCBAt(INT8U prio)
{
    OS_TCB* ptcb = OSTCBPrioTbl[prio];
    return ptcb == OS_TCB_RESERVED ? nullptr : ptcb;
}

// ---------------------------------------------------------------------------
// Core.

void OS_InitMisc();
void OS_InitRdyList();
void OS_InitTCBList();
void OS_InitEventList();
void OS_InitTaskIdle();
void OS_InitTaskStat();
void OS_TaskIdle(void* pdata);
void OS_TaskStat(void* pdata);
void OS_Dummy();
// The processor usage of one second from its idle count; max above 0.
INT8S OS_StatUsage(INT32U run, INT32U max);

// Task level, interrupts enabled; may switch tasks (at interrupt level it
// does nothing).
void OS_Sched();

// Task level, interrupts enabled; no switch.
INT8U OS_TCBInit(INT8U prio, OS_STK* ptos, OS_STK* pbos, INT16U id, INT32U stk_size,
                 void* pext, INT16U opt);

// Wait lists. All inside a critical section; none switches.
void OS_EventWaitListInit(OS_EVENT* pevent);
void OS_EventTaskWait(OS_EVENT* pevent);
INT8U OS_EventTaskRdy(OS_EVENT* pevent, void* msg, INT8U msk);
void OS_EventTO(OS_EVENT* pevent);

// Pool initialisers: before multitasking, from OSInit only.
void OS_FlagInit();
void OS_MemInit();
void OS_QInit();

// Event flag wait nodes. All inside a critical section; none switches.
void OS_FlagBlock(OS_FLAG_GRP* pgrp, OS_FLAG_NODE* pnode, OS_FLAGS flags, INT8U wait_type,
                  INT16U timeout);
INT8U OS_FlagTaskRdy(OS_FLAG_NODE* pnode, OS_FLAGS flags_rdy);
void OS_FlagUnlink(OS_FLAG_NODE* pnode);
