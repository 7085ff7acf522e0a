// The demonstration: MyTask writes "M" every half second and YouTask "Y"
// every 2.5 s at one shared cursor; from the second used row on MyTask wakes
// YouTask each time, so the rows fill with "MYMY". Each time YouTask's delay
// runs out, the tick hook shows the tick's number on row 4. Escape ends the
// program.

#include "demo.hpp"

#include <pc.hpp>

// ---------------------------------------------------------------------------
// Constants

namespace {

constexpr INT8U DEMO_LAST_COL = 50;      // a used row holds columns 0 to 50
constexpr INT8U DEMO_ROW_STEP = 2;       // every other row is used
constexpr INT8U DEMO_LAST_ROW = PC_DISP_ROWS - 1;
constexpr INT8U DEMO_YOU_PRIO = 2;       // where the tick display looks
constexpr INT8U DEMO_TICK_ROW = 4;       // below the row base l
constexpr INT8U DEMO_TICK_STEP = 6;      // columns from one number to the next
constexpr INT16U DEMO_MY_PERIOD = 100;   // ticks
constexpr INT16U DEMO_YOU_PERIOD = 500;
// Both tasks' stacks are checked at every switch and tick on the real PC.
constexpr INT16U DEMO_STK_OPT = OS_TOPT_STK_CHK | OS_TOPT_STK_CLR;

}  // namespace

// ---------------------------------------------------------------------------
// Globals

INT8U x = 0;
INT8U y = 0;
INT16S key = 0;
OS_STK MyTaskStk[DEMO_STK_SIZE];
OS_STK YouTaskStk[DEMO_STK_SIZE];

// The tick display's state, as at program load.
INT16U tt = 1;
INT8U d = 0;
INT8U l = 0;
char s[7];

// ---------------------------------------------------------------------------
// Private functions

namespace {

// Past the last column, the next used row; past the last row, the top again,
// so the cursor never leaves the screen.
void CursorWrap()
{
    if (x > DEMO_LAST_COL) {
        x = 0;
        y = static_cast<INT8U>(y + DEMO_ROW_STEP);
        if (y > DEMO_LAST_ROW) {
            y = 0;
        }
    }
}

// The first character of the task's text, at the cursor.
void CursorPut(const void* pdata)
{
    PC_DispChar(x, y, static_cast<const INT8U*>(pdata)[0], PC_DISP_WHITE);
    x++;
}

}  // namespace

// ---------------------------------------------------------------------------
// The program

int main()
{
    const char* s_M = "M";
    OSInit();
    PC_DOSSaveReturn();
    PC_VectSet(PC_VECT_CTX_SW, &OSCtxSw);
    OSTaskCreateExt(&MyTask, const_cast<char*>(s_M), &MyTaskStk[DEMO_STK_SIZE - 1], 0, 0,
                    &MyTaskStk[0], DEMO_STK_SIZE, nullptr, DEMO_STK_OPT);
    OSStart();
    return 0;   // not reached: the program ends in PC_DOSReturn
}

void MyTask(void* pdata)
{
    const char* s_Y = "Y";
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PC_VectSet(PC_VECT_TICK, &OSTickISR);
    PC_SetTickRate(CFG_TICKS_PER_SEC);
    OS_CRIT_EXIT(sr);
    OSStatInit();
    OSTaskCreateExt(&YouTask, const_cast<char*>(s_Y), &YouTaskStk[DEMO_STK_SIZE - 1], DEMO_YOU_PRIO,
                    DEMO_YOU_PRIO, &YouTaskStk[0], DEMO_STK_SIZE, nullptr, DEMO_STK_OPT);
    for (;;) {
        // The cursor step is one unit: YouTask never sees it half done. The
        // lock, not a critical section, because waking YouTask is a kernel call.
        OSSchedLock();
        CursorWrap();
        if (y > 1) {
            OSTimeDlyResume(DEMO_YOU_PRIO);
        }
        CursorPut(pdata);
        OSSchedUnlock();
        if (PC_GetKey(&key) == 1 && key == PC_KEY_ESCAPE) {
            PC_DOSReturn();
        }
        OSTimeDly(DEMO_MY_PERIOD);
    }
}

void YouTask(void* pdata)
{
    for (;;) {
        // One unit: a tick that readies MyTask meanwhile switches only at the unlock.
        OSSchedLock();
        CursorWrap();
        CursorPut(pdata);
        OSSchedUnlock();
        OSTimeDly(DEMO_YOU_PERIOD);
    }
}

// Interrupt level: nothing else runs meanwhile. A delay still at 1 runs out
// on this very tick.
extern "C" void OSTimeTickHook()
{
    OS_TCB* ptcb = OSTCBPrioTbl[DEMO_YOU_PRIO];
    if (ptcb != nullptr && ptcb != OS_TCB_RESERVED && ptcb->OSTCBDly == 1) {
        PlatformFormat(s, sizeof s, "%5d", static_cast<INT16S>(tt));
        PC_DispStr(d, static_cast<INT8U>(l + DEMO_TICK_ROW), s, PC_DISP_WHITE);
        d = static_cast<INT8U>(d + DEMO_TICK_STEP);
    }
    tt++;
}
