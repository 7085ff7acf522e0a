// The scheduling recorder and its exporters: what is recorded for a known
// scenario in virtual time, that recording changes nothing the kernel sees,
// the reason each way of stopping is given, and the scenario's timelines in
// the trace-event JSON and in the VCD.

#include "event_harness.hpp"

#include "os_private.hpp"

#include <trace.hpp>
#include <trace_export.hpp>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// The scenario's tasks have external names: the exporters name a task by
// its function when the program exports the symbol.
void TraceMain(void* pdata);
void TraceLow(void* pdata);

namespace {

using test::Finish;
using test::Top;

// ---------------------------------------------------------------------------
// The scenario. TraceMain (priority 0) computes for 1 ms and pends on an
// empty semaphore; TraceLow (priority 2) computes for 2 ms and posts it, so
// TraceMain preempts it, computes 1 ms and delays 2 ticks; TraceLow computes
// 2 ms (tick 1 falls in it) and delays; the statistics task runs for the
// first time and delays; the idle task halts until tick 2 readies
// TraceMain, which ends the program.

constexpr uint64_t kMs = 1193;   // input clocks of the timer in about 1 ms
// The scenario only gives its expected order if this period lies between 4 * kMs and 6 * kMs: tick
// 1 has to fall in TraceLow's second computation, and tick 2 after the idle task has started.
constexpr uint64_t kTick = test::kTick;

// Made anew by TraceMain in each run, before it creates TraceLow, so the handle is valid by the
// time TraceLow posts to it.
OS_EVENT* g_sem;

// What each run ends with, for comparing a run recorded with one that is not.
struct Outcome {
    test::KernelState state;
    uint64_t now = 0;
    INT32U switches = 0;
};
// TraceMain fills this just before it ends the run, and the next run overwrites it. A test that
// compares two runs must copy it in between.
Outcome g_outcome;

}  // namespace

void TraceMain(void* /*pdata*/)
{
    test::InstallTick();
    g_sem = OSSemCreate(0);
    (void)OSTaskCreate(&TraceLow, nullptr, Top(1), 2);
    // TraceLow is already ready here but less urgent, so it gets the processor only when the pend
    // below blocks, at kMs.
    sim::Spend(kMs);
    INT8U err = 0;
    // A timeout of 0 waits without limit, so TraceLow's post is what ends this wait, at 3 * kMs.
    OSSemPend(g_sem, 0, &err);
    sim::Spend(kMs);
    // The delay starts at 4 * kMs, before tick 1, so its two ticks are used up at tick 2.
    OSTimeDly(2);
    // The snapshot has to come before Finish, while the kernel is still as the scenario left it.
    g_outcome.state = test::Snapshot();
    g_outcome.now = sim::Now();
    g_outcome.switches = OSCtxSwCtr;
    Finish();
}

void TraceLow(void* /*pdata*/)
{
    sim::Spend(2 * kMs);
    (void)OSSemPost(g_sem);
    sim::Spend(2 * kMs);
    // A task function must not return, hence the loop. The first delay starts after tick 1 and
    // would last until tick 4, but TraceMain ends the run at tick 2.
    for (;;) {
        OSTimeDly(3);
    }
}

