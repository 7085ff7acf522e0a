// The exporters: the records are replayed into a timeline of each run (what
// every task did over which interval, the interrupt handlers, the halts and
// the ticks), which is then written as trace-event JSON or as VCD.

#include "trace_export.hpp"

#include "trace.hpp"

#include <cxxabi.h>
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Constants

constexpr const char* kEnvironment = "OS_TRACE";
// Thread ids within one run's process in the JSON. The two fixed rows stay below kTidTasks, so
// that no task's row can share an id with them.
constexpr int kTidInterrupts = 1;
constexpr int kTidHalted = 2;
// The task at index i of Run::tasks gets 100 + i, so two tasks that used the same block one after
// the other still have separate rows.
constexpr int kTidTasks = 100;

// ---------------------------------------------------------------------------
// Types

// What a task is doing. The VCD value of each is its number (Absent: z).
enum class State { Absent, Waiting, Ready, Running };

// When something happened: display time, simulated time, tick.
struct Stamp {
    // Made by Replay::StampOf, strictly increasing from one record to the next within a run.
    // Slices and signal changes are placed by it; `us` and `tick` keep the recorded values.
    uint64_t d = 0;
    uint64_t us = 0;
    INT32U tick = 0;
};

// The intervals of a task follow one another without a gap while it is not Absent: Replay::Enter
// ends the last one at the stamp where the next starts.
struct Interval {
    State state;
    std::string label;   // "running", "ready", "delay", "pend sem #0", ...
    std::string note;    // what readied it, or why it stopped
    Stamp start;
    // Equal to `start` while the interval is the task's current one; set by the next Enter, by End
    // or by Close.
    Stamp end;
};

struct Instant {
    Stamp at;
    std::string name;
};

// One task from its creation (or its first record) to its deletion.
struct Task {
    std::string name;
    INT8U tcb = 0;
    INT8U prio = 0;          // at creation
    State state = State::Absent;
    bool ended = false;      // deleted; or a newer task took the block
    // Set by Deleted, acted on by Stopped, so that the last running interval reaches to the switch
    // and not just to the deletion.
    bool deleting = false;   // deleted while running: ends when it stops
    std::vector<Interval> intervals;
    std::vector<Instant> instants;
};

struct Handler {
    INT8U vect = 0;
    Stamp start;
    Stamp end;
    // Cleared at the handler's return, at a task switch or at the end of the run, whichever comes
    // first. Later events then leave `end` alone.
    bool open = true;
    std::string note;
};

struct Halt {
    Stamp start;
    Stamp end;
    bool open = true;
};

struct Run {
    int number = 0;
    bool partial = false;    // its beginning was overwritten
    std::vector<Task> tasks;
    std::vector<Handler> handlers;
    std::vector<Halt> halts;
    std::vector<Stamp> ticks;
    // The stamp of the latest record while replaying; Close moves its display time 1 us further.
    Stamp end;
};

// ---------------------------------------------------------------------------
// Private data

const char* g_outputs;

// ---------------------------------------------------------------------------
// Names

std::string Hex(unsigned value, int digits)
{
    char text[16];
    (void)std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// Other vectors are shown by number: 0x21 gives "int 0x21".
std::string VectorName(INT8U vect)
{
    switch (vect) {
    case 0x08:
        return "timer 0x08";
    case 0x80:
        return "switch trap 0x80";
    case 0x81:
        return "DOS timer 0x81";
    default:
        return "int " + Hex(vect, 2);
    }
}

// Names the interval that follows the stop, so a preempted task is "ready" here. The object number
// is used only for the waits on an event or a flag group, as in "pend sem #3".
std::string StopLabel(const TraceRecord& r)
{
    std::string object = "#" + std::to_string(TraceStopObject(r));
    switch (TraceStopWhy(r)) {
    case TraceStop::Preempted:
        return "ready";
    case TraceStop::Delay:
        return "delay";
    case TraceStop::Sem:
        return "pend sem " + object;
    case TraceStop::Mbox:
        return "pend mbox " + object;
    case TraceStop::Q:
        return "pend queue " + object;
    case TraceStop::Mutex:
        return "pend mutex " + object;
    case TraceStop::Flag:
        return "pend flag group " + object;
    case TraceStop::Suspended:
        return "suspended";
    case TraceStop::Deleted:
        return "deleted";
    case TraceStop::Other:
        break;
    }
    return "waiting";
}

// Describes the interval that the stop ends. It differs from StopLabel where that name would not
// read as a reason: "preempted" for "ready", "stopped" for "waiting".
std::string StopNote(const TraceRecord& r)
{
    switch (TraceStopWhy(r)) {
    case TraceStop::Preempted:
        return "preempted";
    case TraceStop::Other:
        return "stopped";
    default:
        return StopLabel(r);
    }
}

// The name of a task function, when the program exports its symbol.
std::string FunctionName(OS_TASK_FN fn)
{
    Dl_info info{};
    void* address = reinterpret_cast<void*>(fn);
    // dladdr reports the nearest symbol at or below the address. Without the comparison of
    // addresses, a function that exports no symbol would get the name of its neighbour.
    if (dladdr(address, &info) == 0 || info.dli_sname == nullptr || info.dli_saddr != address) {
        return "";
    }
    int status = 0;
    // __cxa_demangle returns memory from malloc, hence std::free as the deleter. For a name that
    // is not mangled, such as a C function's, the status is not 0 and the symbol is used as it
    // stands.
    std::unique_ptr<char, void (*)(void*)> plain(
        abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), &std::free);
    std::string name = status == 0 && plain ? plain.get() : info.dli_sname;
    // Drops the parameter list: "Worker(void*)" becomes "Worker". With no parenthesis find gives
    // npos and the whole name stays.
    return name.substr(0, name.find('('));
}

