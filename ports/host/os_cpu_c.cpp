// Host processor port: the simulated CPU's interrupts, the task contexts on
// host stacks, and the port contract's switch routines and tick handler.

#include <os.hpp>
#include <trace.hpp>

#include "host_board.hpp"
#include "host_cpu.hpp"
#include "stack_guard.hpp"
#include "static_init.hpp"

#include <cpuid.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// GCC tells AddressSanitizer by __SANITIZE_ADDRESS__, clang by __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define HOST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOST_ASAN 1
#endif
#endif
#ifndef HOST_ASAN
#define HOST_ASAN 0
#endif

#if HOST_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

// Saves the stack pointer in *save_sp, then loads *load_sp: the same word
// for both continues where it is.
extern "C" void HostSwitch(void** save_sp, void* const* load_sp);
extern "C" const char HostSwitchEnd[];
extern "C" void HostContextEntry();
// What the interrupted code is made to call: HostCpuAsyncInterrupt with
// every register and the flags kept, entered at HostCpuAsyncEnter, which
// pushes HostCpuAsyncResume as the return address (switch_x86_64.S).
extern "C" void HostCpuAsyncEnter();
extern "C" uintptr_t HostCpuAsyncResume;
// The executable's text, from the linker: the program's own code.
extern "C" const char __executable_start[];
extern "C" const char etext[];

extern "C" {
// What the calls that keep every register save of the extended state: the
// components the system has enabled (XCR0) and the bytes their area takes,
// with room for its alignment (switch_x86_64.S).
uint64_t HostCpuXsaveMask;
uint64_t HostCpuXsaveBytes;
// Where the stopped code resumes: written by the signal handler, read by the
// entry before any other signal may make another call (the host call the
// handler opens keeps them out).
uintptr_t HostCpuAsyncResume;
INT8U HostCpuIF = 1;
INT8U HostCpuINTR = 0;
INT32U OSTickDOSCtr;
INT32U OSTickTimerCounts = OS_DOS_TICK_COUNTS;
}

// ---------------------------------------------------------------------------
// Constants and types

// A host execution context: a host stack and the stack pointer saved in it.
// Eight words, so that a context number scales by a shift.
struct HostContext {
    void* sp;
    char* stack;           // lowest usable byte
    size_t size;
    OS_STK* frame;         // its frame in the task stack it serves; null when free
    OS_TASK_FN task;
    void* pdata;
    void (*entry)();       // what the boot context runs
    void* fake_stack;      // the sanitizer's record of this stack
};

static_assert(sizeof(HostContext) == 64);

