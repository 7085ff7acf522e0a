// FRAME.COM: new tasks' stack frames on the real port, and the preparation
// of a stack for the floating-point emulation. It reports
// (kernel_test.hpp), for test_kernel.py to check:
//   SEG.*       the program's CS and DS, the FS and GS it sets
//   F1.*        a frame built by OSTaskStkInit, with the words around it
//   F2.*, F3.*  the same built with other options, and with a null argument:
//               .0 the top, .1 the result, .2 which words differ from F1
//   FPE.k.*     accepted preparations; REF.k.SAME refused ones left alone
//   A.*, B.*    what two new tasks saw at their first instruction: A started
//               by OSStartHighRdy, B by OSCtxSw on a prepared stack
// and ends with status 0.

#include <os.hpp>

#include "dos_far.hpp"
#include "frame_capture.h"
#include "kernel_test.hpp"

extern "C" {
void FrameEntryA(void* pdata);  // frame_entry.S: record, then FrameBodyA
void FrameEntryB(void* pdata);
void FrameBodyA(void* pdata);
void FrameBodyB(void* pdata);
extern INT32U FrameCaptureA[CAP_SLOTS];
extern INT32U FrameCaptureB[CAP_SLOTS];
}

namespace {

constexpr OS_STK UNTOUCHED = 0x5A5A;
constexpr INT8U AREA_FILL = 0xA5;
constexpr int PROBE_WORDS = 32;
constexpr int PROBE_TOP = PROBE_WORDS - 3;   // two words above the top stay visible
constexpr int PROBE_SHOWN = 30;              // top - 28 .. top + 1
constexpr int PROBE_LOW = PROBE_TOP - 28;
constexpr int FPE_WORDS = 1024;
constexpr INT16U FPE_COPY = 384;
constexpr INT16U SEG_FS = 0x7A51;
constexpr INT16U SEG_GS = 0x7A52;

struct Argument {
    // Read by the frame check through the task's argument pointer.
    // cppcheck-suppress unusedStructMember
    INT16U tag;
};

Argument arg_a{0xA1};
Argument arg_b{0xB2};
OS_STK probe[3][PROBE_WORDS];
alignas(16) OS_STK fpe_area[FPE_WORDS];
alignas(16) OS_STK stack_a[512];
alignas(16) OS_STK stack_b[FPE_WORDS];
OS_STK* b_bottom;

void* volatile a_pdata;
volatile INT8U a_running;

INT8U* Bytes(void* p)
{
    return static_cast<INT8U*>(p);
}

void FillArea()
{
    for (unsigned i = 0; i < sizeof fpe_area; ++i) {
        Bytes(fpe_area)[i] = AREA_FILL;
    }
}

// The 384 bytes at p are those at offset 0 of the stack segment.
bool HoldsCopy(const INT8U* p)
{
    INT16U ss;
    asm("movw %%ss, %0" : "=r"(ss));
    for (INT16U i = 0; i < FPE_COPY; ++i) {
        if (p[i] != FarRead8(ss, i)) {
            return false;
        }
    }
    return true;
}

// The area holds the copy at [start, start + 384) and its fill elsewhere.
bool OnlyCopyWritten(const INT8U* start)
{
    const INT8U* area = Bytes(fpe_area);
    if (start < area || start + FPE_COPY > area + sizeof fpe_area || !HoldsCopy(start)) {
        return false;
    }
    for (unsigned i = 0; i < sizeof fpe_area; ++i) {
        bool in_copy = area + i >= start && area + i < start + FPE_COPY;
        if (!in_copy && area[i] != AREA_FILL) {
            return false;
        }
    }
    return true;
}

bool AreaUntouched()
{
    for (unsigned i = 0; i < sizeof fpe_area; ++i) {
        if (Bytes(fpe_area)[i] != AREA_FILL) {
            return false;
        }
    }
    return true;
}

void Frames()
{
    for (auto& stack : probe) {
        for (OS_STK& word : stack) {
            word = UNTOUCHED;
        }
    }
    OS_STK* built[3] = {
        OSTaskStkInit(FrameEntryA, &arg_a, &probe[0][PROBE_TOP], 0),
        OSTaskStkInit(FrameEntryA, &arg_a, &probe[1][PROBE_TOP], 0xFFFF),
        OSTaskStkInit(FrameEntryA, nullptr, &probe[2][PROBE_TOP], 0),
    };
    kt::Report("F1.TOS", kt::Offset(&probe[0][PROBE_TOP]));
    kt::Report("F1.RET", kt::Offset(built[0]));
    kt::Report("F1.ENTRY", kt::Offset(reinterpret_cast<void*>(FrameEntryA)));
    kt::Report("F1.ARG", kt::Offset(&arg_a));
    kt::ReportWords("F1.LO", &probe[0][PROBE_LOW], 16);
    kt::ReportWords("F1.HI", &probe[0][PROBE_LOW + 16], PROBE_SHOWN - 16);
    for (int k = 1; k < 3; ++k) {
        // Bit i: word PROBE_LOW + i differs from the first frame's.
        INT32U diff = 0;
        for (int i = 0; i < PROBE_SHOWN; ++i) {
            if (probe[k][PROBE_LOW + i] != probe[0][PROBE_LOW + i]) {
                diff |= INT32U{1} << i;
            }
        }
        const char* name = k == 1 ? "F2" : "F3";
        kt::ReportAt(name, 0, kt::Offset(&probe[k][PROBE_TOP]));
        kt::ReportAt(name, 1, kt::Offset(built[k]));
        kt::ReportAt(name, 2, diff);
    }
    kt::Report("F3.TOP0", probe[2][PROBE_TOP]);
    kt::Report("F3.TOP1", probe[2][PROBE_TOP - 1]);
}

void Preparations()
{
    // Accepted: the top element at the area's end, sizes that put the
    // bottom on and off a 16-byte boundary, down to the least accepted.
    const INT32U accepted[] = {1023, 1022, 1021, 1016, 1015, 201};
    kt::Report("FPE.TIN", kt::Offset(&fpe_area[FPE_WORDS - 1]));
    int k = 0;
    for (INT32U size_in : accepted) {
        FillArea();
        OS_STK* tos = &fpe_area[FPE_WORDS - 1];
        // What *ppbos holds on entry does not matter.
        OS_STK* bos = reinterpret_cast<OS_STK*>(static_cast<uintptr_t>(0x1230 + k));
        INT32U size = size_in;
        OSTaskStkInit_FPE_x86(&tos, &bos, &size);
        kt::ReportAt("FPE.SIN", k, size_in);
        kt::ReportAt("FPE.T", k, kt::Offset(tos));
        kt::ReportAt("FPE.B", k, kt::Offset(bos));
        kt::ReportAt("FPE.S", k, size);
        kt::ReportAt("FPE.ONLYCOPY", k, OnlyCopyWritten(Bytes(bos) - FPE_COPY));
        ++k;
    }

    struct Refused {
        INT16U tos;  // offset of the top element; 0: the area's top
        INT32U size;
        bool null_size;
    };
    const Refused refused[] = {
        {0, 200, false},         // too small: nothing would be left
        {0, 0, false},
        {0, 32776, false},       // bytes less 16 beyond 16 bits
        {0, 0x80000100, false},  // doubled, it would wrap to a small size
        {500, 300, false},       // below the top, the area would reach offset 0
        {0xFFFF, 1000, false},   // the top element would pass the segment's end
        {0, 1000, true},
    };
    k = 0;
    for (const Refused& r : refused) {
        FillArea();
        OS_STK* given_tos = r.tos == 0 ? &fpe_area[FPE_WORDS - 1]
                                       : reinterpret_cast<OS_STK*>(static_cast<uintptr_t>(r.tos));
        OS_STK* given_bos = reinterpret_cast<OS_STK*>(static_cast<uintptr_t>(0x4321));
        OS_STK* tos = given_tos;
        OS_STK* bos = given_bos;
        INT32U size = r.size;
        OSTaskStkInit_FPE_x86(&tos, &bos, r.null_size ? nullptr : &size);
        bool same = tos == given_tos && bos == given_bos && size == r.size && AreaUntouched();
        kt::ReportAt("REF.SAME", k, same);
        ++k;
    }
}

void ReportCapture(const char* task, const INT32U* capture)
{
    static const char* const names[CAP_SLOTS] = {
        "DS", "ES", "EAX", "EBX", "ECX", "EDX", "ESI", "EDI",
        "EBP", "ESP", "SS", "CS", "FLAGS", "RET", "ARG", "FS", "GS",
    };
    for (int i = 0; i < CAP_SLOTS; ++i) {
        char name[16];
        PlatformFormat(name, sizeof name, "%s.%s", task, names[i]);
        kt::Report(name, capture[i]);
    }
}

}  // namespace

