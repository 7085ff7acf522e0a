// The kernel objects the benchmarks measure: one way to create, post to,
// pend on and delete each kind, for the benchmarks' templates. The host
// benchmarks and BENCH.COM share them, so that both time the same calls.
// Each call's result code is or-ed into g_bad; 0x40 marks a failed
// creation, 0x80 a wrong message or flags left after a pend. Included by
// one file of each benchmark program; internal, so that the compiler may keep
// g_bad in a register across a measured loop as it would a file's own.

#pragma once

#include <os.hpp>

// NOLINTBEGIN(misc-definitions-in-headers): one file of each program
// includes it, and its definitions are internal on purpose (see above).
namespace bench {
namespace {

constexpr INT16U kQueueSize = 4;
constexpr OS_FLAGS kFlag = 0x01;

INT8U g_bad;
OS_EVENT* g_event[2];
void* g_queue_slots[2][kQueueSize];
OS_FLAG_GRP* g_flags[2];
int g_message;     // what the mailboxes and queues carry

void* Message()
{
    return &g_message;
}

struct Sem {
    static bool Create(int i) { return (g_event[i] = OSSemCreate(0)) != nullptr; }
    static void Post(int i) { g_bad |= OSSemPost(g_event[i]); }
    static void Pend(int i)
    {
        INT8U err;
        OSSemPend(g_event[i], 0, &err);
        g_bad |= err;
    }
    static void Delete(int i)
    {
        INT8U err;
        (void)OSSemDel(g_event[i], OS_DELOPT_NO_PEND, &err);
        g_bad |= err;
    }
};

struct Mbox {
    static bool Create(int i) { return (g_event[i] = OSMboxCreate(nullptr)) != nullptr; }
    static void Post(int i) { g_bad |= OSMboxPost(g_event[i], Message()); }
    static void Pend(int i)
    {
        INT8U err;
        void* msg = OSMboxPend(g_event[i], 0, &err);
        g_bad |= err | (msg == Message() ? 0 : 0x80);
    }
    static void Delete(int i)
    {
        INT8U err;
        (void)OSMboxDel(g_event[i], OS_DELOPT_NO_PEND, &err);
        g_bad |= err;
    }
};

struct Queue {
    static bool Create(int i)
    {
        return (g_event[i] = OSQCreate(g_queue_slots[i], kQueueSize)) != nullptr;
    }
    static void Post(int i) { g_bad |= OSQPost(g_event[i], Message()); }
    static void Pend(int i)
    {
        INT8U err;
        void* msg = OSQPend(g_event[i], 0, &err);
        g_bad |= err | (msg == Message() ? 0 : 0x80);
    }
    static void Delete(int i)
    {
        INT8U err;
        (void)OSQDel(g_event[i], OS_DELOPT_NO_PEND, &err);
        g_bad |= err;
    }
};

// A flag that a pend waits for and consumes, so that it passes like a unit
// of a semaphore.
struct Flag {
    static bool Create(int i)
    {
        INT8U err;
        g_flags[i] = OSFlagCreate(0, &err);
        return err == OS_RC_OK;
    }
    static void Post(int i)
    {
        INT8U err;
        (void)OSFlagPost(g_flags[i], kFlag, OS_FPOST_SET, &err);
        g_bad |= err;
    }
    static void Pend(int i)
    {
        INT8U err;
        // The result is the group's flags after the consumption: none.
        OS_FLAGS left = OSFlagPend(g_flags[i], kFlag, OS_FW_ALL_SET | OS_FW_CONSUME, 0, &err);
        g_bad |= err | (left == 0 ? 0 : 0x80);
    }
    static void Delete(int i)
    {
        INT8U err;
        (void)OSFlagDel(g_flags[i], OS_DELOPT_NO_PEND, &err);
        g_bad |= err;
    }
};

// The partner task of a ping-pong over two objects of a kind: waits on
// object 0, answers on object 1.
template <typename Object>
void PingPongPartner(void* /*pdata*/)
{
    for (;;) {
        Object::Pend(0);
        Object::Post(1);
    }
}

}  // namespace
}  // namespace bench
// NOLINTEND(misc-definitions-in-headers)
