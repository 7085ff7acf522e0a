// Memory partitions: refusals, the layout of the free chain, getting and
// putting blocks, the control block pool, and the fit of an area to the
// platform's addressing.

#include "harness.hpp"
#include "invariants.hpp"

#include "os_private.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <set>
#include <string>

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
// ever handed out twice, a second put is always refused, and the counts and
// the query agree with the model.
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
                    // The caller owns all of it. What its first bytes hold is
                    // all a put has to go by before it looks through the free
                    // chain: the get's stale link, data, zeros, or the address
                    // of another block.
                    switch (rng() % 4) {
                    case 0:
                        break;
                    case 1:
                        std::memset(b, 0xC3, kSize);
                        break;
                    case 2:
                        std::memset(b, 0, kSize);
                        break;
                    default: {
                        void* other = g_area + static_cast<size_t>(rng() % kBlocks) * kSize;
                        std::memcpy(b, static_cast<const void*>(&other), sizeof other);
                    }
                    }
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

// A task's put into a partition with more free blocks than one step looks
// through takes steps, with interrupts enabled in between. A handler gets or
// puts blocks of the same partition between the first step and the second:
// each block is a page of its own, and the first free block's page is kept
// unreadable until the put's first step reads its link, which makes the
// timer's interrupt due then (the read takes a tick). The interrupt comes at
// the step's end, with the put's next block at free block 16.

constexpr INT32U kStepHeld = 4;    // blocks 0 to 3, held by the task
constexpr INT32U kStepFree = 40;   // blocks 4 to 43, the free chain in address order: three steps
constexpr INT32U kStepBlocks = kStepHeld + kStepFree;
constexpr INT32U kStepNext = 16;   // the free block the put looks at next after its first step

enum class Meddle {
    // Gets `count` blocks and writes into each the address of the block put:
    // a put that still followed a taken block's link would find it there.
    Get,
    Put,       // puts block `count`
    PutHeld,   // puts every held block, the task's own last
};

struct Interleaving {
    const char* what;
    INT32U put;          // the block the task puts
    Meddle meddle;
    INT32U count;
    INT8U task_rc;
    INT32U nfree;        // free blocks afterwards
};

struct StepRun {
    const Interleaving* c;
    INT8U* area;
    size_t page;
    OS_MEM* pmem;
    bool putting;
    bool trap_sprung;
    int between_steps;      // handler calls that found the put between two steps
    INT32U handler_refusals;
    INT8U task_rc;
    struct sigaction previous;
};
StepRun g_step;

INT8U* StepBlock(INT32U i)
{
    return g_step.area + static_cast<size_t>(i) * g_step.page;
}

void OnStepTrap(int /*signo*/, siginfo_t* info, void* /*context*/)
{
    INT8U* page = StepBlock(kStepHeld);
    auto* at = static_cast<INT8U*>(info->si_addr);
    if (g_step.trap_sprung || at < page || at >= page + g_step.page) {
        // Not ours: the fault comes again on the return, for the handler
        // before this one.
        if (g_step.putting) {
            static const char kLine[] = "a fault outside the trap, inside the put\n";
            (void)!write(STDERR_FILENO, kLine, sizeof kLine - 1);
        }
        (void)sigaction(SIGSEGV, &g_step.previous, nullptr);
        return;
    }
    g_step.trap_sprung = true;
    (void)mprotect(page, g_step.page, PROT_READ | PROT_WRITE);
    sim::Spend(test::kTick);
}

