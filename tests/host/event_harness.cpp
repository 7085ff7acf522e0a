// Helpers shared by the tests of the event services.

#include "event_harness.hpp"

#include "os_private.hpp"

namespace test {

namespace {

// Starts a kernel program without the statistics task, and lets tests suspend, resume and check
// refused calls directly on the kernel's structures. RunTasksNoStat leaves the first task's
// function, priority and argument in the statics below, because a program entry takes no
// arguments; ProgramNoStat reads them once OSInit has run and the statistics task is unlinked.
OS_TASK_FN g_first;
INT8U g_first_prio;
void* g_first_pdata;

// Unlinks the statistics task, which has not run yet, from every list.
void DropStatTask()
{
    OS_TCB* stat = OSTCBPrioTbl[CFG_LOWEST_PRIO - 1];
    OS_RdyRemove(stat);
    OSTCBPrioTbl[CFG_LOWEST_PRIO - 1] = nullptr;
    if (stat->OSTCBPrev != nullptr) {
        stat->OSTCBPrev->OSTCBNext = stat->OSTCBNext;
    } else {
        OSTCBList = stat->OSTCBNext;
    }
    // No null test is needed, since the idle task ends the list and so follows this block. The
    // neighbours must be relinked before the next line reuses OSTCBNext for the free list.
    stat->OSTCBNext->OSTCBPrev = stat->OSTCBPrev;
    stat->OSTCBNext = OSTCBFreeList;
    OSTCBFreeList = stat;
    OSTaskCtr--;
}

void ProgramNoStat()
{
    OSInit();
    DropStatTask();
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PlatformVectWrite(0x80, &OSCtxSw);
    OS_CRIT_EXIT(sr);
    INT8U err = OSTaskCreate(g_first, g_first_pdata, Top(0), g_first_prio);
    if (err != OS_RC_OK) {
        ADD_FAILURE() << "creating the first task: " << int(err);
        PlatformExit(1);
    }
    OSStart();
}

}  // namespace

sim::RunResult RunTasksNoStat(OS_TASK_FN first, INT8U prio, void* pdata)
{
    g_first = first;
    g_first_prio = prio;
    g_first_pdata = pdata;
    return RunProgram(&ProgramNoStat);
}

void SuspendByHand(INT8U prio)
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OS_TCB* ptcb = OSTCBPrioTbl[prio];
    ptcb->OSTCBStat |= OS_TS_SUSPEND;
    OS_RdyRemove(ptcb);
    OS_CRIT_EXIT(sr);
}

void ResumeByHand(INT8U prio)
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OS_TCB* ptcb = OSTCBPrioTbl[prio];
    ptcb->OSTCBStat &= static_cast<INT8U>(~OS_TS_SUSPEND);
    // A task that still waits or has ticks left stays out of the ready list.
    if (ptcb->OSTCBStat == OS_TS_READY && ptcb->OSTCBDly == 0) {
        OS_RdyInsert(ptcb);
    }
    OS_CRIT_EXIT(sr);
    OS_Sched();
}

void ExpectRefused(const Refusal* rows, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        // Taken anew for each row, so one call's change is not blamed on the next.
        const KernelState before = Snapshot();
        EXPECT_EQ(rows[i].call(), rows[i].code) << rows[i].what;
        EXPECT_EQ(Changes(before), "") << rows[i].what;
    }
}

void Park(void*)
{
    for (;;) {
        OSTimeDly(60000);
    }
}

}  // namespace test
