// The simulated CPU of the host build, as the board and the test harness see
// it: reset, running a program on a stack of its own, halting, interrupts.
#pragma once

#include <os.hpp>

// Back to power-on state: interrupts enabled, no request, no task contexts.
// Host stacks already made are kept for reuse.
void HostCpuReset();

// Runs entry on the CPU's boot stack, as a program started from DOS, until
// HostCpuStop is called from anywhere in it (or entry returns).
void HostCpuRun(void (*entry)());

// Abandons the running program and returns from HostCpuRun.
[[noreturn]] void HostCpuStop();

// True between HostCpuRun's start and its return.
bool HostCpuRunning();

// Reports a fault of the program: inside a run the message is kept and the
// run stopped, outside one the process aborts.
[[noreturn]] void HostCpuFail(const char* message);

// What gives the user's terminal back, called once by the first stop of the
// program before it prints its message (an overrun's, from its signal
// handler: it must be async-signal-safe); null, the default, for none.
void HostCpuOnStop(void (*give_back)());
void HostCpuGiveBack();

// The message of the fault that stopped the last run, or null.
const char* HostCpuFailure();

// Real time: from HostCpuAsyncBegin until HostCpuAsyncEnd, each delivery of
// signal `signo` to this thread is the board's word that an interrupt may be
// due. When the signal stops the program's own code (the executable's text,
// never a shared library) on the stack of the context it runs, with
// interrupts enabled and no host call open, the CPU makes that code call
// BoardCatchUp and take the interrupts requested, there and then, as the
// processor would between two instructions. Otherwise it asks the board to
// try again shortly (BoardRetrySoon); inside a host call, when that closes.
void HostCpuAsyncBegin(int signo);
void HostCpuAsyncEnd();

// Brackets a step of the simulated PC or a host call of the port or the
// platform that no asynchronous interrupt may come into the middle of. They
// nest.
void HostCpuHostCallBegin();
void HostCpuHostCallEnd();

// Bare contexts: a host stack of the port's own and the stack pointer saved
// on it, switched by the port's own switch with nothing of the kernel or the
// simulated CPU around it. The floor under a task switch, for measuring it.
// Not for use inside a run of HostCpuRun.
struct HostContext;

// The context of whoever calls it: what a switch back from the bare context
// returns to.
HostContext* HostCpuBareCaller();

// The bare context, made afresh: the first switch to it runs entry(arg) on
// its own stack. entry must never return; it ends by being switched away
// from for good. There is one, remade by each call.
HostContext* HostCpuBareMake(void (*entry)(void*), void* arg);

// Saves the running context in from and resumes to.
void HostCpuBareSwitch(HostContext* from, HostContext* to);
