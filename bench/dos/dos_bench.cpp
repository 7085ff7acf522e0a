// BENCH.COM: the host benchmarks' paths on the real-mode port, timed with
// the PC's stopwatch (PC_ElapsedStart, PC_ElapsedStop). The kernel's tick
// runs at 200 Hz as in the demonstration, but the timer's interrupt is
// masked while a measurement runs, so that no tick lands inside one.
//
// The screen at exit holds one line per benchmark, "NAME OPS MICROSECONDS":
// OPS operations took that many microseconds in all (for BM_IsrToTask, OPS
// interrupts, each timed alone, summed). bench/dos_bench runs the program
// and reads the lines. It ends with status 0, or 1 when a call failed.

#include "../bench_objects.hpp"

#include <os.hpp>
#include <pc.hpp>
#include <pc_private.hpp>
#include <platform.hpp>

extern "C" {
void BareSwitch(INT32U* save_sp, INT32U load_sp);
void BenchIsr();
void BenchIsrBody();
}

namespace {

using namespace bench;

// ---------------------------------------------------------------------------
// Constants

constexpr INT16U kStackWords = 512;
constexpr INT8U kPrioFirst = 0;     // a delayed task in BM_TickFourTasks
constexpr INT8U kPrioHigh = 1;      // the partner, the waiter, a delayed task
constexpr INT8U kPrioMain = 2;      // the task that runs the measurements
constexpr INT8U kPrioStat = CFG_LOWEST_PRIO - 1;
constexpr INT8U kPrioPip = 0;       // the mutex's inheritance priority
constexpr INT16U kOps = 500;        // per timed run: well inside the stopwatch's 54.9 ms
constexpr INT16U kSamples = 200;
constexpr INT16U kLongDelay = 60000;
constexpr INT8U kVectBench = 0x60;
constexpr INT16U kPicMask = 0x21;
constexpr INT8U kIrq0 = 0x01;
constexpr INT8U kAttr = 0x07;
constexpr INT32U kBlocks = 4;
constexpr INT32U kBlocksLong = 65;   // a put then looks through 64 free blocks
constexpr INT32U kBlockSize = 16;
constexpr INT16U kPeerWords = 128;
constexpr INT16U kPeerFrame = 5;    // EDI, ESI, EBX, EBP and the return address

// ---------------------------------------------------------------------------
// Private data

OS_STK g_stacks[3][kStackWords];
alignas(4) INT8U g_partition[kBlocksLong][kBlockSize];
INT8U g_row;

INT32U g_main_sp;
INT32U g_peer_sp;
INT32U g_peer_stack[kPeerWords];

INT32U g_isr_us;

// ---------------------------------------------------------------------------
// Private functions

OS_STK* Top(int i)
{
    return &g_stacks[i][kStackWords - 1];
}

void Line(const char* name, INT32U ops, INT32U us)
{
    char text[PC_DISP_COLS + 1];
    PlatformFormat(text, sizeof text, "%s %lu %lu", name, ops, us);
    PC_DispStr(0, g_row++, text, kAttr);
}

void TimerMasked(bool masked)
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    INT8U mask = PlatformIn(kPicMask);
    PlatformOut(kPicMask, static_cast<INT8U>(masked ? mask | kIrq0 : mask & ~kIrq0));
    OS_CRIT_EXIT(sr);
}

template <typename Body>
void Time(const char* name, Body body)
{
    TimerMasked(true);
    PC_ElapsedStart();
    for (INT16U i = 0; i < kOps; i++) {
        body();
    }
    INT16U us = PC_ElapsedStop();
    TimerMasked(false);
    Line(name, kOps, us);
}

// ---------------------------------------------------------------------------
// The benchmarks

void RawPeer()
{
    for (;;) {
        BareSwitch(&g_peer_sp, g_main_sp);
    }
}

// The peer's first frame: zero registers and RawPeer as the return address.
void BenchRawSwitch()
{
    INT32U* frame = &g_peer_stack[kPeerWords - kPeerFrame];
    for (INT16U i = 0; i + 1 < kPeerFrame; i++) {
        frame[i] = 0;
    }
    frame[kPeerFrame - 1] = static_cast<INT32U>(reinterpret_cast<uintptr_t>(&RawPeer));
    g_peer_sp = static_cast<INT32U>(reinterpret_cast<uintptr_t>(frame));
    Time("BM_RawSwitch", [] { BareSwitch(&g_main_sp, g_peer_sp); });
}

template <typename Object>
void BenchPostPend(const char* name)
{
    g_bad |= Object::Create(0) ? 0 : 0x40;
    Time(name, [] {
        Object::Post(0);
        Object::Pend(0);
    });
    Object::Delete(0);
}

