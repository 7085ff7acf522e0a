// Memory partitions: refusals, the layout of the free chain, getting and
// putting blocks, the control block pool, and the fit of an area to the
// platform's addressing.

#include "harness.hpp"
#include "invariants.hpp"

#include "os_private.hpp"

#include <cstring>
#include <random>
#include <set>

namespace {

using test::Finish;

constexpr INT32U kLink = sizeof(void*);
constexpr INT8U kPattern = 0x5A;

alignas(16) INT8U g_area[1024];
alignas(16) INT8U g_other[256];

void* Link(const void* block)
{
    void* next;
    std::memcpy(&next, block, sizeof next);
    return next;
}

INT8U* At(size_t offset)
{
    return &g_area[offset];
}

bool AreaIs(INT8U value)
{
    for (INT8U b : g_area) {
        if (b != value) {
            return false;
        }
    }
    return true;
}

// Runs body as the only application task, on a fresh kernel and PC.
void RunAlone(void (*body)())
{
    static void (*s_body)();
    s_body = body;
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            s_body();
            Finish();
        },
        1));
}

OS_MEM* Create(void* addr, INT32U nblks, INT32U blksize)
{
    INT8U err = 0xEE;
    OS_MEM* pmem = OSMemCreate(addr, nblks, blksize, &err);
    EXPECT_EQ(err, OS_RC_OK) << nblks << " blocks of " << blksize;
    EXPECT_NE(pmem, nullptr);
    return pmem;
}

struct CreateRefusal {
    const char* what;
    void* addr;
    INT32U nblks;
    INT32U blksize;
    INT8U code;
};

TEST(MemCreate, RefusalsReturnTheirCodeInOrderAndTouchNeitherPoolNorArea)
{
    RunAlone([] {
        void* near_top = reinterpret_cast<void*>(UINTPTR_MAX - 100);
        // Where the whole product of the largest count and size, but not its
        // low 32 bits (1), runs past the end, wherever the program lies.
        void* upper_half = reinterpret_cast<void*>(uintptr_t{1} << 63);
        const CreateRefusal cases[] = {
            {"null area", nullptr, 1, 1, OS_RC_NULL_PART_ADDR},
            {"null area, good sizes", nullptr, 4, 16, OS_RC_NULL_PART_ADDR},
            {"no blocks", g_area, 0, 16, OS_RC_PART_FEW_BLOCKS},
            {"one block", g_area, 1, 16, OS_RC_PART_FEW_BLOCKS},
            {"one block of size 0", g_area, 1, 0, OS_RC_PART_FEW_BLOCKS},
            {"size 0", g_area, 4, 0, OS_RC_PART_SMALL_BLOCK},
            {"size 3", g_area, 4, 3, OS_RC_PART_SMALL_BLOCK},
            {"one byte short of a link", g_area, 4, kLink - 1, OS_RC_PART_SMALL_BLOCK},
            {"runs past the end of the address space", near_top, 2, 64, OS_RC_NULL_PART_ADDR},
            {"count times size wraps", upper_half, 0xFFFFFFFFu, 0xFFFFFFFFu, OS_RC_NULL_PART_ADDR},
        };
        for (const CreateRefusal& c : cases) {
            std::memset(g_area, kPattern, sizeof g_area);
            const test::KernelState before = test::Snapshot();
            INT8U err = 0xEE;
            EXPECT_EQ(OSMemCreate(c.addr, c.nblks, c.blksize, &err), nullptr) << c.what;
            EXPECT_EQ(err, c.code) << c.what;
            EXPECT_EQ(test::Changes(before), "") << c.what;
            EXPECT_TRUE(AreaIs(kPattern)) << c.what << ": the area was written";
        }
    });
}

struct FitCase {
    uintptr_t addr;
    INT32U nblks;
    INT32U blksize;
    uintptr_t addr_max;
    bool fits;
};

