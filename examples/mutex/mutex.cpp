// Priority inheritance: H (priority 1) and L (3) share a printer, and M (2)
// only computes. In each round L takes the printer first, H asks for it a
// little later and M starts computing after that. Every other round guards
// the printer with a mutex, the others with a semaphore: with the mutex, L
// runs at the mutex's priority 0 while H waits, so M cannot come between,
// and H waits only for L's report; with the semaphore, M's whole computation
// comes first. The tick hook draws who had the processor, a row per round.
// Escape ends it.

#include <os.hpp>
#include <pc.hpp>

// ---------------------------------------------------------------------------
// Constants

namespace {

constexpr INT8U MUTEX_PIP = 0;   // the priority the mutex raises its owner to
constexpr INT8U HIGH_PRIO = 1;
constexpr INT8U MEDIUM_PRIO = 2;
constexpr INT8U LOW_PRIO = 3;
constexpr INT8U MAIN_PRIO = 4;
constexpr INT16U STK_SIZE = 512;

// The tasks' ids: the letters the timeline shows them by.
constexpr INT16U ID_HIGH = 'H';
constexpr INT16U ID_MEDIUM = 'M';
constexpr INT16U ID_LOW = 'L';
constexpr INT16U ID_MAIN = 'm';

// A round, in ticks, and when in it each task starts; the work is counted
// in ticks the task had the processor.
constexpr INT16U ROUND_TICKS = 320;
constexpr INT16U LOW_AT = 0;
constexpr INT16U HIGH_AT = 20;
constexpr INT16U MEDIUM_AT = 40;
constexpr INT16U LOW_WORK = 120;
constexpr INT16U HIGH_WORK = 20;
constexpr INT16U MEDIUM_WORK = 160;
constexpr INT16U KEY_TICKS = CFG_TICKS_PER_SEC / 20;

constexpr INT8U ROW_PRINTER = 5;
constexpr INT8U ROW_PRIORITY = 6;
constexpr INT8U ROW_FIRST_ROUND = 8;
constexpr INT8U ROUND_ROWS = PC_DISP_ROWS - 1 - ROW_FIRST_ROUND;
constexpr INT8U COL_PRINTER = 9;
constexpr INT8U COL_TIMELINE = 10;
constexpr INT16U COL_TICKS = 5;   // 64 columns a round
constexpr INT8U COL_WAIT = 76;

// Each fits the printer's row.
const char* const LOW_REPORT = "L's long report, a letter each tick it works on it ...........";
const char* const HIGH_NOTE = "H's short note";

// ---------------------------------------------------------------------------
// Private data

OS_STK HighStk[STK_SIZE];
OS_STK MediumStk[STK_SIZE];
OS_STK LowStk[STK_SIZE];
OS_STK MainStk[STK_SIZE];

OS_EVENT* PrinterMutex;
OS_EVENT* PrinterSem;

// The first round's first tick; the rounds run once Started is 1.
INT32U RoundsStart;
volatile BOOLEAN Started;

// Ticks each of H, M and L had the processor, counted by the tick hook.
volatile INT16U RunTicks[3];
// The priority the tick hook last showed for L.
INT8U ShownLowPrio = 0xFF;

// ---------------------------------------------------------------------------
// Private functions

bool MutexRound(INT32U round)
{
    return round % 2 == 0;
}

INT32U RoundStart(INT32U round)
{
    return RoundsStart + round * ROUND_TICKS;
}

INT8U RoundRow(INT32U round)
{
    return static_cast<INT8U>(ROW_FIRST_ROUND + round % ROUND_ROWS);
}

// Sleeps until OSTime reaches `when`, at once if it has.
void DelayUntil(INT32U when)
{
    INT32U now = OSTimeGet();
    if (when > now) {
        OSTimeDly(static_cast<INT16U>(when - now));
    }
}

INT16U RunIndex(INT16U id)
{
    return id == ID_HIGH ? 0 : id == ID_MEDIUM ? 1 : 2;
}

// Computes for `ticks` ticks of its own processor time. The printer's
// holder types a letter of its text on each, until the text ends.
void Work(INT16U id, INT16U ticks, const char* text)
{
    INT16U index = RunIndex(id);
    INT16U from = RunTicks[index];
    INT16U done = 0;
    INT8U col = COL_PRINTER;
    while (done < ticks) {
        // The tick hook counts this task's ticks meanwhile.
        INT16U now = static_cast<INT16U>(RunTicks[index] - from);
        if (now != done) {
            done = now;
            if (text != nullptr && *text != '\0') {
                PC_DispChar(col++, ROW_PRINTER, static_cast<INT8U>(*text++), PC_DISP_WHITE);
            }
        }
    }
}

void TakePrinter(INT32U round)
{
    INT8U err;
    if (MutexRound(round)) {
        OSMutexPend(PrinterMutex, 0, &err);
    } else {
        OSSemPend(PrinterSem, 0, &err);
    }
    PC_DispClrRow(ROW_PRINTER, PC_DISP_WHITE);
    PC_DispStr(0, ROW_PRINTER, "printer:", PC_DISP_WHITE);
}

void GivePrinterBack(INT32U round)
{
    if (MutexRound(round)) {
        (void)OSMutexPost(PrinterMutex);
    } else {
        (void)OSSemPost(PrinterSem);
    }
}

void ShowNumber(INT8U x, INT8U y, INT32U value)
{
    char text[12];
    PlatformFormat(text, sizeof text, "%4d", static_cast<INT32S>(value));
    PC_DispStr(x, y, text, PC_DISP_WHITE);
}

// ---------------------------------------------------------------------------
// The tasks

void Low(void* /*pdata*/)
{
    for (INT32U round = 0;; round++) {
        DelayUntil(RoundStart(round) + LOW_AT);
        TakePrinter(round);
        Work(ID_LOW, LOW_WORK, LOW_REPORT);
        GivePrinterBack(round);
    }
}

void High(void* /*pdata*/)
{
    for (INT32U round = 0;; round++) {
        DelayUntil(RoundStart(round) + HIGH_AT);
        INT32U asked = OSTimeGet();
        TakePrinter(round);
        ShowNumber(COL_WAIT, RoundRow(round), OSTimeGet() - asked);
        Work(ID_HIGH, HIGH_WORK, HIGH_NOTE);
        GivePrinterBack(round);
    }
}

void Medium(void* /*pdata*/)
{
    for (INT32U round = 0;; round++) {
        DelayUntil(RoundStart(round) + MEDIUM_AT);
        Work(ID_MEDIUM, MEDIUM_WORK, nullptr);
    }
}

void MainTask(void* /*pdata*/)
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PC_VectSet(PC_VECT_TICK, &OSTickISR);
    PC_SetTickRate(CFG_TICKS_PER_SEC);
    OS_CRIT_EXIT(sr);

