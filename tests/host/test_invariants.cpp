// The invariant checker itself: silent on sound states, and each kind of
// corruption is reported in words.

#include "harness.hpp"
#include "invariants.hpp"

#include "os_private.hpp"

namespace {

void InitOnly()
{
    OSInit();
    test::Finish();
}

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

struct Corruption {
    const char* what;
    void (*apply)();
    const char* reported;
};

// A mutex with inheritance priority 0 owned by the statistics task, built by
// hand the way the mutex services leave one.
void MakeOwnedMutex()
{
    OS_EVENT* e = OSEventFreeList;
    OSEventFreeList = static_cast<OS_EVENT*>(e->OSEventPtr);
    e->OSEventType = OS_EK_MUTEX;
    e->OSEventCnt = 0x0003;
    e->OSEventPtr = OSTCBPrioTbl[3];
    OS_EventWaitListInit(e);
    OSTCBPrioTbl[0] = OS_TCB_RESERVED;
}

TEST(Invariants, ReportEachKindOfCorruption)
{
    const Corruption cases[] = {
        {"ready bit with no task", [] { OSRdyTbl[0] |= 0x01; }, "ready bit 0 has no task"},
        {"group byte", [] { OSRdyGrp = 0; }, "ready list: group bit 0"},
        {"back link", [] { OSTCBTbl[0].OSTCBPrev = nullptr; }, "previous link"},
        {"task count", [] { OSTaskCtr = 3; }, "OSTaskCtr is 3"},
        {"free list cycle", [] { OSTCBTbl[5].OSTCBNext = &OSTCBTbl[2]; }, "cycle"},
        {"free and used",
         [] {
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
             OSEventTbl[0].OSEventCnt = 0x0002;
         },
         "its owner is not the task at priority 2"},
    };
    for (const Corruption& c : cases) {
        FreshKernel();
        c.apply();
        std::string found = test::CheckInvariants();
        EXPECT_NE(found.find(c.reported), std::string::npos)
            << c.what << ": reported \"" << found << "\"";
    }
    FreshKernel();
    MakeOwnedMutex();
    EXPECT_EQ(test::CheckInvariants(), "") << "a sound owned mutex";
}

}  // namespace
