// Faults that the reliability tools found in the kernel (the seeded stress,
// the fuzzer, the bad-input matrix), each pinned by the smallest scenario
// that showed it.

#include "harness.hpp"
#include "invariants.hpp"

#include "os_private.hpp"

#include <cstdio>
#include <string>

namespace {

using test::Finish;

alignas(16) INT8U g_area[64];
void* g_ring[4];

// Raises the timer's interrupt request as if the timer had fired just now:
// it is taken where interrupts are next enabled, inside the call that
// follows (at the end of its first critical section).
void TimerFiresNow()
{
    HostCpuINTR = 1;
}

// What a task saw, kept outside its stack: a task may end the program.
char g_seen[300];

void Note(const char* what)
{
    std::string broken = test::CheckInvariants();
    (void)std::snprintf(g_seen, sizeof g_seen, "%s%s", what, broken.c_str());
}

void Park(void*)
{
    for (;;) {
        OSTimeDly(60000);
    }
}

// Found by the stress (seed 1): a put to a partition control block that was
// never created divided by its block size, 0, and stopped the program.
TEST(Regression, MemPutToAControlBlockNeverCreatedIsAForeignBlock)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            INT8U err = 0;
            OS_MEM* made = OSMemCreate(g_area, 4, 16, &err);
            ASSERT_EQ(err, OS_RC_OK);
            OS_MEM* never = OSMemFreeList;
            ASSERT_NE(never, nullptr);
            ASSERT_NE(never, made);
            const test::KernelState before = test::Snapshot();
            EXPECT_EQ(OSMemPut(never, g_area), OS_RC_NULL_BLOCK);
            EXPECT_EQ(OSMemPut(never, nullptr), OS_RC_NULL_BLOCK);
            EXPECT_EQ(test::Changes(before), "");
            EXPECT_EQ(test::CheckInvariants(), "");
            Finish();
        },
        1));
}

// Found by the stress (seed 4, once interrupts came inside services): in the
// window of a task's deletion, with interrupts enabled, an interrupt handler
// suspended and resumed the task, which put it back into the ready list; the
// deletion then freed a block that was still ready, and a task that deleted
// itself returned into its freed block.
bool g_self;
bool g_armed;

void SuspendAndResumeTheVictim()
{
    if (g_armed) {
        g_armed = false;
        INT8U victim = g_self ? 1 : 2;
        EXPECT_EQ(OSTaskSuspend(victim), OS_RC_OK);
        EXPECT_EQ(OSTaskResume(victim), OS_RC_OK);
    }
}

TEST(Regression, ATaskSuspendedAndResumedWhileBeingDeletedIsNotReadyAfterwards)
{
    for (bool self : {true, false}) {
        g_self = self;
        g_seen[0] = '\0';
        EXPECT_RUN_OK(test::RunTasks(
            [](void*) {
                test::InstallTick();
                test::g_hooks.on_tick = &SuspendAndResumeTheVictim;
                // Priority 2 runs once priority 1 deletes itself, or is the
                // one deleted.
                ASSERT_EQ(OSTaskCreate(
                              [](void*) {
                                  Note(OSTCBPrioTbl[1] == nullptr ? "" : "priority 1 is taken; ");
                                  Finish();
                              },
                              nullptr, test::Top(1), 2),
                          OS_RC_OK);
                g_armed = true;
                TimerFiresNow();
                if (g_self) {
                    (void)OSTaskDel(OS_PRIO_CURRENT);
                    ADD_FAILURE() << "the deletion of itself returned";
                } else {
                    EXPECT_EQ(OSTaskDel(2), OS_RC_OK);
                    Note(OSTCBPrioTbl[2] == nullptr ? "" : "priority 2 is taken; ");
                }
                Finish();
            },
            1));
        EXPECT_STREQ(g_seen, "") << (self ? "deleting itself" : "deleting another task");
    }
}

// Found by the stress (seeds 1, 2, 3, once interrupts came inside services):
// a service that changes shared state in steps, with interrupts enabled in
// between, could be preempted between the steps by a task that then deleted
// it, and the steps stayed half done for good: a priority reserved by no one,
// a task created but not counted in OSTaskCtr, an event control block or a
// partition off its pool and in no one's hands. Each row: the task at
// priority 2 makes the call with an interrupt due at the end of the call's
// first critical section (or inside OSTCBInitHook); the interrupt resumes the
// task at priority 0, which deletes the caller as soon as it runs.
struct StepsCase {
    const char* what;
    void (*call)();
    bool at_publication;   // the interrupt comes as the new task is published
};

const StepsCase* g_steps;
bool g_resume_killer;
const OS_TCB* g_caller;

void ResumeTheKiller()
{
    if (g_resume_killer) {
        g_resume_killer = false;
        EXPECT_EQ(OSTaskResume(0), OS_RC_OK);
    }
}

void InterruptAtPublication(OS_TCB* /*ptcb*/)
{
    if (g_steps->at_publication) {
        TimerFiresNow();
    }
}

void Killer(void*)
{
    (void)OSTaskSuspend(OS_PRIO_CURRENT);
    // Wherever the caller's own call left it.
    EXPECT_EQ(OSTaskDel(g_caller->OSTCBPrio), OS_RC_OK);
    Note("");
    Finish();
}

TEST(Regression, AServiceWorkingInStepsIsNotLeftHalfDoneByTheDeletionOfItsCaller)
{
    const StepsCase cases[] = {
        {"OSTaskCreate", [] { (void)OSTaskCreate(&Park, nullptr, test::Top(2), 1); }, false},
        {"OSTaskCreate, at the publication",
         [] { (void)OSTaskCreate(&Park, nullptr, test::Top(2), 1); }, true},
        {"OSTaskCreateExt",
         [] {
             (void)OSTaskCreateExt(&Park, nullptr, test::Top(2), 1, 7, &test::g_stacks[2][0],
                                   test::kStackSize, nullptr, OS_TOPT_STK_CHK);
         },
         false},
        {"OSTaskChangePrio", [] { (void)OSTaskChangePrio(OS_PRIO_CURRENT, 1); }, false},
        {"OSSemCreate", [] { (void)OSSemCreate(1); }, false},
        {"OSMboxCreate", [] { (void)OSMboxCreate(nullptr); }, false},
        {"OSMutexCreate",
         [] {
             INT8U err;
             (void)OSMutexCreate(1, &err);
         },
         false},
        {"OSQCreate", [] { (void)OSQCreate(g_ring, 4); }, false},
        {"OSMemCreate",
         [] {
             INT8U err;
             (void)OSMemCreate(g_area, 4, 16, &err);
         },
         false},
    };
    for (const StepsCase& c : cases) {
        g_steps = &c;
        g_seen[0] = '\0';
        EXPECT_RUN_OK(test::RunTasks(
            [](void*) {
                test::InstallTick();
                ASSERT_EQ(OSTaskCreate(&Killer, nullptr, test::Top(1), 0), OS_RC_OK);
                test::g_hooks.on_tick = &ResumeTheKiller;
                test::g_hooks.on_tcb_init = &InterruptAtPublication;
                g_resume_killer = true;
                g_caller = OSTCBCur;
                if (!g_steps->at_publication) {
                    TimerFiresNow();
                }
                g_steps->call();
                ADD_FAILURE() << "the caller ran on after its deletion";
                Finish();
            },
            2));
        EXPECT_STREQ(g_seen, "") << c.what;
    }
}

}  // namespace