// The 16-bit cases are what the real-mode build decides with its limit of
// 0xFFFF: one 64 KiB segment addressed by offsets.
TEST(AreaFits, AcceptsExactlyTheAreasThatEndWithinThePlatformsAddresses)
{
    const FitCase cases[] = {
        {0x1000, 2, 65536, 0xFFFF, false},        // blocks of 64 KiB would all be one block
        {0x0001, 1, 65535, 0xFFFF, true},         // the largest block the segment holds
        {0x0001, 2, 65535, 0xFFFF, false},
        {0x0100, 2, 0x7F80, 0xFFFF, true},        // ends on the segment's last byte
        {0x0101, 2, 0x7F80, 0xFFFF, false},       // one byte further
        {0xFFF8, 2, 4, 0xFFFF, true},
        {0xFFFC, 2, 4, 0xFFFF, false},
        {0xFFFF, 1, 1, 0xFFFF, true},
        {0x10000, 2, 4, 0xFFFF, false},           // not an address of the segment
        {0x0100, 0x10000, 0x10000, 0xFFFF, false},   // the product needs 33 bits
        {0x0100, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFF, false},
        {UINTPTR_MAX - 7, 2, 4, UINTPTR_MAX, true},
        {UINTPTR_MAX - 6, 2, 4, UINTPTR_MAX, false},
        {UINTPTR_MAX, 1, 1, UINTPTR_MAX, true},
        {UINTPTR_MAX / 2, 0xFFFFFFFFu, 0xFFFFFFFFu, UINTPTR_MAX, false},
        {1, 0xFFFFFFFFu, 0xFFFFFFFFu, UINTPTR_MAX, true},
    };
    for (const FitCase& c : cases) {
        EXPECT_EQ(OS_AreaFits(c.addr, c.nblks, c.blksize, c.addr_max), c.fits)
            << std::hex << "addr 0x" << c.addr << ", " << std::dec << c.nblks << " x "
            << c.blksize << ", limit 0x" << std::hex << c.addr_max;
    }
}

TEST(MemCreate, ChainsTheBlocksInAddressOrderThroughTheirFirstBytesOnly)
{
    RunAlone([] {
        std::memset(g_area, kPattern, sizeof g_area);
        OS_MEM* pmem = Create(g_area, 2, kLink);
        EXPECT_EQ(Link(At(0)), At(kLink));
        EXPECT_EQ(Link(At(kLink)), nullptr);
        EXPECT_EQ(*At(size_t{2} * kLink), kPattern) << "nothing past the last block";
        EXPECT_EQ(pmem->OSMemAddr, g_area);
        EXPECT_EQ(pmem->OSMemFreeList, g_area);
        EXPECT_EQ(pmem->OSMemNBlks, 2u);
        EXPECT_EQ(pmem->OSMemNFree, 2u);
        EXPECT_EQ(pmem->OSMemBlkSize, kLink);

        // An odd address and size: the links need no alignment.
        std::memset(g_area, kPattern, sizeof g_area);
        constexpr INT32U kOdd = 13;
        ASSERT_NE(Create(At(1), 5, kOdd), nullptr);
        for (INT32U i = 0; i < 5; i++) {
            const INT8U* block = At(1 + i * kOdd);
            EXPECT_EQ(Link(block), i < 4 ? At(1 + (i + 1) * kOdd) : nullptr) << "block " << i;
            for (INT32U b = kLink; b < kOdd; b++) {
                ASSERT_EQ(block[b], kPattern) << "block " << i << " byte " << b;
            }
        }
        EXPECT_EQ(*At(0), kPattern);
        EXPECT_EQ(*At(1 + 5 * kOdd), kPattern);
    });
}

TEST(MemGet, HandsOutInAddressOrderThenRefusesAnEmptyPartitionChangingNothing)
{
    RunAlone([] {
        OS_MEM* pmem = Create(g_area, 3, 32);
        for (size_t i = 0; i < 3; i++) {
            INT8U err = 0xEE;
            EXPECT_EQ(OSMemGet(pmem, &err), At(i * 32)) << "get " << i;
            EXPECT_EQ(err, OS_RC_OK);
        }
        const test::KernelState before = test::Snapshot();
        INT8U err = 0xEE;
        EXPECT_EQ(OSMemGet(pmem, &err), nullptr);
        EXPECT_EQ(err, OS_RC_PART_EMPTY);
        EXPECT_EQ(test::Changes(before), "");
        err = 0xEE;
        EXPECT_EQ(OSMemGet(nullptr, &err), nullptr);
        EXPECT_EQ(err, OS_RC_NULL_PART);
        EXPECT_EQ(test::Changes(before), "");
    });
}

TEST(MemPut, TheBlockPutLastIsTheNextHandedOut)
{
    RunAlone([] {
        OS_MEM* pmem = Create(g_area, 4, 16);
        INT8U err;
        void* b0 = OSMemGet(pmem, &err);
        void* b1 = OSMemGet(pmem, &err);
        EXPECT_EQ(OSMemPut(pmem, b0), OS_RC_OK);
        EXPECT_EQ(OSMemPut(pmem, b1), OS_RC_OK);
        EXPECT_EQ(pmem->OSMemNFree, 4u);
        EXPECT_EQ(OSMemGet(pmem, &err), b1);
        EXPECT_EQ(OSMemGet(pmem, &err), b0);
        EXPECT_EQ(OSMemGet(pmem, &err), At(32)) << "then the blocks never handed out";
    });
}

