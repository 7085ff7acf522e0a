// The host benchmarks' paths on the Cortex-M3 board, counted in
// instructions: run under QEMU's -icount shift=0, where one instruction is
// one nanosecond of guest time, TIMER0 counts once per 40 of them. Each
// benchmark repeats its operation kOps times between two reads of the timer;
// the tick's interrupt is off meanwhile (the tick benchmark raises it by
// software), so that no tick lands inside a measurement.
//
// Prints one line per benchmark on the serial line, "NAME OPS COUNTS": OPS
// operations took COUNTS counts of TIMER0 in all (for BM_IsrToTask, OPS
// interrupts, each timed alone from just before it is raised until the task
// it readied runs, summed). bench/board_bench runs the program and reads
// the lines. It ends with status 0, or 1 when a call failed.
//
// Built a second time with a few operations each as board_bench_windows,
// whose measurements are window_trace.hpp's steps, one a benchmark, for
// bench/board_trace to count their interrupt-disabled windows.

#include "../bench_steps.hpp"

#include <board.hpp>
#include <os.hpp>
#include <pc.hpp>
#include <platform.hpp>

// window_trace.hpp's marks, which the board's tracer breaks on: kept apart
// and not inlined, so that each is called where it stands.
__attribute__((noipa)) void WindowStepBegin(const char* service, const char* path, int n,
                                            const char* unit)
{
    asm volatile("" : : "r"(service), "r"(path), "r"(n), "r"(unit) : "memory");
}

__attribute__((noipa)) void WindowStepEnd()
{
    asm volatile("" : : : "memory");
}

extern "C" {
void BareSwitch();
void BarePeer();
extern uint32_t BareSwitchSp;
uint32_t BareSwitchSp;
}

namespace {

using namespace bench;

// ---------------------------------------------------------------------------
// Constants

constexpr INT16U kStackWords = 256;
constexpr INT8U kPrioFirst = 0;     // a delayed task in BM_TickFourTasks
constexpr INT8U kPrioHigh = 1;      // the partner, the waiter, a delayed task
constexpr INT8U kPrioMain = 2;      // the task that runs the measurements
constexpr INT8U kPrioStat = CFG_LOWEST_PRIO - 1;
constexpr INT8U kPrioPip = 0;       // the mutex's inheritance priority
#ifndef BENCH_OPS
#define BENCH_OPS 4000   // a count of TIMER0 is 40 instructions: 0.01 per op
#endif
constexpr INT16U kOps = BENCH_OPS;
constexpr INT16U kSamples = kOps / 10;
constexpr INT8U kIsrIrq = BOARD_IRQ_TIMER1;   // raised by software, the timer stopped
constexpr INT8U kIsrPriority = 0x80;
constexpr INT32U kBlocks = 4;
constexpr INT32U kBlocksLong = 65;   // a put then looks through 64 free blocks
constexpr INT32U kBlockSize = 16;
constexpr INT16U kPeerWords = 64;
constexpr INT16U kPeerFrame = 16;    // r4-r11, then what the processor unstacks
constexpr uintptr_t kTimerCtrl = BOARD_TIMER0 + 0x0;
constexpr uintptr_t kTimerValue = BOARD_TIMER0 + 0x4;
constexpr uintptr_t kTimerReload = BOARD_TIMER0 + 0x8;
constexpr uintptr_t kSysTickCsr = 0xE000E010;
constexpr uint32_t kSysTickInterrupting = 1U << 1;
constexpr uintptr_t kIcsr = 0xE000ED04;
constexpr uint32_t kPendSysTick = 1U << 26;
constexpr uint32_t kThumb = 0x01000000;

// ---------------------------------------------------------------------------
// Private data

OS_STK g_stacks[3][kStackWords];
alignas(4) INT8U g_partition[kBlocksLong][kBlockSize];
uint32_t g_peer_stack[kPeerWords];
INT32U g_isr_counts;
INT32U g_isr_start;

// ---------------------------------------------------------------------------
// Private functions

OS_STK* Top(int i)
{
    return &g_stacks[i][kStackWords - 1];
}

// TIMER0 counts down.
INT32U Now()
{
    return BoardReg(kTimerValue);
}

void Line(const char* name, INT32U ops, INT32U counts)
{
    char text[80];
    int n = PlatformFormat(text, sizeof text, "%s %lu %lu\r\n", name, ops, counts);
    PlatformWrite(text, static_cast<INT16U>(n));
}

void TickInterrupting(bool on)
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    uint32_t csr = BoardReg(kSysTickCsr);
    BoardReg(kSysTickCsr) = on ? csr | kSysTickInterrupting : csr & ~kSysTickInterrupting;
    OS_CRIT_EXIT(sr);
}

template <typename Body>
void Time(const char* name, Body body)
{
    TickInterrupting(false);
    WindowStepBegin("bench", name, kOps, "operations");
    INT32U start = Now();
    // A count of the processor's own width: no masking of it each time.
    for (uint32_t i = kOps; i != 0; i--) {
        body();
    }
    INT32U counts = start - Now();
    WindowStepEnd();
    TickInterrupting(true);
    Line(name, kOps, counts);
}