// `info` is null when the log slot was reused or the creation record is lost; the name is then
// like "task P5". The kernel's own two tasks are told by id before any symbol is looked up.
std::string TaskName(const TraceTaskInfo* info, INT8U prio)
{
    std::string name = "task";
    if (info != nullptr) {
        if (info->id == OS_ID_IDLE) {
            name = "idle";
        } else if (info->id == OS_ID_STAT) {
            name = "stat";
        } else if (std::string f = FunctionName(info->task); !f.empty()) {
            name = f;
        }
    }
    return name + " P" + std::to_string(prio);
}

// ---------------------------------------------------------------------------
// Replay: records to timelines

class Replay {
public:
    std::vector<Run> runs;

    // Records must come oldest first, each with its number since the start of recording. If the
    // first one kept is no Reset, a run is opened for it and marked partial.
    void Add(const TraceRecord& r, uint64_t number)
    {
        auto kind = static_cast<TraceKind>(r.kind);
        if (kind == TraceKind::Reset || runs.empty()) {
            Begin(kind != TraceKind::Reset);
        }
        Stamp at = StampOf(r);
        // Set before the record is handled, and for every kind, so that an End record, which does
        // nothing else, still stretches the run to its own time.
        run().end = at;
        switch (kind) {
        case TraceKind::Reset:
        case TraceKind::End:
            break;
        case TraceKind::Created:
            Created(r, number, at);
            break;
        case TraceKind::Deleted:
            Deleted(r, at);
            break;
        case TraceKind::Ready:
            Ready(r, at);
            break;
        case TraceKind::Running:
            Running(r, at);
            break;
        case TraceKind::Stopped:
            Stopped(r, at);
            break;
        case TraceKind::IntEnter:
            Enter(r, at);
            break;
        case TraceKind::IntLeave:
            Leave(r, at);
            break;
        case TraceKind::Tick:
            run().ticks.push_back(at);
            break;
        case TraceKind::Idle:
            // A halt has no record for its end: it stays open until the next handler entry closes
            // it, or Close does.
            run().halts.push_back(Halt{at, at, true});
            break;
        }
    }

    // To be called after the last Add. Begin closes the run before it, but nothing else would end
    // the intervals still open in the last one.
    void Finish()
    {
        if (!runs.empty()) {
            Close();
        }
    }

private:
    static constexpr int kNone = -1;

    // Indices into run().tasks, not pointers, since that vector moves its elements as it grows.
    // Begin sets them all to kNone before the first record is handled.
    int current_[CFG_TCB_COUNT] = {};   // each block's task, or kNone
    INT8U running_ = kTraceNoTask;      // the block of the running task
    // The key is the block whose stack the handler runs on, kTraceNoTask for the start-up code;
    // the values are indices into run().handlers, innermost last. Entries closed by Cut stay until
    // their IntLeave takes them off.
    std::map<INT8U, std::vector<size_t>> frames_;   // open handlers per stack
    uint64_t last_d_ = 0;
    bool first_ = true;

    Run& run() { return runs.back(); }

