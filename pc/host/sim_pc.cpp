// The simulated PC: vector table, 8254 counters 0 and 2, the 8259's end of
// interrupt, text memory, DOS's timer handler, keyboard, calendar clock and
// program exit. It is the board under the host CPU and the platform under the
// PC services.

#include "sim_pc.hpp"

#include <platform.hpp>

#include <host_board.hpp>
#include <host_cpu.hpp>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

// The vector table, the PC's memory at address 0: the CPU reads it itself
// at every interrupt.
extern "C" {
void (*BoardVectors[256])();
}

namespace sim {
namespace {

// ---------------------------------------------------------------------------
// Constants

constexpr INT16U kPortPicCommand = 0x20;
constexpr INT16U kPortCounter0 = 0x40;
constexpr INT16U kPortCounter2 = 0x42;
constexpr INT16U kPortPitCommand = 0x43;
constexpr INT16U kPortSystemB = 0x61;
constexpr INT8U kPicEoi = 0x20;
constexpr INT8U kVectTimer = 0x08;
constexpr size_t kPortLogSize = 4096;
constexpr size_t kKeyBufferSize = 32;
constexpr uint64_t kPanelPeriodNs = 10'000'000;
constexpr uint64_t kNsPerSecond = 1'000'000'000;
// Real time: the host timer's signal, the CPU's interrupt line, and how soon
// it comes again when the CPU could not take an interrupt.
constexpr int kLineSignal = SIGALRM;
constexpr uint64_t kRetryNs = 100'000;

// ---------------------------------------------------------------------------
// Types

// One 8254 counter as far as this system drives it.
struct Counter {
    uint32_t reload = kDosReload;   // 1 to 65536
    INT8U rw = 3;                   // 1 low byte, 2 high byte, 3 low then high
    bool write_high = false;        // next data write is the high byte
    INT16U pending = 0;             // low byte written, high byte awaited
    INT16U latched = 0;
    bool latch_valid = false;
    bool read_high = false;
};

struct Pc {
    Options options;
    INT8U text[kTextBytes];

    Counter counter0;
    uint64_t period_start = 0;      // when counter 0 last began a period
    uint64_t next_tick = kDosReload;
    Counter counter2;
    bool counter2_running = false;
    uint64_t counter2_start = 0;    // stopwatch clock at the gate's rising edge
    INT16U counter2_held = 0;       // its count while the gate is low
    INT8U system_b = 0;             // port 0x61

    bool irq0_request = false;
    bool irq0_in_service = false;

    uint64_t now = 0;
    uint64_t timer_interrupts = 0;
    uint64_t eois = 0;
    uint64_t lost = 0;
    uint64_t dos_ticks = 0;
    uint64_t unexpected = 0;

    PortWrite port_log[kPortLogSize];
    uint64_t port_writes = 0;

    INT16S keys[kKeyBufferSize];
    size_t key_head = 0;
    size_t key_count = 0;