void MeddlingTick()
{
    OSIntEnter();
    if (g_step.putting && OSLockNesting > 0) {
        g_step.between_steps++;
        const Interleaving& c = *g_step.c;
        void* const pblk = StepBlock(c.put);
        switch (c.meddle) {
        case Meddle::Get:
            for (INT32U i = 0; i < c.count; i++) {
                INT8U err;
                void* b = OSMemGet(g_step.pmem, &err);
                g_step.handler_refusals += err != OS_RC_OK ? 1 : 0;
                if (b != nullptr) {
                    std::memcpy(b, static_cast<const void*>(&pblk), sizeof pblk);
                }
            }
            break;
        case Meddle::Put:
            g_step.handler_refusals += OSMemPut(g_step.pmem, StepBlock(c.count)) != OS_RC_OK ? 1 : 0;
            break;
        case Meddle::PutHeld:
            for (INT32U i = kStepHeld; i-- > 0;) {
                g_step.handler_refusals += OSMemPut(g_step.pmem, StepBlock(i)) != OS_RC_OK ? 1 : 0;
            }
            break;
        }
    }
    OSTickISR();
    OSIntExit();
}

// The free chain: "" when its blocks are the partition's, none twice,
// OSMemNFree of them, and pblk among them.
std::string ChainFault(const OS_MEM* pmem, const void* pblk)
{
    std::set<const void*> seen;
    bool pblk_seen = false;
    for (const void* b = pmem->OSMemFreeList; b != nullptr; b = Link(b)) {
        const auto offset = static_cast<size_t>(static_cast<const INT8U*>(b) - g_step.area);
        if (b < g_step.area || offset % g_step.page != 0 || offset / g_step.page >= kStepBlocks) {
            return "the free chain leads out of the partition's blocks";
        }
        if (!seen.insert(b).second) {
            return "block " + std::to_string(offset / g_step.page) + " is on the free chain twice";
        }
        pblk_seen = pblk_seen || b == pblk;
    }
    if (seen.size() != pmem->OSMemNFree) {
        return "the free chain holds " + std::to_string(seen.size()) + " blocks, OSMemNFree says " +
               std::to_string(pmem->OSMemNFree);
    }
    return pblk_seen ? "" : "the block put is not on the free chain";
}

// Makes g_step's partition with its held blocks, puts `tick` on the timer's
// vector and puts pblk with the first free block's page kept unreadable
// until the put reads it. Its result goes to g_step.task_rc.
void TrappedPut(void (*tick)(), void* pblk)
{
    INT8U err;
    g_step.pmem = OSMemCreate(g_step.area, kStepBlocks, static_cast<INT32U>(g_step.page), &err);
    ASSERT_EQ(err, OS_RC_OK);
    for (INT32U i = 0; i < kStepHeld; i++) {
        ASSERT_EQ(OSMemGet(g_step.pmem, &err), StepBlock(i));
    }
    test::InstallTick();
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PlatformVectWrite(0x08, tick);
    OS_CRIT_EXIT(sr);

    struct sigaction trap {};
    trap.sa_sigaction = &OnStepTrap;
    trap.sa_flags = SA_SIGINFO;
    sigemptyset(&trap.sa_mask);
    ASSERT_EQ(sigaction(SIGSEGV, &trap, &g_step.previous), 0);
    ASSERT_EQ(mprotect(StepBlock(kStepHeld), g_step.page, PROT_NONE), 0);
    g_step.putting = true;
    g_step.task_rc = OSMemPut(g_step.pmem, pblk);
    g_step.putting = false;
    (void)mprotect(StepBlock(kStepHeld), g_step.page, PROT_READ | PROT_WRITE);
    (void)sigaction(SIGSEGV, &g_step.previous, nullptr);
}