namespace {

constexpr size_t kStackSize = HOST_ASAN ? (1U << 20) : (256U << 10);
// A context stays with its stack when the task is deleted, so a program
// may use more stacks than it has tasks: twice the task control blocks, and
// 32 at least. A power of two: an unchecked frame's context number is
// masked into range.
constexpr unsigned ContextsFor(unsigned tcbs)
{
    unsigned n = 32;
    while (n < 2 * tcbs) {
        n *= 2;
    }
    return n;
}
constexpr unsigned kMaxContexts = ContextsFor(CFG_TCB_COUNT);
static_assert((kMaxContexts & (kMaxContexts - 1)) == 0);
constexpr OS_STK kFrameMarker = 0x4843;
constexpr INT8U kVectDosTimer = 0x81;
constexpr INT16U kPicCommand = 0x20;
constexpr INT8U kPicEoi = 0x20;
// The System V x86-64 red zone: what a function may use below its stack
// pointer. HostCpuAsyncEntry's return gives it back (ret $128).
constexpr uintptr_t kRedZone = 128;
// A new context's floating-point control state, the ABI's at process start:
// round to nearest, every exception masked (MXCSR 0x1F80, x87 0x037F).
constexpr uintptr_t kFpControlAtStart = (uintptr_t{0x037F} << 32) | 0x1F80;

// What a task's OSTCBStkPtr addresses in its own OS_STK array: the context
// that holds its registers. Lowest address first; the marker is non-zero so
// that the stack check counts the whole frame as used.
struct HostFrame {
    OS_STK Marker;
    OS_STK Context;
};
static_assert(sizeof(HostFrame) == 2 * sizeof(OS_STK));
static_assert(offsetof(HostFrame, Marker) < offsetof(HostFrame, Context));

inline constexpr INT16U kFrameWords = sizeof(HostFrame) / sizeof(OS_STK);
static_assert(kFrameWords <= OS_CPU_STK_MIN, "the system tasks' stacks hold their frame");

// ---------------------------------------------------------------------------
// Private data

HostContext g_tasks[kMaxContexts];
// Each context's task function's symbol, found when the task starts, so that
// an overrun's report, made in a signal handler, needs no lookup.
const char* g_symbols[kMaxContexts];
uintptr_t g_page;
HostContext g_boot;       // runs the program's entry
HostContext g_harness;    // whoever called HostCpuRun
HostContext g_bare;       // the bare context and its caller
HostContext g_bare_caller;
HostContext* g_running;
bool g_in_run;
char g_failure[512];
bool g_failed;

// Shared with the signal handler. It reads these, the CPU's flag and the
// running context's stack; it writes only g_deferred, and g_host_calls when
// it opens the host call of the catch-up it makes the stopped code call.
volatile sig_atomic_t g_async;        // between HostCpuAsyncBegin and End
volatile sig_atomic_t g_host_calls;   // host calls open
volatile sig_atomic_t g_deferred;     // a signal came while one was open
int g_async_signal;                   // the signal the handler is installed for
void (*volatile g_give_back)();       // HostCpuOnStop's

// ---------------------------------------------------------------------------
// Private functions

// Before any code of the program's runs: an interrupt may come at the first
// critical section's exit.
[[gnu::constructor]] void QueryExtendedState()
{
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    constexpr unsigned kOsXsave = 1U << 27;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & kOsXsave) == 0 ||
        __get_cpuid_count(0x0D, 0, &a, &b, &c, &d) == 0) {
        (void)std::fputs("host cpu: the processor or the system offers no xsave\n", stderr);
        std::abort();
    }
    unsigned lo = 0;
    unsigned hi = 0;
    asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    HostCpuXsaveMask = (uint64_t{hi} << 32) | lo;
    // b: the area's size for the components XCR0 enables; 64 for alignment.
    HostCpuXsaveBytes = b + 64;
}