// What the shared steps (bench_steps.hpp) take of this program.
struct Program {
    template <typename Body>
    static void Time(const char* name, Body body)
    {
        ::Time(name, body);
    }
    static OS_STK* Top(int i) { return ::Top(i); }
    static OS_STK* Bottom(int i) { return &g_stacks[i][0]; }
    static INT8U* Partition() { return &g_partition[0][0]; }
    static constexpr INT32U kStackWords = ::kStackWords;
    static constexpr INT8U kPrioFirst = ::kPrioFirst;
    static constexpr INT8U kPrioHigh = ::kPrioHigh;
    static constexpr INT8U kPrioStat = ::kPrioStat;
    static constexpr INT8U kPrioPip = ::kPrioPip;
    static constexpr INT32U kBlockSize = ::kBlockSize;
};

// ---------------------------------------------------------------------------
// The benchmarks

// Two bare switches through PendSV per operation, with the kernel's switch
// out of PendSV's vector meanwhile.
void BenchRawSwitch()
{
    uint32_t* frame = &g_peer_stack[kPeerWords - kPeerFrame];
    for (INT16U i = 0; i < kPeerFrame; i++) {
        frame[i] = 0;
    }
    frame[0] = kIcsr;                       // r4
    frame[1] = OS_CPU_PENDSVSET;            // r5
    frame[14] = reinterpret_cast<uintptr_t>(&BarePeer);
    frame[15] = kThumb;
    BareSwitchSp = reinterpret_cast<uintptr_t>(frame);
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PC_VECT kernel = PC_VectGet(PC_VECT_CTX_SW);
    PC_VectSet(PC_VECT_CTX_SW, &BareSwitch);
    OS_CRIT_EXIT(sr);
    Time("BM_RawSwitch", [] { OS_TASK_SWITCH(); });
    sr = OS_CRIT_ENTER();
    PC_VectSet(PC_VECT_CTX_SW, kernel);
    OS_CRIT_EXIT(sr);
}

// The owner (this task) takes the mutex and readies the partner, whose
// pend raises the owner to the inheritance priority; the owner's post
// lowers it and hands the mutex over. Four switches per operation.
void MutexPartner(void* /*pdata*/)
{
    for (;;) {
        Sem::Pend(0);
        INT8U err;
        OSMutexPend(g_mutex, 0, &err);
        g_bad |= err;
        g_bad |= OSMutexPost(g_mutex);
    }
}

void BenchMutexInherit()
{
    INT8U err;
    g_mutex = OSMutexCreate(kPrioPip, &err);
    g_bad |= err;
    g_bad |= Sem::Create(0) ? 0 : 0x40;
    g_bad |= OSTaskCreate(&MutexPartner, nullptr, Top(1), kPrioHigh);
    Time("BM_MutexInherit", [] {
        INT8U e;
        OSMutexPend(g_mutex, 0, &e);
        g_bad |= e;
        Sem::Post(0);
        g_bad |= OSTCBCur->OSTCBPrio == kPrioPip ? 0 : 0x80;   // raised meanwhile
        g_bad |= OSMutexPost(g_mutex);
    });
    g_bad |= OSTaskDel(kPrioHigh);
    Sem::Delete(0);
    (void)OSMutexDel(g_mutex, OS_DELOPT_NO_PEND, &err);
    g_bad |= err;
}

// A flag post readying its one waiter, which runs and waits for the flag
// clear, which the next post readies it for. Two posts and four switches
// per operation.
void FlagWaiter(void* /*pdata*/)
{
    for (;;) {
        INT8U err;
        (void)OSFlagPend(g_flags[0], kFlag, OS_FW_ALL_SET, 0, &err);
        g_bad |= err;
        (void)OSFlagPend(g_flags[0], kFlag, OS_FW_ALL_CLEAR, 0, &err);
        g_bad |= err;
    }
}

void BenchFlagReadiesOne()
{
    g_bad |= Flag::Create(0) ? 0 : 0x40;
    g_bad |= OSTaskCreate(&FlagWaiter, nullptr, Top(1), kPrioHigh);
    Time("BM_FlagPostReadiesOne", [] {
        INT8U err;
        (void)OSFlagPost(g_flags[0], kFlag, OS_FPOST_SET, &err);
        g_bad |= err;
        (void)OSFlagPost(g_flags[0], kFlag, OS_FPOST_CLEAR, &err);
        g_bad |= err;
    });
    g_bad |= OSTaskDel(kPrioHigh);
    Flag::Delete(0);
}

void BenchQueueFullEmpty()
{
    g_bad |= Queue::Create(0) ? 0 : 0x40;
    Time("BM_QFullEmpty", [] {
        for (INT16U i = 0; i < kQueueSize; i++) {
            Queue::Post(0);
        }
        g_bad |= OSQPost(g_event[0], Message()) == OS_RC_Q_FULL ? 0 : 0x80;
        for (INT16U i = 0; i < kQueueSize; i++) {
            Queue::Pend(0);
        }
        g_bad |= OSQAccept(g_event[0]) == nullptr ? 0 : 0x80;
    });
    Queue::Delete(0);
}

