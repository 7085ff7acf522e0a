// A host program that stops in a known kernel state, for the test of the
// debugger view (kernel_view_test.py): the view's output is checked against
// what this program prints just before it calls KernelViewStop.
//
// Runner (priority 2) creates a semaphore, a mailbox and two flag groups,
// and two tasks: priority 0 waits on the semaphore without a timeout and is
// then suspended, priority 1 waits on the second flag group with a timeout.
// Runner delays 3 ticks while the statistics task starts its first delay,
// and then stops, running, in KernelViewStop.

#include <os.hpp>
#include <pc.hpp>
#include <platform.hpp>
#include <sim_pc.hpp>

#include <cstdio>

// The breakpoint of the test. Not inlined, so that gdb can stop in it.
extern "C" __attribute__((noinline)) void KernelViewStop()
{
    asm volatile("" ::: "memory");
}

namespace {

constexpr INT16U kStackSize = 512;
constexpr INT16U kFlagTimeout = 100;
constexpr OS_FLAGS kFlagsWanted = 0x0003;
constexpr OS_FLAGS kFlagsSet = 0x0001;
constexpr INT16U kRunnerDelay = 3;

OS_STK g_stacks[3][kStackSize];
OS_EVENT* g_sem;
OS_EVENT* g_mbox;
OS_FLAG_GRP* g_flags[2];

OS_STK* Top(int i)
{
    return &g_stacks[i][kStackSize - 1];
}

void Create(OS_TASK_FN task, int stack, INT8U prio, INT16U id)
{
    if (OSTaskCreateExt(task, nullptr, Top(stack), prio, id, &g_stacks[stack][0], kStackSize,
                        nullptr, 0) != OS_RC_OK) {
        (void)std::printf("cannot create the task at priority %d\n", prio);
        PlatformExit(1);
    }
}

void SemWaiter(void*)
{
    INT8U err = 0;
    OSSemPend(g_sem, 0, &err);
    PlatformExit(1);   // nobody posts
}

void FlagWaiter(void*)
{
    INT8U err = 0;
    (void)OSFlagPend(g_flags[1], kFlagsWanted, OS_FW_ALL_SET, kFlagTimeout, &err);
    PlatformExit(1);   // the run stops before the timeout
}

// What the view must show of each task: priority, id, delay, stack pointer;
// and the sizes it shows them at: the lowest priority, the event blocks.
void PrintExpected()
{
    (void)std::printf("expect sizes %d %d\n", CFG_LOWEST_PRIO, CFG_MAX_EVENTS);
    for (const OS_TCB* t = OSTCBList; t != nullptr; t = t->OSTCBNext) {
        (void)std::printf("expect task %d 0x%04X %d 0x%lx\n", t->OSTCBPrio, t->OSTCBId, t->OSTCBDly,
                          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(t->OSTCBStkPtr)));
    }
    (void)std::fflush(stdout);
}

void Runner(void*)
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PC_VectSet(PC_VECT_TICK, &OSTickISR);
    PC_SetTickRate(CFG_TICKS_PER_SEC);
    OS_CRIT_EXIT(sr);
    g_sem = OSSemCreate(0);
    g_mbox = OSMboxCreate(nullptr);
    INT8U err = 0;
    g_flags[0] = OSFlagCreate(0, &err);
    g_flags[1] = OSFlagCreate(kFlagsSet, &err);
    Create(&SemWaiter, 1, 0, 100);
    (void)OSTaskSuspend(0);
    Create(&FlagWaiter, 2, 1, 101);
    OSTimeDly(kRunnerDelay);
    PrintExpected();
    KernelViewStop();
    PlatformExit(0);
}

void Program()
{
    OSInit();
    PC_DOSSaveReturn();
    PC_VectSet(PC_VECT_CTX_SW, &OSCtxSw);
    Create(&Runner, 0, 2, 102);
    OSStart();
}

}  // namespace

int main()
{
    sim::Reset();
    const sim::RunResult run = sim::Run(&Program);
    (void)std::printf("run: %s\n", run.Describe().c_str());
    return run.Ok() ? 0 : 1;
}
