// The demonstration from start to Escape, in simulated time: what the
// screen shows after so many ticks, and what the return to DOS restores.

#include "pc_harness.hpp"

#include <demo.hpp>

#include <cstring>

int PcProgramMain();

namespace {

constexpr int kRow = 80;

// ---------------------------------------------------------------------------
// A keyboard that types at chosen ticks, and a camera that copies the
// screen at a chosen tick. Both ride on DOS's timer handler, which the
// program keeps calling through vector 0x81 on every 11th tick.

struct Key {
    INT32U tick;
    INT16S key;
};

struct Script {
    Key keys[4];
    int key_count;
    int next_key;
    uint64_t escape_at;        // when the Escape was typed
    INT32U snapshot_tick;
    bool taken;
    INT8U text[PLATFORM_TEXT_SIZE];
    INT8U x, y;
    size_t keys_waiting;
    INT8U max_row;             // the cursor's, over the whole run
};

Script g_script;

bool Reached(INT32U tick)
{
    return sim::Now() >= tick * test::kTick;
}

void ScriptedDosTimer()
{
    sim::DosTimerHandler()();
    Script& sc = g_script;
    if (y > sc.max_row) {
        sc.max_row = y;
    }
    if (!sc.taken && Reached(sc.snapshot_tick)) {
        std::memcpy(sc.text, sim::Text(), sizeof sc.text);
        sc.x = x;
        sc.y = y;
        sc.keys_waiting = sim::KeysWaiting();
        sc.taken = true;
    }
    while (sc.next_key < sc.key_count && Reached(sc.keys[sc.next_key].tick)) {
        sim::TypeKey(sc.keys[sc.next_key].key);
        if (sc.keys[sc.next_key].key == PC_KEY_ESCAPE) {
            sc.escape_at = sim::Now();
        }
        sc.next_key++;
    }
}

void Demo()
{
    PcProgramMain();
}

// The demonstration, with a snapshot and Escape at `tick` and `keys` typed before.
sim::RunResult RunDemo(INT32U tick, std::initializer_list<Key> keys = {})
{
    g_script = Script();
    for (const Key& k : keys) {
        g_script.keys[g_script.key_count++] = k;
    }
    g_script.keys[g_script.key_count++] = {tick, PC_KEY_ESCAPE};
    g_script.snapshot_tick = tick;
    return test::RunPcProgram(&Demo, [] { PlatformVectWrite(0x08, &ScriptedDosTimer); });
}

std::string Row(const INT8U* text, int row)
{
    return test::TextAt(text, row * kRow, kRow);
}

std::string Padded(std::string s)
{
    s.resize(kRow, ' ');
    return s;
}

// Row 0 when it is full: the "M" of every half second, and a "Y" after the
// first and then after every fifth "M" (YouTask writes every 2.5 s).
std::string FullFirstRow()
{
    std::string row = "MY";
    for (int i = 0; i < 8; i++) {
        row += "MMMMMY";
    }
    return row + "M";
}

std::string Alternating(int pairs)
{
    std::string row;
    for (int i = 0; i < pairs; i++) {
        row += "MY";
    }
    return row;
}

// ---------------------------------------------------------------------------
// Scenarios

// MyTask has the timer at tick 0 and calibrates until tick 202; then "M"
// every 100 ticks and "Y" every 500, each after the "M" of its tick; the
// delay of YouTask first runs out on tick 702, shown on row 4.
TEST(Demo, AfterFourSecondsRowZeroHasAYAfterEveryFiveMsAndRowFourTheFirstTick)
{
    // 850 ticks: 4.25 s. The key "a" is read at the next half second, unseen.
    const sim::RunResult run = RunDemo(850, {{600, 'a'}});
    EXPECT_TRUE(run.Ok()) << run.Describe();
    ASSERT_TRUE(g_script.taken);
    const INT8U* text = g_script.text;
    EXPECT_EQ(Row(text, 0), Padded("MYMMMMMYM"));
    EXPECT_EQ(test::OtherAttrAt(text, 0, 9, PC_DISP_WHITE), -1);
    EXPECT_EQ(Row(text, 4), Padded("  702"));
    EXPECT_EQ(test::OtherAttrAt(text, 4 * kRow, 5, PC_DISP_WHITE), -1);
    for (int row : {1, 2, 3, 5, 24}) {
        EXPECT_EQ(Row(text, row), Padded("")) << "row " << row;
    }
    EXPECT_EQ(g_script.x, 9);
    EXPECT_EQ(g_script.y, 0);
    EXPECT_EQ(g_script.keys_waiting, 0u) << "the 'a' was read";

    // Escape at 4.25 s is read at the next half second, tick 902.
    EXPECT_LE(sim::Now() - g_script.escape_at, 100 * test::kTick);
    EXPECT_EQ(sim::Now(), 902 * test::kTick);
    const INT8U* after = sim::Text();
    EXPECT_EQ(test::TextAt(after, 0, test::kScreenCells), std::string(test::kScreenCells, ' '));
    EXPECT_EQ(test::OtherAttrAt(after, 0, test::kScreenCells, PC_DISP_WHITE), -1);
    EXPECT_EQ(sim::Vector(PC_VECT_TICK), &ScriptedDosTimer) << "vector 0x08 as before the program";
    EXPECT_EQ(sim::Vector(PC_VECT_CTX_SW), sim::PowerOnVector(PC_VECT_CTX_SW));
    EXPECT_EQ(sim::Vector(PC_VECT_DOS_TICK), sim::PowerOnVector(PC_VECT_DOS_TICK));
    EXPECT_EQ(sim::TimerReload(), sim::kDosReload);
}

// Row 0 holds columns 0 to 50; the 52nd character, at tick 4402, goes to
// column 0 of row 2. From there MyTask wakes YouTask before each "M", so
// "M" and "Y" alternate, and YouTask's delay no longer runs out by itself:
// row 4 keeps the eight numbers of row 0's time.
TEST(Demo, TheFiftySecondCharacterStartsRowTwoWhereMAndYAlternate)
{
    const sim::RunResult run = RunDemo(4850);
    EXPECT_TRUE(run.Ok()) << run.Describe();
    ASSERT_TRUE(g_script.taken);
    const INT8U* text = g_script.text;
    EXPECT_EQ(Row(text, 0), Padded(FullFirstRow()));
    EXPECT_EQ(Row(text, 1), Padded(""));
    EXPECT_EQ(Row(text, 2), Padded(Alternating(5)));
    EXPECT_EQ(Row(text, 3), Padded(""));
    EXPECT_EQ(Row(text, 4), Padded("  702  1202  1702  2202  2702  3202  3702  4202"));
    EXPECT_EQ(g_script.y, 2);
}

// Past row 24 the cursor starts again at the top, inside the cursor step:
// the 664th character, at tick 35002, goes to (0, 0). Back on row 0,
// YouTask is no longer woken and its delay runs out again, on ticks 35402
// and 35902, which row 4 shows as signed numbers.
TEST(Demo, PastTheLastRowTheCursorStartsAgainAtTheTop)
{
    const sim::RunResult run = RunDemo(35950);
    EXPECT_TRUE(run.Ok()) << run.Describe();
    ASSERT_TRUE(g_script.taken);
    EXPECT_EQ(g_script.max_row, 24);
    const INT8U* text = g_script.text;
    const std::string again = "MMMMMYMMMMMY";
    EXPECT_EQ(Row(text, 0), Padded(again + FullFirstRow().substr(again.size())));
    EXPECT_EQ(g_script.x, again.size());
    EXPECT_EQ(g_script.y, 0);
    for (int row = 2; row <= 24; row += 2) {
        EXPECT_EQ(Row(text, row - 1), Padded("")) << "row " << row - 1;
        if (row == 4) {
            continue;   // the tick display writes there too
        }
        const std::string letters = test::TextAt(text, row * kRow, 51);
        EXPECT_TRUE(letters == Alternating(25) + "M" || letters == "Y" + Alternating(25))
            << "row " << row << ": " << letters;
        EXPECT_EQ(test::TextAt(text, row * kRow + 51, kRow - 51), std::string(kRow - 51, ' '))
            << "row " << row;
    }
    EXPECT_EQ(test::TextAt(text, 4 * kRow + 48, 12), "-30134-29634");
    const int rest = PLATFORM_TEXT_SIZE / 2 - test::kScreenCells;
    EXPECT_EQ(test::TextAt(text, test::kScreenCells, rest), std::string(rest, ' '));
    EXPECT_EQ(test::OtherAttrAt(text, test::kScreenCells, rest, test::kPowerOnAttr), -1)
        << "nothing lands past the screen";
}

}  // namespace