// The same put from a handler, which looks through the free blocks in one
// go: the task gets a block and raises the interrupt whose handler puts it
// back. No switch.
void* g_block;

void MemPutIsr()
{
    OSIntEnter();
    g_bad |= OSMemPut(g_part, g_block);
    OSIntExit();
}

void BenchIsrMem()
{
    INT8U err;
    g_part = OSMemCreate(g_partition, kBlocksLong, kBlockSize, &err);
    g_bad |= err;
    PC_VectSet(static_cast<INT8U>(BOARD_VECT_IRQ + kIsrIrq), &MemPutIsr);
    BoardIrqPriority(kIsrIrq, kIsrPriority);
    BoardIrqEnable(kIsrIrq);
    Time("BM_IsrMemGetPut64", [] {
        INT8U e;
        g_block = OSMemGet(g_part, &e);
        g_bad |= e;
        BoardIrqPend(kIsrIrq);
    });
    BoardIrqDisable(kIsrIrq);
}

// On a task less urgent than this one, which is raised above it meanwhile
// (the sizes have no priority free below it): no switch.
void BenchTaskManagement()
{
    g_bad |= OSTaskChangePrio(kPrioMain, kPrioFirst);
    Time("BM_TaskCreateDel", [] {
        g_bad |= OSTaskCreate(&DelayedTask, nullptr, Top(1), kPrioHigh);
        g_bad |= OSTaskDel(kPrioHigh);
    });
    g_bad |= OSTaskCreate(&DelayedTask, nullptr, Top(1), kPrioHigh);
    Time("BM_TaskSuspendResume", [] {
        g_bad |= OSTaskSuspend(kPrioHigh);
        g_bad |= OSTaskResume(kPrioHigh);
    });
    g_bad |= OSTaskDel(kPrioHigh);
    g_bad |= OSTaskChangePrio(kPrioFirst, kPrioMain);
    Time("BM_SchedLockUnlock", [] {
        OSSchedLock();
        OSSchedUnlock();
    });
}

void IsrHandler()
{
    OSIntEnter();
    g_bad |= OSSemPost(g_event[0]);
    OSIntExit();
}

void IsrWaiter(void* /*pdata*/)
{
    for (;;) {
        Sem::Pend(0);
        g_isr_counts += g_isr_start - Now();
    }
}

// Each interrupt timed alone, from just before it is raised until the task
// it readied runs.
void BenchIsrToTask()
{
    g_bad |= Sem::Create(0) ? 0 : 0x40;
    PC_VectSet(static_cast<INT8U>(BOARD_VECT_IRQ + kIsrIrq), &IsrHandler);
    BoardIrqPriority(kIsrIrq, kIsrPriority);
    BoardIrqEnable(kIsrIrq);
    g_bad |= OSTaskCreate(&IsrWaiter, nullptr, Top(1), kPrioHigh);
    g_isr_counts = 0;
    TickInterrupting(false);
    WindowStepBegin("bench", "BM_IsrToTask", kSamples, "operations");
    for (INT16U i = 0; i < kSamples; i++) {
        g_isr_start = Now();
        BoardIrqPend(kIsrIrq);
    }
    WindowStepEnd();
    TickInterrupting(true);
    Line("BM_IsrToTask", kSamples, g_isr_counts);
    BoardIrqDisable(kIsrIrq);
    g_bad |= OSTaskDel(kPrioHigh);
    Sem::Delete(0);
}

void MainTask(void* /*pdata*/)
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PC_VectSet(PC_VECT_TICK, &OSTickISR);
    PC_SetTickRate(CFG_TICKS_PER_SEC);
    OS_CRIT_EXIT(sr);
    OSTimeDly(2);   // the statistics task starts its wait
    BoardReg(kTimerCtrl) = 0;
    BoardReg(kTimerReload) = 0xFFFFFFFF;
    BoardReg(kTimerValue) = 0xFFFFFFFF;
    BoardReg(kTimerCtrl) = 1;   // running, no interrupt
    BenchRawSwitch();
    BenchShared<Program>();
    BenchMem<Program>("BM_MemGetPut", kBlocks);
    BenchMem<Program>("BM_MemGetPut64", kBlocksLong);
    BenchIsrMem();
    BenchMutex<Program>();
    BenchMutexInherit();
    BenchFlagReadiesOne();
    BenchQueueFullEmpty();
    BenchTaskManagement();
    // SysTick's exception pended by software.
    BenchTick<Program>([] { BoardReg(kIcsr) = kPendSysTick; });
    BenchIsrToTask();
    if (g_bad != 0) {
        Line("BAD", g_bad, 0);
    }
    PlatformExit(g_bad == 0 ? 0 : 1);
}

}  // namespace

int main()
{
    OSInit();
    PC_VectSet(PC_VECT_CTX_SW, &OSCtxSw);
    OSTaskCreate(&MainTask, nullptr, Top(2), kPrioMain);
    OSStart();
    return 0;
}
