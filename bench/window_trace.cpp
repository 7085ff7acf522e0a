// The tracer of window_trace.hpp: a fork of the program, single-stepped
// through its marked steps.

#include "window_trace.hpp"

#include <os.hpp>

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// A step longer than this is a scenario that never ends its step.
constexpr uint64_t kMaxStepInstructions = 200'000'000;

// What the child says at each mark, read by the parent at the breakpoint
// that follows. Written only by the child.
struct Mark {
    char service[64];
    char path[128];
    char unit[32];
    int n;
    int active;   // 1 at a step's beginning, 0 at its end
};

Mark g_mark;
bool g_traced;    // in the child: the parent traces it

void Copy(char* to, size_t size, const char* from)
{
    (void)std::snprintf(to, size, "%s", from);
}

// The breakpoint: the parent sees it as a trap of the kernel's (SI_KERNEL).
void Break()
{
    asm volatile("int3" ::: "memory");
}

bool ReadMark(pid_t pid, Mark* mark)
{
    iovec local{mark, sizeof *mark};
    iovec remote{&g_mark, sizeof g_mark};
    return process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof *mark);
}

// The byte of the simulated CPU's interrupt flag in the child.
bool ReadFlag(pid_t pid, INT8U* flag)
{
    errno = 0;
    long word = ptrace(PTRACE_PEEKDATA, pid, &HostCpuIF, nullptr);
    if (errno != 0) {
        return false;
    }
    *flag = static_cast<INT8U>(word & 0xFF);
    return true;
}

bool ReadPc(pid_t pid, uintptr_t* pc)
{
    errno = 0;
    long rip = ptrace(PTRACE_PEEKUSER, pid, offsetof(user_regs_struct, rip), nullptr);
    if (errno != 0) {
        return false;
    }
    *pc = static_cast<uintptr_t>(rip);
    return true;
}

bool InRanges(const std::vector<std::pair<uintptr_t, uintptr_t>>& ranges, uintptr_t pc)
{
    auto it = std::upper_bound(ranges.begin(), ranges.end(), std::make_pair(pc, UINTPTR_MAX));
    return it != ranges.begin() && pc < std::prev(it)->second;
}

// The parent's side: waits for each stop of the child and decides how it
// goes on. Returns false with result->error set when tracing broke down.
bool Trace(pid_t pid, const std::vector<std::pair<uintptr_t, uintptr_t>>& ranges,
           TraceResult* result)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
        result->error = "the child did not stop for the tracer";
        return false;
    }
    (void)ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_EXITKILL);
    bool stepping = false;
    bool open = false;
    TracedWindow window{};
    long deliver = 0;
    for (;;) {
        if (ptrace(stepping ? PTRACE_SINGLESTEP : PTRACE_CONT, pid, nullptr, deliver) != 0) {
            result->error = std::string("ptrace: ") + std::strerror(errno);
            return false;
        }
        deliver = 0;
        if (waitpid(pid, &status, 0) != pid) {
            result->error = std::string("waitpid: ") + std::strerror(errno);
            return false;
        }
        if (WIFEXITED(status)) {
            result->status = WEXITSTATUS(status);
            return true;
        }
        if (WIFSIGNALED(status)) {
            result->error = std::string("the child died of ") + strsignal(WTERMSIG(status));
            return false;
        }
        int sig = WSTOPSIG(status);
        siginfo_t info{};
        if (sig == SIGTRAP && ptrace(PTRACE_GETSIGINFO, pid, nullptr, &info) == 0 &&
            info.si_code == SI_KERNEL) {
            Mark mark{};
            if (!ReadMark(pid, &mark)) {
                result->error = "the child's mark could not be read";
                return false;
            }
            if (open) {
                result->windows.push_back(window);
                open = false;
            }
            if (mark.active != 0) {
                result->steps.push_back({mark.service, mark.path, mark.n, mark.unit, 0});
            }
            stepping = mark.active != 0;
        } else if (sig != SIGTRAP) {
            deliver = sig;
        }
        if (!stepping) {
            continue;
        }
        // The state before the instruction the next step runs.
        TracedStep& step = result->steps.back();
        if (++step.instructions > kMaxStepInstructions) {
            result->error = "step \"" + step.service + ": " + step.path + "\" never ended";
            return false;
        }
        INT8U flag = 1;
        if (!ReadFlag(pid, &flag)) {
            result->error = "the flag could not be read";
            return false;
        }
        if (flag != 0) {
            if (open) {
                result->windows.push_back(window);
                open = false;
            }
            continue;
        }
        uintptr_t pc = 0;
        if (!ReadPc(pid, &pc)) {
            result->error = "the instruction pointer could not be read";
            return false;
        }
        if (!open) {
            window = TracedWindow{result->steps.size() - 1, 0, 0, pc, pc};
            open = true;
        }
        window.length++;
        window.in_ranges += InRanges(ranges, pc) ? 1 : 0;
        window.last = pc;
    }
}

}  // namespace

void WindowStepBegin(const char* service, const char* path, int n, const char* unit)
{
    if (!g_traced) {
        return;
    }
    Copy(g_mark.service, sizeof g_mark.service, service);
    Copy(g_mark.path, sizeof g_mark.path, path);
    Copy(g_mark.unit, sizeof g_mark.unit, unit);
    g_mark.n = n;
    g_mark.active = 1;
    Break();
}

void WindowStepEnd()
{
    if (!g_traced) {
        return;
    }
    g_mark.active = 0;
    Break();
}

TraceResult WindowTraceRun(int (*scenarios)(),
                           const std::vector<std::pair<uintptr_t, uintptr_t>>& ranges)
{
    TraceResult result;
    (void)std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        result.error = std::string("fork: ") + std::strerror(errno);
        return result;
    }
    if (pid == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            _exit(125);
        }
        g_traced = true;
        (void)kill(getpid(), SIGSTOP);
        int status = scenarios();
        (void)std::fflush(nullptr);
        _exit(status);
    }
    if (!Trace(pid, ranges, &result)) {
        (void)kill(pid, SIGKILL);
        (void)waitpid(pid, nullptr, 0);
    }
    return result;
}
