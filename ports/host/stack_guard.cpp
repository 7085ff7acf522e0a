// The report of a task that ran off its host stack (stack_guard.hpp).

#include "stack_guard.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Room for the sanitizers' own handler too, which runs here for the faults
// that are not a task's.
constexpr size_t kAltStackSize = 256U << 10;

alignas(16) char g_alt_stack[kAltStackSize];
struct sigaction g_previous;
bool g_watching;

// The function's name when the program exports it, else its address.
void FunctionName(OS_TASK_FN task, char* out, size_t size)
{
    Dl_info info{};
    void* address = reinterpret_cast<void*>(task);
    if (dladdr(address, &info) != 0 && info.dli_sname != nullptr && info.dli_saddr == address) {
        int status = 0;
        char* plain = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        const char* name = status == 0 && plain != nullptr ? plain : info.dli_sname;
        (void)std::snprintf(out, size, "%.*s", static_cast<int>(std::strcspn(name, "(")), name);
        std::free(plain);
        return;
    }
    (void)std::snprintf(out, size, "%p", address);
}

void OnFault(int /*sig*/, siginfo_t* info, void* /*context*/)
{
    OS_TASK_FN task = nullptr;
    const OS_TCB* ptcb = HostCpuGuardOwner(info->si_addr, &task);
    if (ptcb == nullptr) {
        // Not a task's overrun: the fault comes again on the return, for the
        // handler before this one (the sanitizer's, or the default's).
        (void)sigaction(SIGSEGV, &g_previous, nullptr);
        return;
    }
    char name[160];
    FunctionName(task, name, sizeof name);
    char line[256];
    int n = std::snprintf(line, sizeof line, "stack overrun in task %d (id 0x%04X, function %s)\n",
                          ptcb->OSTCBPrio, ptcb->OSTCBId, name);
    if (n > 0) {
        (void)!write(STDERR_FILENO, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
    }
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
