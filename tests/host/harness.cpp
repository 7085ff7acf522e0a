// The test harness of the host build.

#include "harness.hpp"

#include <platform.hpp>

#include <host_cpu.hpp>

#include <cstring>
#include <type_traits>
#include <vector>

namespace test {

// Gives each test program a zeroed kernel and a reset simulated PC, and records what it did.
// RunTasks leaves the first task in statics, and RunProgram then resets kernel and PC before
// sim::Run enters FirstProgram, which reads them. Snapshot and Changes walk one list of globals in
// the same order, so an offset means the same global in both. Trace appends to a fixed buffer that
// the reset empties.
OS_STK g_stacks[kStacks][kStackSize];
Hooks g_hooks;

namespace {

constexpr INT8U kVectTest = 0x60;
constexpr size_t kTraceSize = 4096;

char g_trace[kTraceSize];
size_t g_trace_len;
OS_TASK_FN g_first;
INT8U g_first_prio;
void* g_first_pdata;
void (*g_isr_body)();

template <typename T>
void Zero(T& object)
{
    // An array cannot be assigned as a whole, so its bytes are cleared instead.
    if constexpr (std::is_array_v<T>) {
        std::memset(object, 0, sizeof object);
    } else {
        object = T{};
    }
}

void TestIsr()
{
    // The pair around the body keeps OSIntNesting above zero while it runs; a task switch the body
    // calls for waits until OSIntExit.
    OSIntEnter();
    g_isr_body();
    OSIntExit();
}

void FirstProgram()
{
    OSInit();
    OS_CPU_SR sr = OS_CRIT_ENTER();
    // The switch handler must be in its vector before OSStart, since tasks may switch as soon as
    // they run.
    PlatformVectWrite(0x80, &OSCtxSw);
    OS_CRIT_EXIT(sr);
    INT8U err = OSTaskCreate(g_first, g_first_pdata, Top(0), g_first_prio);
    if (err != OS_RC_OK) {
        ADD_FAILURE() << "creating the first task: " << int(err);
        PlatformExit(1);
    }
    OSStart();
}

}  // namespace

void ResetKernel()
{
    Zero(OSRunning);
    Zero(OSIntNesting);
    Zero(OSLockNesting);
    Zero(OSPrioCur);
    Zero(OSPrioHighRdy);
    Zero(OSTCBCur);
    Zero(OSTCBHighRdy);
    Zero(OSTCBList);
    Zero(OSTCBFreeList);
    Zero(OSTCBPrioTbl);
    Zero(OSTCBTbl);
    Zero(OSRdyGrp);
    Zero(OSRdyTbl);
    Zero(OSIntExitY);
    Zero(OSCtxSwCtr);
    Zero(OSTime);
    Zero(OSTaskCtr);
    Zero(OSIdleCtr);
    Zero(OSIdleCtrRun);
    Zero(OSIdleCtrMax);
    Zero(OSCPUUsage);
    Zero(OSStatRdy);
    Zero(OSTaskIdleStk);
    Zero(OSTaskStatStk);
    Zero(OSEventTbl);
    Zero(OSEventFreeList);
    Zero(OSQTbl);
    Zero(OSQFreeList);
    Zero(OSFlagTbl);
    Zero(OSFlagFreeList);
    Zero(OSMemTbl);
    Zero(OSMemFreeList);
    Zero(OSTickDOSCtr);
    Zero(g_stacks);
    // RunProgram passes through here, so hooks set before calling it are lost; set them from
    // inside the program. Their counts can still be read after the run.
    g_hooks = Hooks();
    g_trace_len = 0;
    g_trace[0] = '\0';
}

namespace {

// One named stretch of kernel memory. It holds an address and not a value, so the list can be
// built once and serve every later reset.
struct Global {
    std::string name;
    const void* address;
    size_t size;
};

// The bytes of each global, pointers included: the pointer is the state.
// Each control block of a pool on its own, so that a change names it.
#define KERNEL_GLOBAL(g) Global{#g, &(g), sizeof(g)}  // NOLINT(bugprone-sizeof-expression)

template <typename T, size_t N>
void AddEach(std::vector<Global>& list, const char* name, T (&table)[N])
{
    for (size_t i = 0; i < N; i++) {
        std::string indexed = std::string(name) + "[" + std::to_string(i) + "]";
        list.push_back(Global{indexed, &table[i], sizeof(T)});
    }
}

std::vector<Global> MakeGlobals()
{
    std::vector<Global> list = {
        KERNEL_GLOBAL(OSRunning),    KERNEL_GLOBAL(OSIntNesting),  KERNEL_GLOBAL(OSLockNesting),
        KERNEL_GLOBAL(OSPrioCur),    KERNEL_GLOBAL(OSPrioHighRdy), KERNEL_GLOBAL(OSTCBCur),
        KERNEL_GLOBAL(OSTCBHighRdy), KERNEL_GLOBAL(OSTCBList),     KERNEL_GLOBAL(OSTCBFreeList),
        KERNEL_GLOBAL(OSTCBPrioTbl),
    };
    AddEach(list, "OSTCBTbl", OSTCBTbl);
    for (const Global& g : {KERNEL_GLOBAL(OSRdyGrp),     KERNEL_GLOBAL(OSRdyTbl),
                            KERNEL_GLOBAL(OSIntExitY),   KERNEL_GLOBAL(OSCtxSwCtr),
                            KERNEL_GLOBAL(OSTime),       KERNEL_GLOBAL(OSTaskCtr),
                            KERNEL_GLOBAL(OSIdleCtr),    KERNEL_GLOBAL(OSIdleCtrRun),
                            KERNEL_GLOBAL(OSIdleCtrMax), KERNEL_GLOBAL(OSCPUUsage),
                            KERNEL_GLOBAL(OSStatRdy)}) {
        list.push_back(g);
    }
    AddEach(list, "OSEventTbl", OSEventTbl);
    list.push_back(KERNEL_GLOBAL(OSEventFreeList));
    AddEach(list, "OSQTbl", OSQTbl);
    for (const Global& g : {KERNEL_GLOBAL(OSQFreeList), KERNEL_GLOBAL(OSFlagTbl),
                            KERNEL_GLOBAL(OSFlagFreeList), KERNEL_GLOBAL(OSMemTbl),
                            KERNEL_GLOBAL(OSMemFreeList), KERNEL_GLOBAL(OSTickDOSCtr)}) {
        list.push_back(g);
    }
    return list;
}

const std::vector<Global>& Globals()
{
    static const std::vector<Global> list = MakeGlobals();
    return list;
}

#undef KERNEL_GLOBAL

}  // namespace

KernelState Snapshot()
{
    KernelState s;
    for (const Global& g : Globals()) {
        // Globals are packed without gaps, so s.size is also the offset of the next one.
        if (s.size + g.size > sizeof s.bytes) {
            ADD_FAILURE() << "KernelState is too small";
            break;
        }
        std::memcpy(s.bytes + s.size, g.address, g.size);
        s.size += g.size;
    }
    return s;
}

std::string Changes(const KernelState& before)
{
    KernelState now = Snapshot();
    std::string changed;
    size_t at = 0;
    for (const Global& g : Globals()) {
        if (std::memcmp(before.bytes + at, now.bytes + at, g.size) != 0) {
            changed += changed.empty() ? "" : ", ";
            changed += g.name;
        }
        at += g.size;
    }
    return changed;
}

sim::RunResult RunProgram(void (*entry)(), sim::Options options)
{
    ResetKernel();
    sim::Reset(options);
    return sim::Run(entry);
}

sim::RunResult RunTasks(OS_TASK_FN first, INT8U prio, void* pdata, sim::Options options)
{
    g_first = first;
    g_first_prio = prio;
    g_first_pdata = pdata;
    return RunProgram(&FirstProgram, options);
}

void InstallTick(INT16U hz)
{
    // Twice the timer's 1193180 Hz input clock is divided, so that adding 1 and halving rounds to
    // the nearest count. At 200 Hz, 2386360 / 200 gives 11931, plus 1 is 11932, and half is 5966.
    // The rate must be at least 19: at 18 the result is 66288, which does not fit 16 bits.
    INT16U reload = static_cast<INT16U>((2386360UL / hz + 1) / 2);
    OS_CPU_SR sr = OS_CRIT_ENTER();
    // What the return-to-DOS preparation does first: DOS's handler is
    // reached through vector 0x81 and gets the first tick.
    OSTickDOSCtr = OS_DOS_TICK_COUNTS;
    OSTickTimerCounts = reload;
    // Must come before the next line, or DOS's handler would be lost and vector 0x81 would lead
    // back to OSTickISR.
    PlatformVectWrite(0x81, PlatformVectRead(0x08));
    PlatformVectWrite(0x08, &OSTickISR);
    // The command byte announces a low byte and then a high byte, so the next two writes must keep
    // that order: 5966 is 0x174E, sent as 0x4E and 0x17.
    PlatformOut(0x43, 0x36);
    PlatformOut(0x40, static_cast<INT8U>(reload & 0xFF));
    PlatformOut(0x40, static_cast<INT8U>(reload >> 8));
    OS_CRIT_EXIT(sr);
}

void Finish()
{
    PlatformExit(0);
}

void AsInterrupt(void (*body)())
{
    // There is one slot for the body, and it must be filled before the interrupt is raised,
    // because TestIsr calls whatever it finds there.
    g_isr_body = body;
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PlatformVectWrite(kVectTest, &TestIsr);
    OS_CRIT_EXIT(sr);
    HostCpuSoftInt(kVectTest);
}

OS_STK* Top(int i)
{
    // Stacks grow downwards, so a task starts at the highest element. The index is not checked and
    // must be below kStacks.
    return &g_stacks[i][kStackSize - 1];
}

void Trace(char c)
{
    // Keeps one byte for the terminator: 4095 characters fit, and further ones are dropped
    // silently.
    if (g_trace_len + 1 < kTraceSize) {
        g_trace[g_trace_len++] = c;
        g_trace[g_trace_len] = '\0';
    }
}

void Trace(const char* s)
{
    while (*s != '\0') {
        Trace(*s++);
    }
}

std::string TraceText()
{
    return g_trace;
}

}  // namespace test