void EnsureStack(HostContext* c)
{
    if (c->stack != nullptr) {
        return;
    }
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    g_page = page;
    void* m = mmap(nullptr, kStackSize + page, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (m == MAP_FAILED) {
        std::perror("host cpu: mmap of a task stack");
        std::abort();
    }
    // A guard page below the stack turns an overflow into a fault, which
    // the stack guard reports.
    if (mprotect(m, page, PROT_NONE) != 0) {
        std::perror("host cpu: guard page");
        std::abort();
    }
    HostStackGuardWatch();
    c->stack = static_cast<char*>(m) + page;
    c->size = kStackSize;
}

// Lays out a fresh stack so that the first switch to it lands in
// HostContextEntry with the context in rbx and the stack 16-byte aligned.
void Prepare(HostContext* c)
{
    EnsureStack(c);
#if HOST_ASAN
    // Frames abandoned on this stack may have left poisoned redzones.
    ASAN_UNPOISON_MEMORY_REGION(c->stack, c->size);
#endif
    uintptr_t top = reinterpret_cast<uintptr_t>(c->stack + c->size) & ~static_cast<uintptr_t>(15);
    void** sp = reinterpret_cast<void**>(top - 80);
    sp[0] = reinterpret_cast<void*>(kFpControlAtStart);   // MXCSR, x87 control word
    sp[1] = nullptr;                                      // r15
    sp[2] = nullptr;                                      // r14
    sp[3] = nullptr;                                      // r13
    sp[4] = nullptr;                                      // r12
    sp[5] = c;                                            // rbx
    sp[6] = nullptr;                                      // rbp
    sp[7] = reinterpret_cast<void*>(&HostContextEntry);   // return address
    c->sp = sp;
    c->fake_stack = nullptr;
}

void SwitchStacks(HostContext* from, HostContext* to)
{
#if HOST_ASAN
    // The sanitizer is told of real switches only.
    if (from == to) {
        return;
    }
    __sanitizer_start_switch_fiber(&from->fake_stack, to->stack, to->size);
#endif
    HostSwitch(&from->sp, &to->sp);
#if HOST_ASAN
    __sanitizer_finish_switch_fiber(from->fake_stack, nullptr, nullptr);
#endif
}

// A switch to the running context continues where it is, as the real
// port's save and reload of the same frame does.
void SwitchContext(HostContext* from, HostContext* to)
{
    g_running = to;
    SwitchStacks(from, to);
}

// The frame checks are debug checks: the switch paths run them in checking
// builds only.
HostContext* ContextOf(const OS_TCB* ptcb)
{
    HostFrame f;
    std::memcpy(&f, ptcb->OSTCBStkPtr, sizeof f);
    if (OS_CPU_CHECKS && (f.Marker != kFrameMarker || f.Context >= kMaxContexts)) {
        HostCpuFail("a task's stack frame was overwritten");
    }
    unsigned n = f.Context & (kMaxContexts - 1U);
    return g_tasks + n;
}

OS_STK* FrameOf(const HostContext* c)
{
    if (OS_CPU_CHECKS && c->frame == nullptr) {
        HostCpuFail("an interrupt handler or switch ran outside any task");
    }
    return c->frame;
}

// ---------------------------------------------------------------------------
// Asynchronous interrupts. The handler decides, and at most makes the
// stopped code call HostCpuAsyncEntry: the interrupt itself, any switch
// included, runs after the handler has returned, as ordinary code of the
// stopped context. So nothing in the handler may switch, lock or allocate,
// and the thread's signal mask is back as it was before any switch.

bool InProgramText(uintptr_t pc)
{
    return pc >= reinterpret_cast<uintptr_t>(__executable_start) &&
           pc < reinterpret_cast<uintptr_t>(etext);
}

// The stack pointer lies in the stack of the context the CPU runs, and that
// is the program's: not the harness, not halfway through a switch (which
// sets g_running before it moves the stack pointer).
bool OnRunningStack(uintptr_t sp)
{
    const HostContext* c = g_running;
    if (c != &g_boot && (c < g_tasks || c >= g_tasks + kMaxContexts)) {
        return false;
    }
    auto bottom = reinterpret_cast<uintptr_t>(c->stack);
    return sp >= bottom && sp - bottom < c->size;
}

// The stopped code calls HostCpuAsyncEntry at the instruction it stopped
// at, its return address below the red zone. That address is pushed by the
// entry itself once the handler has returned: the kernel's record of the
// stopped code's registers lies right below the red zone while the handler
// runs, the extended state's end marker in its top bytes, and a store there
// made the return lose the upper halves of the vector registers.
void InjectCall(greg_t* regs)
{
    HostCpuAsyncResume = static_cast<uintptr_t>(regs[REG_RIP]);
    regs[REG_RSP] = static_cast<greg_t>(static_cast<uintptr_t>(regs[REG_RSP]) - kRedZone);
    regs[REG_RIP] = static_cast<greg_t>(reinterpret_cast<uintptr_t>(&HostCpuAsyncEnter));
}

void OnInterruptLine(int /*signo*/, siginfo_t* /*info*/, void* context)
{
    if (g_async == 0) {
        return;
    }
    int saved_errno = errno;
    greg_t* regs = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    if (g_host_calls != 0) {
        g_deferred = 1;
    } else if (*static_cast<volatile INT8U*>(&HostCpuIF) != 0 &&
               InProgramText(static_cast<uintptr_t>(regs[REG_RIP])) &&
               OnRunningStack(static_cast<uintptr_t>(regs[REG_RSP]))) {
        // The catch-up runs as a host call: no second signal comes into it.
        g_host_calls = 1;
        InjectCall(regs);
    } else {
        BoardRetrySoon();
    }
    errno = saved_errno;
}

}  // namespace