    bool exited = false;
    int status = -1;
    bool timed_out = false;
    uint64_t wall_start_ns = 0;
};

// The host timer of real time, made once for the thread that runs the CPU
// and kept across resets.
struct HostTimer {
    timer_t id{};
    bool made = false;
    volatile sig_atomic_t armed = 0;   // read by BoardRetrySoon in the signal handler
};

// ---------------------------------------------------------------------------
// Private data

Pc g;
HostTimer g_timer;
uint64_t (*g_stopwatch_clock)() = nullptr;
void (*g_date_time)(DateTime*) = nullptr;
void (*g_panel)() = nullptr;
uint64_t g_panel_last_ns = 0;

// ---------------------------------------------------------------------------
// Private functions

uint64_t MonotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000U + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t HostStopwatchClock()
{
    return MonotonicNs() * kPitHz / kNsPerSecond;
}

// The host's monotonic time at which the simulated clock reads `pit`, in
// two steps so that no run is long enough to overflow it.
uint64_t WallNs(uint64_t pit)
{
    return g.wall_start_ns + pit / kPitHz * kNsPerSecond + pit % kPitHz * kNsPerSecond / kPitHz;
}

uint64_t StopwatchNow()
{
    return g_stopwatch_clock != nullptr ? g_stopwatch_clock() : HostStopwatchClock();
}

void HostDateTime(DateTime* out)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    out->year = static_cast<INT16U>(local.tm_year + 1900);
    out->month = static_cast<INT8U>(local.tm_mon + 1);
    out->day = static_cast<INT8U>(local.tm_mday);
    out->hour = static_cast<INT8U>(local.tm_hour);
    out->minute = static_cast<INT8U>(local.tm_min);
    out->second = static_cast<INT8U>(local.tm_sec);
    out->hundredths = static_cast<INT8U>(ts.tv_nsec / 10'000'000);
}

void ReadDateTime(DateTime* out)
{
    (g_date_time != nullptr ? g_date_time : HostDateTime)(out);
}

void UpdateIntr()
{
    HostCpuINTR = (g.irq0_request && !g.irq0_in_service) ? 1 : 0;
}

// Counter 0 reached terminal count: interrupt request 0.
void FireTimer()
{
    g.timer_interrupts++;
    if (g.irq0_request) {
        g.lost++;
    }
    g.irq0_request = true;
    g.period_start = g.next_tick;
    g.next_tick += g.counter0.reload;
    UpdateIntr();
}

void StopIfOverTime()
{
    if (g.now >= g.options.time_limit) {
        g.timed_out = true;
        HostCpuStop();
    }
}

void PollPanel()
{
    if (g_panel == nullptr) {
        return;
    }
    uint64_t t = MonotonicNs();
    if (t - g_panel_last_ns >= kPanelPeriodNs) {
        g_panel_last_ns = t;
        g_panel();
    }
}

// Real time: sleeps until the wall clock reaches the simulated time `until`.
void WaitRealTime(uint64_t until)
{
    for (;;) {
        uint64_t due_ns = WallNs(until);
        uint64_t t = MonotonicNs();
        if (t >= due_ns) {
            return;
        }
        PollPanel();
        if (HostCpuINTR != 0) {
            return;
        }
        uint64_t nap = due_ns - t;
        if (nap > kPanelPeriodNs) {
            nap = kPanelPeriodNs;
        }
        timespec ts{static_cast<time_t>(nap / kNsPerSecond), static_cast<long>(nap % kNsPerSecond)};
        nanosleep(&ts, nullptr);
    }
}

timespec TimespecOf(uint64_t ns)
{
    return timespec{static_cast<time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
}

// The next signal: when the next tick is due, or sooner, so that the
// terminal is served while tasks compute and a new timer rate is seen.
void ArmTimer()
{
    uint64_t at = MonotonicNs() + kPanelPeriodNs;
    uint64_t due = WallNs(g.next_tick);
    itimerspec when{};
    when.it_value = TimespecOf(due < at ? due : at);
    (void)timer_settime(g_timer.id, TIMER_ABSTIME, &when, nullptr);
}

// The signal goes to this thread, which runs the CPU.
bool RealTimeStart()
{
    if (!g_timer.made) {
        sigevent to{};
        to.sigev_notify = SIGEV_THREAD_ID;
        to.sigev_signo = kLineSignal;
        to._sigev_un._tid = gettid();
        if (timer_create(CLOCK_MONOTONIC, &to, &g_timer.id) != 0) {
            return false;
        }
        g_timer.made = true;
    }
    HostCpuAsyncBegin(kLineSignal);
    g_timer.armed = 1;
    ArmTimer();
    return true;
}

void RealTimeStop()
{
    g_timer.armed = 0;
    itimerspec off{};
    (void)timer_settime(g_timer.id, 0, &off, nullptr);
    HostCpuAsyncEnd();
}

// The CPU halted: the host call waits for the next tick's time and requests
// it, unless an interrupt was requested meanwhile. Out of line, so that
// virtual time's halt keeps its own few registers.
[[gnu::noinline]] void RealTimeHalt()
{
    HostCpuHostCallBegin();
    WaitRealTime(g.next_tick);
    if (HostCpuINTR == 0) {
        g.now = g.next_tick;
        FireTimer();
    }
    ArmTimer();
    HostCpuHostCallEnd();
    StopIfOverTime();
}

INT16U Counter2Value()
{
    if (!g.counter2_running) {
        return g.counter2_held;
    }
    uint64_t elapsed = StopwatchNow() - g.counter2_start;
    return static_cast<INT16U>(g.counter2.reload - elapsed);
}

INT16U Counter0Value()
{
    return static_cast<INT16U>(g.counter0.reload - (g.now - g.period_start) % g.counter0.reload);
}

void PitCommand(INT8U value)
{
    INT8U sc = static_cast<INT8U>(value >> 6);
    INT8U rw = static_cast<INT8U>((value >> 4) & 3);
    if (sc != 0 && sc != 2) {
        return;   // counter 1 (memory refresh) and read-back are not modelled
    }
    Counter& c = sc == 0 ? g.counter0 : g.counter2;
    if (rw == 0) {
        c.latched = sc == 0 ? Counter0Value() : Counter2Value();
        c.latch_valid = true;
        c.read_high = false;
        return;
    }
    c.rw = rw;
    c.write_high = rw == 2;
    c.latch_valid = false;
    c.read_high = false;
}

// A whole reload value arrived at a counter.
void CounterLoaded(int which, INT16U value)
{
    uint32_t reload = value == 0 ? kDosReload : value;
    if (which == 0) {
        g.counter0.reload = reload;
        g.period_start = g.now;
        g.next_tick = g.now + reload;
        // The host timer follows a new rate at once.
        if (g_timer.armed != 0) {
            ArmTimer();
        }
    } else {
        g.counter2.reload = reload;
        g.counter2_held = static_cast<INT16U>(reload);
        if (g.counter2_running) {
            g.counter2_start = StopwatchNow();
        }
    }
}

void CounterWrite(int which, INT8U value)
{
    Counter& c = which == 0 ? g.counter0 : g.counter2;
    switch (c.rw) {
    case 1:
        CounterLoaded(which, value);
        break;
    case 2:
        CounterLoaded(which, static_cast<INT16U>(value << 8));
        break;
    default:
        if (!c.write_high) {
            c.pending = value;
            c.write_high = true;
        } else {
            c.write_high = false;
            CounterLoaded(which, static_cast<INT16U>(c.pending | (value << 8)));
        }
        break;
    }
}

INT8U CounterRead(int which)
{
    Counter& c = which == 0 ? g.counter0 : g.counter2;
    INT16U v = c.latch_valid ? c.latched : (which == 0 ? Counter0Value() : Counter2Value());
    INT8U byte = c.read_high ? static_cast<INT8U>(v >> 8) : static_cast<INT8U>(v);
    if (c.rw == 3) {
        c.read_high = !c.read_high;
        if (!c.read_high) {
            c.latch_valid = false;
        }
    } else {
        c.latch_valid = false;
    }
    return byte;
}

void SystemBWrite(INT8U value)
{
    bool was = (g.system_b & 1) != 0;
    bool gate = (value & 1) != 0;
    g.system_b = value;
    if (gate && !was) {
        g.counter2_running = true;
        g.counter2_start = StopwatchNow() - (g.counter2.reload - g.counter2_held) % 65536U;
    } else if (!gate && was) {
        g.counter2_held = Counter2Value();
        g.counter2_running = false;
    }
}

// DOS's timer handler: keeps DOS's tick count and acknowledges the
// controller itself.
void DosTimer()
{
    g.dos_ticks++;
    PlatformOut(kPortPicCommand, kPicEoi);
}

template <size_t N>
void PowerOnHandler()
{
    g.unexpected++;
}

// The kernel's context-switch trap with no handler: on the PC it goes to
// whatever DOS left there and the program hangs or crashes; here it stops,
// rather than let every switch return at once and the program race on.
template <>
void PowerOnHandler<0x80>()
{
    HostCpuFail("vector 0x80, the context switch, was never installed: "
                "PC_VectSet(PC_VECT_CTX_SW, &OSCtxSw) before OSStart");
}

template <size_t... I>
constexpr auto MakePowerOnTable(std::index_sequence<I...>)
{
    struct Table {
        PC_VECT v[256];
    };
    return Table{{&PowerOnHandler<I>...}};
}

constexpr auto kPowerOn = MakePowerOnTable(std::make_index_sequence<256>());

}  // namespace

// ---------------------------------------------------------------------------
// Public functions

std::string RunResult::Describe() const
{
    char text[160];
    (void)std::snprintf(text, sizeof text, "exited=%d status=%d timed_out=%d", exited ? 1 : 0, status,
                  timed_out ? 1 : 0);
    std::string s = text;
    if (!failure.empty()) {
        s += " failure: " + failure;
    }
    return s;
}

void Reset(const Options& options)
{
    g = Pc();
    g.options = options;
    for (int v = 0; v < 256; v++) {
        BoardVectors[v] = kPowerOn.v[v];
    }
    BoardVectors[kVectTimer] = &DosTimer;
    for (size_t i = 0; i < kTextBytes; i += 2) {
        g.text[i] = ' ';
        g.text[i + 1] = 0x07;
    }
    g.wall_start_ns = MonotonicNs();
    g_stopwatch_clock = nullptr;
    g_date_time = nullptr;
    g_panel = nullptr;
    HostCpuReset();
}

RunResult Run(void (*entry)())
{
    if (g.options.real_time && !RealTimeStart()) {
        RunResult none;
        none.failure = "the host timer of real time could not be made";
        return none;
    }
    HostCpuRun(entry);
    if (g.options.real_time) {
        RealTimeStop();
    }
    RunResult r;
    r.exited = g.exited;
    r.status = g.status;
    r.timed_out = g.timed_out;
    if (const char* f = HostCpuFailure()) {
        r.failure = f;
    }
    return r;
}

uint64_t Now()
{
    return g.now;
}

double Seconds()
{
    return static_cast<double>(g.now) / static_cast<double>(kPitHz);
}

void Spend(uint64_t pit_clocks)
{
    uint64_t end = g.now + pit_clocks;
    while (g.next_tick <= end && g.now < end) {
        g.now = g.next_tick;
        FireTimer();
        StopIfOverTime();
        HostCpuTakeInterrupts();
    }
    if (g.now < end) {
        g.now = end;
    }
}

uint32_t TimerReload() { return g.counter0.reload; }
uint64_t TimerInterrupts() { return g.timer_interrupts; }
uint64_t EndOfInterrupts() { return g.eois; }
uint64_t LostTimerInterrupts() { return g.lost; }
uint64_t DosTicks() { return g.dos_ticks; }
uint64_t PortWriteCount() { return g.port_writes; }
uint64_t UnexpectedInterrupts() { return g.unexpected; }
PC_VECT Vector(INT8U vect) { return BoardVectors[vect]; }
PC_VECT DosTimerHandler() { return &DosTimer; }
PC_VECT PowerOnVector(INT8U vect) { return vect == kVectTimer ? &DosTimer : kPowerOn.v[vect]; }
const INT8U* Text() { return g.text; }
INT8U TextChar(INT8U x, INT8U y) { return g.text[(size_t{y} * 80 + x) * 2]; }
INT8U TextAttr(INT8U x, INT8U y) { return g.text[(size_t{y} * 80 + x) * 2 + 1]; }
size_t KeysWaiting() { return g.key_count; }
void SetStopwatchClock(uint64_t (*clock)()) { g_stopwatch_clock = clock; }
void SetDateTimeSource(void (*read)(DateTime*)) { g_date_time = read; }
void SetPanel(void (*poll)()) { g_panel = poll; }

std::vector<PortWrite> PortWrites()
{
    std::vector<PortWrite> out;
    uint64_t n = g.port_writes < kPortLogSize ? g.port_writes : kPortLogSize;
    for (uint64_t i = g.port_writes - n; i < g.port_writes; i++) {
        out.push_back(g.port_log[i % kPortLogSize]);
    }
    return out;
}

std::string TextRow(INT8U y)
{
    std::string row;
    for (INT8U x = 0; x < 80; x++) {
        row += static_cast<char>(TextChar(x, y));
    }
    return row;
}

void TypeKey(INT16S key)
{
    if (g.key_count == kKeyBufferSize) {
        return;   // a full buffer drops the key, as the BIOS's does
    }
    g.keys[(g.key_head + g.key_count) % kKeyBufferSize] = key;
    g.key_count++;
}

}  // namespace sim

