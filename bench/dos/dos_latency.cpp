// LATENCY.COM: how late the kernel's tick handler starts after the timer's
// interrupt, on the real-mode port, while an application load calls every
// service. The timer runs at the kernel's rate in its square-wave mode,
// whose count falls by two each input clock from the reload value at the
// interrupt's request: the count read at the handler's first instruction
// (LatencyTickISR) tells how many clocks (0.838 µs each) the request
// waited, the processor's own interrupt included.
//
// The screen at exit holds "LAT SAMPLES MIN MEDIAN P99 MAX" in clocks, then
// "AT CLOCKS IP" for the longest delays, one line each (at most one per
// address), with the address at which the interrupt was taken: the
// instruction after the end of the window that held it off, or one inside
// a handler that ran meanwhile. bench/dos_latency runs the program and names
// the addresses. It ends with status 0, or 1 when a call failed.

#include "../bench_objects.hpp"

#include <os.hpp>
#include <pc.hpp>
#include <pc_private.hpp>
#include <platform.hpp>

extern "C" {
void LatencyTickISR();
// Written by LatencyTickISR (bench/dos/latency_a.S): the samples taken, and
// each one's count and address; LatencyRoom, how many it may take.
extern volatile INT16U LatencyCount;
extern INT16U LatencyRoom;
extern INT16U LatencyCounts[];
extern INT16U LatencyIps[];
}