// The first code run on a new context.
extern "C" [[noreturn]] void HostContextStart(HostContext* c)
{
#if HOST_ASAN
    const void* bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(nullptr, &bottom, &size);
    // The caller of HostCpuRun or of the first bare switch is on a stack
    // only the sanitizer knows.
    HostContext* caller = c == &g_boot ? &g_harness : c == &g_bare ? &g_bare_caller : nullptr;
    if (caller != nullptr) {
        caller->stack = static_cast<char*>(const_cast<void*>(bottom));
        caller->size = size;
    }
#endif
    if (c == &g_boot) {
        c->entry();
        HostCpuStop();
    }
    if (c == &g_bare) {
        c->task(c->pdata);
        HostCpuFail("a bare context's function returned");
    }
    // A task starts as its frame's FLAGS say: interrupts enabled. Its name
    // for an overrun's report is looked up as its own first work, a host
    // library call, outside the switch's interrupt-disabled window.
    HostCpuIF = 1;
    Dl_info info{};
    void* function = reinterpret_cast<void*>(c->task);
    g_symbols[c - g_tasks] = dladdr(function, &info) != 0 && info.dli_saddr == function ? info.dli_sname
                                                                                      : nullptr;
    if (HostCpuINTR != 0) {
        HostCpuTakeInterrupts();
    }
    c->task(c->pdata);
    HostCpuFail("a task function returned");
}

// ---------------------------------------------------------------------------
// The simulated CPU

extern "C" void HostCpuTakeInterrupts()
{
    while (HostCpuIF != 0 && HostCpuINTR != 0) {
        // The acknowledge cycle belongs to the interrupt: nothing comes
        // between it and the handler.
        HostCpuIF = 0;
        HostCpuDispatch(BoardIrqAcknowledge());
        HostCpuIF = 1;
    }
}

// Called by HostCpuAsyncEntry where the signal stopped the program, inside
// the host call that the handler opened.
extern "C" void HostCpuAsyncInterrupt()
{
    BoardCatchUp();
    HostCpuHostCallEnd();
    HostCpuTakeInterrupts();
}

void HostCpuAsyncBegin(int signo)
{
    g_host_calls = 0;
    g_deferred = 0;
    if (g_async_signal != signo) {
        // Installed once and kept: a signal still on its way after the end
        // finds g_async clear.
        struct sigaction action {};
        action.sa_sigaction = &OnInterruptLine;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        if (sigaction(signo, &action, nullptr) != 0) {
            std::perror("host cpu: the interrupt signal's handler");
            std::abort();
        }
        g_async_signal = signo;
    }
    sigset_t line;
    sigemptyset(&line);
    sigaddset(&line, signo);
    (void)pthread_sigmask(SIG_UNBLOCK, &line, nullptr);
    g_async = 1;
}

void HostCpuAsyncEnd()
{
    g_async = 0;
}

void HostCpuHostCallBegin()
{
    g_host_calls = g_host_calls + 1;
}

void HostCpuHostCallEnd()
{
    g_host_calls = g_host_calls - 1;
    // A signal after the count reached 0 decides for itself.
    if (g_host_calls == 0 && g_deferred != 0) {
        g_deferred = 0;
        BoardRetrySoon();
    }
}

extern "C" void HostCpuSoftInt(INT8U vect)
{
    HostCpuInt(vect);
}

extern "C" void HostCpuHalt()
{
    if (HostCpuIF == 0) {
        HostCpuFail("the CPU halted with interrupts disabled");
    }
    if (HostCpuINTR == 0) {
        if (HostTraceOn != 0) [[unlikely]] {
            // One record, with no interrupt's records in the middle of it.
            HostCpuIF = 0;
            TraceIdle();
            HostCpuIF = 1;
        }
        BoardWaitForInterrupt();
    }
    HostCpuTakeInterrupts();
}

