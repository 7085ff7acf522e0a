// Text on standard output from two tasks: each writes a line a round, the
// faster at priority 1 every 0.1 s, the slower at priority 2 every 0.2 s,
// while the screen shows the rounds done. When both are through, the
// program writes a summary, keeps its screen a second and ends by itself.
//
//   report > out.txt        (REPORT.COM > OUT.TXT on DOS)

#include <os.hpp>
#include <pc.hpp>

// ---------------------------------------------------------------------------
// Constants

namespace {

constexpr INT8U MAIN_PRIO = 0;
constexpr INT8U FAST_PRIO = 1;
constexpr INT8U SLOW_PRIO = 2;
constexpr INT16U STK_SIZE = 512;

constexpr INT16U FAST_ROUNDS = 6;
constexpr INT16U SLOW_ROUNDS = 3;
constexpr INT16U FAST_PERIOD = CFG_TICKS_PER_SEC / 10;
constexpr INT16U SLOW_PERIOD = CFG_TICKS_PER_SEC / 5;
constexpr INT16U SHOW_TICKS = CFG_TICKS_PER_SEC;

constexpr INT8U ROW_ROUNDS = 2;
constexpr INT8U COL_ROUNDS = 14;

// ---------------------------------------------------------------------------
// Types and private data

struct Reporter {
    const char* name;
    INT16U rounds;
    INT16U period;
};

const Reporter Fast = {"fast", FAST_ROUNDS, FAST_PERIOD};
const Reporter Slow = {"slow", SLOW_ROUNDS, SLOW_PERIOD};

OS_STK MainStk[STK_SIZE];
OS_STK FastStk[STK_SIZE];
OS_STK SlowStk[STK_SIZE];

OS_EVENT* Through;         // posted by each reporter at its end
INT16U RoundsDone = 0;     // both reporters', under the scheduler lock

// ---------------------------------------------------------------------------
// Tasks

void Report(void* pdata)
{
    const Reporter* self = static_cast<const Reporter*>(pdata);
    for (INT16U round = 1; round <= self->rounds; round++) {
        OSTimeDly(self->period);
        PC_PrintF("%-4s round %d of %d\n", self->name, round, self->rounds);
        char count[6];
        OSSchedLock();
        RoundsDone++;
        PlatformFormat(count, sizeof count, "%d", RoundsDone);
        PC_DispStr(COL_ROUNDS, ROW_ROUNDS, count, PC_DISP_WHITE);
        OSSchedUnlock();
    }
    (void)OSSemPost(Through);
    for (;;) {
        OSTaskSuspend(OS_PRIO_CURRENT);
    }
}

void MainTask(void* /*pdata*/)
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PC_VectSet(PC_VECT_TICK, &OSTickISR);
    PC_SetTickRate(CFG_TICKS_PER_SEC);
    OS_CRIT_EXIT(sr);

    Through = OSSemCreate(0);
    PC_DispStr(0, 0, "Two tasks report their rounds on standard output.", PC_DISP_WHITE);
    PC_DispStr(0, ROW_ROUNDS, "rounds done", PC_DISP_WHITE);
    PC_Print("report: two tasks, at priorities 1 and 2\n");

    OSTaskCreate(&Report, const_cast<Reporter*>(&Fast), &FastStk[STK_SIZE - 1], FAST_PRIO);
    OSTaskCreate(&Report, const_cast<Reporter*>(&Slow), &SlowStk[STK_SIZE - 1], SLOW_PRIO);
    INT8U err;
    OSSemPend(Through, 0, &err);
    OSSemPend(Through, 0, &err);

    PC_PrintF("report: %d rounds, %s\n", RoundsDone,
              RoundsDone == FAST_ROUNDS + SLOW_ROUNDS ? "all done" : "some missing");
    PC_DispStr(0, ROW_ROUNDS + 1, "all through", PC_DISP_WHITE);
    OSTimeDly(SHOW_TICKS);
    PC_DOSReturn();
}

}  // namespace

// ---------------------------------------------------------------------------
// The program

int main()
{
    OSInit();
    PC_DOSSaveReturn();
    PC_VectSet(PC_VECT_CTX_SW, &OSCtxSw);
    OSTaskCreate(&MainTask, nullptr, &MainStk[STK_SIZE - 1], MAIN_PRIO);
    OSStart();
    return 0;   // not reached: the program ends in PC_DOSReturn
}
