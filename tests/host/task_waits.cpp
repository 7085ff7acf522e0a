// The waits of the task-service scenarios.

#include "task_waits.hpp"

#include <gtest/gtest.h>

namespace test {

// One wait object lives at a time, and these two pointers are the state the functions share.
// MakeWaitObject sets one of them and nulls the other; the later calls choose the pointer by their
// kind argument alone, so they must be given the kind that was made last. A scenario makes the
// object, pends on it from a task, then posts to it or deletes it, and reads the outcome through
// Waits and PostKept.
OS_EVENT* g_wait_event;
OS_FLAG_GRP* g_wait_group;

namespace {

// Only the address matters: it is a non-null message that PostKept can recognise.
INT8U g_message;
void* g_slots[4];

}  // namespace

const char* Name(WaitKind kind)
{
    switch (kind) {
    case WaitKind::Sem:
        return "semaphore";
    case WaitKind::Mbox:
        return "mailbox";
    case WaitKind::Q:
        return "queue";
    case WaitKind::Mutex:
        return "mutex";
    case WaitKind::Flag:
        return "flag group";
    }
    return "?";
}

void MakeWaitObject(WaitKind kind, INT8U pip)
{
    INT8U err = OS_RC_OK;
    g_wait_event = nullptr;
    g_wait_group = nullptr;
    switch (kind) {
    case WaitKind::Sem:
        g_wait_event = OSSemCreate(0);
        break;
    case WaitKind::Mbox:
        g_wait_event = OSMboxCreate(nullptr);
        break;
    case WaitKind::Q:
        g_wait_event = OSQCreate(g_slots, 4);
        break;
    case WaitKind::Mutex:
        g_wait_event = OSMutexCreate(pip, &err);
        // Owning the mutex at once makes a later pend by another task wait. When creation failed,
        // err still holds its code for the check below.
        if (g_wait_event != nullptr) {
            OSMutexPend(g_wait_event, 0, &err);
        }
        break;
    case WaitKind::Flag:
        g_wait_group = OSFlagCreate(0, &err);
        break;
    }
    // The semaphore, mailbox and queue calls give no code, so err stays OK for them and the null
    // check catches their failure.
    EXPECT_EQ(err, OS_RC_OK) << Name(kind);
    EXPECT_TRUE(g_wait_event != nullptr || g_wait_group != nullptr) << Name(kind);
}

INT8U PendOn(WaitKind kind, INT16U timeout)
{
    // A preset that is not a pend's answer, so a service that never writes err is noticed.
    INT8U err = 0xEE;
    switch (kind) {
    case WaitKind::Sem:
        OSSemPend(g_wait_event, timeout, &err);
        break;
    case WaitKind::Mbox:
        (void)OSMboxPend(g_wait_event, timeout, &err);
        break;
    case WaitKind::Q:
        (void)OSQPend(g_wait_event, timeout, &err);
        break;
    case WaitKind::Mutex:
        OSMutexPend(g_wait_event, timeout, &err);
        break;
    case WaitKind::Flag:
        (void)OSFlagPend(g_wait_group, 0x01, OS_FW_ANY_SET, timeout, &err);
        break;
    }
    return err;
}

void PostTo(WaitKind kind)
{
    INT8U err = OS_RC_OK;
    switch (kind) {
    case WaitKind::Sem:
        err = OSSemPost(g_wait_event);
        break;
    case WaitKind::Mbox:
        err = OSMboxPost(g_wait_event, &g_message);
        break;
    case WaitKind::Q:
        err = OSQPost(g_wait_event, &g_message);
        break;
    case WaitKind::Mutex:
        // Has to run in the task that made the object, since that task owns the mutex.
        err = OSMutexPost(g_wait_event);
        break;
    case WaitKind::Flag:
        (void)OSFlagPost(g_wait_group, 0x01, OS_FPOST_SET, &err);
        break;
    }
    EXPECT_EQ(err, OS_RC_OK) << Name(kind);
}

void DeleteWaitObject(WaitKind kind)
{
    INT8U err = 0xEE;
    bool deleted = false;
    switch (kind) {
    case WaitKind::Sem:
        // A delete that succeeds returns null; a refused one returns the pointer it was given.
        deleted = OSSemDel(g_wait_event, OS_DELOPT_ALWAYS, &err) == nullptr;
        break;
    case WaitKind::Mbox:
        deleted = OSMboxDel(g_wait_event, OS_DELOPT_ALWAYS, &err) == nullptr;
        break;
    case WaitKind::Q:
        deleted = OSQDel(g_wait_event, OS_DELOPT_ALWAYS, &err) == nullptr;
        break;
    case WaitKind::Mutex:
        deleted = OSMutexDel(g_wait_event, OS_DELOPT_ALWAYS, &err) == nullptr;
        break;
    case WaitKind::Flag:
        deleted = OSFlagDel(g_wait_group, OS_DELOPT_ALWAYS, &err) == nullptr;
        break;
    }
    EXPECT_TRUE(deleted) << Name(kind);
    EXPECT_EQ(err, OS_RC_OK) << Name(kind);
}

bool Waits(WaitKind kind, const OS_TCB* ptcb)
{
    // A flag group has no event table; its waiters hang on nodes, and the task points to its own.
    if (kind == WaitKind::Flag) {
        return ptcb->OSTCBFlagNode != nullptr;
    }
    return (g_wait_event->OSEventTbl[ptcb->OSTCBY] & ptcb->OSTCBBitX) != 0;
}

bool PostKept(WaitKind kind)
{
    switch (kind) {
    case WaitKind::Sem:
        return g_wait_event->OSEventCnt == 1;
    case WaitKind::Mbox:
        return g_wait_event->OSEventPtr == &g_message;
    case WaitKind::Q:
        // A queue's event points to its OS_Q, not to a message.
        return static_cast<const OS_Q*>(g_wait_event->OSEventPtr)->OSQEntries == 1;
    case WaitKind::Mutex:
        // For a mutex this pointer names the owner, so null means that nobody holds it.
        return g_wait_event->OSEventPtr == nullptr;
    case WaitKind::Flag:
        return g_wait_group->OSFlagFlags == 0x01 && g_wait_group->OSFlagWaitList == nullptr;
    }
    return false;
}

}  // namespace test