void HostCpuReset()
{
    HostCpuIF = 1;
    HostCpuINTR = 0;
    OSTickDOSCtr = 0;
    OSTickTimerCounts = OS_DOS_TICK_COUNTS;
    for (HostContext& c : g_tasks) {
        c.frame = nullptr;
    }
    g_running = nullptr;
    g_failed = false;
    g_failure[0] = '\0';
    TraceReset();
}

void HostCpuRun(void (*entry)())
{
    g_boot.entry = entry;
    Prepare(&g_boot);
    g_in_run = true;
    g_failed = false;
    g_failure[0] = '\0';
    SwitchContext(&g_harness, &g_boot);
    TraceEnd();
    g_in_run = false;
    g_running = nullptr;
}

void HostCpuStop()
{
    if (!g_in_run) {
        std::abort();
    }
    SwitchContext(g_running, &g_harness);
    std::abort();
}

bool HostCpuRunning()
{
    return g_in_run;
}

void HostCpuOnStop(void (*give_back)())
{
    g_give_back = give_back;
}

void HostCpuGiveBack()
{
    void (*give_back)() = g_give_back;
    g_give_back = nullptr;
    if (give_back != nullptr) {
        give_back();
    }
}

void HostCpuFail(const char* message)
{
    // The CPU stops at the fault: no interrupt runs the program on.
    HostCpuIF = 0;
    HostCpuGiveBack();
    (void)std::fprintf(stderr, "host cpu: %s\n", message);
    if (!g_in_run || g_failed) {
        std::abort();
    }
    g_failed = true;
    (void)std::snprintf(g_failure, sizeof g_failure, "%s", message);
    HostCpuStop();
}

const char* HostCpuFailure()
{
    return g_failed ? g_failure : nullptr;
}

extern "C" void HostCpuAssertFail(const char* what, const char* file, int line)
{
    char message[400];
    (void)std::snprintf(message, sizeof message, "kernel check failed: %s (%s:%d)", what, file, line);
    HostCpuFail(message);
}

void OSPortStaticStop(const char* what, const OS_TCB* ptcb)
{
    char message[200];
    if (ptcb != nullptr) {
        (void)std::snprintf(message, sizeof message, "%s in task %d (id 0x%04X)", what, ptcb->OSTCBPrio,
                            ptcb->OSTCBId);
    } else {
        (void)std::snprintf(message, sizeof message, "%s", what);
    }
    HostCpuFail(message);
}

OS_TASK_FN HostCpuTaskOf(const OS_TCB* ptcb)
{
    return ContextOf(ptcb)->task;
}

const OS_TCB* HostCpuOverrunOf(uintptr_t sp, uintptr_t pc, OS_TASK_FN* task, const char** symbol)
{
    // Below a stack's lowest byte, or so close above it that the fault can
    // be a push, a call or a leaf function's red zone there.
    constexpr uintptr_t kNearBottom = 256;
    const HostContext* c = g_running;
    if (pc >= reinterpret_cast<uintptr_t>(&HostSwitch) && pc < reinterpret_cast<uintptr_t>(&HostSwitchEnd)) {
        // The switch has named the next context already while it still
        // pushes on the one it leaves.
        c = nullptr;
        for (const HostContext& t : g_tasks) {
            auto bottom = reinterpret_cast<uintptr_t>(t.stack);
            if (t.stack != nullptr && sp >= bottom - g_page && sp < bottom + t.size) {
                c = &t;
            }
        }
    }
    if (c == nullptr || c < g_tasks || c >= g_tasks + kMaxContexts || c->frame == nullptr ||
        sp >= reinterpret_cast<uintptr_t>(c->stack) + kNearBottom) {
        return nullptr;
    }
    // The live task whose frame is the context's; the list is walked no
    // further than it can be long, whatever the fault left of it.
    int left = CFG_TCB_COUNT;
    for (const OS_TCB* ptcb = OSTCBList; ptcb != nullptr && left > 0; ptcb = ptcb->OSTCBNext, left--) {
        if (ptcb->OSTCBStkPtr == c->frame) {
            *task = c->task;
            *symbol = g_symbols[c - g_tasks];
            return ptcb;
        }
    }
    return nullptr;
}

