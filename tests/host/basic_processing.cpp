// A ported benchmark's basic-processing test: one task counts in a loop and
// never calls the kernel; a more urgent one sleeps half a second at a time
// and shows how far the count got meanwhile, one row per report. Escape ends
// it. Written against the kernel and the PC services alone, as any PC
// program is: nothing in it knows which PC it runs on.

#include <os.hpp>
#include <pc.hpp>

// ---------------------------------------------------------------------------
// Constants

namespace {

constexpr INT8U BP_REPORT_PRIO = 0;
constexpr INT8U BP_COUNT_PRIO = 1;
constexpr INT16U BP_REPORT_TICKS = CFG_TICKS_PER_SEC / 2;
constexpr INT8U BP_FIRST_ROW = 2;
constexpr INT8U BP_ROWS = PC_DISP_ROWS - BP_FIRST_ROW;
constexpr INT8U BP_TEXT_COL = 11;
constexpr INT16U BP_STK_SIZE = 512;

// ---------------------------------------------------------------------------
// Private data

OS_STK BP_ReportStk[BP_STK_SIZE];
OS_STK BP_CountStk[BP_STK_SIZE];
// Written by the counting task between any two of the reporter's reads.
volatile INT32U BP_Count;

// ---------------------------------------------------------------------------
// The tasks

void BP_CountTask(void* /*pdata*/)
{
    for (;;) {
        BP_Count = BP_Count + 1;
    }
}

void BP_ReportTask(void* /*pdata*/)
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PC_VectSet(PC_VECT_TICK, &OSTickISR);
    PC_SetTickRate(CFG_TICKS_PER_SEC);
    OS_CRIT_EXIT(sr);
    PC_DispStr(0, 0, "Basic processing: one task counts, another reports. Escape ends it.",
               PC_DISP_WHITE);
    OSTaskCreate(&BP_CountTask, nullptr, &BP_CountStk[BP_STK_SIZE - 1], BP_COUNT_PRIO);
    INT32U last = BP_Count;
    INT8U row = 0;
    for (;;) {
        OSTimeDly(BP_REPORT_TICKS);
        INT32U now = BP_Count;
        char counted[12];
        // Unsigned: a fast host counts past 2^31 in half a second.
        PlatformFormat(counted, sizeof counted, "%10u", static_cast<unsigned>(now - last));
        last = now;
        PC_DispClrRow(static_cast<INT8U>(BP_FIRST_ROW + row), PC_DISP_WHITE);
        PC_DispStr(0, static_cast<INT8U>(BP_FIRST_ROW + row), counted, PC_DISP_WHITE);
        PC_DispStr(BP_TEXT_COL, static_cast<INT8U>(BP_FIRST_ROW + row), "counted in half a second",
                   PC_DISP_WHITE);
        row = static_cast<INT8U>((row + 1) % BP_ROWS);
        INT16S key = 0;
        if (PC_GetKey(&key) == 1 && key == PC_KEY_ESCAPE) {
            PC_DOSReturn();
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The program

int main()
{
    OSInit();
    PC_DOSSaveReturn();
    PC_VectSet(PC_VECT_CTX_SW, &OSCtxSw);
    OSTaskCreate(&BP_ReportTask, nullptr, &BP_ReportStk[BP_STK_SIZE - 1], BP_REPORT_PRIO);
    OSStart();
    return 0;   // not reached: the program ends in PC_DOSReturn
}