// ---------------------------------------------------------------------------
// The board under the host CPU

using sim::g;

INT8U BoardIrqAcknowledge()
{
    g.irq0_request = false;
    g.irq0_in_service = true;
    sim::UpdateIntr();
    return sim::kVectTimer;
}

void BoardOut(INT16U port, INT8U value)
{
    PlatformOut(port, value);
}

uint64_t BoardClock()
{
    return g.now;
}
static_assert(kBoardClockHz == sim::kPitHz);

void BoardWaitForInterrupt()
{
    while (HostCpuINTR == 0) {
        if (g.options.real_time) {
            sim::RealTimeHalt();
            continue;
        }
        g.now = g.next_tick;
        sim::FireTimer();
        sim::StopIfOverTime();
    }
}

void BoardCatchUp()
{
    // A program on its way out takes no more interrupts.
    if (g.exited) {
        return;
    }
    sim::PollPanel();
    if (sim::MonotonicNs() >= sim::WallNs(g.next_tick)) {
        g.now = g.next_tick;
        sim::FireTimer();
        sim::StopIfOverTime();
    }
    sim::ArmTimer();
}

void BoardRetrySoon()
{
    if (sim::g_timer.armed == 0) {
        return;
    }
    itimerspec soon{};
    soon.it_value = sim::TimespecOf(sim::kRetryNs);
    (void)timer_settime(sim::g_timer.id, 0, &soon, nullptr);
}

