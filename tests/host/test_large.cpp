// What only sizes beyond the specified ones can show: tasks and waiters in
// several rows of the two-level bitmaps, the most urgent of 64 priorities,
// more application tasks than task control blocks, inheritance with room for
// several penders, pools whose entries need more than four bits, and the
// range checks at the 64th priority. Built into the tests of a build at such
// sizes only (tests/large/os_cfg.hpp).

#include "event_harness.hpp"
#include "invariants.hpp"

#include "os_private.hpp"

#include <trace.hpp>
#include <trace_export.hpp>

#include <cstring>
#include <string>

static_assert(CFG_LOWEST_PRIO == 63, "the scenarios use every row of the ready table");
static_assert(CFG_MAX_TASKS >= 16 && CFG_MAX_TASKS < CFG_LOWEST_PRIO - 1,
              "more application priorities than task control blocks");
static_assert(CFG_MAX_EVENTS > 16 && CFG_MAX_FLAGS > 16, "pools past a four-bit index");

namespace {

using test::Finish;
using test::Top;
using test::Trace;

constexpr INT8U kStat = CFG_LOWEST_PRIO - 1;
constexpr INT8U kLeast = CFG_LOWEST_PRIO - 2;   // the least urgent application priority

// Records the priority it runs at as two digits and a space.
void TracePrio()
{
    char text[4] = {static_cast<char>('0' + OSTCBCur->OSTCBPrio / 10),
                    static_cast<char>('0' + OSTCBCur->OSTCBPrio % 10), ' ', '\0'};
    Trace(text);
}

// Priorities in every row, in no order, and the order they must run in.
constexpr INT8U kSpread[] = {60, 0, 33, 7, 8, 47, 15, 56, 23, 39, 31, 16, 55, 24, 40, 48, 32};
constexpr INT8U kSorted[] = {0, 7, 8, 15, 16, 23, 24, 31, 32, 33, 39, 40, 47, 48, 55, 56, 60};
constexpr const char* kSpreadOrder =
    "00 07 08 15 16 23 24 31 32 33 39 40 47 48 55 56 60 ";
static_assert(sizeof kSpread == sizeof kSorted);

INT8U RowsOf(const INT8U* prios, size_t count)
{
    INT8U grp = 0;
    for (size_t i = 0; i < count; i++) {
        grp = static_cast<INT8U>(grp | OSMapTbl[prios[i] >> 3]);
    }
    return grp;
}

// ---------------------------------------------------------------------------
// The ready list over eight rows

void RunsOnceAndParks(void*)
{
    TracePrio();
    test::Park(nullptr);
}

TEST(LargeSizes, TheMostUrgentReadyTaskOfAnyRowRunsFirst)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            OSSchedLock();
            for (size_t i = 0; i < sizeof kSpread; i++) {
                ASSERT_EQ(OSTaskCreate(&RunsOnceAndParks, nullptr, Top(static_cast<int>(i) + 1),
                                       kSpread[i]),
                          OS_RC_OK);
            }
            // All ready at once, the locked creator, the statistics and the
            // idle task with them in the last row.
            EXPECT_EQ(OSRdyGrp, 0xFF);
            EXPECT_EQ(OSRdyTbl[0], 0x81) << "priorities 0 and 7";
            EXPECT_EQ(OSRdyTbl[4], 0x83) << "priorities 32, 33 and 39";
            EXPECT_EQ(OSRdyTbl[7], 0xF1) << "56, 60, the creator at 61, 62 and 63";
            EXPECT_EQ(OS_BitmapHighest(OSRdyGrp, OSRdyTbl), 0);
            EXPECT_EQ(test::CheckInvariants(), "");
            OSSchedUnlock();
            EXPECT_EQ(test::TraceText(), kSpreadOrder);
            // Row by row the ready set empties; each emptied row's group
            // bit goes with it.
            EXPECT_EQ(OSRdyGrp, 0x80);
            EXPECT_EQ(OSRdyTbl[7], 0xE0);
            Finish();
        },
        kLeast));
}

// ---------------------------------------------------------------------------
// A wait list over eight rows

OS_EVENT* g_sem;

