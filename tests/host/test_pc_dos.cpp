// Taking the PC over and giving it back: the vectors, the timer rate, the
// keyboard, and the return to DOS with everything it restores.

#include "pc_harness.hpp"

#include <pc_private.hpp>

#include <host_cpu.hpp>

#include <algorithm>
#include <iterator>

namespace {

using test::Finish;
using test::Top;

void HandlerA() {}
void HandlerB() {}

// From the first task: the timer's vector and rate, as the demonstration
// takes them.
void TakeTimer(INT16U freq)
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PC_VectSet(PC_VECT_TICK, &OSTickISR);
    PC_SetTickRate(freq);
    OS_CRIT_EXIT(sr);
}

// ---------------------------------------------------------------------------
// Vectors

TEST(Vect, GetReturnsWhatSetStoredAndNoOtherEntryChanges)
{
    EXPECT_RUN_OK(test::RunPcProgram([] {
        for (INT8U vect : {0x00, 0x08, 0x80, 0x81, 0xFF}) {
            PC_VectSet(vect, &HandlerA);
            EXPECT_EQ(PC_VectGet(vect), &HandlerA) << "vector " << int(vect);
            EXPECT_EQ(sim::Vector(vect), &HandlerA) << "vector " << int(vect);
            PC_VectSet(vect, &HandlerB);
            EXPECT_EQ(PC_VectGet(vect), &HandlerB) << "vector " << int(vect);
            for (int other = 0; other < 256; other++) {
                if (other != vect) {
                    EXPECT_EQ(sim::Vector(static_cast<INT8U>(other)),
                              sim::PowerOnVector(static_cast<INT8U>(other)))
                        << "vector " << other << " after setting " << int(vect);
                }
            }
            PC_VectSet(vect, sim::PowerOnVector(vect));
        }
        Finish();
    }));
}

// Each service keeps its own critical section and leaves the interrupt
// state as its caller had it, also inside the caller's critical section.
TEST(Vect, AndTickRateLeaveTheInterruptStateAsTheyFoundIt)
{
    EXPECT_RUN_OK(test::RunPcProgram([] {
        for (bool inside : {false, true}) {
            OS_CPU_SR sr = inside ? OS_CRIT_ENTER() : OS_CPU_SR{0};
            INT8U before = HostCpuIF;
            PC_VectSet(0x60, &HandlerA);
            EXPECT_EQ(HostCpuIF, before) << "PC_VectSet, inside: " << inside;
            (void)PC_VectGet(0x60);
            EXPECT_EQ(HostCpuIF, before) << "PC_VectGet, inside: " << inside;
            PC_SetTickRate(200);
            EXPECT_EQ(HostCpuIF, before) << "PC_SetTickRate, inside: " << inside;
            if (inside) {
                OS_CRIT_EXIT(sr);
            }
        }
        Finish();
    }));
}

// ---------------------------------------------------------------------------
// Tick rate

struct RateCase {
    INT16U freq;
    INT16U count;   // the reload value written
};

// The case the program under test runs (a task cannot capture it).
const RateCase* g_rate;

TEST(SetTickRate, WritesTheModeByteThenTheRoundedReloadLowByteFirst)
{
    static const RateCase cases[] = {
        {200, 5966},    // 199.997 per second
        {18, 0},        // DOS's rate
        {0, 0},
        {19, 62799},    // the largest reload value below 65 536
        {1000, 1193},
        {65535, 18},
        // Below 19 no reload value fits 16 bits: the slowest rate, never a
        // value cut to its low 16 bits.
        {1, 0},
        {17, 0},
    };
    for (const RateCase& each : cases) {
        g_rate = &each;
        const RateCase* c = g_rate;
        EXPECT_RUN_OK(test::RunPcProgram([] {
            PC_SetTickRate(g_rate->freq);
            Finish();
        }));
        const std::vector<sim::PortWrite> writes = sim::PortWrites();
        ASSERT_EQ(writes.size(), 3u) << "freq " << c->freq;
        EXPECT_EQ(writes[0].port, 0x43);
        EXPECT_EQ(writes[0].value, 0x36);
        EXPECT_EQ(writes[1].port, 0x40);
        EXPECT_EQ(writes[1].value, c->count & 0xFF) << "freq " << c->freq;
        EXPECT_EQ(writes[2].port, 0x40);
        EXPECT_EQ(writes[2].value, c->count >> 8) << "freq " << c->freq;
        EXPECT_EQ(sim::TimerReload(), c->count == 0 ? 65536u : c->count) << "freq " << c->freq;
    }
}