// Task A, started first by OSStartHighRdy. Gives the processor to B
// through the trap; with no clock tick it never runs again.
extern "C" void FrameBodyA(void* pdata)
{
    a_pdata = pdata;
    a_running = OSRunning;
    OSTimeDly(1);
}

// Task B, started by OSCtxSw, on the prepared stack: reports and ends.
extern "C" void FrameBodyB(void* pdata)
{
    ReportCapture("A", FrameCaptureA);
    kt::Report("A.PDATA", kt::Offset(a_pdata));
    kt::Report("A.RUNNING", a_running);
    kt::Report("A.TOS", kt::Offset(&stack_a[511]));
    ReportCapture("B", FrameCaptureB);
    kt::Report("B.PDATA", kt::Offset(pdata));
    kt::Report("B.RUNNING", OSRunning);
    kt::Report("B.ARGA", kt::Offset(&arg_a));
    kt::Report("B.ARGB", kt::Offset(&arg_b));
    kt::Report("B.ENTRY", kt::Offset(reinterpret_cast<void*>(FrameEntryB)));
    kt::Report("B.COPY", HoldsCopy(Bytes(b_bottom) - FPE_COPY));
    PlatformExit(0);
}

int main()
{
    kt::ReportClear();
    INT16U cs;
    INT16U ds;
    asm("movw %%cs, %0\n\tmovw %%ds, %1" : "=r"(cs), "=r"(ds));
    kt::Report("SEG.CS", cs);
    kt::Report("SEG.DS", ds);
    // FS and GS of their own, which new tasks inherit (compiled code leaves them).
    asm volatile("movw %0, %%fs\n\tmovw %1, %%gs" : : "r"(SEG_FS), "r"(SEG_GS));
    kt::Report("SEG.FS", SEG_FS);
    kt::Report("SEG.GS", SEG_GS);
    Frames();
    Preparations();

    OSInit();
    PlatformVectWrite(kt::VECT_SWITCH, OSCtxSw);
    OSTaskCreate(FrameEntryA, &arg_a, &stack_a[511], 1);

    OS_STK* tos = &stack_b[FPE_WORDS - 1];
    OS_STK* bos = nullptr;
    INT32U size = FPE_WORDS - 1;
    OSTaskStkInit_FPE_x86(&tos, &bos, &size);
    b_bottom = bos;
    kt::Report("B.TOS", kt::Offset(tos));
    OSTaskCreateExt(FrameEntryB, &arg_b, tos, 2, 2, bos, size, nullptr,
                    OS_TOPT_STK_CHK | OS_TOPT_STK_CLR);
    OSStart();
    return 1;  // OSStart does not come back
}
