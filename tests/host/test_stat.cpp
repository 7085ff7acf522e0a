// The statistics task: calibration, the usage arithmetic, the measurement.

#include "harness.hpp"

#include "os_private.hpp"

namespace {

using test::Finish;
using test::Top;

struct UsageCase {
    INT32U run;
    INT8S usage;
};

TEST(StatUsage, ComputesWholePercentsNeverBelowZero)
{
    // OSIdleCtrMax 300 gives a max of 3.
    const UsageCase cases[] = {
        {300, 0}, {150, 50}, {0, 100}, {297, 1}, {303, 0}, {900, 0}, {3, 99}, {2, 100},
    };
    for (const UsageCase& c : cases) {
        EXPECT_EQ(OS_StatUsage(c.run, 3), c.usage) << "idle count " << c.run;
    }
}

TEST(StatInit, ASecondOfOnlyTheIdleTaskSetsTheMaximum)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            EXPECT_EQ(OSStatRdy, 0);
            INT32U start = OSTimeGet();
            OSStatInit();
            EXPECT_EQ(OSTimeGet() - start, 202u);
            EXPECT_EQ(OSStatRdy, 1);
            // The simulated CPU halts in each idle pass, so the idle task
            // counts one pass per tick of the calibration second.
            EXPECT_EQ(OSIdleCtrMax, 200u);
            EXPECT_EQ(OSCPUUsage, 0);
            Finish();
        },
        0));
}

// Busy for half of every second: the usage the statistics task measures.
void HalfBusy(void*)
{
    for (;;) {
        sim::Spend(100 * test::kTick);
        OSTimeDly(100);
    }
}

TEST(StatTask, MeasuresTheShareOfTimeTheIdleTaskDidNotGet)
{
    static INT8S usage[6];
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            OSStatInit();
            ASSERT_EQ(OSTaskCreate(&HalfBusy, nullptr, Top(1), 2), OS_RC_OK);
            for (INT8S& u : usage) {
                OSTimeDly(CFG_TICKS_PER_SEC);
                u = OSCPUUsage;
            }
            Finish();
        },
        0));
    // The first second or two still show the start-up wait.
    for (int i = 3; i < 6; i++) {
        EXPECT_GE(usage[i], 48) << "second " << i;
        EXPECT_LE(usage[i], 52) << "second " << i;
    }
    EXPECT_GE(test::g_hooks.stat, 3);
}

TEST(StatTask, WithoutCalibrationItKeepsWaitingAndNeverMeasures)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            ASSERT_EQ(OSTaskCreate(&HalfBusy, nullptr, Top(1), 2), OS_RC_OK);
            OSTimeDly(10 * CFG_TICKS_PER_SEC);
            EXPECT_EQ(OSCPUUsage, 0);
            EXPECT_EQ(test::g_hooks.stat, 0);
            INT16U dly = OSTCBPrioTbl[3]->OSTCBDly;
            EXPECT_GT(dly, 0) << "still waiting for the calibration";
            EXPECT_LE(dly, 2 * CFG_TICKS_PER_SEC) << "in steps of two seconds";
            Finish();
        },
        0));
}

TEST(StatTask, AMaximumBelow100ReadsZeroAndIsTakenAgainEachSecond)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            ASSERT_EQ(OSTaskCreate(&HalfBusy, nullptr, Top(1), 2), OS_RC_OK);
            OSIdleCtrMax = 50;
            OSStatRdy = 1;
            OSTimeDly(5 * CFG_TICKS_PER_SEC);
            EXPECT_GE(test::g_hooks.stat, 3);
            EXPECT_EQ(OSCPUUsage, 0);
            // A valid maximum is picked up at the next second.
            OSIdleCtrMax = 200;
            OSTimeDly(3 * CFG_TICKS_PER_SEC);
            EXPECT_GE(OSCPUUsage, 48);
            EXPECT_LE(OSCPUUsage, 52);
            Finish();
        },
        0));
}

}  // namespace
