// Faults that the reliability tools found in the kernel (the seeded stress,
// the fuzzer, the bad-input matrix), each pinned by the smallest scenario
// that showed it.

#include "harness.hpp"
#include "invariants.hpp"

#include "os_private.hpp"

namespace {

using test::Finish;

alignas(16) INT8U g_area[64];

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

}  // namespace