    // All state that refers to the previous run's tasks and handlers is dropped here; old indices
    // would point into the wrong run's vectors.
    void Begin(bool partial)
    {
        if (!runs.empty()) {
            Close();
        }
        Run next;
        next.number = static_cast<int>(runs.size()) + 1;
        next.partial = partial;
        runs.push_back(next);
        std::fill(std::begin(current_), std::end(current_), kNone);
        running_ = kTraceNoTask;
        frames_.clear();
        // Lets the new run start at its own simulated time instead of being pushed behind the last
        // event of the run before.
        first_ = true;
    }

    // Display time: the simulated time, or 1 us after the previous event.
    Stamp StampOf(const TraceRecord& r)
    {
        uint64_t d = r.usec;
        // Gives events of the same microsecond an order and a width the viewers can show: records
        // at 500, 500, 500 and 501 us get the display times 500, 501, 502 and 503.
        if (!first_ && d <= last_d_) {
            d = last_d_ + 1;
        }
        first_ = false;
        last_d_ = d;
        return Stamp{d, r.usec, r.tick};
    }

    // The end of a run: what is still open ends 1 us after its last event.
    void Close()
    {
        Run& rn = run();
        Stamp end = rn.end;
        // Only the display time moves; tick and simulated time stay those of the last record.
        // Something opened by that record thus still gets a length of 1 us.
        end.d++;
        for (Task& t : rn.tasks) {
            // A task that is Absent had its last interval ended at its deletion, which must not be
            // stretched to the end of the run.
            if (!t.intervals.empty() && t.state != State::Absent) {
                t.intervals.back().end = end;
            }
        }
        for (Handler& h : rn.handlers) {
            if (h.open) {
                h.end = end;
                h.open = false;
            }
        }
        for (Halt& h : rn.halts) {
            if (h.open) {
                h.end = end;
                h.open = false;
            }
        }
        rn.end = end;
    }

    // Null for a block with no task yet in this run, and for the two markers, which lie above
    // every block index. The pointer holds only until NewTask adds another task.
    Task* TaskAt(INT8U tcb)
    {
        if (tcb >= CFG_TCB_COUNT || current_[tcb] == kNone) {
            return nullptr;
        }
        return &run().tasks[static_cast<size_t>(current_[tcb])];
    }

    // Takes over the block: the task that had it is marked ended, and later records for the block
    // go to the new one. Adding to the vector invalidates any Task pointer or reference taken
    // earlier.
    Task& NewTask(INT8U tcb, INT8U prio, std::string name)
    {
        if (Task* old = TaskAt(tcb)) {
            old->ended = true;
        }
        Task t;
        t.name = std::move(name);
        t.tcb = tcb;
        t.prio = prio;
        run().tasks.push_back(t);
        current_[tcb] = static_cast<int>(run().tasks.size()) - 1;
        return run().tasks.back();
    }

    // The task a record names; one whose creation the ring lost is made up.
    Task* Named(const TraceRecord& r)
    {
        // A record made before any task ran carries kTraceNoTask, for which no task is made up.
        if (r.task >= CFG_TCB_COUNT) {
            return nullptr;
        }
        if (Task* t = TaskAt(r.task)) {
            return t;
        }
        return &NewTask(r.task, r.prio, TaskName(nullptr, r.prio));
    }

    // Ends the current interval at `at` and opens the next at the same stamp, so the two touch. A
    // new task has no interval to end; its first one starts here.
    static void Enter(Task& t, State state, std::string label, std::string note, const Stamp& at)
    {
        if (!t.intervals.empty() && t.state != State::Absent) {
            t.intervals.back().end = at;
        }
        t.state = state;
        t.intervals.push_back(Interval{state, std::move(label), std::move(note), at, at});
    }

    // Ends the task without opening another interval. Its block keeps pointing to it in current_
    // until NewTask replaces it.
    static void End(Task& t, const Stamp& at)
    {
        if (!t.intervals.empty() && t.state != State::Absent) {
            t.intervals.back().end = at;
        }
        t.state = State::Absent;
        t.ended = true;
    }

    std::string Readier(INT8U by)
    {
        if (by == kTraceNoTask) {
            return "start-up";
        }
        if (by == kTraceByInterrupt) {
            // The handler that readied the task runs on the running task's stack. The search goes
            // from the innermost outwards and passes over handlers that Cut has closed, which are
            // still in the list.
            const std::vector<size_t>& open = frames_[running_];
            for (auto it = open.rbegin(); it != open.rend(); ++it) {
                const Handler& h = run().handlers[*it];
                if (h.open) {
                    return VectorName(h.vect);
                }
            }
            // Reached when no open handler is known, for example because its entry record was
            // overwritten.
            return "an interrupt";
        }
        Task* t = TaskAt(by);
        // The block number stands in when the readying task has left no earlier record in this
        // run.
        return t != nullptr ? t->name : "task #" + std::to_string(by);
    }

