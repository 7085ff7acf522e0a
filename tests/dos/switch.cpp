// SWITCH.COM: tasks switched through the trap and preempted by the tick,
// resumed through each of the switching routines, checking their registers
// and stacks after every resume (switch_check.S).
//
//   A (priority 0) installs the tick, then spins and delays three ticks,
//     for ever; it ends the run.
//   B (priority 1) spins and leaves the processor in turn: by OSTimeDly;
//     by making itself not ready and spinning until a tick switches it out
//     and back; by making A ready and raising the trap itself, with its
//     pattern in every register; by making itself not ready and raising
//     the trap; by making itself not ready and going on with far accesses
//     until a tick switches it out, as if an interrupt handler had
//     suspended it.
//   C (priority 2) never calls the kernel: it spins and makes far
//     accesses, preempted by ticks.
// A, B and C write and read back text memory through the far helpers, each
// through a segment of its own.
//
// The switch hook counts each resume by how the task left (fresh, trap or
// tick) and by the routine that resumes it, told by the hook's return
// address. Reports (kernel_test.hpp): VIA.<left>.<routine>, TICKS, OSTIME,
// SWITCHES, NEST, BAD.<task>, LASTBAD.<task>, FARBAD.<task>.
// Ends with status 0.

#include <os.hpp>

#include "../../kernel/os_private.hpp"
#include "dos_far.hpp"
#include "kernel_test.hpp"

struct SpinPattern {
    INT32U eax, ebx, ecx, edx, esi, edi, ebp;
    INT16U ds, es, fs, gs;
    INT32U canary0, canary1;
    INT32U last_bad;
};
static_assert(offsetof(SpinPattern, ds) == 28 && offsetof(SpinPattern, canary0) == 36 &&
              offsetof(SpinPattern, last_bad) == 44, "the layout switch_check.S copies");

extern "C" {
INT32U SpinChecked(SpinPattern* p, INT32U passes, const volatile INT32U* resumes, INT32U seen);
INT32U TrapChecked(SpinPattern* p);
}