    PC_DispStr(0, 0, "Priority inheritance. H (priority 1) and L (3) share a printer, M (2) only",
               PC_DISP_WHITE);
    PC_DispStr(0, 1, "computes. A row is a round of 1.6 s: L takes the printer, H asks for it 0.1 s",
               PC_DISP_WHITE);
    PC_DispStr(0, 2, "later, M computes from 0.2 s. A column is 25 ms: who had the processor, l is L",
               PC_DISP_WHITE);
    PC_DispStr(0, 3, "at its own priority, L is L raised to the mutex's 0, . idle. Right: H's wait.",
               PC_DISP_WHITE);
    PC_DispStr(0, PC_DISP_ROWS - 1, "Escape ends it.", PC_DISP_WHITE);

    INT8U err;
    PrinterMutex = OSMutexCreate(MUTEX_PIP, &err);
    PrinterSem = OSSemCreate(1);
    RoundsStart = OSTimeGet() + 1;
    Started = 1;
    OSTaskCreateExt(&Low, nullptr, &LowStk[STK_SIZE - 1], LOW_PRIO, ID_LOW, &LowStk[0], STK_SIZE,
                    nullptr, 0);
    OSTaskCreateExt(&Medium, nullptr, &MediumStk[STK_SIZE - 1], MEDIUM_PRIO, ID_MEDIUM,
                    &MediumStk[0], STK_SIZE, nullptr, 0);
    OSTaskCreateExt(&High, nullptr, &HighStk[STK_SIZE - 1], HIGH_PRIO, ID_HIGH, &HighStk[0],
                    STK_SIZE, nullptr, 0);
    for (;;) {
        INT16S key = 0;
        if (PC_GetKey(&key) == 1 && key == PC_KEY_ESCAPE) {
            PC_DOSReturn();
        }
        OSTimeDly(KEY_TICKS);
    }
}

}  // namespace

// The timeline, at interrupt level on every tick: the task the tick
// interrupted had the processor for the tick before it.
extern "C" void OSTimeTickHook()
{
    if (Started == 0 || OSTime < RoundsStart) {
        return;
    }
    INT32U since = OSTime - RoundsStart;
    INT32U round = since / ROUND_TICKS;
    INT16U at = static_cast<INT16U>(since % ROUND_TICKS);
    INT8U row = RoundRow(round);
    if (at == 0) {
        PC_DispClrRow(row, PC_DISP_WHITE);
        PC_DispClrRow(RoundRow(round + 1), PC_DISP_WHITE);
        PC_DispStr(0, row, MutexRound(round) ? "mutex" : "semaphore", PC_DISP_WHITE);
    }

    INT16U id = OSTCBCur->OSTCBId;
    INT8U shown = '-';
    if (id == ID_HIGH || id == ID_MEDIUM || id == ID_LOW) {
        RunTicks[RunIndex(id)] = static_cast<INT16U>(RunTicks[RunIndex(id)] + 1);
        shown = static_cast<INT8U>(id);
        if (id == ID_LOW && OSTCBCur->OSTCBPrio == LOW_PRIO) {
            shown = 'l';
        }
    } else if (id == OS_ID_IDLE) {
        shown = '.';
    }
    PC_DispChar(static_cast<INT8U>(COL_TIMELINE + at / COL_TICKS), row, shown, PC_DISP_WHITE);

    const OS_TCB* low = OSTCBPrioTbl[LOW_PRIO];
    if (low != nullptr && low != OS_TCB_RESERVED && low->OSTCBPrio != ShownLowPrio) {
        ShownLowPrio = low->OSTCBPrio;
        PC_DispClrRow(ROW_PRIORITY, PC_DISP_WHITE);
        PC_DispStr(0, ROW_PRIORITY,
                   ShownLowPrio == LOW_PRIO ? "L runs at priority 3, its own."
                                            : "L runs at priority 0: the mutex raised it, for H.",
                   PC_DISP_WHITE);
    }
}

// ---------------------------------------------------------------------------
// The program

int main()
{
    OSInit();
    PC_DOSSaveReturn();
    PC_VectSet(PC_VECT_CTX_SW, &OSCtxSw);
    OSTaskCreateExt(&MainTask, nullptr, &MainStk[STK_SIZE - 1], MAIN_PRIO, ID_MAIN, &MainStk[0],
                    STK_SIZE, nullptr, 0);
    OSStart();
    return 0;   // not reached: the program ends in PC_DOSReturn
}