    void Created(const TraceRecord& r, uint64_t number, const Stamp& at)
    {
        if (r.task >= CFG_TCB_COUNT) {
            return;
        }
        // `number` proves that the log slot still belongs to this creation; if it has been reused,
        // HostTraceTaskOf gives null and a general name is used. The task stays Absent, with only
        // an instant to show, until a later record gives it a state.
        Task& t = NewTask(r.task, r.prio, TaskName(HostTraceTaskOf(number, r.detail), r.prio));
        t.instants.push_back(Instant{at, "created"});
    }

    void Deleted(const TraceRecord& r, const Stamp& at)
    {
        // TaskAt and not Named: a task known from nothing but its deletion would have no interval
        // to draw.
        Task* t = TaskAt(r.task);
        if (t == nullptr) {
            return;
        }
        t->instants.push_back(Instant{at, "deleted"});
        // A task that deletes itself goes on running until the switch, so its end is left to
        // Stopped.
        if (t->state == State::Running) {
            t->deleting = true;
        } else {
            End(*t, at);
        }
    }

    void Ready(const TraceRecord& r, const Stamp& at)
    {
        Task* t = Named(r);
        // A running task does not fall back to ready here; only a Stopped record takes it out of
        // Running.
        if (t == nullptr || t->state == State::Running) {
            return;
        }
        if (t->state == State::Ready) {
            // Already ready: the ready list moved it to another priority.
            t->instants.push_back(Instant{at, "priority " + std::to_string(r.prio)});
            return;
        }
        Enter(*t, State::Ready, "ready", "readied by " + Readier(r.detail), at);
    }

    void Running(const TraceRecord& r, const Stamp& at)
    {
        // running_ is also kTraceNoTask between a Stopped and the next Running. Cut then goes over
        // the start-up stack again and leaves handlers already closed as they are.
        if (running_ == kTraceNoTask) {
            // The first task starts: the start-up code's stack is left for good.
            Cut(kTraceNoTask, at);
        }
        Task* t = Named(r);
        if (t == nullptr) {
            return;
        }
        Enter(*t, State::Running, "running", "", at);
        running_ = r.task;
    }

    // The handlers open on a stack end for the viewers when the processor
    // leaves it for another task's.
    void Cut(INT8U stack, const Stamp& at)
    {
        // The indices stay in frames_: when the task runs again and its handler returns, Leave
        // must find the matching entry to take off, though the end shown remains the switch.
        for (size_t i : frames_[stack]) {
            Handler& h = run().handlers[i];
            if (h.open) {
                h.end = at;
                h.open = false;
                h.note = "switched tasks";
            }
        }
    }

    void Stopped(const TraceRecord& r, const Stamp& at)
    {
        Cut(r.task, at);
        if (running_ == r.task) {
            running_ = kTraceNoTask;
        }
        Task* t = Named(r);
        if (t == nullptr) {
            return;
        }
        if (!t->intervals.empty()) {
            // Has to come before Enter below, which adds the next interval: the reason belongs to
            // the one now ending.
            t->intervals.back().note = StopNote(r);
        }
        // Either sign is enough: the Deleted record seen earlier, or the recorder finding at the
        // switch that the block no longer owned its priority.
        if (t->deleting || TraceStopWhy(r) == TraceStop::Deleted) {
            End(*t, at);
            return;
        }
        State next = TraceStopWhy(r) == TraceStop::Preempted ? State::Ready : State::Waiting;
        Enter(*t, next, StopLabel(r), "", at);
    }

    void Enter(const TraceRecord& r, const Stamp& at)
    {
        // An interrupt is what wakes the halted CPU, so its entry is the end of the halt.
        for (Halt& h : run().halts) {
            if (h.open) {
                h.end = at;
                h.open = false;
            }
        }
        Handler h;
        h.vect = r.detail;
        h.start = at;
        h.end = at;
        run().handlers.push_back(h);
        // Filed under the task the record names, so that nested handlers of one stack are taken
        // off in reverse order even if other tasks' handlers come between.
        frames_[r.task].push_back(run().handlers.size() - 1);
    }