namespace {

using namespace bench;

// ---------------------------------------------------------------------------
// Constants

constexpr INT16U kSamples = 3000;       // 15 s of ticks at 200 Hz
constexpr INT16U kStackWords = 512;
constexpr INT8U kPrioThird = 0;         // the task management's subject
constexpr INT8U kPrioPartner = 1;       // every ping-pong's partner, a waiter
constexpr INT8U kPrioCtl = 2;           // the load's own loop
constexpr INT8U kPrioPip = 0;           // the mutex's inheritance priority
constexpr INT16U kRounds = 8;           // iterations of each exchange per round
constexpr INT16U kBins = 1024;          // a delay of kBins - 1 clocks or more lands last
constexpr INT8U kShown = 8;             // the longest delays shown
constexpr INT16U kDelayEvery = 64;      // rounds per delay of the load's
constexpr INT32U kBlocks = 65;
constexpr INT32U kBlockSize = 16;
constexpr INT8U kAttr = 0x07;
constexpr OS_FLAGS kFlagOther = 0x02;

// ---------------------------------------------------------------------------
// Private data

OS_STK g_stacks[3][kStackWords];
alignas(4) INT8U g_partition[kBlocks][kBlockSize];
void* g_taken[kBlocks];
INT16U g_bins[kBins];
INT8U g_row;

OS_STK* Top(int i)
{
    return &g_stacks[i][kStackWords - 1];
}

void Line(const char* text)
{
    PC_DispStr(0, g_row++, text, kAttr);
}

bool Done()
{
    return LatencyCount >= kSamples;
}

// ---------------------------------------------------------------------------
// The load: every service, from three tasks, in rounds.

// A ping-pong with the partner, the partner deleted while it waits.
template <typename Object>
void PingPong()
{
    g_bad |= Object::Create(0) && Object::Create(1) ? 0 : 0x40;
    g_bad |= OSTaskCreate(&PingPongPartner<Object>, nullptr, Top(1), kPrioPartner);
    for (INT16U i = 0; i < kRounds; i++) {
        Object::Post(0);
        Object::Pend(1);
    }
    g_bad |= OSTaskDel(kPrioPartner);
    Object::Delete(0);
    Object::Delete(1);
}

void Waiter(void* pdata)
{
    INT8U err;
    switch (reinterpret_cast<uintptr_t>(pdata)) {
    case 0:
        OSSemPend(g_event[0], 0, &err);
        break;
    case 1:
        (void)OSMboxPend(g_event[0], 0, &err);
        break;
    case 2:
        (void)OSQPend(g_event[0], 0, &err);
        break;
    default:
        (void)OSFlagPend(g_flags[0], kFlag, OS_FW_ANY_SET, 0, &err);
        break;
    }
    for (;;) {
        (void)OSTaskSuspend(OS_PRIO_CURRENT);
    }
}

// Two waiters readied at once (a broadcast, a flag post or a deletion),
// then both deleted.
void TwoWaiters(uintptr_t kind)
{
    g_bad |= OSTaskCreate(&Waiter, reinterpret_cast<void*>(kind), Top(1), kPrioPartner);
    g_bad |= OSTaskCreate(&Waiter, reinterpret_cast<void*>(kind), Top(0), kPrioThird);
}

void DeleteWaiters()
{
    g_bad |= OSTaskDel(kPrioPartner);
    g_bad |= OSTaskDel(kPrioThird);
}

void Events()
{
    INT8U err;
    PingPong<Sem>();
    PingPong<Mbox>();
    PingPong<Queue>();
    PingPong<Flag>();

    OS_SEM_DATA sem;
    g_event[0] = OSSemCreate(1);
    (void)OSSemAccept(g_event[0]);
    g_bad |= OSSemQuery(g_event[0], &sem);
    TwoWaiters(0);
    (void)OSSemDel(g_event[0], OS_DELOPT_ALWAYS, &err);
    g_bad |= err;
    DeleteWaiters();

    OS_MBOX_DATA mbox;
    g_event[0] = OSMboxCreate(nullptr);
    TwoWaiters(1);
    g_bad |= OSMboxPostOpt(g_event[0], Message(), OS_POSTOPT_BROADCAST);
    g_bad |= OSMboxQuery(g_event[0], &mbox);
    (void)OSMboxAccept(g_event[0]);
    DeleteWaiters();
    Mbox::Delete(0);

    OS_Q_DATA q;
    g_event[0] = OSQCreate(g_queue_slots[0], kQueueSize);
    for (INT16U i = 0; i < kQueueSize; i++) {
        g_bad |= OSQPost(g_event[0], Message());
    }
    g_bad |= OSQPost(g_event[0], Message()) == OS_RC_Q_FULL ? 0 : 0x80;
    g_bad |= OSQQuery(g_event[0], &q);
    g_bad |= OSQFlush(g_event[0]);
    g_bad |= OSQPostFront(g_event[0], Message());
    (void)OSQAccept(g_event[0]);
    TwoWaiters(2);
    (void)OSQDel(g_event[0], OS_DELOPT_ALWAYS, &err);
    g_bad |= err;
    DeleteWaiters();

    g_flags[0] = OSFlagCreate(0, &err);
    g_bad |= err;
    TwoWaiters(3);
    (void)OSFlagPost(g_flags[0], kFlagOther, OS_FPOST_SET, &err);
    (void)OSFlagPost(g_flags[0], kFlag, OS_FPOST_SET, &err);
    (void)OSFlagAccept(g_flags[0], kFlag, OS_FW_ALL_SET, &err);
    (void)OSFlagQuery(g_flags[0], &err);
    DeleteWaiters();
    (void)OSFlagPost(g_flags[0], kFlag | kFlagOther, OS_FPOST_CLEAR, &err);
    TwoWaiters(3);
    (void)OSFlagDel(g_flags[0], OS_DELOPT_ALWAYS, &err);
    g_bad |= err;
    DeleteWaiters();
}

// Mutex contention: the partner's pend raises the owner to the inheritance
// priority; the owner's post lowers it and hands the mutex over.
void MutexPartner(void* /*pdata*/)
{
    for (;;) {
        Sem::Pend(1);
        INT8U err;
        OSMutexPend(g_event[0], 0, &err);
        g_bad |= err;
        g_bad |= OSMutexPost(g_event[0]);
    }
}

void Mutex()
{
    INT8U err;
    g_event[0] = OSMutexCreate(kPrioPip, &err);
    g_bad |= err;
    g_bad |= Sem::Create(1) ? 0 : 0x40;
    g_bad |= OSTaskCreate(&MutexPartner, nullptr, Top(1), kPrioPartner);
    for (INT16U i = 0; i < kRounds; i++) {
        OSMutexPend(g_event[0], 0, &err);
        g_bad |= err;
        Sem::Post(1);
        g_bad |= OSMutexPost(g_event[0]);
    }
    OS_MUTEX_DATA data;
    g_bad |= OSMutexAccept(g_event[0], &err) == 1 ? 0 : 0x80;
    g_bad |= OSMutexQuery(g_event[0], &data);
    g_bad |= OSMutexPost(g_event[0]);
    g_bad |= OSTaskDel(kPrioPartner);
    (void)OSMutexDel(g_event[0], OS_DELOPT_ALWAYS, &err);
    g_bad |= err;
    Sem::Delete(1);
}

// Every block taken and put back: the puts look through up to 64 free ones.
void Memory()
{
    INT8U err;
    static OS_MEM* part;
    if (part == nullptr) {
        part = OSMemCreate(g_partition, kBlocks, kBlockSize, &err);
        g_bad |= err;
    }
    for (INT32U i = 0; i < kBlocks; i++) {
        g_taken[i] = OSMemGet(part, &err);
        g_bad |= err;
    }
    for (INT32U i = 0; i < kBlocks; i++) {
        g_bad |= OSMemPut(part, g_taken[i]);
    }
    g_bad |= OSMemPut(part, g_taken[0]) == OS_RC_PART_OVERFULL ? 0 : 0x80;
    OS_MEM_DATA data;
    g_bad |= OSMemQuery(part, &data);
}

void Sleeper(void* /*pdata*/)
{
    for (;;) {
        OSTimeDly(60000);
    }
}

// Task management on a third task and the scheduler's lock; the delays,
// which leave the processor to the idle task, only every kDelayEvery-th
// round, so that most ticks come while the load runs.
void Tasks(INT16U round)
{
    OS_STK_DATA stk;
    OS_TCB tcb;
    g_bad |= OSTaskCreateExt(&Sleeper, nullptr, Top(0), kPrioThird, kPrioThird, &g_stacks[0][0],
                             kStackWords, nullptr, OS_TOPT_STK_CHK | OS_TOPT_STK_CLR);
    g_bad |= OSTaskStkChk(kPrioThird, &stk);
    g_bad |= OSTaskQuery(kPrioThird, &tcb);
    g_bad |= OSTaskSuspend(kPrioThird);
    g_bad |= OSTaskResume(kPrioThird);
    g_bad |= OSTaskChangePrio(kPrioThird, kPrioPartner);
    g_bad |= OSTimeDlyResume(kPrioPartner);
    g_bad |= OSTaskChangePrio(kPrioPartner, kPrioThird);
    (void)OSTaskDelReq(kPrioThird);
    g_bad |= OSTaskDel(kPrioThird);
    OSSchedLock();
    OSSchedUnlock();
    (void)OSTimeGet();
    if (round % kDelayEvery == 0) {
        OSTimeDly(1);
        g_bad |= OSTimeDlyHMSM(0, 0, 0, 10);
    }
}

void Pc()
{
    char text[PC_DATE_TIME_SIZE];
    PC_ElapsedStart();
    (void)PC_ElapsedStop();
    PC_GetDateTime(text);
    PC_DispStr(0, 0, text, kAttr);
    PC_VECT v = PC_VectGet(0x60);
    PC_VectSet(0x60, v);
}

// ---------------------------------------------------------------------------
// The figures

// The delay of one sample in clocks: the count falls by two a clock from
// the reload value in the half period after the request.
INT16U Delay(INT16U count)
{
    INT16U reload = static_cast<INT16U>(OSTickTimerCounts);
    return count > reload ? 0 : static_cast<INT16U>((reload - count) / 2);
}

INT16U Percentile(INT16U n, INT16U per_thousand)
{
    INT32U want = static_cast<INT32U>(n) * per_thousand / 1000;
    INT32U seen = 0;
    for (INT16U d = 0; d < kBins; d++) {
        seen += g_bins[d];
        if (seen > want) {
            return d;
        }
    }
    return kBins - 1;
}

void Report()
{
    INT16U n = LatencyCount;
    INT16U lo = 0xFFFF;
    INT16U hi = 0;
    for (INT16U i = 0; i < n; i++) {
        INT16U d = Delay(LatencyCounts[i]);
        lo = d < lo ? d : lo;
        hi = d > hi ? d : hi;
        g_bins[d < kBins ? d : kBins - 1]++;
    }
    char text[PC_DISP_COLS + 1];
    PlatformFormat(text, sizeof text, "LAT %u %u %u %u %u", n, lo, Percentile(n, 500),
                   Percentile(n, 990), hi);
    Line(text);
    // The longest delays, one line per address.
    INT16U shown_ips[kShown];
    INT8U shown = 0;
    while (shown < kShown) {
        INT16U best = 0;
        INT16U at = 0xFFFF;
        for (INT16U i = 0; i < n; i++) {
            INT16U d = Delay(LatencyCounts[i]);
            bool seen = false;
            for (INT8U k = 0; k < shown; k++) {
                seen = seen || shown_ips[k] == LatencyIps[i];
            }
            if (!seen && (at == 0xFFFF || d > best)) {
                best = d;
                at = i;
            }
        }
        if (at == 0xFFFF) {
            break;
        }
        shown_ips[shown++] = LatencyIps[at];
        PlatformFormat(text, sizeof text, "AT %u %x", best, LatencyIps[at]);
        Line(text);
    }
}

void CtlTask(void* /*pdata*/)
{
    PC_DispClrScr(kAttr);
    PC_ElapsedInit();
    LatencyRoom = kSamples;
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PC_VectSet(PC_VECT_TICK, &LatencyTickISR);
    PC_SetTickRate(CFG_TICKS_PER_SEC);
    OS_CRIT_EXIT(sr);
    for (INT16U round = 1; !Done(); round++) {
        Events();
        Mutex();
        Memory();
        Tasks(round);
        Pc();
    }
    sr = OS_CRIT_ENTER();
    PC_VectSet(PC_VECT_TICK, &OSTickISR);
    OS_CRIT_EXIT(sr);
    PC_DispClrScr(kAttr);
    Report();
    if (g_bad != 0) {
        char text[PC_DISP_COLS + 1];
        PlatformFormat(text, sizeof text, "BAD %u", g_bad);
        Line(text);
    }
    PC_DOSGiveBack();
    PlatformExit(g_bad == 0 ? 0 : 1);
}

}  // namespace

extern "C" {
volatile INT16U LatencyCount;
INT16U LatencyRoom;
INT16U LatencyCounts[kSamples];
INT16U LatencyIps[kSamples];
}

int main()
{
    OSInit();
    PC_DOSSaveReturn();
    PC_VectSet(PC_VECT_CTX_SW, &OSCtxSw);
    OSTaskCreate(&CtlTask, nullptr, Top(2), kPrioCtl);
    OSStart();
    return 0;
}