// ---------------------------------------------------------------------------
// The platform under the PC services

void PlatformOut(INT16U port, INT8U value)
{
    g.port_log[g.port_writes % sim::kPortLogSize] = {g.now, port, value};
    g.port_writes++;
    switch (port) {
    case sim::kPortPicCommand:
        if (value == sim::kPicEoi) {
            g.eois++;
            g.irq0_in_service = false;
            sim::UpdateIntr();
        }
        break;
    case sim::kPortCounter0:
        sim::CounterWrite(0, value);
        break;
    case sim::kPortCounter2:
        sim::CounterWrite(2, value);
        break;
    case sim::kPortPitCommand:
        sim::PitCommand(value);
        break;
    case sim::kPortSystemB:
        sim::SystemBWrite(value);
        break;
    default:
        break;
    }
}

INT8U PlatformIn(INT16U port)
{
    switch (port) {
    case sim::kPortCounter0:
        return sim::CounterRead(0);
    case sim::kPortCounter2:
        return sim::CounterRead(2);
    case sim::kPortSystemB:
        return g.system_b;
    default:
        return 0xFF;
    }
}

PC_VECT PlatformVectRead(INT8U vect)
{
    return BoardVectors[vect];
}

void PlatformVectWrite(INT8U vect, PC_VECT isr)
{
    BoardVectors[vect] = isr;
}

