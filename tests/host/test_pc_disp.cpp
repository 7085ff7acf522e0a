// Text-screen output: exactly which bytes of text memory each service
// writes, at the corners, past column 79 and past the end of the screen.

#include "pc_harness.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

constexpr INT8U kFill = 0xEE;   // text memory before each case, so blanks show too

struct DispCase {
    const char* what;
    void (*write)();
    std::vector<int> cells;   // every cell written, in order
    std::string chars;        // their characters, or one for all of them
    INT8U attr;
};

std::vector<int> Cells(int first, int count, int stride = 1)
{
    std::vector<int> cells;
    cells.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) {
        cells.push_back(first + i * stride);
    }
    return cells;
}

const DispCase* g_case;

// Runs each case as a program on text memory filled with kFill, then
// compares every cell of the 32 KiB.
void Check(const DispCase* cases, size_t count)
{
    for (size_t n = 0; n < count; n++) {
        const DispCase& c = cases[n];
        g_case = &c;
        EXPECT_RUN_OK(test::RunPcProgram([] {
            for (INT16U i = 0; i < PLATFORM_TEXT_SIZE; i++) {
                PlatformTextWrite(i, kFill);
            }
            g_case->write();
            test::Finish();
        }));
        const INT8U* text = sim::Text();
        std::vector<int> written;
        for (int i = 0; i < PLATFORM_TEXT_SIZE; i += 2) {
            if (text[i] != kFill || text[i + 1] != kFill) {
                written.push_back(i / 2);
            }
        }
        std::vector<int> expected = c.cells;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(written, expected) << c.what;
        for (size_t i = 0; i < c.cells.size(); i++) {
            int cell = c.cells[i];
            char want = c.chars.size() == 1 ? c.chars[0] : c.chars[i];
            EXPECT_EQ(text[static_cast<size_t>(cell) * 2], static_cast<INT8U>(want)) << c.what << ", cell " << cell;
            EXPECT_EQ(text[static_cast<size_t>(cell) * 2 + 1], c.attr) << c.what << ", cell " << cell;
        }
    }
}

TEST(Disp, WritesExactlyTheCellsOfTheLinearLayout)
{
    const DispCase cases[] = {
        {"char at (0, 0)", [] { PC_DispChar(0, 0, 'A', 0x1F); }, {0}, "A", 0x1F},
        {"char at (79, 24)", [] { PC_DispChar(79, 24, 'B', 0x2E); }, {1999}, "B", 0x2E},
        {"char at (84, 4) is column 4 of row 5", [] { PC_DispChar(84, 4, 'C', 0x0F); }, {404},
         "C", 0x0F},
        {"string past column 79 goes on at column 0 of the next row",
         [] { PC_DispStr(78, 3, "HELLO", 0x4E); }, Cells(318, 5), "HELLO", 0x4E},
        {"empty string", [] { PC_DispStr(10, 10, "", 0x4E); }, {}, "", 0},
        {"string from (0, 0)", [] { PC_DispStr(0, 0, "ab", 0x0F); }, Cells(0, 2), "ab", 0x0F},
        {"clear row 24 is the last 80 cells", [] { PC_DispClrRow(24, 0x1E); }, Cells(1920, 80),
         " ", 0x1E},
        {"clear row 0", [] { PC_DispClrRow(0, 0x1E); }, Cells(0, 80), " ", 0x1E},
        {"clear column 79 is the last cell of every row", [] { PC_DispClrCol(79, 0x3A); },
         Cells(79, 25, 80), " ", 0x3A},
        {"clear column 0", [] { PC_DispClrCol(0, 0x3A); }, Cells(0, 25, 80), " ", 0x3A},
        {"clear screen", [] { PC_DispClrScr(0x0F); }, Cells(0, 2000), " ", 0x0F},
    };
    Check(cases, std::size(cases));
}

// Cells from index 2000 on are dropped one by one: what lies on the screen
// is still written, nothing lands in the rest of text memory, and no offset
// runs past its 32 KiB (the simulated PC stops a run that writes there).
TEST(Disp, DropsEveryCellPastTheScreen)
{
    const DispCase cases[] = {
        {"char at (0, 25)", [] { PC_DispChar(0, 25, 'X', 0x0F); }, {}, "", 0},
        {"char at (80, 24)", [] { PC_DispChar(80, 24, 'X', 0x0F); }, {}, "", 0},
        {"char at (255, 255)", [] { PC_DispChar(255, 255, 'X', 0x0F); }, {}, "", 0},
        {"char at (0, 205), past the 32 KiB", [] { PC_DispChar(0, 205, 'X', 0x0F); }, {}, "", 0},
        {"string over the last cell keeps its visible part",
         [] { PC_DispStr(75, 24, "0123456789", 0x0F); }, Cells(1995, 5), "01234", 0x0F},
        {"long string from (255, 255)",
         [] { PC_DispStr(255, 255, "a string that would run on for a while", 0x0F); }, {}, "",
         0},
        {"clear row 25", [] { PC_DispClrRow(25, 0x0F); }, {}, "", 0},
        {"clear row 255", [] { PC_DispClrRow(255, 0x0F); }, {}, "", 0},
        {"clear column 80 is column 0 of rows 1 to 24",
         [] { PC_DispClrCol(80, 0x3A); }, Cells(80, 24, 80), " ", 0x3A},
        {"clear column 255", [] { PC_DispClrCol(255, 0x3A); }, Cells(255, 22, 80), " ", 0x3A},
    };
    Check(cases, std::size(cases));
}

// A string that runs to the end of the screen is read no further than its
// last character shown: here it is not terminated, and the byte after it
// lies on a page that may not be read, so one read too many stops the test.
const char* g_unterminated;

TEST(Disp, AStringRunningToTheEndOfTheScreenIsReadNoFurtherThanItsLastCell)
{
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    char* guard = static_cast<char*>(pages) + page;
    ASSERT_EQ(mprotect(guard, page, PROT_NONE), 0);
    const char chars[] = {'V', 'W', 'X', 'Y', 'Z'};
    std::memcpy(guard - sizeof chars, chars, sizeof chars);
    g_unterminated = guard - sizeof chars;
    const DispCase cases[] = {
        {"five characters from (75, 24), no terminator",
         [] { PC_DispStr(75, 24, g_unterminated, 0x0F); }, Cells(1995, 5), "VWXYZ", 0x0F},
    };
    Check(cases, std::size(cases));
    EXPECT_EQ(munmap(pages, 2 * page), 0);
}

}  // namespace
