// The waits of the task-service scenarios: one object of each kind a task
// can wait on, made, pended on and posted to through the services.
#pragma once

#include <os.hpp>

namespace test {

enum class WaitKind { Sem, Mbox, Q, Mutex, Flag };

const char* Name(WaitKind kind);

// Makes the object of that kind, unavailable: a semaphore without units,
// an empty mailbox or queue, a mutex with inheritance priority `pip` that
// the caller then owns, a flag group with no flag set.
void MakeWaitObject(WaitKind kind, INT8U pip = 0);

// The running task waits on it; OS_RC_OK when a post ended the wait.
INT8U PendOn(WaitKind kind, INT16U timeout);

// One post (of a mutex: its owner gives it up).
void PostTo(WaitKind kind);

// Deletes it with OS_DELOPT_ALWAYS, releasing every waiter.
void DeleteWaitObject(WaitKind kind);

// Whether ptcb is on the object's wait list.
bool Waits(WaitKind kind, const OS_TCB* ptcb);

// Whether a post kept what it brought because nobody waited: a unit, the
// message, an unowned mutex, the flag.
bool PostKept(WaitKind kind);

// The objects themselves.
extern OS_EVENT* g_wait_event;
extern OS_FLAG_GRP* g_wait_group;

}  // namespace test
