// The report of a task that ran off its host stack (stack_guard.hpp). It is
// made in the handler of the fault, where the stopped code may hold any
// lock of the C library's: nothing here allocates, formats through stdio or
// looks a symbol up.

#include "stack_guard.hpp"

#include "host_cpu.hpp"

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Room for the sanitizers' own handler too, which runs here for the faults
// that are not a task's.
constexpr size_t kAltStackSize = 256U << 10;

alignas(16) char g_alt_stack[kAltStackSize];
struct sigaction g_previous;
bool g_watching;

// A line put together by hand.
class Line {
public:
    void Add(const char* s, size_t n = SIZE_MAX)
    {
        for (size_t i = 0; i < n && s[i] != '\0' && used_ < sizeof text_; i++) {
            text_[used_++] = s[i];
        }
    }
    void Decimal(unsigned v)
    {
        char digits[12];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n > 0) {
            Add(&digits[--n], 1);
        }
    }
    void Hex(uintptr_t v, int digits)
    {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
            Add(&"0123456789ABCDEF"[(v >> shift) & 0xF], 1);
        }
    }
    // The plain name of a function's symbol: a C name as it is, a C++ one's
    // names joined by "::" (its parameters left out), anything else as the
    // symbol is.
    void Function(const char* symbol)
    {
        if (symbol[0] != '_' || symbol[1] != 'Z') {
            Add(symbol);
            return;
        }
        const char* s = symbol + 2;
        const bool nested = *s == 'N';
        s += nested ? 1 : 0;
        s += *s == 'L' ? 1 : 0;
        const size_t start = used_;
        while (*s >= '0' && *s <= '9') {
            size_t length = 0;
            while (*s >= '0' && *s <= '9') {
                length = length * 10 + static_cast<size_t>(*s++ - '0');
            }
            if (used_ != start) {
                Add("::");
            }
            static constexpr char kAnonymous[] = "_GLOBAL__N";
            bool anonymous = length >= sizeof kAnonymous - 1;
            for (size_t i = 0; anonymous && i < sizeof kAnonymous - 1; i++) {
                anonymous = s[i] == kAnonymous[i];
            }
            Add(anonymous ? "(anonymous namespace)" : s, anonymous ? SIZE_MAX : length);
            for (size_t i = 0; i < length && *s != '\0'; i++) {
                s++;
            }
            if (!nested) {
                break;
            }
        }
        if (used_ == start) {
            Add(symbol);
        }
    }
    void Write() const { (void)!write(STDERR_FILENO, text_, used_); }

private:
    char text_[256] = {};
    size_t used_ = 0;
};

void OnFault(int /*sig*/, siginfo_t* /*info*/, void* context)
{
    const greg_t* regs = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    OS_TASK_FN task = nullptr;
    const char* symbol = nullptr;
    const OS_TCB* ptcb = HostCpuOverrunOf(static_cast<uintptr_t>(regs[REG_RSP]),
                                          static_cast<uintptr_t>(regs[REG_RIP]), &task, &symbol);
    if (ptcb == nullptr) {
        // Not a task's overrun: the fault comes again on the return, for the
        // handler before this one (the sanitizer's, or the default's), which
        // ends the program; its report comes on the terminal given back.
        HostCpuGiveBack();
        (void)sigaction(SIGSEGV, &g_previous, nullptr);
        return;
    }
    HostCpuGiveBack();
    Line line;
    line.Add("stack overrun in task ");
    line.Decimal(ptcb->OSTCBPrio);
    line.Add(" (id 0x");
    line.Hex(ptcb->OSTCBId, 4);
    line.Add(", function ");
    if (symbol != nullptr) {
        line.Function(symbol);
    } else {
        line.Add("0x");
        line.Hex(reinterpret_cast<uintptr_t>(task), 2 * sizeof(uintptr_t));
    }
    line.Add(")\n");
    line.Write();
    _exit(HOST_EXIT_STOPPED);
}

}  // namespace

void HostStackGuardWatch()
{
    if (g_watching) {
        return;
    }
    stack_t alt{};
    alt.ss_sp = g_alt_stack;
    alt.ss_size = sizeof g_alt_stack;
    struct sigaction action{};
    action.sa_sigaction = &OnFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (sigaltstack(&alt, nullptr) != 0 || sigaction(SIGSEGV, &action, &g_previous) != 0) {
        std::perror("host cpu: the stack guard's handler");
        std::abort();
    }
    g_watching = true;
}
