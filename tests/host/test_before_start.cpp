// Start-up code calls services after OSInit and before OSStart, where no
// task runs yet: nothing may switch (there is no task to switch from), and
// OSStart then starts the most urgent ready task. Each row makes its call
// while a task less urgent than OSPrioCur's initial 0 is ready, so that a
// switch would be due if the call made one.

#include "harness.hpp"
#include "invariants.hpp"

#include "os_private.hpp"

#include <cstdio>
#include <string>

namespace {

using test::Finish;
using test::Top;

// One row of the table: `call` runs between OSInit and OSStart and its result is compared with
// `code`. `check` may be null when the result alone says enough.
struct StartUpCall {
    const char* what;
    INT8U (*call)();
    INT8U code;
    // Run by the first task once OSStart has started it: what the call did.
    void (*check)();
};

alignas(16) INT8U g_area[64];
// StartUp and the task bodies are plain functions without arguments from the test, so the current
// row reaches them, and its results come back, through these globals.
void* g_slots[4];
const StartUpCall* g_row;
INT8U g_got;
INT32U g_switches_before_start;
bool g_cur_before_start;
char g_broken[300];

void Park(void*)
{
    for (;;) {
        OSTimeDly(60000);
    }
}

// Turns a create that returns a pointer into a result code, so that it fits the table: null gives
// 0xF0, which differs from OS_RC_OK.
INT8U IsNull(const void* p)
{
    return p == nullptr ? 0xF0 : OS_RC_OK;
}

// Created before the row's call, at priority 2.
INT8U CreateParked()
{
    return OSTaskCreate(&Park, nullptr, Top(2), 2);
}

void StartUp()
{
    OSInit();
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PlatformVectWrite(0x80, &OSCtxSw);
    OS_CRIT_EXIT(sr);
    if (CreateParked() != OS_RC_OK) {
        ADD_FAILURE() << "creating the parked task";
    }
    // The results are recorded before the first task is created, so they cover the set-up and the
    // row's call but nothing that OSStart does later.
    g_got = g_row->call();
    g_switches_before_start = OSCtxSwCtr;
    g_cur_before_start = OSTCBCur != nullptr || OSRunning != 0;
    std::string broken = test::CheckInvariants();
    (void)std::snprintf(g_broken, sizeof g_broken, "%s", broken.c_str());
    // Priority 0 is free in every row: the one row that names it as a target, OSTaskChangePrio(1,
    // 0), is refused. This task is therefore the most urgent when OSStart chooses, ahead of the
    // parked task at 2 or 1.
    if (OSTaskCreate(
            [](void*) {
                if (g_row->check != nullptr) {
                    g_row->check();
                }
                Finish();
            },
            nullptr, Top(0), 0) != OS_RC_OK) {
        ADD_FAILURE() << "creating the first task";
    }
    OSStart();
}

TEST(BeforeStart, NoServiceSwitchesAndOSStartStartsTheMostUrgentTask)
{
    const StartUpCall rows[] = {
        {"OSSemCreate", [] { return IsNull(OSSemCreate(1)); }, OS_RC_OK, nullptr},
        {"OSMboxCreate", [] { return IsNull(OSMboxCreate(nullptr)); }, OS_RC_OK, nullptr},
        {"OSQCreate", [] { return IsNull(OSQCreate(g_slots, 4)); }, OS_RC_OK, nullptr},
        {"OSMutexCreate",
         [] {
             INT8U err = 0xEE;
             (void)OSMutexCreate(1, &err);
             return err;
         },
         OS_RC_OK, [] { EXPECT_EQ(OSTCBPrioTbl[1], OS_TCB_RESERVED); }},
        {"OSFlagCreate",
         [] {
             INT8U err = 0xEE;
             (void)OSFlagCreate(0, &err);
             return err;
         },
         OS_RC_OK, nullptr},
        {"OSMemCreate",
         [] {
             // Four blocks of 16 bytes fill the 64 bytes of g_area exactly.
             INT8U err = 0xEE;
             (void)OSMemCreate(g_area, 4, 16, &err);
             return err;
         },
         OS_RC_OK, nullptr},
        {"OSTaskCreateExt",
         [] {
             return OSTaskCreateExt(&Park, nullptr, Top(1), 1, 1, &test::g_stacks[1][0],
                                    test::kStackSize, nullptr, OS_TOPT_STK_CHK);
         },
         OS_RC_OK, nullptr},
        {"OSTaskChangePrio of a created task", [] { return OSTaskChangePrio(2, 1); }, OS_RC_OK,
         [] {
             // The move must empty the old slot and leave a task control block in slot 1 that
             // agrees with its new priority.
             EXPECT_EQ(OSTCBPrioTbl[2], nullptr);
             EXPECT_EQ(OSTCBPrioTbl[1]->OSTCBPrio, 1);
         }},
        {"OSTaskChangePrio of an empty priority", [] { return OSTaskChangePrio(1, 0); },
         OS_RC_PRIO_ABSENT, [] { EXPECT_EQ(OSTCBPrioTbl[1], nullptr); }},
        {"OSTaskDel of a created task", [] { return OSTaskDel(2); }, OS_RC_OK,
         [] { EXPECT_EQ(OSTCBPrioTbl[2], nullptr); }},
        {"OSTaskDel of the statistics task", [] { return OSTaskDel(CFG_LOWEST_PRIO - 1); },
         OS_RC_OK, [] { EXPECT_EQ(OSTCBPrioTbl[CFG_LOWEST_PRIO - 1], nullptr); }},
        {"OSTaskSuspend, then OSTaskResume, of a created task",
         [] {
             // A failed suspend returns its own code and skips the resume, so the row cannot pass
             // on the resume alone.
             INT8U err = OSTaskSuspend(2);
             return err == OS_RC_OK ? OSTaskResume(2) : err;
         },
         OS_RC_OK, [] { EXPECT_TRUE(OS_RdyHas(OSTCBPrioTbl[2])); }},
        {"OSTaskDelReq of a created task", [] { return OSTaskDelReq(2); }, OS_RC_OK,
         [] { EXPECT_EQ(OSTCBPrioTbl[2]->OSTCBDelReq, OS_RC_DEL_REQUESTED); }},
        {"OSSchedUnlock", [] {
             // The result here is the nesting count, not a return code: a balanced lock and unlock
             // must leave it at 0.
             OSSchedLock();
             OSSchedUnlock();
             return OSLockNesting;
         },
         0, nullptr},
    };
    for (const StartUpCall& row : rows) {
        g_row = &row;
        // 0xEE matches no expected code in the table, so a run that stops before its call cannot
        // pass on the previous row's result.
        g_got = 0xEE;
        g_broken[0] = '\0';
        EXPECT_RUN_OK(test::RunProgram(&StartUp));
        EXPECT_EQ(g_got, row.code) << row.what;
        EXPECT_EQ(g_switches_before_start, 0U) << row.what;
        EXPECT_FALSE(g_cur_before_start) << row.what << ": a task ran before OSStart";
        EXPECT_STREQ(g_broken, "") << row.what;
    }
}

}  // namespace