namespace {

constexpr INT32U RUN_TICKS = 1400;
constexpr int TASKS = 3;

enum Left { LEFT_FRESH, LEFT_TRAP, LEFT_TICK, LEFTS };
enum Routine { BY_START, BY_CTXSW, BY_INTCTXSW, BY_OTHER, ROUTINES };

OS_STK stacks[TASKS][512];
SpinPattern patterns[TASKS];
INT32U bad[TASKS];
INT32U last_bad[TASKS];
INT32U far_bad[TASKS];
const INT16U far_segment[TASKS] = {0xBA00, 0xB800, 0xB900};
constexpr INT16U FAR_OFFSET = 0x1000;  // beyond the screen in each

volatile INT32U resumes[CFG_LOWEST_PRIO + 1];
INT8U left_by[CFG_LOWEST_PRIO + 1];
INT32U via[LEFTS][ROUTINES];
INT32U ticks;
INT32U nesting_wrong;

Routine RoutineOf(uintptr_t ret)
{
    const struct {
        void (*start)();
        Routine routine;
    } routines[] = {
        {OSStartHighRdy, BY_START},
        {OSCtxSw, BY_CTXSW},
        {OSIntCtxSw, BY_INTCTXSW},
        {OSTickISR, BY_OTHER},
    };
    Routine found = BY_OTHER;
    uintptr_t nearest = 0;
    for (const auto& r : routines) {
        uintptr_t start = reinterpret_cast<uintptr_t>(r.start);
        if (start <= ret && start >= nearest) {
            nearest = start;
            found = r.routine;
        }
    }
    return found;
}

void Check(int task, INT32U mismatches)
{
    bad[task] += mismatches;
    if (patterns[task].last_bad != 0) {
        last_bad[task] = patterns[task].last_bad;
    }
}

void Spin(int task, INT32U passes)
{
    Check(task, SpinChecked(&patterns[task], passes, &resumes[task], 0));
}

// Spins until the task has been switched out and in again since `seen`.
void SpinUntilResumed(int task, INT32U seen)
{
    Check(task, SpinChecked(&patterns[task], 0, &resumes[task], seen));
}

bool FarPass(int task, int i)
{
    INT16U value = static_cast<INT16U>((task << 12) ^ i);
    FarWrite16(far_segment[task], FAR_OFFSET, value);
    if (FarRead16(far_segment[task], FAR_OFFSET) != value) {
        ++far_bad[task];
    }
    return true;
}

void FarLoop(int task, int passes)
{
    for (int i = 0; i < passes; ++i) {
        FarPass(task, i);
    }
}

// Far accesses until the task has been switched out and in again: switched
// out in the middle of one, with another task resumed in the middle of its.
void FarLoopUntilResumed(int task, INT32U seen)
{
    for (int i = 0; resumes[task] == seen; ++i) {
        FarPass(task, i);
    }
}

// What OS_Sched decides, inside the caller's critical section; true when
// a switch is due, OSTCBHighRdy then names the task to run.
bool PrepareTrap()
{
    OSPrioHighRdy = OS_BitmapHighest(OSRdyGrp, OSRdyTbl);
    if (OSPrioHighRdy == OSPrioCur) {
        return false;
    }
    OSTCBHighRdy = OSTCBPrioTbl[OSPrioHighRdy];
    OSCtxSwCtr++;
    return true;
}

// The current task off the ready list with a delay, but still running
// until something switches it out. Inside a critical section.
void DelayWithoutSwitch(INT16U ticks_to_wait)
{
    OS_RdyRemove(OSTCBCur);
    OSTCBCur->OSTCBDly = ticks_to_wait;
}

void Finish()
{
    kt::GiveTimerBack();
    kt::ReportClear();
    static const char* const lefts[LEFTS] = {"FRESH", "TRAP", "TICK"};
    static const char* const routines[ROUTINES] = {"START", "CTXSW", "INTCTXSW", "OTHER"};
    for (int l = 0; l < LEFTS; ++l) {
        for (int r = 0; r < ROUTINES; ++r) {
            char name[24];
            PlatformFormat(name, sizeof name, "VIA.%s.%s", lefts[l], routines[r]);
            kt::Report(name, via[l][r]);
        }
    }
    kt::Report("TICKS", ticks);
    kt::Report("OSTIME", OSTime);
    kt::Report("SWITCHES", OSCtxSwCtr);
    kt::Report("NEST", nesting_wrong);
    for (int t = 0; t < TASKS; ++t) {
        kt::ReportAt("BAD", t, bad[t]);
        kt::ReportAt("LASTBAD", t, last_bad[t]);
        kt::ReportAt("FARBAD", t, far_bad[t]);
    }
    PlatformExit(0);
}

void TaskA(void*)
{
    kt::TakeTimer(OSTickISR);
    for (;;) {
        Spin(0, 50);
        FarLoop(0, 10);
        OSTimeDly(3);
        if (OSTime >= RUN_TICKS) {
            Finish();
        }
    }
}

void TaskB(void*)
{
    for (INT32U i = 0;; ++i) {
        Spin(1, 200);
        FarLoop(1, 20);
        // Way 2 comes back at once, the others after a tick or two.
        static const INT8U ways[] = {0, 4, 1, 4, 2, 2, 2, 4, 3, 4};
        switch (ways[i % sizeof ways]) {
        case 0:
            OSTimeDly(1);
            break;
        case 1: {
            INT32U seen = resumes[1];
            OS_CPU_SR sr = OS_CRIT_ENTER();
            DelayWithoutSwitch(2);
            OS_CRIT_EXIT(sr);
            SpinUntilResumed(1, seen);
            break;
        }
        case 2: {
            // A is delayed whenever B runs.
            OS_CPU_SR sr = OS_CRIT_ENTER();
            OS_TCB* a = OSTCBPrioTbl[0];
            a->OSTCBDly = 0;
            OS_RdyInsert(a);
            if (PrepareTrap()) {
                Check(1, TrapChecked(&patterns[1]));
            }
            OS_CRIT_EXIT(sr);
            break;
        }
        case 3: {
            OS_CPU_SR sr = OS_CRIT_ENTER();
            DelayWithoutSwitch(1);
            if (PrepareTrap()) {
                Check(1, TrapChecked(&patterns[1]));
            }
            OS_CRIT_EXIT(sr);
            break;
        }
        default: {
            // As if an interrupt handler had suspended B while it wrote.
            INT32U seen = resumes[1];
            OS_CPU_SR sr = OS_CRIT_ENTER();
            DelayWithoutSwitch(2);
            OS_CRIT_EXIT(sr);
            FarLoopUntilResumed(1, seen);
            break;
        }
        }
    }
}

void TaskC(void*)
{
    for (;;) {
        Spin(2, 100);
        FarLoop(2, 1000);
    }
}

void MakePattern(int task)
{
    INT32U t = static_cast<INT32U>(task + 1);
    SpinPattern& p = patterns[task];
    p.eax = 0xA0000000 | t << 16 | 0xAAAA;
    p.ebx = 0xB0000000 | t << 16 | 0xBBBB;
    p.ecx = 0xC0000000 | t << 16 | 0xCCCC;
    p.edx = 0xD0000000 | t << 16 | 0xDDDD;
    p.esi = 0x50000000 | t << 16 | 0x5151;
    p.edi = 0x0D000000 | t << 16;
    p.ebp = 0xE0000000 | t << 16 | 0xBBBB;
    p.ds = static_cast<INT16U>(0x1000 * t + 0x0123);
    p.es = static_cast<INT16U>(0x1000 * t + 0x0456);
    p.fs = static_cast<INT16U>(0x1000 * t + 0x0789);
    p.gs = static_cast<INT16U>(0x1000 * t + 0x0ABC);
    p.canary0 = ~p.eax;
    p.canary1 = ~p.ebx;
}

}  // namespace

// The hooks of this program (in place of ports/hooks.cpp).
extern "C" {

void OSTaskSwHook()
{
    Routine routine = RoutineOf(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
    INT8U in = OSTCBHighRdy->OSTCBPrio;
    if (routine != BY_START) {
        left_by[OSTCBCur->OSTCBPrio] = routine == BY_CTXSW ? LEFT_TRAP : LEFT_TICK;
    }
    via[left_by[in]][routine]++;
    resumes[in] = resumes[in] + 1;
}

void OSTimeTickHook()
{
    ++ticks;
    if (OSIntNesting != 1) {
        ++nesting_wrong;
    }
}

void OSInitHookBegin() {}
void OSInitHookEnd() {}
void OSTCBInitHook(OS_TCB*) {}
void OSTaskCreateHook(OS_TCB*) {}
void OSTaskDelHook(OS_TCB*) {}
void OSTaskIdleHook() {}
void OSTaskStatHook() {}

}  // extern "C"

int main()
{
    for (int t = 0; t < TASKS; ++t) {
        MakePattern(t);
    }
    OSInit();
    PlatformVectWrite(kt::VECT_SWITCH, OSCtxSw);
    OSTaskCreate(TaskA, nullptr, &stacks[0][511], 0);
    OSTaskCreate(TaskB, nullptr, &stacks[1][511], 1);
    OSTaskCreate(TaskC, nullptr, &stacks[2][511], 2);
    OSStart();
    return 1;  // OSStart does not come back
}