// ---------------------------------------------------------------------------
// DOS's clock while the kernel has the timer

struct ClockCase {
    INT16U freq;
    uint64_t seconds;   // simulated
};

const ClockCase* g_clock;
uint64_t g_clock_start;   // input clocks at the takeover
INT32U g_clock_ticks;     // kernel ticks from the takeover to the end

void ClockProgram()
{
    OSInit();
    PC_DOSSaveReturn();
    PC_VectSet(PC_VECT_CTX_SW, &OSCtxSw);
    OSTaskCreate(
        [](void*) {
            TakeTimer(g_clock->freq);
            g_clock_start = sim::Now();
            const auto ticks =
                static_cast<INT32U>(g_clock->seconds * sim::kPitHz / sim::TimerReload());
            while (OSTime < ticks) {
                OSTimeDly(static_cast<INT16U>(std::min<INT32U>(ticks - OSTime, 0xFFFF)));
            }
            g_clock_ticks = OSTime;
            PC_DOSReturn();
        },
        nullptr, Top(0), 1);
    OSStart();
}

// DOS's handler gets a tick each time one of its periods, 65 536 timer
// counts, has gone by, the first at once: its clock stays within a tick of
// the time over hours, at any rate (every 11th tick instead would have left
// it 90 counts behind for every tick it got at 200 Hz, 4.9 s an hour).
TEST(DOSClock, KeepsItsTimeWhileTheKernelHasTheTimer)
{
    static const ClockCase cases[] = {
        {200, 7200},    // 2 hours at the demonstration's rate
        {1000, 1200},
        {4321, 300},    // reload 276: no whole number of ticks to a DOS period
        {19, 7200},     // the slowest rate below DOS's own
        {18, 3600},     // DOS's rate: every tick is DOS's
    };
    for (const ClockCase& each : cases) {
        g_clock = &each;
        sim::Options options;
        options.time_limit = (each.seconds + 60) * sim::kPitHz;
        const sim::RunResult run = test::RunPcProgram(&ClockProgram, nullptr, options);
        ASSERT_TRUE(run.Ok()) << run.Describe() << ", " << each.freq << " Hz";
        const uint64_t counts = each.freq == 18 ? sim::kDosReload : (2386360 / each.freq + 1) / 2;
        const uint64_t elapsed = sim::Now() - g_clock_start;
        EXPECT_EQ(elapsed, g_clock_ticks * counts) << each.freq << " Hz";
        EXPECT_EQ(sim::DosTicks(), (g_clock_ticks - 1) * counts / sim::kDosReload + 1)
            << each.freq << " Hz: a DOS tick at the first kernel tick and after each period";
        const double dos_seconds = static_cast<double>(sim::DosTicks()) * sim::kDosReload / sim::kPitHz;
        EXPECT_NEAR(dos_seconds, static_cast<double>(elapsed) / sim::kPitHz,
                    static_cast<double>(sim::kDosReload) / sim::kPitHz)
            << each.freq << " Hz: DOS's clock against the time gone by";
    }
}

// ---------------------------------------------------------------------------
// Keyboard

TEST(GetKey, NeverWaitsAndReadsEachKeyOnceInOrder)
{
    EXPECT_RUN_OK(test::RunPcProgram([] {
        INT16S c = 0x55;
        EXPECT_EQ(PC_GetKey(&c), 0);
        EXPECT_EQ(c, 0) << "no key stores 0";
        sim::TypeKey(PC_KEY_ESCAPE);
        EXPECT_EQ(PC_GetKey(&c), 1);
        EXPECT_EQ(c, 0x1B);
        sim::TypeKey('a');
        sim::TypeKey(PC_KEY_ESCAPE);
        EXPECT_EQ(PC_GetKey(&c), 1);
        EXPECT_EQ(c, 'a');
        EXPECT_EQ(PC_GetKey(&c), 1);
        EXPECT_EQ(c, 0x1B);
        EXPECT_EQ(PC_GetKey(&c), 0);
        EXPECT_EQ(c, 0);
        EXPECT_EQ(sim::KeysWaiting(), 0u);
        EXPECT_EQ(sim::Now(), 0u) << "no time passed";
        Finish();
    }));
}

// ---------------------------------------------------------------------------
// Return to DOS