// With checked, the partner's stack is checked at each switch away from it
// (OS_TOPT_STK_CHK): one of the pair's two switches.
template <typename Object>
void BenchPingPong(const char* name, bool checked = false)
{
    g_bad |= Object::Create(0) && Object::Create(1) ? 0 : 0x40;
    if (checked) {
        g_bad |= OSTaskCreateExt(&PingPongPartner<Object>, nullptr, Top(1), kPrioHigh, kPrioHigh,
                                 &g_stacks[1][0], kStackWords, nullptr,
                                 OS_TOPT_STK_CHK | OS_TOPT_STK_CLR);
    } else {
        g_bad |= OSTaskCreate(&PingPongPartner<Object>, nullptr, Top(1), kPrioHigh);
    }
    Time(name, [] {
        Object::Post(0);
        Object::Pend(1);
    });
    g_bad |= OSTaskDel(kPrioHigh);
    Object::Delete(0);
    Object::Delete(1);
}

void BenchMutex()
{
    INT8U err;
    static OS_EVENT* mutex;
    mutex = OSMutexCreate(kPrioPip, &err);
    g_bad |= err;
    Time("BM_MutexPendPost", [] {
        INT8U e;
        OSMutexPend(mutex, 0, &e);
        g_bad |= e;
        g_bad |= OSMutexPost(mutex);
    });
    (void)OSMutexDel(mutex, OS_DELOPT_NO_PEND, &err);
    g_bad |= err;
}

// The partition of g_partition's first `blocks` blocks: a get and the put
// of that block, with blocks - 1 free at the put.
void BenchMem(const char* name, INT32U blocks)
{
    INT8U err;
    static OS_MEM* part;
    part = OSMemCreate(g_partition, blocks, kBlockSize, &err);
    g_bad |= err;
    Time(name, [] {
        INT8U e;
        void* block = OSMemGet(part, &e);
        g_bad |= e;
        g_bad |= OSMemPut(part, block);
    });
}

void DelayedTask(void* /*pdata*/)
{
    for (;;) {
        OSTimeDly(kLongDelay);
    }
}

// The timer's interrupt raised by software, the kernel's handler in its
// vector: every other task but the idle one waits out a long delay.
void BenchTick()
{
    g_bad |= OSTaskCreate(&DelayedTask, nullptr, Top(0), kPrioFirst);
    g_bad |= OSTaskCreate(&DelayedTask, nullptr, Top(1), kPrioHigh);
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OSTCBPrioTbl[kPrioStat]->OSTCBDly = kLongDelay;
    OS_CRIT_EXIT(sr);
    Time("BM_TickFourTasks", [] { asm volatile("int $0x08" : : : "memory"); });
    g_bad |= OSTaskDel(kPrioFirst);
    g_bad |= OSTaskDel(kPrioHigh);
}

void IsrWaiter(void* /*pdata*/)
{
    for (;;) {
        Sem::Pend(0);
        g_isr_us += PC_ElapsedStop();
    }
}

// Each interrupt timed alone, from just before it is raised until the task
// it readied runs.
void BenchIsrToTask()
{
    g_bad |= Sem::Create(0) ? 0 : 0x40;
    PC_VECT before = PC_VectGet(kVectBench);
    PC_VectSet(kVectBench, &BenchIsr);
    g_bad |= OSTaskCreate(&IsrWaiter, nullptr, Top(1), kPrioHigh);
    g_isr_us = 0;
    TimerMasked(true);
    for (INT16U i = 0; i < kSamples; i++) {
        PC_ElapsedStart();
        asm volatile("int $0x60" : : : "memory");
    }
    TimerMasked(false);
    Line("BM_IsrToTask", kSamples, g_isr_us);
    g_bad |= OSTaskDel(kPrioHigh);
    Sem::Delete(0);
    PC_VectSet(kVectBench, before);
}

void MainTask(void* /*pdata*/)
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PC_VectSet(PC_VECT_TICK, &OSTickISR);
    PC_SetTickRate(CFG_TICKS_PER_SEC);
    OS_CRIT_EXIT(sr);
    OSTimeDly(2);   // the statistics task starts its wait
    PC_DispClrScr(kAttr);
    PC_ElapsedInit();
    BenchRawSwitch();
    BenchPingPong<Sem>("BM_SemPingPong");
    BenchPingPong<Sem>("BM_SemPingPongChecked", true);
    BenchPingPong<Mbox>("BM_MboxPingPong");
    BenchPingPong<Queue>("BM_QPingPong");
    BenchPingPong<Flag>("BM_FlagPingPong");
    BenchPostPend<Sem>("BM_SemPostPend");
    BenchPostPend<Mbox>("BM_MboxPostPend");
    BenchPostPend<Queue>("BM_QPostPend");
    BenchPostPend<Flag>("BM_FlagPostPend");
    BenchMem("BM_MemGetPut", kBlocks);
    BenchMem("BM_MemGetPut64", kBlocksLong);
    BenchMutex();
    BenchTick();
    BenchIsrToTask();
    if (g_bad != 0) {
        Line("BAD", g_bad, 0);
    }
    PC_DOSGiveBack();
    PlatformExit(g_bad == 0 ? 0 : 1);
}

}  // namespace

extern "C" void BenchIsrBody()
{
    g_bad |= OSSemPost(g_event[0]);
}

int main()
{
    OSInit();
    PC_DOSSaveReturn();
    PC_VectSet(PC_VECT_CTX_SW, &OSCtxSw);
    OSTaskCreate(&MainTask, nullptr, Top(2), kPrioMain);
    OSStart();
    return 0;
}
