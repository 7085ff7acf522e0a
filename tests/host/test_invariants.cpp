// The invariant checker itself: silent on sound states, and each kind of
// corruption is reported in words.

#include "harness.hpp"
#include "invariants.hpp"

#include "os_private.hpp"

#include <cstring>
#include <utility>

namespace {

void InitOnly()
{
    OSInit();
    test::Finish();
}

// Rebuilds the whole kernel through a simulated OSInit run, so nothing a previous case damaged or
// built by hand carries over into the next one.
void FreshKernel()
{
    sim::RunResult run = test::RunProgram(&InitOnly);
    ASSERT_TRUE(run.Ok()) << run.Describe();
}

TEST(Invariants, HoldAfterInitAndThroughAScenario)
{
    FreshKernel();
    EXPECT_EQ(test::CheckInvariants(), "");
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            EXPECT_EQ(test::CheckInvariants(), "");
            ASSERT_EQ(OSTaskCreate(
                          [](void*) {
                              for (;;) {
                                  // The other task wakes every 3 ticks while the checks run on
                                  // each tick. They therefore see it both delayed and just made
                                  // ready; being less urgent, it has not yet run at that moment.
                                  OSTimeDly(3);
                              }
                          },
                          nullptr, test::Top(1), 2),
                      OS_RC_OK);
            for (int i = 0; i < 20; i++) {
                OSTimeDly(1);
                EXPECT_EQ(test::CheckInvariants(), "") << "after tick " << i;
            }
            test::Finish();
        },
        1));
}

// A mutex with inheritance priority 0 owned by the statistics task, built by
// hand the way the mutex services leave one.
void MakeOwnedMutex()
{
    OS_EVENT* e = OSEventFreeList;
    // The free list must move on before OSEventPtr is given the owner below, because until then
    // that field holds the link to the next free event.
    OSEventFreeList = static_cast<OS_EVENT*>(e->OSEventPtr);
    e->OSEventType = OS_EK_MUTEX;
    // The high byte is the inheritance priority, 0, and the low byte is the owner's priority, 3.
    // The owner's control block in OSEventPtr has to agree with that low byte.
    e->OSEventCnt = 0x0003;
    e->OSEventPtr = OSTCBPrioTbl[3];
    OS_EventWaitListInit(e);
    // The reservation keeps the inheritance priority from being given to a task while the mutex
    // exists. The checker wants both halves: a mutex needs its slot held, and a reserved slot
    // needs a mutex.
    OSTCBPrioTbl[0] = OS_TCB_RESERVED;
}

// A kernel that runs its statistics task, as OSStart would leave it.
void MakeRunning()
{
    OSRunning = 1;
    // The statistics task is the most urgent one ready after OSInit, so it is the only sound
    // choice for the running task. OSTCBCur and OSPrioCur must name the same task.
    OSTCBCur = OSTCBPrioTbl[3];
    OSPrioCur = 3;
}

// A queue of four slots over g_ring holding one message, as OSQCreate and
// OSQPost leave it.
void* g_ring[4];
void MakeQueue()
{
    OS_EVENT* e = OSEventFreeList;
    OSEventFreeList = static_cast<OS_EVENT*>(e->OSEventPtr);
    OS_Q* q = OSQFreeList;
    OSQFreeList = q->OSQPtr;
    q->OSQStart = g_ring;
    // OSQEnd points one past the last slot, so it is a bound and never a valid place for OSQIn or
    // OSQOut.
    q->OSQEnd = g_ring + 4;
    q->OSQOut = g_ring;
    // One message sits in slot 0, so the next goes to slot 1. The distance from OSQOut to OSQIn is
    // 1, which matches OSQEntries.
    q->OSQIn = g_ring + 1;
    q->OSQSize = 4;
    q->OSQEntries = 1;
    e->OSEventType = OS_EK_Q;
    e->OSEventCnt = 0;
    e->OSEventPtr = q;
    OS_EventWaitListInit(e);
}

// A partition of three 16-byte blocks over g_area, all free.
alignas(8) INT8U g_area[48];
void MakePartition()
{
    // Three blocks of 16 bytes fill the 48 bytes of g_area exactly, starting at offsets 0, 16 and
    // 32.
    INT8U err = 0;
    (void)OSMemCreate(g_area, 3, 16, &err);
}

// The statistics task waiting on a flag group with a node of g_node.
OS_FLAG_NODE g_node;
void MakeFlagWaiter()
{
    OS_FLAG_GRP* g = OSFlagFreeList;
    OSFlagFreeList = static_cast<OS_FLAG_GRP*>(g->OSFlagWaitList);
    g->OSFlagType = OS_EK_FLAG;
    g->OSFlagFlags = 0;
    g->OSFlagWaitList = &g_node;
    OS_TCB* t = OSTCBPrioTbl[3];
    // The only node in the group's list, so both links are null. It waits for bit 0x01 while the
    // group's flags are 0, so the wait is truly unmet. Node, task and group must all refer to one
    // another.
    g_node = OS_FLAG_NODE{nullptr, nullptr, t, g, 0x01, OS_FW_ALL_SET};
    t->OSTCBStat = OS_TS_FLAG;
    t->OSTCBFlagNode = &g_node;
    // A waiting task may not stay in the ready list, so the wait bit set above and this removal
    // belong together.
    OS_RdyRemove(t);
}

