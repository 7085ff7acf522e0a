// The ready-list arithmetic: the constant tables and the two-level bitmap.

#include "harness.hpp"

#include "os_private.hpp"

namespace {

TEST(ReadyTables, MatchTheirDefinition)
{
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(OSMapTbl[i], 1 << i) << "OSMapTbl[" << i << "]";
    }
    EXPECT_EQ(OSUnMapTbl[0], 0);
    // Starts at 1 because 0 has no set bit, and the shift loop below would never end on it.
    for (int v = 1; v < 256; v++) {
        int lowest = 0;
        while (((v >> lowest) & 1) == 0) {
            lowest++;
        }
        EXPECT_EQ(OSUnMapTbl[v], lowest) << "OSUnMapTbl[" << v << "]";
    }
    EXPECT_EQ(OSUnMapTbl[0x50], 4);
    EXPECT_EQ(OSUnMapTbl[0x80], 7);
}

struct HighestCase {
    std::vector<INT8U> ready;
    INT8U expected;
};

TEST(ReadyList, FindsTheMostUrgentReadyPriority)
{
    const HighestCase cases[] = {
        {{}, 0},         // empty set: the lookup yields 0
        {{1, 3}, 1},
        {{3, 4}, 3},
        {{4}, 4},
        {{0, 1, 2, 3, 4}, 0},
        {{2, 4}, 2},
    };
    for (const HighestCase& c : cases) {
        INT8U grp = 0;
        // Bitmap and group start empty for each case, so no priority carries over from the one
        // before.
        INT8U tbl[CFG_RDY_TBL_SIZE] = {};
        for (INT8U p : c.ready) {
            OS_BitmapSet(&grp, tbl, p >> 3, OSMapTbl[p >> 3], OSMapTbl[p & 7]);
        }
        // An empty set and a set holding priority 0 both yield 0, so only grp tells them apart.
        EXPECT_EQ(OS_BitmapHighest(grp, tbl), c.expected) << "ready set of " << c.ready.size();
    }
}

// The general arithmetic on a bitmap of several rows, as a larger
// configuration would use it.
TEST(ReadyList, ClearsTheGroupBitOnlyWithTheLastBitOfItsRow)
{
    INT8U grp = 0;
    // Eight rows of eight bits hold priorities 0 to 63, whatever CFG_RDY_TBL_SIZE is.
    INT8U tbl[8] = {};
    auto set = [&](INT8U p) { OS_BitmapSet(&grp, tbl, p >> 3, OSMapTbl[p >> 3], OSMapTbl[p & 7]); };
    auto clear = [&](INT8U p) { OS_BitmapClear(&grp, tbl, p >> 3, OSMapTbl[p >> 3], OSMapTbl[p & 7]); };
    set(9);
    set(12);
    set(40);
    // 9 is row 1 bit 1, 12 is row 1 bit 4 and 40 is row 5 bit 0, so the group is 0x02 | 0x20.
    EXPECT_EQ(grp, 0x22);
    EXPECT_EQ(OS_BitmapHighest(grp, tbl), 9);
    clear(9);
    EXPECT_EQ(grp, 0x22) << "priority 12 still ready in row 1";
    EXPECT_EQ(OS_BitmapHighest(grp, tbl), 12);
    clear(12);
    // Row 1 is now empty and its 0x02 goes; row 5 bit 0 gives 5 * 8 + 0 = 40.
    EXPECT_EQ(grp, 0x20);
    EXPECT_EQ(OS_BitmapHighest(grp, tbl), 40);
    clear(40);
    EXPECT_EQ(grp, 0x00);
    EXPECT_EQ(OS_BitmapHighest(grp, tbl), 0);
}

TEST(ReadyList, PositionFieldsFollowThePriority)
{
    OS_TCB tcb{};
    for (INT8U p = 0; p <= CFG_LOWEST_PRIO; p++) {
        // The same block is reused, so each call must replace the old position fields, not add
        // bits to them.
        OS_TCBSetPrio(&tcb, p);
        EXPECT_EQ(tcb.OSTCBPrio, p);
        EXPECT_EQ(tcb.OSTCBY, p >> 3);
        EXPECT_EQ(tcb.OSTCBX, p & 7);
        EXPECT_EQ(tcb.OSTCBBitY, OSMapTbl[p >> 3]);
        EXPECT_EQ(tcb.OSTCBBitX, OSMapTbl[p & 7]);
    }
}

}  // namespace
