// Text on standard output: PC_Print and PC_PrintF through the platform's
// write, and the lock that keeps one writer at a time.

#include "pc_harness.hpp"

#include <string>

namespace {

using test::Finish;
using test::Top;

// A text longer than PC_PrintF's buffer.
char g_long[200];
std::string g_out;
OS_EVENT* g_written;
bool g_posted;

TEST(Print, WritesPlainAndFormattedTextAndCutsTheFormattedAtItsBuffer)
{
    for (size_t i = 0; i < sizeof g_long - 1; i++) {
        g_long[i] = static_cast<char>('a' + i % 26);
    }
    EXPECT_RUN_OK(test::RunPcTasks(
        [](void*) {
            PC_Print("plain\n");
            PC_Print("");
            PC_PrintF("%-4s|%5d|%05u|%x|%X|%c|%%|%s\n", "ab", -42, 7u, 0xbeefu, 0xBEEFu, 'z',
                      "end");
            PC_PrintF("%hd %*d|\n", static_cast<INT16S>(-32768), -3, 5);
            PC_PrintF("%s", g_long);
            Finish();
        },
        1));
    const std::string cut(g_long, PC_PRINT_SIZE - 1);
    EXPECT_EQ(sim::Output(), "plain\nab  |  -42|00007|beef|BEEF|z|%|end\n-32768 5  |\n" + cut);
}

// The write holds the scheduler lock: a more urgent task that an event
// readies while the text is being written runs once it is written.
TEST(Print, ATaskReadiedDuringAWriteRunsAfterIt)
{
    g_out.clear();
    g_posted = false;
    EXPECT_RUN_OK(test::RunPcTasks(
        [](void*) {
            sim::SetOutput([](const char* s, size_t n) {
                if (!g_posted) {
                    g_posted = true;
                    (void)OSSemPost(g_written);
                }
                g_out.append(s, n);
            });
            g_written = OSSemCreate(0);
            OSTaskCreate(
                [](void*) {
                    INT8U err;
                    OSSemPend(g_written, 0, &err);
                    PC_PrintF("%s\n", "urgent");
                    Finish();
                },
                nullptr, Top(1), 0);
            PC_Print("first line, written whole\n");
            OSTimeDly(1);
        },
        1));
    EXPECT_EQ(g_out, "first line, written whole\nurgent\n");
    EXPECT_EQ(sim::Output(), "") << "the sink took it all";
}

}  // namespace
