// A task that runs off its host stack: the guard page's fault is reported in
// one line naming the task, and the program ends with status 254, in every
// build. Its own program, which exports its symbols so that the report can
// name the task's function.

#include "harness.hpp"
#include "unprobed_frames.hpp"

#include <sys/mman.h>
#include <sys/wait.h>

namespace {

constexpr INT8U kPrio = 1;   // more urgent than the starter: it runs at once
constexpr INT16U kId = 0x0042;

// Frames that the compiler can neither fold into a loop nor drop, down to
// a depth no stack has.
volatile int g_depth_limit = 1 << 30;

[[gnu::noinline]] int Deeper(int depth)
{
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return depth < g_depth_limit ? Deeper(depth + 1) + frame[0] : 0;
}

// Frames far larger than the guard page, of which only the lowest byte is
// written: unprobed, each steps over the guard.
[[gnu::noinline]] int DeeperByLargeFrames(int depth)
{
    volatile char frame[60 << 10];
    frame[0] = static_cast<char>(depth);
    return depth < g_depth_limit ? DeeperByLargeFrames(depth + 1) + frame[0] : 0;
}

}  // namespace

// Outside the anonymous namespace, for a plain name in the report.
void RunawayTask(void* pdata)
{
    auto recurse = reinterpret_cast<int (*)(int)>(pdata);
    (void)recurse(0);
}

namespace {

// Neighbours above and below the runaway's host stack, each delayed, which
// an unnoticed overrun would write into.
void Neighbour(void* /*pdata*/)
{
    for (;;) {
        OSTimeDly(1000);
    }
}

void Starter(void* pdata)
{
    (void)OSTaskCreate(&Neighbour, nullptr, test::Top(2), 3);
    (void)OSTaskCreateExt(&RunawayTask, pdata, test::Top(1), kPrio, kId, &test::g_stacks[1][0],
                          test::kStackSize, nullptr, OS_TOPT_STK_CHK | OS_TOPT_STK_CLR);
    test::Finish();
}

// Small frames, large ones (which this build probes page by page), and large
// ones of code built without the probes (unprobed_frames.cpp), whose fault
// comes wherever the stack pointer has got to.
TEST(StackGuardDeathTest, ARunawayTaskIsNamedAndTheProgramEndsWithStatus254)
{
    for (int (*recurse)(int) : {&Deeper, &DeeperByLargeFrames, &DeeperByUnprobedFrames}) {
        EXPECT_EXIT((void)test::RunTasks(&Starter, 2, reinterpret_cast<void*>(recurse)),
                    testing::ExitedWithCode(254),
                    "^stack overrun in task 1 \\(id 0x0042, function RunawayTask\\)\n$");
    }
}

// A fault that is no task's overrun, on a page that no one may touch, is not
// taken for one.
TEST(StackGuardDeathTest, OtherFaultsAreLeftToTheirHandler)
{
    EXPECT_EXIT(
        (void)test::RunTasks(
            [](void*) {
                void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                *static_cast<volatile int*>(page) = 1;
            },
            1),
        [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 254); }, "");
}

}  // namespace
