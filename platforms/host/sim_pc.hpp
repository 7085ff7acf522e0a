// The simulated PC of the host build: what a program, a test or the terminal
// view can ask of it beyond the platform interface. One PC per process; Reset
// turns it back to its power-on state.
//
// Time is counted in input clocks of the 8254 (1 193 180 per second). In
// virtual time, the clock moves only while the CPU halts (it jumps to the
// next timer event) or while a test says the running code is busy; in real
// time it follows the host's monotonic clock, and a host timer interrupts
// the program's own code when a tick is due (host_cpu.hpp).
#pragma once

#include <os.hpp>
#include <pc_vect.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

inline constexpr uint64_t kPitHz = 1193180;
inline constexpr INT16U kTextBytes = 32768;
inline constexpr uint64_t kDosReload = 65536;

struct Options {
    // Real time: ticks come at their times on the host's clock, whatever
    // the program is doing. Not reproducible.
    bool real_time = false;
    // A run still going when the clock passes this is stopped as hung.
    uint64_t time_limit = 3600 * kPitHz;
};

struct RunResult {
    bool exited = false;      // the program ended through PlatformExit
    int status = -1;          // its exit status
    bool timed_out = false;   // stopped at Options::time_limit
    std::string failure;      // a fault the CPU or the PC caught
    bool Ok() const { return exited && status == 0 && !timed_out && failure.empty(); }
    std::string Describe() const;
};

struct PortWrite {
    uint64_t time;
    INT16U port;
    INT8U value;
};

struct DateTime {
    INT16U year;
    INT8U month, day, hour, minute, second, hundredths;
};

// Power-on: DOS's timer handler in vector 0x08 and the timer at DOS's rate,
// blank text memory, an empty keyboard, the clock at 0, the CPU reset.
void Reset(const Options& options = {});

// Runs entry as the program until it exits, faults or times out.
RunResult Run(void (*entry)());

// The clock.
uint64_t Now();
double Seconds();
// The running code computes for this long: the clock moves on and interrupts
// that fall due meanwhile are taken (when enabled), as on real hardware.
// For virtual time, where nothing else moves the clock while code runs.
void Spend(uint64_t pit_clocks);

// The 8254 and the 8259.
uint32_t TimerReload();             // counter 0's reload value, 0 read as 65536
uint64_t TimerInterrupts();         // requests raised by counter 0
uint64_t EndOfInterrupts();         // 0x20 written to port 0x20
uint64_t LostTimerInterrupts();     // requests that found one still pending
uint64_t DosTicks();                // calls of DOS's own timer handler
std::vector<PortWrite> PortWrites();          // the most recent, oldest first
uint64_t PortWriteCount();
// Where counter 2 takes its time from (host monotonic clock by default);
// tests set a clock of their own, in input clocks.
void SetStopwatchClock(uint64_t (*clock)());

// Memory.
PC_VECT Vector(INT8U vect);
PC_VECT DosTimerHandler();          // what vector 0x08 holds at power-on
PC_VECT PowerOnVector(INT8U vect);  // what any vector holds at power-on
uint64_t UnexpectedInterrupts();    // calls of the power-on handlers of other vectors
const INT8U* Text();                // the 32 KiB of text memory
INT8U TextChar(INT8U x, INT8U y);
INT8U TextAttr(INT8U x, INT8U y);
std::string TextRow(INT8U y);       // the 80 characters of a row

// The keyboard and the calendar clock.
void TypeKey(INT16S key);
size_t KeysWaiting();
void SetDateTimeSource(void (*read)(DateTime* now));

// Standard output (PlatformWrite): handed to write as it comes, or, while
// no write is set, kept from Reset on and read with Output.
void SetOutput(void (*write)(const char* s, size_t n));
const std::string& Output();

// Called about every 10 ms in real time, for the terminal view to draw the
// screen and read keys: while the CPU waits, and where a tick stops the
// program's code. Never inside a call of its own or of the C library.
void SetPanel(void (*poll)());

}  // namespace sim