    void Leave(const TraceRecord& r, const Stamp& at)
    {
        std::vector<size_t>& open = frames_[r.task];
        if (open.empty()) {
            return;   // entered before the ring's oldest record
        }
        Handler& h = run().handlers[open.back()];
        open.pop_back();
        // A handler closed by Cut keeps that earlier end; its entry has been taken off all the
        // same, so the next return meets the right one.
        if (h.open) {
            h.end = at;
            h.open = false;
        }
    }
};

// Replays the whole ring anew on each call. The records must not change meanwhile: a new one in a
// full ring would shift what each index refers to.
std::vector<Run> Timelines()
{
    Replay replay;
    size_t n = HostTraceCount();
    for (size_t i = 0; i < n; i++) {
        replay.Add(HostTraceAt(i), HostTraceNumber(i));
    }
    replay.Finish();
    return std::move(replay.runs);
}

std::string RunName(const Run& run)
{
    return "run " + std::to_string(run.number) + (run.partial ? " (its start was overwritten)" : "");
}

// ---------------------------------------------------------------------------
// Trace-event JSON

std::string Quoted(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char esc[8];
            (void)std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The exact time of a stamp, for the arguments.
std::string When(const char* prefix, const Stamp& s)
{
    return "\"" + std::string(prefix) + "tick\":" + std::to_string(s.tick) + ",\"" + prefix +
           "us\":" + std::to_string(s.us);
}

// Collects the elements of the traceEvents array in `text`; HostTraceJson puts the brackets round
// them.
class Json {
public:
    std::string text;

    // `args` is the inside of a JSON object without its braces, so strings in it must already be
    // quoted. Slice takes its `args` in the same form, or empty.
    void Meta(int pid, int tid, const char* what, const std::string& args)
    {
        Event("{\"ph\":\"M\",\"pid\":" + std::to_string(pid) + ",\"tid\":" + std::to_string(tid) +
              ",\"name\":\"" + what + "\",\"args\":{" + args + "}}");
    }

    // Position and length come from display time, while the arguments carry the recorded ticks and
    // microseconds of both ends. `end` must not lie before `start`: the difference is unsigned.
    void Slice(int pid, int tid, const std::string& name, const char* cat, const Stamp& start,
               const Stamp& end, const std::string& args)
    {
        Event("{\"ph\":\"X\",\"pid\":" + std::to_string(pid) + ",\"tid\":" + std::to_string(tid) +
              ",\"ts\":" + std::to_string(start.d) + ",\"dur\":" + std::to_string(end.d - start.d) +
              ",\"name\":" + Quoted(name) + ",\"cat\":\"" + cat + "\",\"args\":{" +
              When("", start) + "," + When("end_", end) + (args.empty() ? "" : "," + args) + "}}");
    }

    void Mark(int pid, int tid, const std::string& name, const char* cat, const Stamp& at)
    {
        Event("{\"ph\":\"i\",\"s\":\"t\",\"pid\":" + std::to_string(pid) + ",\"tid\":" +
              std::to_string(tid) + ",\"ts\":" + std::to_string(at.d) + ",\"name\":" +
              Quoted(name) + ",\"cat\":\"" + cat + "\",\"args\":{" + When("", at) + "}}");
    }

private:
    bool first_ = true;

    void Event(const std::string& e)
    {
        // The comma goes before each event but the first, so the list has none at its end, which
        // JSON would not accept.
        text += first_ ? "\n" : ",\n";
        text += e;
        first_ = false;
    }
};

const char* StateName(State s)
{
    switch (s) {
    case State::Running:
        return "running";
    case State::Ready:
        return "ready";
    case State::Waiting:
        return "waiting";
    case State::Absent:
        break;
    }
    return "absent";
}

// ---------------------------------------------------------------------------
// VCD

struct Change {
    uint64_t d;
    size_t var;
    // In VCD form: a bare digit for a single wire, "b" and binary digits for a vector, "s" and the
    // text for a string.
    std::string value;
};

struct Var {
    std::string code;
    std::string initial;
};

// Signals are declared first, which yields the index that Set takes; changes may then be added in
// any order of time, and Text sorts them once at the end.
class Vcd {
public:
    std::string header;
    std::vector<Var> vars;
    std::vector<Change> changes;

    size_t Declare(const char* type, int width, const std::string& name, std::string initial)
    {
        size_t n = vars.size();
        std::string code;
        // Writes the index in base 94 with the printable characters from '!' to '~', lowest digit
        // first, so every signal has a code of its own. Index 0 gives "!", 93 gives "~", and 94
        // gives "!" followed by a double quote.
        for (size_t v = n;; v /= 94) {
            code += static_cast<char>('!' + v % 94);
            if (v < 94) {
                break;
            }
        }
        header += "$var " + std::string(type) + " " + std::to_string(width) + " " + code + " " +
                  name + " $end\n";
        vars.push_back(Var{code, std::move(initial)});
        return n;
    }

    void Set(uint64_t d, size_t var, std::string value)
    {
        changes.push_back(Change{d, var, std::move(value)});
    }

    std::string Text()
    {
        // Stable: the changes of one time keep the order they were made in.
        std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
            return a.d < b.d;
        });
        std::vector<std::string> values;
        for (const Var& v : vars) {
            values.push_back(v.initial);
        }
        size_t i = 0;
        // Changes at time 0 are folded into the initial values, since the $dumpvars block already
        // stands at #0.
        for (; i < changes.size() && changes[i].d == 0; i++) {
            values[changes[i].var] = changes[i].value;
        }
        std::string out = "$comment scheduling trace of the simulated PC; time is display time "
                          "(see docs/debugging.md) $end\n$timescale 1us $end\n" +
                          header + "$enddefinitions $end\n#0\n$dumpvars\n";
        for (size_t v = 0; v < vars.size(); v++) {
            out += Line(v, values[v]);
        }
        out += "$end\n";
        while (i < changes.size()) {
            uint64_t d = changes[i].d;
            // Only the last value of a signal at each time is shown.
            std::map<size_t, std::string> last;
            for (; i < changes.size() && changes[i].d == d; i++) {
                last[changes[i].var] = changes[i].value;
            }
            std::string block;
            for (const auto& [var, value] : last) {
                // A value equal to the one shown last is left out, and a time at which nothing
                // remains gets no "#" line. `values` holds what a viewer shows at this point.
                if (value != values[var]) {
                    block += Line(var, value);
                    values[var] = value;
                }
            }
            if (!block.empty()) {
                out += "#" + std::to_string(d) + "\n" + block;
            }
        }
        return out;
    }