namespace {

// Starts the recorder for one test and stops it at the end.
struct Recording {
    // Tying the recorder to a scope means that it is also stopped when a failed ASSERT leaves the
    // test early. Declare the object before the run and read the records while it is still alive.
    Recording() { HostTraceStart(); }
    ~Recording() { HostTraceStop(); }
    // A copy would stop the recorder in its own destructor, while the first object still counts on
    // it running.
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
};

sim::RunResult RunScenario()
{
    return test::RunTasks(&TraceMain, 0);
}

uint64_t Us(uint64_t clocks)
{
    // Multiplying first keeps the precision, and the division then rounds down. The tests compare
    // these values for equality with recorded times, so the rounding must stay the same as the
    // recorder's.
    return clocks * 1000000U / sim::kPitHz;
}

// ---------------------------------------------------------------------------
// Records as tokens: "c4" created at priority 4, "r0/2" priority 0 readied
// by priority 2 ("i" an interrupt, "-" before the start), ">0" starts
// running, "0:sem0" stops to pend on event 0, "[08" and "]08" interrupt
// entry and exit, "t1" tick 1, "h" halt, "Z" power-on, "e" end.

std::string StopToken(const TraceRecord& r)
{
    // Taken for every record, but put into the token only for the reasons that wait on a kernel
    // object.
    std::string object = std::to_string(TraceStopObject(r));
    switch (TraceStopWhy(r)) {
    case TraceStop::Preempted:
        return "pre";
    case TraceStop::Delay:
        return "dly";
    case TraceStop::Sem:
        return "sem" + object;
    case TraceStop::Mbox:
        return "mbox" + object;
    case TraceStop::Q:
        return "q" + object;
    case TraceStop::Mutex:
        return "mutex" + object;
    case TraceStop::Flag:
        return "flag" + object;
    case TraceStop::Suspended:
        return "sus";
    case TraceStop::Deleted:
        return "del";
    // Leaves the switch for the common "?", which also serves a value that is none of the
    // enumerators.
    case TraceStop::Other:
        break;
    }
    return "?";
}

std::string Hex2(INT8U v)
{
    // Two hex digits and the terminator need three bytes, and an INT8U cannot print more: 8 gives
    // "08" and 255 gives "FF".
    char text[4];
    (void)std::snprintf(text, sizeof text, "%02X", v);
    return text;
}

std::string Token(const TraceRecord& r)
{
    std::string prio = std::to_string(r.prio);
    switch (static_cast<TraceKind>(r.kind)) {
    case TraceKind::Reset:
        return "Z";
    case TraceKind::Created:
        return "c" + prio;
    case TraceKind::Deleted:
        return "d" + prio;
    case TraceKind::Ready: {
        // Both special values must be ruled out before detail is used as an index into OSTCBTbl.
        // The lookup gives the priority that the block has when the token is made, not when the
        // record was written, so a compared scenario must leave its readying tasks at their
        // priorities.
        std::string by = r.detail == kTraceByInterrupt ? "i"
                         : r.detail == kTraceNoTask    ? "-"
                                                       : std::to_string(OSTCBTbl[r.detail].OSTCBPrio);
        return "r" + prio + "/" + by;
    }
    case TraceKind::Running:
        return ">" + prio;
    case TraceKind::Stopped:
        return prio + ":" + StopToken(r);
    case TraceKind::IntEnter:
        return "[" + Hex2(r.detail);
    case TraceKind::IntLeave:
        return "]" + Hex2(r.detail);
    case TraceKind::Tick:
        // The number comes from the record's tick count; prio is not shown for this kind.
        return "t" + std::to_string(r.tick);
    case TraceKind::Idle:
        return "h";
    case TraceKind::End:
        return "e";
    }
    return "?";
}

std::string Tokens()
{
    std::string out;
    // Index 0 is the oldest record still held, so the text reads in order of time. Failure
    // messages use it too, to show the whole recording.
    for (size_t i = 0; i < HostTraceCount(); i++) {
        out += (i == 0 ? "" : " ") + Token(HostTraceAt(i));
    }
    return out;
}

TEST(TraceRecorder, IsOffUnlessStartedAndThenRecordsNothing)
{
    // With OS_TRACE set in the environment the recorder may be on from the beginning, so the check
    // that it is off applies only without it.
    if (std::getenv("OS_TRACE") == nullptr) {
        EXPECT_EQ(HostTraceOn, 0) << "the recorder runs without being asked to";
    }
    // The start followed by a stop makes the test cover a recorder that has been used, not just
    // one never touched. The count must still be 0 after the run, whatever earlier tests in the
    // process recorded.
    HostTraceStart();
    HostTraceStop();
    EXPECT_RUN_OK(RunScenario());
    EXPECT_EQ(HostTraceWritten(), 0U);
}

TEST(TraceRecorder, RecordsEveryStepOfTheScenarioInOrder)
{
    Recording on;
    EXPECT_RUN_OK(RunScenario());
    // An entry has its matching exit only when the interrupted task resumes. "[80 0:sem0 >2" has
    // no "]80" before TraceLow runs, because TraceLow starts for the first time; the "]80" comes
    // after "2:pre >0", when TraceMain returns out of its own trap. Likewise the second "[08"
    // switches straight to TraceMain, so the last exit is the "]80" of TraceMain's delay.
    EXPECT_EQ(Tokens(),
              "Z c4 r4/- c3 r3/- c0 r0/- >0 c2 r2/0 [80 0:sem0 >2 r0/2 [80 2:pre >0 ]80 "
              "[80 0:dly >2 ]80 [08 [81 ]81 t1 ]08 [80 2:dly >3 [80 3:dly >4 h [08 t2 r0/i "
              "4:pre >0 ]80 e");
}

TEST(TraceRecorder, EachRecordHasTheSimulatedTimeAndTick)
{
    Recording on;
    EXPECT_RUN_OK(RunScenario());
    struct Expected {
        // Needed because one kind and priority can occur several times: priority 0 is readied at
        // its creation, by the post and by tick 2.
        int nth;   // of the records of this kind and priority, from 1
        TraceKind kind;
        INT8U prio;
        uint64_t clocks;
        INT32U tick;
    };
    // The times add up the computations: TraceMain 1, TraceLow 2, TraceMain 1 and TraceLow 2 give
    // 6 * kMs, when the statistics and idle tasks first run. The calls between them take no
    // simulated time. The tick's row has priority 2 because TraceLow is the task it interrupts.
    const Expected rows[] = {
        {1, TraceKind::Running, 0, 0, 0},
        {1, TraceKind::Running, 2, kMs, 0},
        {2, TraceKind::Ready, 0, 3 * kMs, 0},
        {1, TraceKind::Tick, 2, kTick, 1},
        {1, TraceKind::Running, 3, 6 * kMs, 1},
        {1, TraceKind::Idle, 4, 6 * kMs, 1},
        {3, TraceKind::Ready, 0, 2 * kTick, 2},
    };
    for (const Expected& e : rows) {
        int seen = 0;
        for (size_t i = 0; i < HostTraceCount() && seen < e.nth; i++) {
            const TraceRecord& r = HostTraceAt(i);
            // The increment comes last in the condition, so it counts only records that match in
            // both kind and priority, and the comparison after it picks the nth of them.
            if (r.kind == static_cast<INT8U>(e.kind) && r.prio == e.prio && ++seen == e.nth) {
                EXPECT_EQ(r.usec, Us(e.clocks)) << Token(r) << " #" << e.nth;
                EXPECT_EQ(r.tick, e.tick) << Token(r) << " #" << e.nth;
            }
        }
        // Without this a row whose record is missing would pass unnoticed, as the checks in the
        // loop would never run.
        EXPECT_EQ(seen, e.nth) << "records of kind " << int(e.kind) << " at priority " << int(e.prio);
    }
    const TraceRecord& last = HostTraceAt(HostTraceCount() - 1);
    EXPECT_EQ(last.kind, static_cast<INT8U>(TraceKind::End));
    EXPECT_EQ(last.usec, Us(2 * kTick));
    EXPECT_EQ(last.tick, 2U);
}

TEST(TraceRecorder, RecordingChangesNothingTheKernelSees)
{
    EXPECT_RUN_OK(RunScenario());
    // A copy, since the recorded run below writes g_outcome again.
    const Outcome off = g_outcome;
    {
        Recording on;
        EXPECT_RUN_OK(RunScenario());
        // Shows that the second run really was recorded; otherwise the comparison would say
        // nothing.
        EXPECT_GT(HostTraceWritten(), 0U);
    }
    const Outcome recorded = g_outcome;
    EXPECT_EQ(recorded.now, off.now);
    EXPECT_EQ(recorded.switches, off.switches);
    // The sizes must agree before the contents can be compared, so a difference ends the test
    // here.
    ASSERT_EQ(recorded.state.size, off.state.size);
    // Changes is given only the earlier snapshot and sets it against what the latest run left. The
    // recorded run must therefore stay the last one before this call.
    EXPECT_EQ(test::Changes(off.state), "")
        << "compared with the run recorded, these differ in the run that was not";
}

// ---------------------------------------------------------------------------
// Why a task stopped: one way of stopping per row. The driver (priority 2)
// prepares the objects and creates the stopper at priority 1, which runs
// the row's action at once and stops; then the driver ends the run.

OS_EVENT* g_objects[2];
// Two places here and in g_objects let a row wait on the second object it makes, which shows that
// the recorded number is not simply 0.
OS_FLAG_GRP* g_groups[2];
// The queue works in this array, so it has to outlive the preparation, and its length must match
// the size passed to OSQCreate.
void* g_qslots[4];

struct StopCase {
    const char* what;
    // Plain function pointers, so the lambdas in the table cannot capture. What prepare makes
    // reaches stop through the globals above.
    void (*prepare)();   // in the driver, before the stopper exists
    void (*stop)();      // in the stopper
    TraceStop why;
    INT8U object;
};

// Set before each run; the driver and the stopper read it instead of a task argument.
const StopCase* g_case;

void Stopper(void*)
{
    g_case->stop();
    // Reached when the action returns, as it does for the preempted stopper once the more urgent
    // task has parked. It keeps the task function from returning.
    test::Park(nullptr);
}

void Driver(void*)
{
    test::InstallTick();
    // The objects must exist before the stopper does, because creating it at the more urgent
    // priority 1 suspends the driver inside OSTaskCreate. That call returns only after the stopper
    // has stopped, so Finish cannot come too early.
    g_case->prepare();
    (void)OSTaskCreate(&Stopper, nullptr, Top(1), 1);
    Finish();
}

// The driver calls prepare without testing it, so a row with nothing to prepare still needs a
// function.
void NoPreparation()
{
}

// Receives the error codes of the kernel calls in the table, whose lambdas have no local variable
// to share. The tests judge by the records and do not read it.
INT8U g_err;

// The numbers count events of all kinds together: a semaphore made after a mailbox is object 1. A
// wait with a timeout, like the mailbox row's 10 ticks, still counts as a wait on its object and
// not as a delay.
const StopCase kStops[] = {
    {"a delay", NoPreparation, [] { OSTimeDly(5); }, TraceStop::Delay, 0},
    {"a semaphore, the second event",
     [] {
         g_objects[0] = OSMboxCreate(nullptr);
         g_objects[1] = OSSemCreate(0);
     },
     [] { OSSemPend(g_objects[1], 0, &g_err); }, TraceStop::Sem, 1},
    {"a mailbox", [] { g_objects[0] = OSMboxCreate(nullptr); },
     [] { (void)OSMboxPend(g_objects[0], 10, &g_err); }, TraceStop::Mbox, 0},
    {"a queue, the second event",
     [] {
         g_objects[0] = OSSemCreate(0);
         g_objects[1] = OSQCreate(g_qslots, 4);
     },
     [] { (void)OSQPend(g_objects[1], 0, &g_err); }, TraceStop::Q, 1},
    {"a mutex that the driver owns",
     [] {
         // The inheritance priority 0 is more urgent than both tasks and otherwise unused in this
         // row. The driver takes the mutex right after, since the stopper's pend would return at
         // once on a free one.
         g_objects[0] = OSMutexCreate(0, &g_err);
         (void)OSMutexAccept(g_objects[0], &g_err);
     },
     [] { OSMutexPend(g_objects[0], 0, &g_err); }, TraceStop::Mutex, 0},
    {"a flag group, the second",
     [] {
         // Both groups start with no bits set, so waiting for bit 0x0001 is sure to block.
         g_groups[0] = OSFlagCreate(0, &g_err);
         g_groups[1] = OSFlagCreate(0, &g_err);
     },
     [] { (void)OSFlagPend(g_groups[1], 0x0001, OS_FW_ANY_SET, 0, &g_err); }, TraceStop::Flag, 1},
    {"a suspension", NoPreparation, [] { (void)OSTaskSuspend(OS_PRIO_CURRENT); },
     TraceStop::Suspended, 0},
    {"its own deletion", NoPreparation, [] { (void)OSTaskDel(OS_PRIO_CURRENT); },
     TraceStop::Deleted, 0},
    {"a more urgent task", NoPreparation,
     [] { (void)OSTaskCreate(&test::Park, nullptr, Top(2), 0); }, TraceStop::Preempted, 0},
};

TEST(TraceRecorder, GivesTheReasonAndTheObjectOfEachStop)
{
    for (const StopCase& c : kStops) {
        SCOPED_TRACE(c.what);
        g_case = &c;
        // Built anew for each row, so the search below sees this row's run alone.
        Recording on;
        EXPECT_RUN_OK(test::RunTasksNoStat(&Driver, 2));
        // The stopper's first stop; a preempted one parks later.
        const TraceRecord* first = nullptr;
        for (size_t i = 0; i < HostTraceCount() && first == nullptr; i++) {
            const TraceRecord& r = HostTraceAt(i);
            if (r.kind == static_cast<INT8U>(TraceKind::Stopped) && r.prio == 1) {
                // Points into the ring, which is fine only because nothing is recorded between
                // here and the last use.
                first = &r;
            }
        }
        // Has to be an ASSERT, as the checks after it dereference the pointer.
        ASSERT_NE(first, nullptr) << Tokens();
        EXPECT_EQ(TraceStopWhy(*first), c.why) << Tokens();
        EXPECT_EQ(TraceStopObject(*first), c.object) << Tokens();
    }
}

TEST(TraceRecorder, AFullRingKeepsTheNewestRecords)
{
    Recording on;
    // An idle PC for long enough to fill the ring: about 6 records a tick.
    sim::Options options;
    // The task never calls Finish, so this limit of 300 simulated seconds is what ends the run,
    // and timed_out is the expected result.
    options.time_limit = 300 * sim::kPitHz;
    const sim::RunResult run = test::RunTasks([](void*) {
        test::InstallTick();
        for (;;) {
            OSTimeDly(60000);
        }
    }, 0, nullptr, options);
    EXPECT_TRUE(run.timed_out) << run.Describe();
    // The ring must have overflowed, not merely filled: the subtractions below count the
    // overwritten records.
    ASSERT_GT(HostTraceWritten(), kTraceCapacity);
    EXPECT_EQ(HostTraceCount(), kTraceCapacity);
    // Records keep their numbers from the start of the recording. With a capacity of 8 and 11
    // written, for example, numbers 3 to 10 would remain and index 0 would be number 3.
    EXPECT_EQ(HostTraceNumber(0), HostTraceWritten() - kTraceCapacity);
    const TraceRecord& last = HostTraceAt(kTraceCapacity - 1);
    EXPECT_EQ(last.kind, static_cast<INT8U>(TraceKind::End));
    EXPECT_EQ(last.usec, Us(sim::Now()));

    // The exporters still make a timeline of what is left.
    nlohmann::json j = nlohmann::json::parse(HostTraceJson());
    EXPECT_EQ(j["otherData"]["overwritten"], HostTraceWritten() - kTraceCapacity);
    bool partial = false;
    for (const auto& e : j["traceEvents"]) {
        // The phase is tested first so that the name and arguments are looked up only in metadata
        // events.
        if (e["ph"] == "M" && e["name"] == "process_name") {
            partial = e["args"]["name"] == "run 1 (its start was overwritten)";
        }
    }
    EXPECT_TRUE(partial);
}

// ---------------------------------------------------------------------------
// The JSON of the scenario.

struct Slice {
    std::string name;
    // us and end_us are the simulated times, taken from the event's arguments. They can be equal,
    // as for a task that stops without computing.
    uint64_t us;
    uint64_t end_us;
    // ts and dur are what a viewer draws. They can lie later than the simulated times, because an
    // interval of no length is still given a width.
    uint64_t ts;
    uint64_t dur;
    // Why the interval ended or what readied the task; empty if the event has no note.
    std::string note;
};

struct Tracks {
    std::map<int, std::string> names;
    std::map<std::string, std::vector<Slice>> slices;   // by track name
    std::map<std::string, std::vector<std::string>> marks;
};

Tracks ReadJson(const std::string& text)
{
    nlohmann::json j = nlohmann::json::parse(text);
    Tracks t;
    // The names are collected in a pass of their own, so that a slice finds its track even if it
    // stands before the event that names it.
    for (const auto& e : j.at("traceEvents")) {
        EXPECT_EQ(e.at("pid"), 1) << "one run, one process";
        if (e.at("ph") == "M" && e.at("name") == "thread_name") {
            t.names[e.at("tid").get<int>()] = e.at("args").at("name").get<std::string>();
        }
    }
    for (const auto& e : j.at("traceEvents")) {
        auto name = t.names.find(e.at("tid").get<int>());
        // Events on a track without a name are gathered under the empty string instead of being
        // dropped.
        std::string track = name != t.names.end() ? name->second : "";
        if (e.at("ph") == "X") {
            const auto& a = e.at("args");
            t.slices[track].push_back(Slice{e.at("name").get<std::string>(), a.at("us").get<uint64_t>(),
                                            a.at("end_us").get<uint64_t>(), e.at("ts").get<uint64_t>(),
                                            e.at("dur").get<uint64_t>(), a.value("note", "")});
        } else if (e.at("ph") == "i") {
            t.marks[track].push_back(e.at("name").get<std::string>());
        }
    }
    return t;
}

struct Span {
    uint64_t start;   // input clocks
    uint64_t end;
    const char* note;
};

TEST(TraceExport, TheJsonHasTheScenariosRunningIntervalsPerTask)
{
    Recording on;
    EXPECT_RUN_OK(RunScenario());
    Tracks t = ReadJson(HostTraceJson());

    // The last interval of TraceMain has no length and no note, because the run ends in it at tick
    // 2 without a stop. The statistics task's has no length either, but it does end in a delay.
    const std::map<std::string, std::vector<Span>> expected = {
        {"TraceMain P0", {{0, kMs, "pend sem #0"}, {3 * kMs, 4 * kMs, "delay"}, {2 * kTick, 2 * kTick, ""}}},
        {"TraceLow P2", {{kMs, 3 * kMs, "preempted"}, {4 * kMs, 6 * kMs, "delay"}}},
        {"stat P3", {{6 * kMs, 6 * kMs, "delay"}}},
        {"idle P4", {{6 * kMs, 2 * kTick, "preempted"}}},
    };
    std::vector<Slice> all_running;
    for (const auto& entry : expected) {
        const std::string& task = entry.first;
        const std::vector<Span>& spans = entry.second;
        SCOPED_TRACE(task);
        std::vector<Slice> running;
        // Indexing the map makes an empty entry for a missing track, so a lost task shows up as a
        // wrong count below.
        for (const Slice& s : t.slices[task]) {
            if (s.name == "running") {
                running.push_back(s);
                all_running.push_back(s);
            }
        }
        ASSERT_EQ(running.size(), spans.size());
        for (size_t i = 0; i < spans.size(); i++) {
            EXPECT_EQ(running[i].us, Us(spans[i].start)) << "interval " << i;
            EXPECT_EQ(running[i].end_us, Us(spans[i].end)) << "interval " << i;
            EXPECT_EQ(running[i].note, spans[i].note) << "interval " << i;
        }
    }
    EXPECT_EQ(t.names.size(), 6U) << "interrupts, halts and four tasks";

    // One processor: no two running intervals overlap, and each has a width.
    std::sort(all_running.begin(), all_running.end(),
              [](const Slice& a, const Slice& b) { return a.ts < b.ts; });
    // After the sort, comparing neighbours is enough. The statistics and idle tasks both start at
    // 6 * kMs in simulated time; as the first must be at least 1 wide, the second is drawn later,
    // which is why ts may exceed us.
    for (size_t i = 0; i < all_running.size(); i++) {
        EXPECT_GE(all_running[i].dur, 1U);
        EXPECT_GE(all_running[i].ts, all_running[i].us) << "display time runs ahead";
        if (i > 0) {
            EXPECT_LE(all_running[i - 1].ts + all_running[i - 1].dur, all_running[i].ts);
        }
    }

    // The states between: TraceMain waits on the semaphore, is readied by
    // TraceLow's post, and by the tick at the end of its delay.
    std::vector<std::string> states;
    for (const Slice& s : t.slices["TraceMain P0"]) {
        // Only readiness gets its note here; the notes of the running intervals were checked
        // above.
        states.push_back(s.name + (s.name == "ready" ? " (" + s.note + ")" : ""));
    }
    EXPECT_EQ(states, (std::vector<std::string>{"ready (readied by start-up)", "running", "pend sem #0",
                                                "ready (readied by TraceLow P2)", "running", "delay",
                                                "ready (readied by timer 0x08)", "running"}));

    std::vector<std::string> handlers;
    for (const Slice& s : t.slices["interrupts"]) {
        handlers.push_back(s.name + "@" + std::to_string(s.us));
    }
    const std::string tick1 = std::to_string(Us(kTick));
    const std::string tick2 = std::to_string(Us(2 * kTick));
    EXPECT_EQ(handlers, (std::vector<std::string>{
                            "switch trap 0x80@" + std::to_string(Us(kMs)),
                            "switch trap 0x80@" + std::to_string(Us(3 * kMs)),
                            "switch trap 0x80@" + std::to_string(Us(4 * kMs)),
                            "timer 0x08@" + tick1, "DOS timer 0x81@" + tick1,
                            "switch trap 0x80@" + std::to_string(Us(6 * kMs)),
                            "switch trap 0x80@" + std::to_string(Us(6 * kMs)),
                            "timer 0x08@" + tick2}));
    EXPECT_EQ(t.marks["interrupts"], (std::vector<std::string>{"tick 1", "tick 2"}));
    // The idle task halts once, from 6 * kMs until the timer interrupt of tick 2.
    EXPECT_EQ(t.slices["CPU halted"].size(), 1U);
}

// ---------------------------------------------------------------------------
// The VCD of the scenario.

struct VcdChange {
    uint64_t time;
    // Vector values are stored without their "b" while strings keep their "s", so running is "10"
    // and a reason reads "sready".
    std::string value;
};

// A VCD reader for what the exporter writes: scopes, vars, times, scalar,
// vector and string changes. Fails the test on anything else.
std::map<std::string, std::vector<VcdChange>> ReadVcd(const std::string& text, std::string* timescale)
{
    std::istringstream in(text);
    // Changes name a signal by its short code, so each declaration has to be read before the first
    // change that uses it.
    std::map<std::string, std::string> code_to_name;
    std::map<std::string, std::vector<VcdChange>> changes;
    // The scopes open at this point, outermost first; they form the prefix of a signal's name.
    std::vector<std::string> scopes;
    // Stays 0 until the first time mark, so initial values count as changes at time 0.
    uint64_t time = 0;
    bool defined = false;
    std::string tok;
    // Reads up to and including "$end", or to the end of the text if there is none, so a cut-off
    // file cannot hang the reader.
    auto until_end = [&in]() {
        std::vector<std::string> words;
        std::string w;
        while (in >> w && w != "$end") {
            words.push_back(w);
        }
        return words;
    };
    auto change = [&](const std::string& code, const std::string& value) {
        auto it = code_to_name.find(code);
        if (it == code_to_name.end()) {
            ADD_FAILURE() << "a change of an undeclared code " << code;
            return;
        }
        changes[it->second].push_back(VcdChange{time, value});
    };
    while (in >> tok) {
        if (tok == "$comment" || tok == "$date" || tok == "$version") {
            (void)until_end();
        } else if (tok == "$timescale") {
            std::vector<std::string> w = until_end();
            *timescale = w.empty() ? "" : w[0];
        } else if (tok == "$scope") {
            std::vector<std::string> w = until_end();
            EXPECT_EQ(w.size(), 2U);
            scopes.push_back(w.back());
        } else if (tok == "$upscope") {
            (void)until_end();
            EXPECT_FALSE(scopes.empty());
            scopes.pop_back();
        } else if (tok == "$var") {
            std::vector<std::string> w = until_end();
            // The four words are type, width, code and name; the code and the name are used below.
            EXPECT_EQ(w.size(), 4U);
            std::string name;
            // With the scopes run1 and TraceMain_P0 open, the variable state becomes
            // "run1.TraceMain_P0.state".
            for (const std::string& s : scopes) {
                name += s + ".";
            }
            code_to_name[w[2]] = name + w[3];
        } else if (tok == "$enddefinitions") {
            (void)until_end();
            defined = true;
        } else if (tok == "$dumpvars" || tok == "$end") {
            // The initial values inside "$dumpvars" are read as ordinary changes, so the "$end"
            // that closes the block arrives here alone.
            continue;
        } else if (tok[0] == '#') {
            uint64_t next = std::stoull(tok.substr(1));
            // Equal times are accepted; only a step back fails.
            EXPECT_GE(next, time) << "time goes back";
            time = next;
        } else if (tok[0] == 'b' || tok[0] == 's') {
            std::string code;
            in >> code;
            // For vectors and strings the code is a separate word after the value, while a scalar
            // has both in one word: "1!" would set the code "!" to 1.
            change(code, tok.substr(tok[0] == 'b' ? 1 : 0));
        } else if (tok[0] == '0' || tok[0] == '1' || tok[0] == 'x' || tok[0] == 'z') {
            change(tok.substr(1), tok.substr(0, 1));
        } else {
            ADD_FAILURE() << "unexpected VCD text: " << tok;
        }
    }
    EXPECT_TRUE(defined);
    return changes;
}

std::vector<std::string> Values(const std::vector<VcdChange>& changes)
{
    std::vector<std::string> out;
    out.reserve(changes.size());
    for (const VcdChange& c : changes) {
        out.push_back(c.value);
    }
    return out;
}

TEST(TraceExport, TheVcdHasOneStateSignalPerTaskWithTheScenariosChanges)
{
    Recording on;
    EXPECT_RUN_OK(RunScenario());
    std::string timescale;
    auto vcd = ReadVcd(HostTraceVcd(), &timescale);
    EXPECT_EQ(timescale, "1us");

    // State: 0 waiting, 1 ready, 10 (2) running, z no task; each change at
    // its simulated time or a few microseconds after.
    struct Step {
        const char* value;
        uint64_t clocks;
    };
    // A preempted task goes back to 1, as TraceLow does at 3 * kMs, while a delay or a pend gives
    // 0. States without length still appear, such as the statistics task's 10 and 0, both at 6 *
    // kMs.
    const std::map<std::string, std::vector<Step>> expected = {
        {"run1.TraceMain_P0.state",
         {{"z", 0}, {"1", 0}, {"10", 0}, {"0", kMs}, {"1", 3 * kMs}, {"10", 3 * kMs}, {"0", 4 * kMs},
          {"1", 2 * kTick}, {"10", 2 * kTick}}},
        {"run1.TraceLow_P2.state",
         {{"z", 0}, {"1", 0}, {"10", kMs}, {"1", 3 * kMs}, {"10", 4 * kMs}, {"0", 6 * kMs}}},
        {"run1.stat_P3.state", {{"z", 0}, {"1", 0}, {"10", 6 * kMs}, {"0", 6 * kMs}}},
        {"run1.idle_P4.state", {{"z", 0}, {"1", 0}, {"10", 6 * kMs}, {"1", 2 * kTick}}},
    };
    for (const auto& entry : expected) {
        const std::string& signal = entry.first;
        const std::vector<Step>& steps = entry.second;
        SCOPED_TRACE(signal);
        const std::vector<VcdChange>& got = vcd[signal];
        // Guards the indexing below and, on failure, prints the values that were found.
        ASSERT_EQ(got.size(), steps.size()) << ::testing::PrintToString(Values(got));
        for (size_t i = 0; i < steps.size(); i++) {
            EXPECT_EQ(got[i].value, steps[i].value) << "change " << i;
            // The tolerance is one-sided: a change may be moved later to keep short states
            // visible, by at most 40 microseconds, but never earlier.
            EXPECT_GE(got[i].time, Us(steps[i].clocks)) << "change " << i;
            EXPECT_LE(got[i].time, Us(steps[i].clocks) + 40) << "change " << i;
        }
    }
    // The leading "s" marks a VCD string. The text cannot contain spaces, so "pend sem #0" appears
    // as "pend_sem_0".
    EXPECT_EQ(Values(vcd["run1.TraceMain_P0.why"]),
              (std::vector<std::string>{"sabsent", "sready", "srunning", "spend_sem_0", "sready",
                                        "srunning", "sdelay", "sready", "srunning"}));
    // The innermost handler: traps end at their switch, the first tick calls
    // DOS's handler, the second ends in a switch to TraceMain.
    EXPECT_EQ(Values(vcd["run1.cpu.interrupt"]),
              (std::vector<std::string>{"z", "10000000", "z", "10000000", "z", "10000000", "z",
                                        "00001000", "10000001", "00001000", "z", "10000000", "z",
                                        "10000000", "z", "00001000", "z"}));
    EXPECT_EQ(Values(vcd["run1.cpu.tick"]), (std::vector<std::string>{"0", "1", "0", "1", "0"}));
    EXPECT_EQ(Values(vcd["run1.cpu.halted"]), (std::vector<std::string>{"0", "1", "0"}));
    // Each tick is a pulse, so after the initial 0 the entries 1 and 3 are the rising edges of
    // ticks 1 and 2.
    const std::vector<VcdChange>& tick = vcd["run1.cpu.tick"];
    ASSERT_EQ(tick.size(), 5U);
    EXPECT_GE(tick[1].time, Us(kTick));
    EXPECT_LE(tick[1].time, Us(kTick) + 10);
    EXPECT_GE(tick[3].time, Us(2 * kTick));
    EXPECT_LE(tick[3].time, Us(2 * kTick) + 10);
}

// ---------------------------------------------------------------------------
// Deletion. The deleter (priority 1) creates a task at priority 2, which
// stays ready, and deletes it; creates one at priority 0, which runs at once
// and deletes itself; and creates a task at priority 2 again, on the block
// just freed.

void Lingerer(void*)
{
    // Never reached in this scenario: at priority 2 the task stays behind the deleter at priority
    // 1, which ends the run without waiting.
    for (;;) {
        OSTimeDly(1000);
    }
}

void SelfDeleter(void*)
{
    (void)OSTaskDel(OS_PRIO_CURRENT);
}

void Deleter(void*)
{
    (void)OSTaskCreate(&Lingerer, nullptr, Top(1), 2);
    (void)OSTaskDel(2);
    (void)OSTaskCreate(&SelfDeleter, nullptr, Top(2), 0);
    (void)OSTaskCreate(&Lingerer, nullptr, Top(1), 2);
    // The second Lingerer is still ready here, so its track has to end with the run and not with a
    // deletion.
    Finish();
}

struct Lane {
    std::vector<std::string> slices;   // "name" or "name (note)"
    std::vector<std::string> marks;
};

// The lanes of a run's tasks, by track name; a second track of one name
// gets " #2".
std::map<std::string, Lane> TaskLanes(const std::string& json)
{
    nlohmann::json j = nlohmann::json::parse(json);
    std::map<int, std::string> names;
    std::map<std::string, Lane> lanes;
    for (const auto& e : j.at("traceEvents")) {
        // Task tracks have thread ids from 100 on; this leaves out those for interrupts and halts.
        if (e.at("ph") == "M" && e.at("name") == "thread_name" && e.at("tid").get<int>() >= 100) {
            std::string name = e.at("args").at("name").get<std::string>();
            // Tells two tracks of one name apart, so a scenario read with this function may use a
            // task name at most twice.
            if (lanes.count(name) != 0) {
                name += " #2";
            }
            names[e.at("tid").get<int>()] = name;
            lanes[name] = Lane{};
        }
    }
    for (const auto& e : j.at("traceEvents")) {
        auto it = names.find(e.at("tid").get<int>());
        // Passes over events on tracks that were not collected above.
        if (it == names.end()) {
            continue;
        }
        std::string name = e.at("name").get<std::string>();
        if (e.at("ph") == "X") {
            std::string note = e.at("args").value("note", "");
            if (!note.empty()) {
                name += " (" + note + ")";
            }
            lanes[it->second].slices.push_back(name);
        } else if (e.at("ph") == "i") {
            lanes[it->second].marks.push_back(name);
        }
    }
    return lanes;
}

using Strings = std::vector<std::string>;

TEST(TraceExport, ADeletedTasksTrackEndsAndItsBlockStartsANewOne)
{
    Recording on;
    EXPECT_RUN_OK(test::RunTasks(&Deleter, 1));
    // Priority 2 is created and deleted without a switch, since it is less urgent than the
    // deleter. Priority 0 preempts at once, and its deletion "d0" is recorded before the stop
    // "0:del" in the trap that returns to the deleter.
    EXPECT_EQ(Tokens(), "Z c4 r4/- c3 r3/- c1 r1/- >1 c2 r2/1 d2 c0 r0/1 [80 1:pre >0 d0 [80 0:del >1 "
                        "]80 c2 r2/1 e");

    std::map<std::string, Lane> lanes = TaskLanes(HostTraceJson());
    // Idle, statistics, the deleter, priority 0 and two separate tracks for priority 2.
    ASSERT_EQ(lanes.size(), 6U);
    // Named by priority alone because these task functions, unlike TraceMain, have internal
    // linkage and no exported symbol.
    const Lane& deleted = lanes["task P2"];
    EXPECT_EQ(deleted.slices, Strings{"ready (readied by task P1)"});
    EXPECT_EQ(deleted.marks, (Strings{"created", "deleted"}));
    const Lane& self = lanes["task P0"];
    EXPECT_EQ(self.slices, (Strings{"ready (readied by task P1)", "running (deleted)"}));
    EXPECT_EQ(self.marks, (Strings{"created", "deleted"}));
    const Lane& reused = lanes["task P2 #2"];
    EXPECT_EQ(reused.slices, Strings{"ready (readied by task P1)"});
    EXPECT_EQ(reused.marks, Strings{"created"});

    std::string timescale;
    auto vcd = ReadVcd(HostTraceVcd(), &timescale);
    // Deletion returns the state to z, while the signal for the reason ends in "sdeleted" and so
    // differs from the initial "sabsent".
    EXPECT_EQ(Values(vcd["run1.task_P2.state"]), (Strings{"z", "1", "z"}));
    EXPECT_EQ(Values(vcd["run1.task_P2.why"]), (Strings{"sabsent", "sready", "sdeleted"}));
    EXPECT_EQ(Values(vcd["run1.task_P0.state"]), (Strings{"z", "1", "10", "z"}));
    // The suffix "_2" is in the exported file itself, whereas the " #2" of the JSON lanes is added
    // by TaskLanes.
    EXPECT_EQ(Values(vcd["run1.task_P2_2.state"]), (Strings{"z", "1"}));
}

// A mutex's inheritance moves its owner, ready, to the inheritance
// priority: a mark on its track, not a new readiness.
void MutexOwner(void*)
{
    g_objects[0] = OSMutexCreate(0, &g_err);
    (void)OSMutexAccept(g_objects[0], &g_err);
    (void)OSTaskCreate([](void*) { OSMutexPend(g_objects[0], 0, &g_err); }, nullptr, Top(1), 1);
    // Reached once the waiter has preempted the owner and blocked on the mutex. The run ends with
    // the mutex still held, so the waiter's pend does not return and its function never runs off
    // its end.
    Finish();
}

TEST(TraceExport, APriorityMoveIsAMarkOnTheTrackNotAReadiness)
{
    Recording on;
    EXPECT_RUN_OK(test::RunTasksNoStat(&MutexOwner, 2));
    std::map<std::string, Lane> lanes = TaskLanes(HostTraceJson());
    const Lane& owner = lanes["task P2"];
    // The second "ready" has no note: the owner was preempted, so nothing readied it, and its move
    // to priority 0 must not look as if something had.
    EXPECT_EQ(owner.slices, (Strings{"ready (readied by start-up)", "running (preempted)", "ready",
                                     "running"}));
    EXPECT_EQ(owner.marks, (Strings{"created", "priority 0"}));
    const Lane& waiter = lanes["task P1"];
    // The wait has a slice of its own after the running one whose note names the same mutex; it
    // lasts until the run ends.
    EXPECT_EQ(waiter.slices, (Strings{"ready (readied by task P2)", "running (pend mutex #0)",
                                      "pend mutex #0"}));
}

}  // namespace
