// The demonstration's tick hook: a number on row 4 whenever the delay of the task
// at priority 2 runs out, six columns further on each time.

#include "pc_harness.hpp"

#include <demo.hpp>

#include <cstdio>

namespace {

using test::Finish;
using test::Top;

constexpr int kRow4 = 4 * 80;

void DelayForEver(void*)
{
    for (;;) {
        OSTimeDly(60000);
    }
}

TEST(TickDisplay, TheFirstTickShowsOneWhenThePriorityTwoDelayRunsOut)
{
    EXPECT_RUN_OK(test::RunPcTasks(
        [](void*) {
            test::InstallTick();
            OSTimeDly(1);
            EXPECT_EQ(tt, 2);
            EXPECT_EQ(d, 6);
            Finish();
        },
        2));
    const INT8U* text = sim::Text();
    EXPECT_EQ(test::TextAt(text, kRow4, 6), "    1 ");
    EXPECT_EQ(test::OtherAttrAt(text, kRow4, 5, PC_DISP_WHITE), -1);
    EXPECT_EQ(test::OtherAttrAt(text, 0, kRow4, test::kPowerOnAttr), -1) << "rows 0 to 3";
    EXPECT_EQ(test::OtherAttrAt(text, kRow4 + 5, test::kScreenCells - kRow4 - 5,
                                test::kPowerOnAttr),
              -1)
        << "past the number";
}

struct QuietCase {
    const char* what;
    OS_TASK_FN first;   // runs at priority 1 and ends the program after 5 ticks
};

// No task at priority 2, or one whose delay does not run out on the tick:
// the hook only counts.
TEST(TickDisplay, OnlyCountsWhileNoPriorityTwoDelayRunsOut)
{
    const QuietCase cases[] = {
        {"no task at priority 2",
         [](void*) {
             test::InstallTick();
             OSTimeDly(5);
             Finish();
         }},
        {"priority 2 only reserved",
         [](void*) {
             OSTCBPrioTbl[2] = OS_TCB_RESERVED;
             test::InstallTick();
             OSTimeDly(5);
             Finish();
         }},
        {"priority 2 delayed longer",
         [](void*) {
             OSTaskCreate(&DelayForEver, nullptr, Top(1), 2);
             test::InstallTick();
             OSTimeDly(5);
             Finish();
         }},
        {"priority 2 ready, not delayed",
         [](void*) {
             OSTaskCreate(
                 [](void*) {
                     sim::Spend(10 * test::kTick);   // computing through the ticks
                     Finish();
                 },
                 nullptr, Top(1), 2);
             test::InstallTick();
             OSTimeDly(60000);
         }},
    };
    for (const QuietCase& c : cases) {
        const sim::RunResult run = test::RunPcTasks(c.first, 1);
        EXPECT_TRUE(run.Ok()) << c.what << ": " << run.Describe();
        EXPECT_GE(tt, 6) << c.what << ": the hook ran on every tick";
        EXPECT_EQ(OSTime + 1, tt) << c.what;
        EXPECT_EQ(d, 0) << c.what;
        const INT8U* text = sim::Text();
        EXPECT_EQ(test::OtherAttrAt(text, 0, test::kScreenCells, test::kPowerOnAttr), -1) << c.what;
    }
}

std::string Number(int n)
{
    char text[8];
    (void)std::snprintf(text, sizeof text, "%5d", n);
    return text;
}

// 43 numbers run across rows 4 to 7 (a column of 80 or more goes on at the
// next row); then d has wrapped from 252 to 2 and the 44th starts at column 2
// of row 4.
TEST(TickDisplay, RunsOnAcrossRowsAndWrapsToColumnTwoAfter43Numbers)
{
    EXPECT_RUN_OK(test::RunPcTasks(
        [](void*) {
            test::InstallTick();
            for (int n = 0; n < 44; n++) {
                OSTimeDly(1);
            }
            Finish();
        },
        2));
    EXPECT_EQ(d, 8);
    EXPECT_EQ(tt, 45);
    const INT8U* text = sim::Text();
    for (int n = 3; n <= 43; n++) {
        EXPECT_EQ(test::TextAt(text, kRow4 + 6 * (n - 1), 5), Number(n)) << "number " << n;
    }
    EXPECT_EQ(test::TextAt(text, kRow4 + 78, 5), "   14") << "the 14th straddles rows 4 and 5";
    EXPECT_EQ(test::TextAt(text, kRow4 + 252, 5), "   43") << "row 7, column 12";
    EXPECT_EQ(test::TextAt(text, kRow4, 12), "     44   2 ") << "over the first two";
}

// tt is shown as a signed 16-bit number and wraps from 65535 to 0; the
// longest text, "-32768", fills six columns.
TEST(TickDisplay, ShowsTheCountAsASigned16BitNumber)
{
    EXPECT_RUN_OK(test::RunPcTasks(
        [](void*) {
            tt = 32767;
            test::InstallTick();
            OSTimeDly(1);
            OSTimeDly(1);
            tt = 65535;
            OSTimeDly(1);
            EXPECT_EQ(tt, 0);
            OSTimeDly(1);
            Finish();
        },
        2));
    EXPECT_EQ(test::TextAt(sim::Text(), kRow4, 24), "32767 -32768   -1     0 ");
}

}  // namespace