private:
    std::string Line(size_t var, const std::string& value) const
    {
        const std::string& code = vars[var].code;
        // VCD wants a space between a vector or string value and the code, and none after a single
        // digit: "b10 !" but "1!".
        if (value[0] == 'b' || value[0] == 's') {
            return value + " " + code + "\n";
        }
        return value + code + "\n";
    }
};

// A name GTKWave shows as one word.
std::string Word(const std::string& s)
{
    // Blanks separate the fields of a VCD line, so a name must not contain any: "pend sem #0"
    // becomes "pend_sem_0".
    std::string out;
    for (char c : s) {
        if (c == ' ') {
            out += '_';
        } else if (c != '#') {
            out += c;
        }
    }
    return out;
}

// Waiting is 0, Ready 1 and Running 2, which fit the two bits AddRun declares; a task that does
// not exist is shown as high impedance.
std::string StateValue(State s)
{
    switch (s) {
    case State::Waiting:
        return "b0";
    case State::Ready:
        return "b1";
    case State::Running:
        return "b10";
    case State::Absent:
        break;
    }
    return "bz";
}

// Eight digits, highest bit first: 0x08 gives "b00001000".
std::string VectorValue(INT8U vect)
{
    std::string bits = "b";
    for (int bit = 7; bit >= 0; bit--) {
        bits += ((vect >> bit) & 1) != 0 ? '1' : '0';
    }
    return bits;
}