struct PutRefusal {
    const char* what;
    bool null_part;
    void* block;
    INT8U code;
};

TEST(MemPut, RefusesNullsForeignBlocksFreeBlocksAndAFullPartitionChangingNothing)
{
    RunAlone([] {
        // Blocks 0 and 1 of four are out, 2 and 3 free (2 first in the
        // chain); another partition lies elsewhere.
        OS_MEM* pmem = Create(At(64), 4, 16);
        OS_MEM* other = Create(g_other, 4, 16);
        INT8U err;
        void* out = OSMemGet(pmem, &err);
        (void)OSMemGet(pmem, &err);
        const PutRefusal cases[] = {
            {"null partition", true, out, OS_RC_NULL_PART},
            {"null block", false, nullptr, OS_RC_NULL_BLOCK},
            {"before the area", false, At(48), OS_RC_NULL_BLOCK},
            {"just before the area", false, At(63), OS_RC_NULL_BLOCK},
            {"inside a block", false, At(64 + 17), OS_RC_NULL_BLOCK},
            {"a link's width into a block", false, At(64 + kLink), OS_RC_NULL_BLOCK},
            {"just past the area", false, At(64 + 64), OS_RC_NULL_BLOCK},
            {"a block of another partition", false, g_other, OS_RC_NULL_BLOCK},
            {"a free block, first in the chain", false, At(64 + 32), OS_RC_PART_OVERFULL},
            {"a free block, last in the chain", false, At(64 + 48), OS_RC_PART_OVERFULL},
        };
        void* const other_link = Link(g_other);
        for (const PutRefusal& c : cases) {
            std::memset(g_area, kPattern, 64);   // outside the partition
            const test::KernelState before = test::Snapshot();
            EXPECT_EQ(OSMemPut(c.null_part ? nullptr : pmem, c.block), c.code) << c.what;
            EXPECT_EQ(test::Changes(before), "") << c.what;
            EXPECT_EQ(*At(48), kPattern) << c.what << ": a foreign block was linked";
            EXPECT_EQ(Link(g_other), other_link) << c.what << ": a foreign block was linked";
        }
        EXPECT_EQ(other->OSMemNFree, 4u);

        // With every block back, one more put is refused whatever the block.
        EXPECT_EQ(OSMemPut(pmem, out), OS_RC_OK);
        EXPECT_EQ(OSMemPut(pmem, At(64 + 16)), OS_RC_OK);
        const test::KernelState before = test::Snapshot();
        INT8U saved[16];
        std::memcpy(saved, At(64), sizeof saved);
        EXPECT_EQ(OSMemPut(pmem, At(64)), OS_RC_PART_OVERFULL);
        EXPECT_EQ(OSMemPut(pmem, At(48)), OS_RC_NULL_BLOCK) << "a foreign block is named first";
        EXPECT_EQ(test::Changes(before), "");
        EXPECT_EQ(std::memcmp(saved, At(64), sizeof saved), 0) << "the chain is unchanged";
    });
}

TEST(MemQuery, ReportsTheCountsAndTheNextBlockToBeHandedOut)
{
    RunAlone([] {
        OS_MEM* pmem = Create(g_area, 5, 20);
        INT8U err;
        (void)OSMemGet(pmem, &err);
        (void)OSMemGet(pmem, &err);
        OS_MEM_DATA d;
        std::memset(&d, 0xEE, sizeof d);
        EXPECT_EQ(OSMemQuery(pmem, &d), OS_RC_OK);
        EXPECT_EQ(d.OSAddr, g_area);
        EXPECT_EQ(d.OSBlkSize, 20u);
        EXPECT_EQ(d.OSNBlks, 5u);
        EXPECT_EQ(d.OSNFree, 3u);
        EXPECT_EQ(d.OSNUsed, 2u);
        EXPECT_EQ(d.OSFreeList, OSMemGet(pmem, &err));

        const test::KernelState before = test::Snapshot();
        EXPECT_EQ(OSMemQuery(nullptr, &d), OS_RC_NULL_PART);
        EXPECT_EQ(OSMemQuery(pmem, nullptr), OS_RC_NULL_PART_DATA);
        EXPECT_EQ(OSMemQuery(nullptr, nullptr), OS_RC_NULL_PART) << "the partition is tested first";
        EXPECT_EQ(test::Changes(before), "");
    });
}