void WaitsAndTraces(void*)
{
    INT8U err = 0xEE;
    OSSemPend(g_sem, 0, &err);
    EXPECT_EQ(err, OS_RC_OK);
    TracePrio();
    test::Park(nullptr);
}

TEST(LargeSizes, AWaitListAcrossEveryRowReleasesTheMostUrgentWaiterFirst)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            g_sem = OSSemCreate(0);
            for (size_t i = 0; i < sizeof kSpread; i++) {
                ASSERT_EQ(OSTaskCreate(&WaitsAndTraces, nullptr, Top(static_cast<int>(i) + 1),
                                       kSpread[i]),
                          OS_RC_OK);
            }
            OS_SEM_DATA d{};
            ASSERT_EQ(OSSemQuery(g_sem, &d), OS_RC_OK);
            EXPECT_EQ(d.OSEventGrp, RowsOf(kSpread, sizeof kSpread));
            EXPECT_EQ(std::memcmp(d.OSEventTbl, g_sem->OSEventTbl, CFG_RDY_TBL_SIZE), 0)
                << "the query copies every row";
            EXPECT_EQ(d.OSEventTbl[7], 0x11) << "56 and 60";
            EXPECT_EQ(test::CheckInvariants(), "");
            // Each post readies the most urgent waiter, which runs at once;
            // each emptied row leaves the group byte.
            for (size_t i = 0; i < sizeof kSpread; i++) {
                EXPECT_EQ(OSSemPost(g_sem), OS_RC_OK);
                EXPECT_EQ(g_sem->OSEventGrp, RowsOf(kSorted + i + 1, sizeof kSorted - i - 1))
                    << "after " << i + 1 << " posts";
            }
            EXPECT_EQ(test::TraceText(), kSpreadOrder);
            Finish();
        },
        kLeast));
}

// The deletion of an event releases its waiters most urgent first, row by row.
TEST(LargeSizes, ADeleteReleasesWaitersOfEveryRowMostUrgentFirst)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            g_sem = OSSemCreate(0);
            for (size_t i = 0; i < sizeof kSpread; i++) {
                ASSERT_EQ(OSTaskCreate(
                              [](void*) {
                                  INT8U err = 0xEE;
                                  OSSemPend(g_sem, 0, &err);
                                  EXPECT_EQ(err, OS_RC_TIMEOUT) << "released by the deletion";
                                  TracePrio();
                                  test::Park(nullptr);
                              },
                              nullptr, Top(static_cast<int>(i) + 1), kSpread[i]),
                          OS_RC_OK);
            }
            INT8U err = 0xEE;
            EXPECT_EQ(OSSemDel(g_sem, OS_DELOPT_ALWAYS, &err), nullptr);
            EXPECT_EQ(err, OS_RC_OK);
            EXPECT_EQ(test::TraceText(), kSpreadOrder);
            EXPECT_EQ(test::CheckInvariants(), "");
            Finish();
        },
        kLeast));
}

// ---------------------------------------------------------------------------
// More application priorities than task control blocks

TEST(LargeSizes, ACreationPastTheLastTaskControlBlockIsRefusedAndLeavesItsPriorityFree)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            // The creator holds one block; the others go to tasks at every
            // other priority from 0, all alive at once.
            INT8U prio = 0;
            for (int i = 1; i < CFG_MAX_TASKS; i++, prio = static_cast<INT8U>(prio + 2)) {
                ASSERT_EQ(OSTaskCreate(&RunsOnceAndParks, nullptr, Top(i), prio), OS_RC_OK);
            }
            EXPECT_EQ(OSTCBFreeList, nullptr);
            EXPECT_EQ(OSTaskCtr, CFG_TCB_COUNT);
            const test::KernelState before = test::Snapshot();
            EXPECT_EQ(OSTaskCreate(&RunsOnceAndParks, nullptr, Top(CFG_MAX_TASKS), 1),
                      OS_RC_NO_FREE_TCB);
            EXPECT_EQ(OSTaskCreateExt(&RunsOnceAndParks, nullptr, Top(CFG_MAX_TASKS), 1, 1,
                                      &test::g_stacks[CFG_MAX_TASKS][0], test::kStackSize,
                                      nullptr, 0),
                      OS_RC_NO_FREE_TCB);
            EXPECT_EQ(test::Changes(before), "") << "the reserved priority given back";
            EXPECT_EQ(OSTCBPrioTbl[1], nullptr);
            // A block given back is taken again at once.
            EXPECT_EQ(OSTaskDel(0), OS_RC_OK);
            EXPECT_EQ(OSTaskCreate(&RunsOnceAndParks, nullptr, Top(CFG_MAX_TASKS), 1), OS_RC_OK);
            EXPECT_EQ(test::CheckInvariants(), "");
            Finish();
        },
        kLeast));
    std::string order;
    for (int p = 0; p < 2 * (CFG_MAX_TASKS - 1); p += 2) {
        order += (p < 10 ? "0" : "") + std::to_string(p) + " ";
    }
    EXPECT_EQ(test::TraceText(), order + "01 ");
}