TEST(Invariants, ReportEachKindOfCorruption)
{
    // Each row names a corruption, applies it to a fresh kernel and gives a fragment of the
    // expected report. Rows that need more than OSInit provides first build a sound object with a
    // helper above and then break one thing in it.
    const test::Corruption cases[] = {
        {"ready bit with no task", [] { OSRdyTbl[0] |= 0x01; }, "ready bit 0 has no task"},
        {"group byte", [] { OSRdyGrp = 0; }, "ready list: group bit 0"},
        {"back link", [] { OSTCBTbl[0].OSTCBPrev = nullptr; }, "previous link"},
        {"task count", [] { OSTaskCtr = 3; }, "OSTaskCtr is 3"},
        {"free list cycle", [] { OSTCBTbl[5].OSTCBNext = &OSTCBTbl[2]; }, "cycle"},
        {"free and used",
         [] {
             // Block 1 belongs to the statistics task, so the free chain now runs from block 5
             // into a block that is in use.
             OSTCBTbl[5].OSTCBNext = &OSTCBTbl[1];
         },
         "both free and in use"},
        {"slot of a free block", [] { OSTCBPrioTbl[1] = &OSTCBTbl[3]; }, "not in use"},
        {"stray reservation", [] { OSTCBPrioTbl[2] = OS_TCB_RESERVED; }, "no mutex keeping it"},
        {"position fields", [] { OSTCBTbl[1].OSTCBBitX = 0x01; }, "position fields"},
        {"idle not ready", [] { OSRdyTbl[0] &= static_cast<INT8U>(~0x10); },
         "neither ready"},
        {"lost task", [] { OSRdyTbl[0] &= static_cast<INT8U>(~0x08); }, "neither ready"},
        {"suspended yet ready", [] { OSTCBTbl[1].OSTCBStat = OS_TS_SUSPEND; }, "suspended but ready"},
        {"wait bit without event", [] { OSTCBTbl[1].OSTCBStat = OS_TS_SEM; }, "no event"},
        {"free event of a kind", [] { OSEventTbl[1].OSEventType = OS_EK_SEM; },
         "holds an event of kind 3"},
        {"flag group on the free list", [] { OSFlagTbl[2].OSFlagType = OS_EK_FLAG; },
         "holds a group of kind 5"},
        {"partition off the list and blank",
         [] { OSMemTbl[0].OSMemFreeList = nullptr; }, "neither free nor bound"},
        {"mutex slot emptied",
         [] {
             MakeOwnedMutex();
             OSTCBPrioTbl[0] = nullptr;
         },
         "empty slot"},
        {"mutex owner elsewhere",
         [] {
             MakeOwnedMutex();
             // The low byte now names priority 2, which has no task, while OSEventPtr still points
             // to the statistics task at priority 3.
             OSEventTbl[0].OSEventCnt = 0x0002;
         },
         "its owner is not the task at priority 2"},
        {"mutex owner waits on it",
         [] {
             MakeOwnedMutex();
             OS_TCB* t = OSTCBPrioTbl[3];
             // The wait is built completely: event pointer, state bit, removal from the ready
             // list, group bit 0 and row bit 3 (0x08) for priority 3. That leaves a single
             // contradiction, the owner waiting on its own mutex.
             t->OSTCBEventPtr = &OSEventTbl[0];
             t->OSTCBStat = OS_TS_MUTEX;
             OS_RdyRemove(t);
             OSEventTbl[0].OSEventGrp = 0x01;
             OSEventTbl[0].OSEventTbl[0] = 0x08;
         },
         "its owner waits on it"},
        {"running task off the list",
         [] {
             MakeRunning();
             // Block 4 is still on the free list after OSInit, so it cannot be the running task.
             OSTCBCur = &OSTCBTbl[4];
         },
         "OSTCBCur is not a task"},
        {"OSPrioCur behind the running task",
         [] {
             MakeRunning();
             OSPrioCur = 1;
         },
         "OSPrioCur is 1"},
        {"running task not ready",
         [] {
             MakeRunning();
             // Being delayed and out of the ready list is a sound state for a task in general; it
             // is wrong here only because OSTCBCur still names this one.
             OSTCBTbl[1].OSTCBDly = 5;
             OS_RdyRemove(&OSTCBTbl[1]);
         },
         "running task 3 is not ready"},
        {"a more urgent task ready",
         [] {
             MakeRunning();
             // The pointer and the priority are moved together so that they agree, leaving the
             // ready statistics task as the thing to report.
             OSTCBCur = OSTCBPrioTbl[4];
             OSPrioCur = 4;
         },
         "task 4 runs while task 3 is ready"},
        {"idle task delayed", [] { OSTCBTbl[0].OSTCBDly = 2; }, "idle task is not ready"},
        {"mailbox with a count",
         [] {
             OS_EVENT* e = OSEventFreeList;
             OSEventFreeList = static_cast<OS_EVENT*>(e->OSEventPtr);
             OS_EventInit(e, OS_EK_MBOX, 7, nullptr);
         },
         "mailbox 0 has a count"},
        {"queue with a count",
         [] {
             MakeQueue();
             OSEventTbl[0].OSEventCnt = 1;
         },
         "queue 0 has a count"},
        {"queue ring pointer outside",
         [] {
             MakeQueue();
             // Slot 4 of a four-slot ring is OSQEnd itself; a pointer that gets there must already
             // have wrapped to OSQStart.
             OSQTbl[0].OSQIn = g_ring + 4;
         },
         "outside its storage"},
        {"empty queue of size 0 moved its pointer",
         [] {
             MakeQueue();
             OSQTbl[0].OSQSize = 0;
             OSQTbl[0].OSQEntries = 0;
             // With size 0 the start and end coincide at g_ring, but OSQIn is still g_ring + 1
             // from MakeQueue, and that is the moved pointer.
             OSQTbl[0].OSQEnd = g_ring;
         },
         "outside its storage"},
        {"queue entries off the ring",
         [] {
             MakeQueue();
             // The pointers are one slot apart, which fits 1 entry (or 5 around the ring) but not
             // 2.
             OSQTbl[0].OSQEntries = 2;
         },
         "does not hold OSQEntries"},
        {"queue block both free and used",
         [] {
             MakeQueue();
             OSQFreeList = &OSQTbl[0];
         },
         "both free and in use"},
        {"partition block free twice",
         [] {
             MakePartition();
             OS_MEM* m = &OSMemTbl[0];
             void* first = m->OSMemAddr;
             // A free block's first bytes hold the link to the next free block. Block 1, at offset
             // 16, now points back to block 0 instead of on to block 2, so the chain goes 0, 1, 0.
             std::memcpy(g_area + 16, &first, sizeof first);
         },
         "free twice"},
        {"partition chain leaves the area",
         [] {
             MakePartition();
             void* away = g_ring;
             // Block 0's link now leads to g_ring, which lies outside g_area. The checker has to
             // test an address before following it.
             std::memcpy(g_area, &away, sizeof away);
         },
         "not one of its blocks"},
        {"partition counts",
         [] {
             MakePartition();
             OSMemTbl[0].OSMemNFree = 4;
         },
         "more free blocks than blocks"},
        {"flag node's task elsewhere",
         [] {
             MakeFlagWaiter();
             OSTCBPrioTbl[3]->OSTCBFlagNode = nullptr;
         },
         "flag wait bit and wait node disagree"},
        {"flag node back link",
         [] {
             MakeFlagWaiter();
             // The first node of a list has no predecessor, so its back link must be null; here it
             // points to itself.
             g_node.OSFlagNodePrev = &g_node;
         },
         "links are wrong"},
        {"flag waiter also on an event",
         [] {
             MakeFlagWaiter();
             // The added bit claims a wait on a semaphore as well, yet the task's event pointer is
             // still null.
             OSTCBPrioTbl[3]->OSTCBStat |= OS_TS_SEM;
         },
         "no event"},
        {"event wait bit of no waiter",
         [] {
             OS_EVENT* e = OSEventFreeList;
             OSEventFreeList = static_cast<OS_EVENT*>(e->OSEventPtr);
             OS_EventInit(e, OS_EK_SEM, 0, nullptr);
             // Group bit 0 and row 0 agree with each other, and 0x04 is bit 2, so the event claims
             // a waiter at priority 2, where no task exists.
             e->OSEventGrp = 0x01;
             e->OSEventTbl[0] = 0x04;
         },
         "wait bit 2 is not a task waiting on it"},
    };
    test::ExpectReported(cases);
    const std::pair<const char*, void (*)()> sound[] = {
        {"an owned mutex", &MakeOwnedMutex}, {"a running kernel", &MakeRunning},
        {"a queue", &MakeQueue},             {"a partition", &MakePartition},
        {"a flag waiter", &MakeFlagWaiter},
    };
    // Each helper's state must pass when left undamaged. Otherwise a report in the table above
    // might come from the hand-built object and not from the corruption.
    for (const auto& [what, make] : sound) {
        FreshKernel();
        make();
        EXPECT_EQ(test::CheckInvariants(), "") << what;
    }
}

}  // namespace

// Defined outside the unnamed namespace because it is a member of test, yet it can still use
// FreshKernel from this file. Each case gets its own kernel, so the order of the cases does not
// matter.
void test::ExpectReported(const Corruption* cases, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const Corruption& c = cases[i];
        FreshKernel();
        // A clean result before apply ties whatever is found afterwards to the case itself.
        EXPECT_EQ(test::CheckInvariants(), "") << c.what << ": before the corruption";
        c.apply();
        std::string found = test::CheckInvariants();
        // Only a fragment has to match, so a corruption that breaks several rules at once still
        // passes as long as the expected one is among those reported.
        EXPECT_NE(found.find(c.reported), std::string::npos)
            << c.what << ": reported \"" << found << "\"";
    }
}
