// LARGE.COM: the kernel at the large sizes (tests/large/os_cfg.hpp) on the
// real port. Ctl (priority 0) creates 31 workers at the odd priorities 1 to
// 61, four or three in each row of the ready table, so that with the two
// system tasks every task control block is in use, and takes the timer over.
// Then three rounds, each ended by a delay of Ctl's while the workers run:
//   semaphore  every worker waits on one semaphore; 31 posts ready them all
//              at once, and they run most urgent first;
//   flags      every worker waits for its bit (its number modulo 16) of one
//              flag group; one post of all sixteen readies them all;
//   queue      every worker posts its priority to a queue, which Ctl reads
//              back in the order they ran.
// Last, the pools: every event control block, flag group and partition
// taken, and one more of each refused. The report (kernel_test.hpp) starts
// on row 0; the program returns to DOS with status 0.

#include <os.hpp>

#include "kernel_test.hpp"

namespace {

constexpr int WORKERS = CFG_MAX_TASKS - 1;
constexpr INT16U STK_WORDS = 256;
constexpr INT16U OPTIONS = OS_TOPT_STK_CHK | OS_TOPT_STK_CLR;
constexpr INT16U ROUND_TICKS = 2;

static_assert(2 * WORKERS - 1 == CFG_LOWEST_PRIO - 2, "workers up to the least urgent priority");

OS_STK ctl_stack[STK_WORDS];
OS_STK stacks[WORKERS][STK_WORDS];
INT8U prios[WORKERS];
void* slots[WORKERS + 1];

OS_EVENT* sem;
OS_EVENT* queue;
OS_EVENT* parked;
OS_FLAG_GRP* flags;

// The workers' priorities in the order they ran, per round.
INT8U sem_order[WORKERS];
INT8U flag_order[WORKERS];
volatile int sem_runs;
volatile int flag_runs;
INT32U errors;

OS_FLAGS BitOf(int worker)
{
    return static_cast<OS_FLAGS>(1U << (worker % 16));
}

void Worker(void* pdata)
{
    auto* prio = static_cast<INT8U*>(pdata);
    int me = static_cast<int>(prio - prios);
    INT8U err = OS_RC_OK;
    OSSemPend(sem, 0, &err);
    errors += err;
    sem_order[sem_runs] = *prio;
    sem_runs = sem_runs + 1;
    (void)OSFlagPend(flags, BitOf(me), OS_FW_ANY_SET, 0, &err);
    errors += err;
    flag_order[flag_runs] = *prio;
    flag_runs = flag_runs + 1;
    errors += OSQPost(queue, prio);
    for (;;) {
        OSSemPend(parked, 0, &err);
    }
}

// 1 when the priorities run from the most urgent to the least.
INT32U Ascending(const INT8U* order, int count)
{
    for (int i = 1; i < count; ++i) {
        if (order[i] <= order[i - 1]) {
            return 0;
        }
    }
    return 1;
}

// Takes every entry left of the pools and tries one more of each: 1 when
// each pool gave exactly its size.
INT32U FillPools()
{
    alignas(4) static INT8U area[CFG_MAX_MEM_PART][8];
    INT32U ok = 1;
    int events = 3;   // the semaphores, the queue
    while (OSSemCreate(0) != nullptr) {
        ++events;
    }
    ok &= events == CFG_MAX_EVENTS ? 1 : 0;
    INT8U err = OS_RC_OK;
    int groups = 1;
    while (OSFlagCreate(0, &err) != nullptr) {
        ++groups;
    }
    ok &= groups == CFG_MAX_FLAGS && err == OS_RC_NO_FREE_FLAG_GRP ? 1 : 0;
    int parts = 0;
    while (parts <= CFG_MAX_MEM_PART &&
           OSMemCreate(area[parts % CFG_MAX_MEM_PART], 2, 4, &err) != nullptr) {
        ++parts;
    }
    ok &= parts == CFG_MAX_MEM_PART && err == OS_RC_NO_FREE_PART ? 1 : 0;
    return ok;
}

void Ctl(void*)
{
    INT8U err = OS_RC_OK;
    for (int i = 0; i < WORKERS; ++i) {
        prios[i] = static_cast<INT8U>(2 * i + 1);
        errors += OSTaskCreateExt(Worker, &prios[i], &stacks[i][STK_WORDS - 1], prios[i],
                                  static_cast<INT16U>(0x100 + i), &stacks[i][0], STK_WORDS,
                                  nullptr, OPTIONS);
    }
    INT32U tasks = OSTaskCtr;
    INT32U tcbs_left = OSTCBFreeList == nullptr ? 0 : 1;
    kt::TakeTimer(OSTickISR);
    OSTimeDly(ROUND_TICKS);   // every worker waits on the semaphore now

    for (int i = 0; i < WORKERS; ++i) {
        errors += OSSemPost(sem);
    }
    INT32U ready_rows = OSRdyGrp;
    OSTimeDly(ROUND_TICKS);
    (void)OSFlagPost(flags, 0xFFFF, OS_FPOST_SET, &err);
    errors += err;
    OSTimeDly(ROUND_TICKS);

    int received = 0;
    INT8U queue_order[WORKERS];
    for (void* msg = OSQAccept(queue); msg != nullptr; msg = OSQAccept(queue)) {
        if (received < WORKERS) {
            queue_order[received] = *static_cast<INT8U*>(msg);
        }
        ++received;
    }
    INT32U pools = FillPools();
    INT32U stack_used = 0;
    for (int i = 0; i < WORKERS; ++i) {
        OS_STK_DATA d{};
        errors += OSTaskStkChk(prios[i], &d);
        stack_used = d.OSUsed > stack_used ? d.OSUsed : stack_used;
    }
    INT32U ticks = OSTimeGet();
    kt::GiveTimerBack();

    kt::ReportClear();
    kt::Report("TASKS", tasks);
    kt::Report("TCBS.LEFT", tcbs_left);
    kt::Report("READY.ROWS", ready_rows);
    kt::Report("SEM.RUNS", static_cast<INT32U>(sem_runs));
    kt::Report("SEM.ORDER", Ascending(sem_order, sem_runs));
    kt::Report("FLAG.RUNS", static_cast<INT32U>(flag_runs));
    kt::Report("FLAG.ORDER", Ascending(flag_order, flag_runs));
    kt::Report("Q.RUNS", static_cast<INT32U>(received));
    kt::Report("Q.ORDER", Ascending(queue_order, received < WORKERS ? received : WORKERS));
    kt::Report("FIRST", sem_order[0]);
    kt::Report("LAST", sem_order[WORKERS - 1]);
    kt::Report("POOLS", pools);
    kt::Report("STK.USED", stack_used);
    kt::Report("STK.SIZE", STK_WORDS * sizeof(OS_STK));
    kt::Report("TICKS", ticks);
    kt::Report("ERRORS", errors);
    PlatformExit(0);
}

}  // namespace

int main()
{
    OSInit();
    PlatformVectWrite(kt::VECT_SWITCH, OSCtxSw);
    sem = OSSemCreate(0);
    parked = OSSemCreate(0);
    queue = OSQCreate(slots, WORKERS + 1);
    INT8U err = OS_RC_OK;
    flags = OSFlagCreate(0, &err);
    OSTaskCreateExt(Ctl, nullptr, &ctl_stack[STK_WORDS - 1], 0, 0, &ctl_stack[0], STK_WORDS,
                    nullptr, OPTIONS);
    OSStart();
    return 1;
}