// ---------------------------------------------------------------------------
// Inheritance with room for several penders

// Each task runs the action it is given each time its semaphore is posted.
struct Actor {
    OS_EVENT* go;
    void (*action)();
};
Actor g_actors[4];
OS_EVENT* g_mutex_a;   // inheritance priority 20
OS_EVENT* g_mutex_b;   // inheritance priority 4

void Acts(void* pdata)
{
    auto* actor = static_cast<Actor*>(pdata);
    for (;;) {
        INT8U err = 0xEE;
        OSSemPend(actor->go, 0, &err);
        actor->action();
    }
}

void Lock(OS_EVENT* m)
{
    INT8U err = 0xEE;
    OSMutexPend(m, 0, &err);
    EXPECT_EQ(err, OS_RC_OK);
}

// Waits for the mutex, traces its priority and gives the mutex back.
void LockTraceRelease(OS_EVENT* m)
{
    Lock(m);
    TracePrio();
    EXPECT_EQ(OSMutexPost(m), OS_RC_OK);
}

struct Step {
    const char* what;
    int actor;          // 0 the owner (50), 1 and 2 penders of A (40, 30), 3 a pender of B (10)
    void (*action)();
    INT8U owner_prio;   // where the owner runs after the step
};

// The owner L takes A and B; two penders of A in rows 5 and 3 raise it to
// A's PIP once; a pender of B raises it again, to B's, while A keeps its
// PIP reserved; each post hands its mutex to the most urgent pender and
// lowers L to its own priority.
const Step kSteps[] = {
    {"L takes A", 0, [] { Lock(g_mutex_a); }, 50},
    {"L takes B", 0, [] { Lock(g_mutex_b); }, 50},
    {"a pender of A at 40", 1, [] { LockTraceRelease(g_mutex_a); }, 20},
    {"a pender of A at 30", 2, [] { LockTraceRelease(g_mutex_a); }, 20},
    {"a pender of B at 10", 3, [] { LockTraceRelease(g_mutex_b); }, 4},
    {"L posts B", 0, [] { EXPECT_EQ(OSMutexPost(g_mutex_b), OS_RC_OK); }, 50},
    {"L posts A", 0, [] { EXPECT_EQ(OSMutexPost(g_mutex_a), OS_RC_OK); }, 50},
};

TEST(LargeSizes, NestedInheritanceWithPendersInSeveralRows)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            static const INT8U kPrios[] = {50, 40, 30, 10};
            INT8U err = 0xEE;
            g_mutex_a = OSMutexCreate(20, &err);
            g_mutex_b = OSMutexCreate(4, &err);
            ASSERT_NE(g_mutex_b, nullptr);
            for (int i = 0; i < 4; i++) {
                g_actors[i].go = OSSemCreate(0);
                ASSERT_EQ(OSTaskCreate(&Acts, &g_actors[i], Top(i + 1), kPrios[i]), OS_RC_OK);
            }
            const OS_TCB* owner = OSTCBPrioTbl[50];
            for (const Step& s : kSteps) {
                g_actors[s.actor].action = s.action;
                EXPECT_EQ(OSSemPost(g_actors[s.actor].go), OS_RC_OK);
                EXPECT_EQ(owner->OSTCBPrio, s.owner_prio) << s.what;
                EXPECT_EQ(OSTCBPrioTbl[s.owner_prio], owner) << s.what;
                EXPECT_EQ(test::CheckInvariants(), "") << s.what;
                if (std::strcmp(s.what, "a pender of B at 10") == 0) {
                    EXPECT_EQ(OSTCBPrioTbl[20], OS_TCB_RESERVED) << "A keeps its PIP";
                    EXPECT_EQ(g_mutex_a->OSEventGrp, 0x28) << "A's penders in rows 3 and 5";
                }
            }
            EXPECT_EQ(test::TraceText(), "10 30 40 ") << "B's pender, then A's most urgent first";
            Finish();
        },
        kLeast));
}