// Each run gets a module of its own, with one for the CPU and one per task inside it. Every $scope
// written to the header needs its $upscope, and the signals must be declared between the two.
void AddRun(Vcd& vcd, const Run& run)
{
    vcd.header += "$scope module run" + std::to_string(run.number) + " $end\n$scope module cpu $end\n";
    size_t tick = vcd.Declare("wire", 1, "tick", "0");
    size_t halted = vcd.Declare("wire", 1, "halted", "0");
    size_t vect = vcd.Declare("reg", 8, "interrupt", "bz");
    vcd.header += "$upscope $end\n";

    for (const Stamp& t : run.ticks) {
        vcd.Set(t.d, tick, "1");
        // A tick is a pulse of 1 us. If another tick follows at that very time, its 1 is set later
        // than this 0 and wins in Text.
        vcd.Set(t.d + 1, tick, "0");
    }
    for (const Halt& h : run.halts) {
        vcd.Set(h.start.d, halted, "1");
        vcd.Set(h.end.d, halted, "0");
    }
    // The innermost handler still running: the ends at one time go before
    // the starts, and a handler ends for good.
    struct Edge {
        uint64_t d;
        bool start;
        size_t handler;
    };
    std::vector<Edge> edges;
    for (size_t i = 0; i < run.handlers.size(); i++) {
        edges.push_back(Edge{run.handlers[i].start.d, true, i});
        edges.push_back(Edge{run.handlers[i].end.d, false, i});
    }
    std::stable_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
        // Ends come first at equal times, so a handler that starts just as another ends is the one
        // left showing. A handler's own end is at least 1 us after its start and cannot overtake
        // it.
        return a.d != b.d ? a.d < b.d : (!a.start && b.start);
    });
    std::vector<size_t> stack;
    for (const Edge& e : edges) {
        if (e.start) {
            stack.push_back(e.handler);
        } else {
            // Removed by index and not popped: when a task switch closes nested handlers at one
            // time, their ends come outer first, while the inner one is still on top.
            stack.erase(std::remove(stack.begin(), stack.end(), e.handler), stack.end());
        }
        // After a nested handler ends, the one it interrupted shows again; with none left the
        // signal returns to high impedance.
        vcd.Set(e.d, vect, stack.empty() ? "bz" : VectorValue(run.handlers[stack.back()].vect));
    }

    std::map<std::string, int> seen;
    for (const Task& t : run.tasks) {
        std::string name = Word(t.name);
        // Tasks of one name, as when a task is deleted and created again, need separate modules:
        // the second "Worker_P5" becomes "Worker_P5_2".
        int n = ++seen[name];
        if (n > 1) {
            name += "_" + std::to_string(n);
        }
        vcd.header += "$scope module " + name + " $end\n";
        size_t state = vcd.Declare("reg", 2, "state", "bz");
        size_t why = vcd.Declare("string", 1, "why", "sabsent");
        vcd.header += "$upscope $end\n";
        // Only the starts are written, because each interval begins where the one before ends.
        for (const Interval& iv : t.intervals) {
            vcd.Set(iv.start.d, state, StateValue(iv.state));
            vcd.Set(iv.start.d, why, "s" + Word(iv.label));
        }
        // No further interval marks the end of a deleted task, so its signals are reset here. A
        // task still alive keeps its last state to the end.
        if (t.ended && !t.intervals.empty()) {
            vcd.Set(t.intervals.back().end.d, state, "bz");
            vcd.Set(t.intervals.back().end.d, why, "sdeleted");
        }
    }
    vcd.header += "$upscope $end\n";
}

// ---------------------------------------------------------------------------
// The environment variable

bool EndsWith(const std::string& s, const char* suffix)
{
    size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

std::vector<std::string> Outputs(const char* list)
{
    std::vector<std::string> out;
    std::string s = list;
    size_t at = 0;
    while (at <= s.size()) {
        size_t comma = s.find(',', at);
        std::string path = s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        // Empty names are skipped: "a.json,,b.vcd," gives two paths.
        if (!path.empty()) {
            out.push_back(path);
        }
        if (comma == std::string::npos) {
            break;
        }
        at = comma + 1;
    }
    return out;
}

void WriteOutputs()
{
    // Stopped before the first export, so that the ring holds still during the replays and all the
    // files show the same records.
    HostTraceStop();
    // A name refused at the start was reported then.
    for (const std::string& path : Outputs(g_outputs)) {
        if (EndsWith(path, ".json") || EndsWith(path, ".vcd")) {
            (void)HostTraceWrite(path.c_str());
        }
    }
}

// Any host program asked for a trace starts recording before its main.
struct FromEnvironment {
    FromEnvironment()
    {
        const char* list = std::getenv(kEnvironment);
        if (list == nullptr || *list == '\0') {
            return;
        }
        // A bad name is only reported: recording starts anyway, for the sake of the other names in
        // the list.
        for (const std::string& path : Outputs(list)) {
            if (!EndsWith(path, ".json") && !EndsWith(path, ".vcd")) {
                (void)std::fprintf(stderr, "%s: %s: the name must end in .json or .vcd\n",
                                   kEnvironment, path.c_str());
            }
        }
        // Keeps the pointer into the environment, not a copy, so the variable has to stay as it is
        // until WriteOutputs reads it at exit.
        g_outputs = list;
        HostTraceStart();
        if (std::atexit(&WriteOutputs) != 0) {
            (void)std::fprintf(stderr, "%s: cannot write the trace at exit\n", kEnvironment);
        }
    }
};

// Exists for its constructor alone. The recorder's own variables are initialised statically, so
// starting it this early does not depend on the order in which the files' objects are constructed.
const FromEnvironment g_from_environment;

}  // namespace

