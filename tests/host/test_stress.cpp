// The stress engine itself: a seed runs clean and reaches the cases that
// matter, a seed replays exactly, and the inputs the fuzzer once stopped on
// run clean. The long runs are CTest's stress_* tests (the stress program).

#include "stress.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

TEST(Stress, ASeedRunsCleanAndReachesTheCasesThatMatter)
{
    stress::Outcome out = stress::RunSeed(1, 60000);
    ASSERT_TRUE(out.ok) << out.failure;
    EXPECT_EQ(out.ops, 60000U);
    EXPECT_GT(out.checks, 50000U);
    EXPECT_GT(out.handoffs, 0U) << out.seen;
    EXPECT_GT(out.timeouts, 0U) << out.seen;
    EXPECT_GT(out.raised, 0U) << out.seen;
    EXPECT_GT(out.deleted, 0U) << out.seen;
    EXPECT_GT(out.self_deleted, 0U) << out.seen;
    EXPECT_GT(out.ticks, 0U);
    EXPECT_GT(out.switches, 0U);
    EXPECT_GT(out.task_ticks, 0U) << out.seen;
    EXPECT_GT(out.nested, 0U) << out.seen;
    EXPECT_GT(out.isr_locks, 0U) << out.seen;
    EXPECT_GT(out.long_delays, 0U) << out.seen;
    EXPECT_GT(out.time_sets, 0U) << out.seen;
    EXPECT_GT(out.double_puts, 0U) << out.seen;
    EXPECT_GT(out.displays, 0U) << out.seen;
    EXPECT_GT(out.start_up, 0U) << out.seen;
}

// A run whose tasks leave two priorities free for inheritance priorities
// below them (one run in four): an owner raised by one mutex is raised again
// by a second one's more urgent PIP.
TEST(Stress, ARunWithRoomForItRaisesAnOwnerFromOnePipToAnother)
{
    stress::Outcome out = stress::RunSeed(10, 60000);
    ASSERT_TRUE(out.ok) << out.failure;
    EXPECT_GT(out.raised_again, 0U) << out.seen;
}

TEST(Stress, ASeedReplaysExactly)
{
    stress::Outcome first = stress::RunSeed(77, 20000);
    stress::Outcome again = stress::RunSeed(77, 20000);
    ASSERT_TRUE(first.ok) << first.failure;
    EXPECT_EQ(again.checks, first.checks);
    EXPECT_EQ(again.ticks, first.ticks);
    EXPECT_EQ(again.switches, first.switches);
    EXPECT_EQ(again.seen, first.seen);
    stress::Outcome other = stress::RunSeed(78, 20000);
    EXPECT_NE(other.seen, first.seen) << "another seed makes other calls";
}

TEST(Stress, TheFuzzersSavedInputsRunClean)
{
    int inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(FUZZ_REGRESSIONS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        stress::Outcome out = stress::RunBytes(data.data(), data.size());
        EXPECT_TRUE(out.ok) << entry.path().filename() << ": " << out.failure;
        inputs++;
    }
    EXPECT_GT(inputs, 0);
}

}  // namespace