TEST(MemPutSteps, AHandlerBetweenTheStepsOfATasksPutLeavesThePartitionRight)
{
    const INT8U ok = OS_RC_OK;
    const INT8U twice = OS_RC_PART_OVERFULL;
    const INT32U after_next = kStepHeld + kStepNext + 14;   // a free block of the second step
    const Interleaving cases[] = {
        {"gets only blocks the put has looked at", 0, Meddle::Get, kStepNext, ok,
         kStepFree - kStepNext + 1},
        {"gets the block the put was to look at next", 0, Meddle::Get, kStepNext + 1, ok,
         kStepFree - kStepNext},
        {"gets every free block", 0, Meddle::Get, kStepFree, ok, 1},
        {"gets the next block; the task puts a free one it comes to later", after_next, Meddle::Get,
         kStepNext + 1, twice, kStepFree - kStepNext - 1},
        {"puts another held block", 0, Meddle::Put, 1, ok, kStepFree + 2},
        {"puts the block the task puts", 0, Meddle::Put, 0, twice, kStepFree + 1},
        {"puts every held block, the task's among them", 0, Meddle::PutHeld, 0, twice, kStepBlocks},
    };
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* area =
        mmap(nullptr, kStepBlocks * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    for (const Interleaving& c : cases) {
        g_step = {};
        g_step.c = &c;
        g_step.area = static_cast<INT8U*>(area);
        g_step.page = page;
        RunAlone([] { TrappedPut(&MeddlingTick, StepBlock(g_step.c->put)); });
        ASSERT_TRUE(g_step.trap_sprung) << c.what << ": the put never read the first free block";
        ASSERT_EQ(g_step.between_steps, 1) << c.what << ": the handler ran between two steps that often";
        EXPECT_EQ(g_step.handler_refusals, 0u) << c.what;
        EXPECT_EQ(int{g_step.task_rc}, int{c.task_rc}) << c.what;
        EXPECT_EQ(g_step.pmem->OSMemNFree, c.nfree) << c.what;
        EXPECT_EQ(ChainFault(g_step.pmem, StepBlock(c.put)), "") << c.what;
        EXPECT_EQ(OSLockNesting, 0) << c.what;
        EXPECT_EQ(test::CheckInvariants(), "") << c.what;
    }
    (void)munmap(area, kStepBlocks * page);
}

// Before OSStart a handler's OSIntEnter counts nothing, so OSIntNesting is 0
// in it too. Start-up code's put reaches the first free block, which makes
// the timer's interrupt due, and the handler puts a block of the same
// partition whose link, like that of start-up code's block, names a block
// that is out: each put must look through the free chain, and neither may
// find the other's look under way.
INT8U g_handler_rc;
int g_handler_puts;

void PuttingTickBeforeStart()
{
    OSIntEnter();
    if (g_step.putting && g_handler_puts++ == 0) {
        g_handler_rc = OSMemPut(g_step.pmem, StepBlock(1));
    }
    // No task's frame to save yet: the handler acknowledges the controller
    // itself rather than run the kernel's tick.
    PlatformOut(0x20, 0x20);
    OSIntExit();
}

TEST(MemPutSteps, BeforeOSStartAHandlersPutMeetsNoLookOfStartUpCodeUnderWay)
{
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* area =
        mmap(nullptr, kStepBlocks * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    g_step = {};
    g_step.area = static_cast<INT8U*>(area);
    g_step.page = page;
    g_handler_rc = 0xEE;
    g_handler_puts = 0;
    EXPECT_RUN_OK(test::RunProgram([] {
        OSInit();
        TrappedPut(&PuttingTickBeforeStart, StepBlock(0));
        Finish();
    }));
    ASSERT_TRUE(g_step.trap_sprung) << "the put never read the first free block";
    EXPECT_EQ(g_handler_puts, 1) << "the interrupt came while start-up code's put ran";
    EXPECT_EQ(g_handler_rc, OS_RC_OK);
    EXPECT_EQ(g_step.task_rc, OS_RC_OK);
    EXPECT_EQ(g_step.pmem->OSMemNFree, kStepFree + 2);
    EXPECT_EQ(ChainFault(g_step.pmem, StepBlock(0)), "");
    EXPECT_EQ(ChainFault(g_step.pmem, StepBlock(1)), "");
    (void)munmap(area, kStepBlocks * page);
}

// A put that can tell a handed-out block from a free one by the block's own
// first bytes reads no free block, however many there are: every free
// block's page is unreadable while it runs, from a task and from a handler.
constexpr INT32U kGlanceBlocks = 40;

struct GlanceRun {
    INT8U* area;
    size_t page;
    OS_MEM* pmem;
    int faults;
    INT8U rc[2];
    struct sigaction previous;
};
GlanceRun g_glance;

INT8U* GlanceBlock(INT32U i)
{
    return g_glance.area + static_cast<size_t>(i) * g_glance.page;
}

void OnGlanceFault(int /*signo*/, siginfo_t* info, void* /*context*/)
{
    auto* at = static_cast<INT8U*>(info->si_addr);
    if (at < g_glance.area || at >= GlanceBlock(kGlanceBlocks)) {
        (void)sigaction(SIGSEGV, &g_glance.previous, nullptr);
        return;
    }
    g_glance.faults++;
    (void)mprotect(g_glance.area, kGlanceBlocks * g_glance.page, PROT_READ | PROT_WRITE);
}

struct GlanceCase {
    const char* what;
    void (*prepare)();   // blocks 0 and 1 are out; then block 1 is put, block 0 after it
    bool put_both;
};

void PutGlanced()
{
    // Only the blocks out stay readable; each becomes free as it is put.
    (void)mprotect(GlanceBlock(2), (kGlanceBlocks - 2) * g_glance.page, PROT_NONE);
    g_glance.rc[0] = OSMemPut(g_glance.pmem, GlanceBlock(1));
    if (g_glance.rc[1] == 0xEE) {
        (void)mprotect(GlanceBlock(1), g_glance.page, PROT_NONE);
        g_glance.rc[1] = OSMemPut(g_glance.pmem, GlanceBlock(0));
    }
    (void)mprotect(g_glance.area, kGlanceBlocks * g_glance.page, PROT_READ | PROT_WRITE);
}

TEST(MemPut, TellsAHandedOutBlockByItsFirstBytesWithoutReadingAFreeBlock)
{
    static const GlanceCase cases[] = {
        {"the block got last, its stale link untouched, then the one before it", [] {}, true},
        {"data in its first bytes", [] { std::memset(GlanceBlock(1), 0xC3, 16); }, false},
        {"zeros in its first bytes", [] { std::memset(GlanceBlock(1), 0, 16); }, false},
    };
    static const GlanceCase* s_case;
    static bool s_from_handler;
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* area = mmap(nullptr, kGlanceBlocks * page, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    for (const GlanceCase& c : cases) {
        for (bool from_handler : {false, true}) {
            s_case = &c;
            s_from_handler = from_handler;
            g_glance = {};
            g_glance.area = static_cast<INT8U*>(area);
            g_glance.page = page;
            g_glance.rc[0] = 0xEE;
            g_glance.rc[1] = c.put_both ? 0xEE : OS_RC_OK;
            RunAlone([] {
                INT8U err;
                g_glance.pmem = OSMemCreate(g_glance.area, kGlanceBlocks,
                                            static_cast<INT32U>(g_glance.page), &err);
                ASSERT_EQ(OSMemGet(g_glance.pmem, &err), GlanceBlock(0));
                ASSERT_EQ(OSMemGet(g_glance.pmem, &err), GlanceBlock(1));
                s_case->prepare();
                struct sigaction trap {};
                trap.sa_sigaction = &OnGlanceFault;
                trap.sa_flags = SA_SIGINFO;
                sigemptyset(&trap.sa_mask);
                ASSERT_EQ(sigaction(SIGSEGV, &trap, &g_glance.previous), 0);
                if (s_from_handler) {
                    test::AsInterrupt(&PutGlanced);
                } else {
                    PutGlanced();
                }
                (void)sigaction(SIGSEGV, &g_glance.previous, nullptr);
            });
            const char* where = from_handler ? ", from a handler" : ", from a task";
            EXPECT_EQ(g_glance.faults, 0) << c.what << where << ": a free block was read";
            EXPECT_EQ(g_glance.rc[0], OS_RC_OK) << c.what << where;
            EXPECT_EQ(g_glance.rc[1], OS_RC_OK) << c.what << where;
            EXPECT_EQ(g_glance.pmem->OSMemNFree, kGlanceBlocks - (c.put_both ? 0 : 1))
                << c.what << where;
        }
    }
    (void)munmap(area, kGlanceBlocks * page);
}

}  // namespace
