// A task that runs off its host stack faults on the guard page below it.
// The port reports that in one line naming the task, its priority, id and
// function, and ends the program with status 254, in every build: without
// it the program died of a bare SIGSEGV, and the sanitizers' own report
// knows nothing of tasks.
#pragma once

#include <os.hpp>

inline constexpr int HOST_EXIT_STOPPED = 254;

// Installs the report, once: a handler of SIGSEGV on a stack of its own.
// A fault elsewhere goes on to whatever handled it before.
void HostStackGuardWatch();

// The live task whose host stack has its guard page at addr, and its
// function; null when addr is in no task's guard page (os_cpu_c.cpp).
const OS_TCB* HostCpuGuardOwner(const void* addr, OS_TASK_FN* task);
