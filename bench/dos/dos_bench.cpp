// BENCH.COM: the host benchmarks' paths on the real-mode port, timed with
// the PC's stopwatch (PC_ElapsedStart, PC_ElapsedStop). The kernel's tick
// runs at 200 Hz as in the demonstration, but the timer's interrupt is
// masked while a measurement runs, so that no tick lands inside one.
//
// The screen at exit holds one line per benchmark, "NAME OPS MICROSECONDS":
// OPS operations took that many microseconds in all (for BM_IsrToTask, OPS
// interrupts, each timed alone, summed). bench/dos_bench runs the program
// and reads the lines. It ends with status 0, or 1 when a call failed.

#include "../bench_steps.hpp"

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
    BenchShared<Program>();
    BenchMem<Program>("BM_MemGetPut", kBlocks);
    BenchMem<Program>("BM_MemGetPut64", kBlocksLong);
    BenchMutex<Program>();
    BenchTick<Program>([] { asm volatile("int $0x08" : : : "memory"); });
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