HostContext* HostCpuBareCaller()
{
    return &g_bare_caller;
}

HostContext* HostCpuBareMake(void (*entry)(void*), void* arg)
{
    g_bare.task = entry;
    g_bare.pdata = arg;
    Prepare(&g_bare);
    return &g_bare;
}

void HostCpuBareSwitch(HostContext* from, HostContext* to)
{
    SwitchStacks(from, to);
}

// ---------------------------------------------------------------------------
// The port contract

OS_STK* OSTaskStkInit(OS_TASK_FN task, void* pdata, OS_STK* ptos, INT16U /*opt*/)
{
    // A task stack keeps its host context across deletion and re-creation,
    // so a program that reuses its stacks never runs out of contexts.
    OS_STK* frame = ptos - (kFrameWords - 1);
    HostContext* c = nullptr;
    for (HostContext& t : g_tasks) {
        if (t.frame == frame) {
            c = &t;
            break;
        }
    }
    if (c == nullptr) {
        for (HostContext& t : g_tasks) {
            if (t.frame == nullptr) {
                c = &t;
                break;
            }
        }
    }
    if (c == nullptr) {
        HostCpuFail("more task stacks than the host port has contexts for");
    }
    if (c == g_running) {
        HostCpuFail("a running task's stack was given to a new task");
    }
    c->task = task;
    c->pdata = pdata;
    Prepare(c);
    HostFrame f{kFrameMarker, static_cast<OS_STK>(c - g_tasks)};
    // The frame's words are the task stack's top ones.
    std::memcpy(ptos - (kFrameWords - 1), &f, sizeof f);
    c->frame = frame;
    return frame;
}

void OSStartHighRdy()
{
    // One step, as loading SS and SP back to back is on the PC; the task
    // starts with interrupts enabled, as its frame's FLAGS say.
    HostCpuIF = 0;
    TraceSwitch(nullptr, OSTCBHighRdy);
    OSTaskSwHook();
    OSRunning = 1;
    SwitchContext(g_running, ContextOf(OSTCBHighRdy));
    HostCpuFail("the start-up code was resumed");
}

// Vector 0x80. Entered through HostCpuInterrupt: interrupts are disabled.
void OSCtxSw()
{
    HostContext* from = g_running;
    OSTCBCur->OSTCBStkPtr = FrameOf(from);
    TraceSwitch(OSTCBCur, OSTCBHighRdy);
    OSTaskSwHook();
    OS_TCB* next = OSTCBHighRdy;
    OSTCBCur = next;
    OSPrioCur = OSPrioHighRdy;
    SwitchContext(from, ContextOf(next));
}

// The interrupted task's registers stay on its host stack below this call;
// it resumes here and unwinds through its interrupt handler, which is the
// host's way of popping the frame the handler pushed.
void OSIntCtxSw()
{
    TraceSwitch(OSTCBCur, OSTCBHighRdy);
    OSTaskSwHook();
    OSTCBCur = OSTCBHighRdy;
    OSPrioCur = OSPrioHighRdy;
    SwitchContext(g_running, ContextOf(OSTCBHighRdy));
}

// Vector 0x08. Interrupts stay disabled throughout.
void OSTickISR()
{
    OSIntNesting++;
    if (OSIntNesting == 1) {
        OSTCBCur->OSTCBStkPtr = FrameOf(g_running);
    }
    // DOS's handler when a whole period of its own has gone by (os.hpp).
    bool dos_due = OSTickDOSCtr >= OS_DOS_TICK_COUNTS;
    if (dos_due) {
        OSTickDOSCtr -= OS_DOS_TICK_COUNTS;
    }
    OSTickDOSCtr += OSTickTimerCounts;
    if (dos_due) {
        HostCpuInterrupt(kVectDosTimer);
    } else {
        BoardOut(kPicCommand, kPicEoi);
    }
    TraceTick();
    OSTimeTick();
    OSIntExit();
}