TEST(MemCreate, FiveControlBlocksInTableOrderThenThePoolStaysEmpty)
{
    RunAlone([] {
        for (int i = 0; i < CFG_MAX_MEM_PART; i++) {
            EXPECT_EQ(Create(At(static_cast<size_t>(i) * 64), 2, 32), &OSMemTbl[i]) << "partition " << i;
        }
        EXPECT_EQ(OSMemFreeList, nullptr);
        for (int i = 0; i < 2; i++) {
            std::memset(At(512), kPattern, 64);
            const test::KernelState before = test::Snapshot();
            INT8U err = 0xEE;
            EXPECT_EQ(OSMemCreate(At(512), 2, 32, &err), nullptr);
            EXPECT_EQ(err, OS_RC_NO_FREE_PART);
            EXPECT_EQ(test::Changes(before), "");
            EXPECT_EQ(*At(512), kPattern) << "a refused creation links no block";
        }
    });
}

// Random gets and puts against a model of which blocks are out: no block is
// ever handed out twice, and the counts and the query agree with the model.
// The larger partition has more free blocks than a put looks through in one
// step.
class MemGetPutSeeded : public ::testing::TestWithParam<INT32U> {};

TEST_P(MemGetPutSeeded, NeverHandOutABlockTwice)
{
    static INT32U s_blocks;
    s_blocks = GetParam();
    RunAlone([] {
        const INT32U kBlocks = s_blocks;
        constexpr INT32U kSize = 24;
        ASSERT_LE(kBlocks * kSize, sizeof g_area);
        OS_MEM* pmem = Create(g_area, kBlocks, kSize);
        std::mt19937 rng(20240611);
        std::set<void*> out;
        for (int step = 0; step < 4000; step++) {
            INT8U err = 0xEE;
            if (rng() % 2 == 0) {
                void* b = OSMemGet(pmem, &err);
                if (out.size() == kBlocks) {
                    ASSERT_EQ(b, nullptr) << "step " << step;
                    ASSERT_EQ(err, OS_RC_PART_EMPTY);
                } else {
                    ASSERT_EQ(err, OS_RC_OK) << "step " << step;
                    ASSERT_TRUE(out.insert(b).second) << "step " << step << ": handed out twice";
                    uintptr_t offset = reinterpret_cast<uintptr_t>(b) -
                                       reinterpret_cast<uintptr_t>(g_area);
                    ASSERT_EQ(offset % kSize, 0u);
                    ASSERT_LT(offset / kSize, kBlocks);
                    std::memset(b, 0xC3, kSize);   // the caller owns all of it
                }
            } else if (rng() % 4 == 0) {
                // A put of a block that is free already is refused.
                void* b = g_area + static_cast<size_t>(rng() % kBlocks) * kSize;
                if (out.count(b) == 0) {
                    ASSERT_EQ(OSMemPut(pmem, b), OS_RC_PART_OVERFULL) << "step " << step;
                }
            } else if (!out.empty()) {
                auto it = out.begin();
                std::advance(it, rng() % out.size());
                ASSERT_EQ(OSMemPut(pmem, *it), OS_RC_OK) << "step " << step;
                out.erase(it);
            }
            OS_MEM_DATA d;
            ASSERT_EQ(OSMemQuery(pmem, &d), OS_RC_OK);
            ASSERT_EQ(d.OSNUsed, out.size()) << "step " << step;
            ASSERT_EQ(d.OSNFree + d.OSNUsed, kBlocks);
            if (step % 100 == 0) {
                ASSERT_EQ(test::CheckInvariants(), "") << "step " << step;
            }
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Blocks, MemGetPutSeeded, ::testing::Values(12u, 40u));

TEST(MemServices, WorkFromAnInterruptHandler)
{
    static OS_MEM* s_pmem;
    static void* s_block;
    static INT8U s_err;
    RunAlone([] {
        INT32U switches = OSCtxSwCtr;
        test::AsInterrupt([] { s_pmem = OSMemCreate(g_other, 3, 16, &s_err); });
        EXPECT_EQ(s_err, OS_RC_OK) << "a partition may be created by an interrupt handler";
        ASSERT_NE(s_pmem, nullptr);
        test::AsInterrupt([] { s_block = OSMemGet(s_pmem, &s_err); });
        EXPECT_EQ(s_block, g_other);
        EXPECT_EQ(s_err, OS_RC_OK);
        test::AsInterrupt([] { s_err = OSMemPut(s_pmem, s_block); });
        EXPECT_EQ(s_err, OS_RC_OK);
        EXPECT_EQ(s_pmem->OSMemNFree, 3u);
        EXPECT_EQ(OSCtxSwCtr, switches) << "no service schedules";
    });
}

}  // namespace