// ---------------------------------------------------------------------------
// Pools past a four-bit index

TEST(LargeSizes, EachPoolGivesOutAllItsEntriesInTableOrder)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            static void* slots[CFG_MAX_QS];
            for (int i = 0; i < CFG_MAX_QS; i++) {
                EXPECT_EQ(OSQCreate(&slots[i], 1), &OSEventTbl[i]);
            }
            for (int i = CFG_MAX_QS; i < CFG_MAX_EVENTS; i++) {
                EXPECT_EQ(OSSemCreate(0), &OSEventTbl[i]);
            }
            EXPECT_EQ(OSSemCreate(0), nullptr);
            INT8U err = 0xEE;
            for (int i = 0; i < CFG_MAX_FLAGS; i++) {
                EXPECT_EQ(OSFlagCreate(0, &err), &OSFlagTbl[i]);
            }
            EXPECT_EQ(OSFlagCreate(0, &err), nullptr);
            EXPECT_EQ(err, OS_RC_NO_FREE_FLAG_GRP);
            alignas(void*) static INT8U area[CFG_MAX_MEM_PART][2 * sizeof(void*)];
            for (int i = 0; i < CFG_MAX_MEM_PART; i++) {
                EXPECT_EQ(OSMemCreate(area[i], 2, sizeof(void*), &err), &OSMemTbl[i]);
            }
            EXPECT_EQ(OSMemCreate(area[0], 2, sizeof(void*), &err), nullptr);
            EXPECT_EQ(err, OS_RC_NO_FREE_PART);
            EXPECT_EQ(test::CheckInvariants(), "");
            Finish();
        },
        kLeast));
}