TEST(DOSSaveReturn, MakesDosTimerHandlerVector0x81AndGivesTheFirstTickToDos)
{
    EXPECT_RUN_OK(test::RunPcProgram([] {
        OSInit();
        PC_DOSSaveReturn();
        EXPECT_EQ(PC_ExitFlag, 0);
        EXPECT_EQ(OSTickDOSCtr, OS_DOS_TICK_COUNTS);
        EXPECT_EQ(PC_TickISR, sim::DosTimerHandler());
        EXPECT_EQ(PC_VectGet(PC_VECT_DOS_TICK), PC_TickISR);
        EXPECT_EQ(sim::Vector(PC_VECT_TICK), sim::DosTimerHandler()) << "vector 0x08 unchanged";
        EXPECT_EQ(sim::PortWriteCount(), 0u) << "the timer is not touched yet";
        Finish();
    }));
}

// The program as the demonstration starts it, with vectors 0x80 and 0x81
// already in use by whoever ran before it.
void ExitProgram()
{
    PC_VectSet(PC_VECT_CTX_SW, &HandlerA);
    PC_VectSet(PC_VECT_DOS_TICK, &HandlerB);
    OSInit();
    PC_DOSSaveReturn();
    PC_VectSet(PC_VECT_CTX_SW, &OSCtxSw);
    OSTaskCreate(
        [](void*) {
            TakeTimer(CFG_TICKS_PER_SEC);
            OSTimeDly(30);   // the kernel has the timer meanwhile
            PC_DispStr(0, 0, "left on the screen", 0x1F);
            PC_DOSReturn();
            ADD_FAILURE() << "PC_DOSReturn returned";
        },
        nullptr, Top(0), 1);
    OSStart();
}

TEST(DOSReturn, GivesTheTimerAndEveryVectorBackAndClearsTheScreen)
{
    const sim::RunResult run = test::RunPcProgram(&ExitProgram);
    EXPECT_TRUE(run.Ok()) << run.Describe();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(PC_ExitFlag, 1);
    EXPECT_EQ(sim::DosTicks(), 3u) << "ticks 1, 12 and 23 of the kernel went to DOS";

    EXPECT_EQ(sim::Vector(PC_VECT_TICK), sim::DosTimerHandler());
    EXPECT_EQ(sim::Vector(PC_VECT_CTX_SW), &HandlerA);
    EXPECT_EQ(sim::Vector(PC_VECT_DOS_TICK), &HandlerB);
    EXPECT_EQ(sim::TimerReload(), sim::kDosReload);
    const std::vector<sim::PortWrite> writes = sim::PortWrites();
    ASSERT_GE(writes.size(), 3u);
    const size_t n = writes.size();
    EXPECT_EQ(writes[n - 3].port, 0x43);
    EXPECT_EQ(writes[n - 3].value, 0x36);
    EXPECT_EQ(writes[n - 2].port, 0x40);
    EXPECT_EQ(writes[n - 2].value, 0);
    EXPECT_EQ(writes[n - 1].port, 0x40);
    EXPECT_EQ(writes[n - 1].value, 0);

    const INT8U* text = sim::Text();
    EXPECT_EQ(test::TextAt(text, 0, test::kScreenCells), std::string(test::kScreenCells, ' '));
    EXPECT_EQ(test::OtherAttrAt(text, 0, test::kScreenCells, 0x0F), -1);
    const int rest = PLATFORM_TEXT_SIZE / 2 - test::kScreenCells;
    EXPECT_EQ(test::TextAt(text, test::kScreenCells, rest), std::string(rest, ' '));
    EXPECT_EQ(test::OtherAttrAt(text, test::kScreenCells, rest, test::kPowerOnAttr), -1)
        << "the clear stays on the screen";
}

TEST(DOSReturn, BeforeDOSSaveReturnOnlyEndsTheProgram)
{
    const sim::RunResult run = test::RunPcProgram([] { PC_DOSReturn(); });
    EXPECT_TRUE(run.Ok()) << run.Describe();
    EXPECT_EQ(sim::PortWriteCount(), 0u);
    for (int v = 0; v < 256; v++) {
        EXPECT_EQ(sim::Vector(static_cast<INT8U>(v)), sim::PowerOnVector(static_cast<INT8U>(v)))
            << "vector " << v;
    }
    const INT8U* text = sim::Text();
    const int cells = PLATFORM_TEXT_SIZE / 2;
    EXPECT_EQ(test::TextAt(text, 0, cells), std::string(cells, ' '));
    EXPECT_EQ(test::OtherAttrAt(text, 0, cells, test::kPowerOnAttr), -1);
    EXPECT_EQ(PC_ExitFlag, 0);
}

}  // namespace
