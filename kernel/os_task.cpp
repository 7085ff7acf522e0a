// Task management: creation, deletion, priority change, suspension, query.

#include "os_private.hpp"

// ---------------------------------------------------------------------------
// Private functions

namespace {

// Claims a free priority for a creation: reserves the slot so that no other
// creation, priority change or mutex can take it meanwhile.
INT8U ReservePrio(INT8U prio)
{
    if (prio > CFG_LOWEST_PRIO) {
        return OS_RC_PRIO_RANGE;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    if (OSTCBPrioTbl[prio] != nullptr) {
        OS_CRIT_EXIT(sr);
        return OS_RC_PRIO_TAKEN;
    }
    OSTCBPrioTbl[prio] = OS_TCB_RESERVED;
    OS_CRIT_EXIT(sr);
    return OS_RC_OK;
}

// Counts the new task and lets it run if it is more urgent than its
// creator, or gives the reservation back when the block could not be had.
INT8U FinishCreate(INT8U prio, INT8U err)
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    if (err == OS_RC_OK) {
        OSTaskCtr++;
        OS_CRIT_EXIT(sr);
        if (OSRunning == 1) {
            OS_Sched();
        }
    } else {
        OSTCBPrioTbl[prio] = nullptr;
        OS_CRIT_EXIT(sr);
    }
    return err;
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation

INT8U OSTaskCreate(OS_TASK_FN task, void* pdata, OS_STK* ptos, INT8U prio)
{
    INT8U err = ReservePrio(prio);
    if (err != OS_RC_OK) {
        return err;
    }
    OS_STK* psp = OSTaskStkInit(task, pdata, ptos, 0);
    err = OS_TCBInit(prio, psp, nullptr, 0, 0, nullptr, 0);
    return FinishCreate(prio, err);
}

INT8U OSTaskCreateExt(OS_TASK_FN task, void* pdata, OS_STK* ptos, INT8U prio, INT16U id,
                      OS_STK* pbos, INT32U stk_size, void* pext, INT16U opt)
{
    INT8U err = ReservePrio(prio);
    if (err != OS_RC_OK) {
        return err;
    }
    if ((opt & (OS_TOPT_STK_CHK | OS_TOPT_STK_CLR)) != 0) {
        // The byte count is formed in 16 bits, as the real-mode build must.
        INT16U bytes = static_cast<INT16U>(static_cast<INT16U>(stk_size) * 2U);
        INT8U* p = reinterpret_cast<INT8U*>(pbos);
        while (bytes > 0) {
            *p++ = 0;
            bytes--;
        }
    }
    OS_STK* psp = OSTaskStkInit(task, pdata, ptos, opt);
    err = OS_TCBInit(prio, psp, pbos, id, stk_size, pext, opt);
    return FinishCreate(prio, err);
}