// ---------------------------------------------------------------------------
// Public functions

std::string HostTraceJson()
{
    std::vector<Run> runs = Timelines();
    Json json;
    for (const Run& run : runs) {
        // Each run is a process of its own in the viewer, so runs whose simulated times overlap
        // stay apart.
        int pid = run.number;
        json.Meta(pid, 0, "process_name", "\"name\":" + Quoted(RunName(run)));
        json.Meta(pid, 0, "process_sort_index", "\"sort_index\":" + std::to_string(pid));
        json.Meta(pid, kTidInterrupts, "thread_name", "\"name\":\"interrupts\"");
        json.Meta(pid, kTidInterrupts, "thread_sort_index", "\"sort_index\":0");
        json.Meta(pid, kTidHalted, "thread_name", "\"name\":\"CPU halted\"");
        json.Meta(pid, kTidHalted, "thread_sort_index", "\"sort_index\":1");
        for (size_t i = 0; i < run.tasks.size(); i++) {
            const Task& t = run.tasks[i];
            int tid = kTidTasks + static_cast<int>(i);
            json.Meta(pid, tid, "thread_name", "\"name\":" + Quoted(t.name));
            // Sorts the rows by priority and, within one, by order of appearance, below the
            // interrupts (0) and the halts (1): the third task, at priority 5, gets 10 + 500 + 2 =
            // 512.
            json.Meta(pid, tid, "thread_sort_index",
                      "\"sort_index\":" + std::to_string(10 + t.prio * 100 + static_cast<int>(i)));
            for (const Interval& iv : t.intervals) {
                std::string args = "\"state\":\"" + std::string(StateName(iv.state)) + "\"";
                if (!iv.note.empty()) {
                    args += ",\"note\":" + Quoted(iv.note);
                }
                json.Slice(pid, tid, iv.label, "task", iv.start, iv.end, args);
            }
            for (const Instant& m : t.instants) {
                json.Mark(pid, tid, m.name, "task", m.at);
            }
        }
        for (const Handler& h : run.handlers) {
            std::string args = "\"vector\":" + std::to_string(h.vect);
            if (!h.note.empty()) {
                args += ",\"note\":" + Quoted(h.note);
            }
            json.Slice(pid, kTidInterrupts, VectorName(h.vect), "interrupt", h.start, h.end, args);
        }
        for (const Halt& h : run.halts) {
            json.Slice(pid, kTidHalted, "halt", "cpu", h.start, h.end, "");
        }
        for (const Stamp& t : run.ticks) {
            json.Mark(pid, kTidInterrupts, "tick " + std::to_string(t.tick), "tick", t);
        }
    }
    // Zero until the ring has gone round; with ten records more than kTraceCapacity written, ten
    // are lost.
    uint64_t lost = HostTraceWritten() - HostTraceCount();
    return "{\"displayTimeUnit\":\"ms\",\"otherData\":{\"time\":\"display time: simulated, each "
           "event at least 1 us after the one before\",\"records\":" +
           std::to_string(HostTraceCount()) + ",\"overwritten\":" + std::to_string(lost) +
           "},\n\"traceEvents\":[" + json.text + "\n]}\n";
}

std::string HostTraceVcd()
{
    std::vector<Run> runs = Timelines();
    // One Vcd takes all the runs, so that the signal codes stay unique over the whole text.
    Vcd vcd;
    for (const Run& run : runs) {
        AddRun(vcd, run);
    }
    return vcd.Text();
}

bool HostTraceWrite(const char* path)
{
    std::string name = path;
    // The text is complete before the file is opened, so a name with the wrong ending leaves an
    // existing file untouched.
    std::string text;
    if (EndsWith(name, ".json")) {
        text = HostTraceJson();
    } else if (EndsWith(name, ".vcd")) {
        text = HostTraceVcd();
    } else {
        (void)std::fprintf(stderr, "%s: %s: the name must end in .json or .vcd\n", kEnvironment, path);
        return false;
    }
    std::FILE* f = std::fopen(path, "w");
    if (f == nullptr) {
        (void)std::fprintf(stderr, "%s: %s: %s\n", kEnvironment, path, std::strerror(errno));
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, since buffered data may only reach the disk, and fail, at that point.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        (void)std::fprintf(stderr, "%s: %s: the write failed\n", kEnvironment, path);
    }
    return ok;
}
