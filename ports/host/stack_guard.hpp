// A task that runs off its host stack faults on the guard page below it, or
// further down when its frames are larger than a page and its code was not
// built to probe them (-fstack-clash-protection). The port reports that in
// one line naming the task, its priority, id and function, and ends the
// program with status 254, in every build: without it the program died of a
// bare SIGSEGV, and the sanitizers' own report knows nothing of tasks.
#pragma once

#include <os.hpp>

#include <cstdint>

inline constexpr int HOST_EXIT_STOPPED = 254;

// Installs the report, once: a handler of SIGSEGV on a stack of its own.
// A fault elsewhere goes on to whatever handled it before.
void HostStackGuardWatch();

// The live task that the code stopped at pc with stack pointer sp has run
// off its stack, its function and that function's symbol (null when the
// program does not export it); null when that is no task's overrun. Decided
// by the stack pointer against the running task's stack, since a large
// frame's fault may lie anywhere below it. Safe in a signal handler
// (os_cpu_c.cpp).
const OS_TCB* HostCpuOverrunOf(uintptr_t sp, uintptr_t pc, OS_TASK_FN* task, const char** symbol);