// The recorder and its exporters name the last entries of each pool.
TEST(LargeSizes, TheTraceNamesTheObjectsPastTheSixteenth)
{
    HostTraceStart();
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            for (int i = 0; i < CFG_MAX_EVENTS; i++) {
                g_sem = OSSemCreate(0);
            }
            INT8U err = 0xEE;
            OS_FLAG_GRP* last = nullptr;
            for (int i = 0; i < CFG_MAX_FLAGS; i++) {
                last = OSFlagCreate(0, &err);
            }
            OSSemPend(g_sem, 1, &err);
            EXPECT_EQ(err, OS_RC_TIMEOUT);
            (void)OSFlagPend(last, 0x01, OS_FW_ALL_SET, 1, &err);
            EXPECT_EQ(err, OS_RC_TIMEOUT);
            Finish();
        },
        kLeast));
    HostTraceStop();
    INT8U objects[2] = {0xEE, 0xEE};
    int stops = 0;
    for (size_t i = 0; i < HostTraceCount(); i++) {
        const TraceRecord& r = HostTraceAt(i);
        bool pends = TraceStopWhy(r) == TraceStop::Sem || TraceStopWhy(r) == TraceStop::Flag;
        if (r.kind == static_cast<INT8U>(TraceKind::Stopped) && r.prio == kLeast && pends &&
            stops < 2) {
            objects[stops++] = TraceStopObject(r);
        }
    }
    EXPECT_EQ(objects[0], CFG_MAX_EVENTS - 1);
    EXPECT_EQ(objects[1], CFG_MAX_FLAGS - 1);
    const std::string json = HostTraceJson();
    EXPECT_NE(json.find("pend sem #" + std::to_string(CFG_MAX_EVENTS - 1)), std::string::npos);
    EXPECT_NE(json.find("pend flag group #" + std::to_string(CFG_MAX_FLAGS - 1)),
              std::string::npos);
    EXPECT_NE(json.find("idle P63"), std::string::npos);
    EXPECT_NE(json.find("stat P62"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The checks at the edges of 64 priorities

TEST(LargeSizes, ThePrioritiesPastTheApplicationsAreRefusedAndChangeNothing)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            static const test::Refusal kRows[] = {
                {"OSTaskCreate at 64",
                 [] { return OSTaskCreate(&RunsOnceAndParks, nullptr, Top(1), 64); },
                 OS_RC_PRIO_RANGE},
                {"OSTaskCreate at the idle task's 63",
                 [] { return OSTaskCreate(&RunsOnceAndParks, nullptr, Top(1), 63); },
                 OS_RC_PRIO_TAKEN},
                {"OSTaskCreate at the statistics task's 62",
                 [] { return OSTaskCreate(&RunsOnceAndParks, nullptr, Top(1), kStat); },
                 OS_RC_PRIO_TAKEN},
                {"OSTaskChangePrio to 63", [] { return OSTaskChangePrio(kLeast, 63); },
                 OS_RC_PRIO_RANGE},
                {"OSTaskChangePrio to 62", [] { return OSTaskChangePrio(kLeast, kStat); },
                 OS_RC_PRIO_TAKEN},
                {"OSTaskChangePrio of 63", [] { return OSTaskChangePrio(63, 1); },
                 OS_RC_PRIO_RANGE},
                {"OSTaskDel of 63", [] { return OSTaskDel(63); }, OS_RC_DEL_IDLE},
                {"OSTaskDel of 64", [] { return OSTaskDel(64); }, OS_RC_PRIO_RANGE},
                {"OSTaskSuspend of 63", [] { return OSTaskSuspend(63); }, OS_RC_SUSPEND_IDLE},
                {"OSTaskResume of 63", [] { return OSTaskResume(63); }, OS_RC_PRIO_RANGE},
                {"OSTimeDlyResume of 63", [] { return OSTimeDlyResume(63); }, OS_RC_PRIO_RANGE},
                {"OSTaskQuery of 64",
                 [] {
                     OS_TCB copy{};
                     return OSTaskQuery(64, &copy);
                 },
                 OS_RC_PRIO_RANGE},
                {"OSMutexCreate at 63",
                 [] {
                     INT8U err = 0xEE;
                     (void)OSMutexCreate(63, &err);
                     return err;
                 },
                 OS_RC_PRIO_RANGE},
                {"OSMutexCreate at 62",
                 [] {
                     INT8U err = 0xEE;
                     (void)OSMutexCreate(kStat, &err);
                     return err;
                 },
                 OS_RC_PRIO_TAKEN},
            };
            test::ExpectRefused(kRows);
            OS_TCB stat{};
            EXPECT_EQ(OSTaskQuery(kStat, &stat), OS_RC_OK);
            EXPECT_EQ(stat.OSTCBId, OS_ID_STAT);
            Finish();
        },
        kLeast));
}

// ---------------------------------------------------------------------------
// The invariant checker beyond the first row

TEST(LargeSizes, TheInvariantsReportCorruptionsInAnyRow)
{
    const test::Corruption cases[] = {
        {"a ready bit in row 5 with no task",
         [] {
             OSRdyTbl[5] |= 0x20;
             OSRdyGrp |= 0x20;
         },
         "ready bit 45 has no task"},
        {"the last row's group bit", [] { OSRdyGrp &= 0x7F; }, "ready list: group bit 7"},
        {"the statistics task's row",
         [] { OSTCBPrioTbl[kStat]->OSTCBY = 0; }, "position fields do not describe priority 62"},
        {"a wait bit in row 6 of no waiter",
         [] {
             OS_EVENT* e = OSEventFreeList;
             OSEventFreeList = static_cast<OS_EVENT*>(e->OSEventPtr);
             OS_EventInit(e, OS_EK_SEM, 0, nullptr);
             e->OSEventGrp = 0x40;
             e->OSEventTbl[6] = 0x02;
         },
         "wait bit 49 is not a task waiting on it"},
    };
    test::ExpectReported(cases);
}

}  // namespace