void PlatformTextWrite(INT16U offset, INT8U value)
{
    if (offset >= sim::kTextBytes) {
        HostCpuFail("a write past the end of text memory");
    }
    g.text[offset] = value;
}

BOOLEAN PlatformKeyHit()
{
    return g.key_count > 0 ? 1 : 0;
}

// The buffer is the one the terminal fills at the CPU's safe points: the
// read is one step, as the BIOS's is with interrupts held off.
INT16S PlatformKeyRead()
{
    HostCpuHostCallBegin();
    INT16S key = 0;
    if (g.key_count != 0) {
        key = g.keys[g.key_head];
        g.key_head = (g.key_head + 1) % sim::kKeyBufferSize;
        g.key_count--;
    }
    HostCpuHostCallEnd();
    return key;
}

void PlatformGetTime(INT8U* hour, INT8U* minute, INT8U* second, INT8U* hundredths)
{
    sim::DateTime now{};
    sim::ReadDateTime(&now);
    *hour = now.hour;
    *minute = now.minute;
    *second = now.second;
    *hundredths = now.hundredths;
}

void PlatformGetDate(INT16U* year, INT8U* month, INT8U* day)
{
    sim::DateTime now{};
    sim::ReadDateTime(&now);
    *year = now.year;
    *month = now.month;
    *day = now.day;
}

int PlatformFormat(char* buf, INT16U size, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(buf, size, fmt, args);
    va_end(args);
    return n;
}

void PlatformExit(INT8U status)
{
    g.exited = true;
    g.status = status;
    HostCpuStop();
}
