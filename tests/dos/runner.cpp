// RUNNER.COM: runs one program under test inside DOSBox and writes what a
// test on the host needs to check it.
//
//   RUNNER [plan]        (default PLAN.TXT)
//
// The plan names the program and what to do while it runs, one item a line:
//   program NAME.COM     the program, run with an empty command tail
//   result NAME.TXT      where the results go (default RESULT.TXT)
//   key TICK CODE        at that DOS tick, put the BIOS key word CODE (hex,
//                        scan code high, character low) into the BIOS
//                        keyboard buffer
//   snap TICK            at that DOS tick, copy the text screen
//   raise TICK VECT      at that DOS tick, raise interrupt VECT (hex)
//   shim                 run the program under the shim (runner_isr.S),
//                        which behaves as a real DOS does in its calls
//   peek OFFSET BYTES    with each snapshot and at the takeover, read BYTES
//                        (at most 16) at OFFSET (hex) of the program's
//                        segment, while the program holds the timer
//   stack OFFSET WORDS   with each snapshot, count the zero words from
//                        OFFSET (hex) up, at most WORDS, likewise
//   stop TICK            from that DOS tick, end a program still running
//                        (at the first tick that finds DOS not busy), so
//                        that what it left on the screen is still written
// Ticks are counted by a hook on int 1Ch from just before the program starts.
// The takeover is the first of them that finds vector 0x08 changed: the
// program's tick handler, which lives in its segment, has taken the timer
// and passed that tick on to DOS's handler.
//
// The result file has key=value lines, documented where they are written,
// and ends with end=1.

#include <platform.hpp>

#include "dos_far.hpp"

namespace {

constexpr INT16U BIOS_DATA = 0x0040;
constexpr INT16U BIOS_TICKS = 0x006C;
constexpr INT16U BIOS_KEY_HEAD = 0x001A;
constexpr INT16U BIOS_KEY_TAIL = 0x001C;
constexpr INT16U BIOS_KEY_START = 0x0080;
constexpr INT16U BIOS_KEY_END = 0x0082;
constexpr INT16U TEXT_SEGMENT = 0xB800;
constexpr INT16U SCREEN_BYTES = 80 * 25 * 2;

constexpr INT8U VECT_TIMER = 0x08;
constexpr INT8U VECT_BIOS_KEYS = 0x16;
constexpr INT8U VECT_BREAK = 0x1B;
constexpr INT8U VECT_USER_TICK = 0x1C;
constexpr INT8U VECT_DOS = 0x21;
constexpr INT8U VECT_CTRL_C = 0x23;
constexpr INT8U VECT_SWITCH = 0x80;
constexpr INT8U VECT_DOS_TIMER = 0x81;

constexpr INT16U PIC_COMMAND = 0x20;
constexpr INT8U PIC_EOI = 0x20;
constexpr INT16U PIT_DATA0 = 0x40;
constexpr INT16U PIT_COMMAND = 0x43;
constexpr INT8U PIT_LATCH0 = 0x00;
constexpr INT8U PIT_MODE0_SQUARE = 0x36;
// Any 18.2 Hz setting reads above this; 19 Hz and faster read below.
constexpr INT16U PIT_DOS_RATE_FLOOR = 62800;

constexpr int MAX_KEYS = 32;
constexpr int MAX_SNAPS = 4;
constexpr int MAX_RAISES = 8;
constexpr int MAX_PEEKS = 4;
constexpr int MAX_PEEK_BYTES = 16;
constexpr int MAX_STACKS = 4;
constexpr INT16U SHIM_STACK_BYTES = 512;

struct KeyEvent {
    INT32U tick;
    INT16U code;
};

struct Raise {
    INT32U tick;
    INT8U vect;
};

struct Range {
    INT16U offset;
    INT16U count;
};

// What a snapshot or the takeover reads of the program's memory.
struct Memory {
    bool read;  // the program held the timer, so its segment was known
    INT8U peek[MAX_PEEKS][MAX_PEEK_BYTES];
    INT16U free_words[MAX_STACKS];
};

struct Snapshot {
    INT32U wanted;  // tick asked for
    INT32U tick;    // tick taken; 0 = never taken
    INT32U bios_ticks;
    INT16U pit0_max;
    PC_VECT vect08;
    PC_VECT vect1b;
    PC_VECT vect23;
    PC_VECT vect80;
    PC_VECT vect81;
    Memory memory;
    INT8U screen[SCREEN_BYTES];
};

struct [[gnu::packed]] ExecParams {
    // DOS's parameter block for its exec call: every field is read by DOS.
    // cppcheck-suppress unusedStructMember
    INT16U environment;  // 0: a copy of ours
    INT16U tail_offset, tail_segment;
    INT16U fcb1_offset, fcb1_segment;
    INT16U fcb2_offset, fcb2_segment;
};

char program[80];
char result_name[80] = "RESULT.TXT";
KeyEvent keys[MAX_KEYS];
int key_count;
Snapshot snaps[MAX_SNAPS];
int snap_count;
Snapshot final_screen;
Raise raises[MAX_RAISES];
int raise_count;
Range peeks[MAX_PEEKS];
int peek_count;
Range stacks[MAX_STACKS];
int stack_count;
bool shim;
alignas(16) INT8U shim_stack21[SHIM_STACK_BYTES];
alignas(16) INT8U shim_stack16[SHIM_STACK_BYTES];

// Shared with the tick hook.
volatile INT32U ticks;
volatile int next_key;
volatile int next_snap;
volatile int next_raise;
volatile INT16U keys_refused;  // buffer full at the key's tick: tried again later
INT32U stop_tick;              // 0: none planned
volatile INT32U stopped_tick;  // 0: the program ended by itself
INT16U indos_seg, indos_off;   // DOS's busy flag
PC_VECT vect08_before;
volatile INT32U takeover_tick;  // 0: not seen
INT32U takeover_bios_ticks;
Memory takeover_memory;

// ---------------------------------------------------------------------------
// DOS calls

struct DosResult {
    INT16U ax;
    bool failed;
};

DosResult DosCall(INT16U ax, INT16U bx, INT16U cx, const void* dx) {
    INT8U carry;
    asm volatile("int $0x21\n\tsetc %1"
                 : "+a"(ax), "=qm"(carry), "+b"(bx), "+c"(cx)
                 : "d"(static_cast<INT16U>(reinterpret_cast<uintptr_t>(dx)))
                 : "memory", "cc");
    return {ax, carry != 0};
}

// The memory functions take the block's segment in ES; ES is otherwise ours.
DosResult DosMemCall(INT16U ax, INT16U es, INT16U bx, INT16U* bx_out = nullptr) {
    INT8U carry;
    asm volatile("pushw %%es\n\tmovw %w3, %%es\n\tint $0x21\n\tsetc %1\n\tpopw %%es"
                 : "+a"(ax), "=q"(carry), "+b"(bx)
                 : "r"(es)
                 : "memory", "cc");
    if (bx_out != nullptr) {
        *bx_out = bx;
    }
    return {ax, carry != 0};
}

int DosOpen(const char* name) {
    DosResult r = DosCall(0x3D00, 0, 0, name);
    return r.failed ? -1 : r.ax;
}

int DosCreate(const char* name) {
    DosResult r = DosCall(0x3C00, 0, 0, name);
    return r.failed ? -1 : r.ax;
}

int DosRead(int handle, void* buf, INT16U n) {
    DosResult r = DosCall(0x3F00, static_cast<INT16U>(handle), n, buf);
    return r.failed ? -1 : r.ax;
}

void DosWrite(int handle, const void* buf, INT16U n) {
    DosCall(0x4000, static_cast<INT16U>(handle), n, buf);
}

void DosClose(int handle) {
    DosCall(0x3E00, static_cast<INT16U>(handle), 0, nullptr);
}

// To standard output, through the platform's write (it makes DOS's line ends).
void DosPrint(const char* s) {
    INT16U n = 0;
    while (s[n] != '\0') {
        ++n;
    }
    PlatformWrite(s, n);
}

void InterruptsOff() {
    asm volatile("cli" ::: "memory");
}

void InterruptsOn() {
    asm volatile("sti" ::: "memory");
}

// ---------------------------------------------------------------------------
// The timer and the keyboard buffer

INT16U ReadCounter0() {
    PlatformOut(PIT_COMMAND, PIT_LATCH0);
    INT16U low = PlatformIn(PIT_DATA0);
    INT16U high = PlatformIn(PIT_DATA0);
    return static_cast<INT16U>(high << 8 | low);
}

// The highest count that counter 0 reads over one whole count-down, which is
// its reload value less a few counts. The count rises twice per period in
// square-wave mode; two rises enclose one whole count-down.
INT16U MeasurePit0Max() {
    INT16U previous = ReadCounter0();
    INT16U highest = 0;
    int rises = 0;
    for (INT32U reads = 0; rises < 3 && reads < 200000; ++reads) {
        INT16U count = ReadCounter0();
        if (count > previous) {
            ++rises;
        }
        if (rises >= 1 && count > highest) {
            highest = count;
        }
        previous = count;
    }
    return highest;
}

INT32U BiosTicks() {
    return FarRead32(BIOS_DATA, BIOS_TICKS);
}

bool StuffKey(INT16U code) {
    INT16U start = FarRead16(BIOS_DATA, BIOS_KEY_START);
    INT16U end = FarRead16(BIOS_DATA, BIOS_KEY_END);
    if (start == 0 || end <= start) {  // a BIOS that does not say: the usual ring
        start = 0x001E;
        end = 0x003E;
    }
    INT16U tail = FarRead16(BIOS_DATA, BIOS_KEY_TAIL);
    INT16U next = static_cast<INT16U>(tail + 2);
    if (next >= end) {
        next = start;
    }
    if (next == FarRead16(BIOS_DATA, BIOS_KEY_HEAD)) {
        return false;
    }
    FarWrite16(BIOS_DATA, tail, code);
    FarWrite16(BIOS_DATA, BIOS_KEY_TAIL, next);
    return true;
}

// The program's memory, in the segment of its tick handler, while vector
// 0x08 holds one.
void ReadMemory(Memory& memory) {
    PC_VECT timer = PlatformVectRead(VECT_TIMER);
    memory.read = !(timer == vect08_before);
    if (!memory.read) {
        return;
    }
    for (int i = 0; i < peek_count; ++i) {
        for (INT16U b = 0; b < peeks[i].count; ++b) {
            memory.peek[i][b] = FarRead8(timer.segment, static_cast<INT16U>(peeks[i].offset + b));
        }
    }
    for (int i = 0; i < stack_count; ++i) {
        INT16U n = 0;
        while (n < stacks[i].count &&
               FarRead16(timer.segment, static_cast<INT16U>(stacks[i].offset + 2 * n)) == 0) {
            ++n;
        }
        memory.free_words[i] = n;
    }
}

void TakeSnapshot(Snapshot& snap) {
    snap.tick = ticks;
    snap.bios_ticks = BiosTicks();
    ReadMemory(snap.memory);
    snap.vect08 = PlatformVectRead(VECT_TIMER);
    snap.vect1b = PlatformVectRead(VECT_BREAK);
    snap.vect23 = PlatformVectRead(VECT_CTRL_C);
    snap.vect80 = PlatformVectRead(VECT_SWITCH);
    snap.vect81 = PlatformVectRead(VECT_DOS_TIMER);
    for (INT16U i = 0; i < SCREEN_BYTES; i += 2) {
        INT16U cell = FarRead16(TEXT_SEGMENT, i);
        snap.screen[i] = static_cast<INT8U>(cell);
        snap.screen[i + 1] = static_cast<INT8U>(cell >> 8);
    }
    snap.pit0_max = MeasurePit0Max();
}

// ---------------------------------------------------------------------------
// The plan

bool Same(const char* a, const char* b) {
    for (; *a != '\0' && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

INT32U Number(const char* s, unsigned base) {
    INT32U value = 0;
    for (; *s != '\0'; ++s) {
        unsigned digit;
        if (*s >= '0' && *s <= '9') {
            digit = static_cast<unsigned>(*s - '0');
        } else if (*s >= 'A' && *s <= 'F') {
            digit = static_cast<unsigned>(*s - 'A' + 10);
        } else if (*s >= 'a' && *s <= 'f') {
            digit = static_cast<unsigned>(*s - 'a' + 10);
        } else {
            break;
        }
        value = value * base + digit;
    }
    return value;
}

void Copy(char* dst, const char* src, int size) {
    int i = 0;
    for (; i < size - 1 && src[i] != '\0'; ++i) {
        dst[i] = src[i];
    }
    dst[i] = '\0';
}

// One line split into at most three words, in place.
int Words(char* line, char* words[3]) {
    int n = 0;
    char* p = line;
    while (*p != '\0' && n < 3) {
        while (*p == ' ' || *p == '\t') {
            *p++ = '\0';
        }
        if (*p == '\0') {
            break;
        }
        words[n++] = p;
        while (*p != '\0' && *p != ' ' && *p != '\t') {
            ++p;
        }
    }
    return n;
}

char plan_text[2048];

bool ReadPlan(const char* name) {
    int handle = DosOpen(name);
    if (handle < 0) {
        return false;
    }
    int n = DosRead(handle, plan_text, sizeof plan_text - 1);
    DosClose(handle);
    if (n < 0) {
        return false;
    }
    plan_text[n] = '\0';

    char* line = plan_text;
    while (*line != '\0') {
        char* end = line;
        while (*end != '\0' && *end != '\n' && *end != '\r') {
            ++end;
        }
        bool last = *end == '\0';
        *end = '\0';
        char* w[3];
        int count = Words(line, w);
        if (count == 2 && Same(w[0], "program")) {
            Copy(program, w[1], sizeof program);
        } else if (count == 2 && Same(w[0], "result")) {
            Copy(result_name, w[1], sizeof result_name);
        } else if (count == 3 && Same(w[0], "key") && key_count < MAX_KEYS) {
            keys[key_count++] = {Number(w[1], 10), static_cast<INT16U>(Number(w[2], 16))};
        } else if (count == 2 && Same(w[0], "snap") && snap_count < MAX_SNAPS) {
            snaps[snap_count++].wanted = Number(w[1], 10);
        } else if (count == 3 && Same(w[0], "raise") && raise_count < MAX_RAISES) {
            raises[raise_count++] = {Number(w[1], 10), static_cast<INT8U>(Number(w[2], 16))};
        } else if (count == 2 && Same(w[0], "stop")) {
            stop_tick = Number(w[1], 10);
        } else if (count == 1 && Same(w[0], "shim")) {
            shim = true;
        } else if (count == 3 && Same(w[0], "peek") && peek_count < MAX_PEEKS) {
            INT32U bytes = Number(w[2], 10);
            peeks[peek_count++] = {static_cast<INT16U>(Number(w[1], 16)),
                                   static_cast<INT16U>(bytes < MAX_PEEK_BYTES ? bytes : MAX_PEEK_BYTES)};
        } else if (count == 3 && Same(w[0], "stack") && stack_count < MAX_STACKS) {
            stacks[stack_count++] = {static_cast<INT16U>(Number(w[1], 16)),
                                     static_cast<INT16U>(Number(w[2], 10))};
        }
        line = last ? end : end + 1;
    }
    return program[0] != '\0';
}

// ---------------------------------------------------------------------------
// The result file

struct Writer {
    int handle;
    char buf[512];
    INT16U used;
};

Writer out;

void Flush() {
    if (out.used != 0) {
        DosWrite(out.handle, out.buf, out.used);
        out.used = 0;
    }
}

void Put(const char* s, int n) {
    for (int i = 0; i < n; ++i) {
        if (out.used == sizeof out.buf) {
            Flush();
        }
        out.buf[out.used++] = s[i];
    }
}

void Line(const char* text) {
    int n = 0;
    while (text[n] != '\0') {
        ++n;
    }
    Put(text, n);
    Put("\r\n", 2);
}

char line_buf[400];

void Value(const char* key, INT32U value) {
    PlatformFormat(line_buf, sizeof line_buf, "%s=%lu", key, value);
    Line(line_buf);
}

void Vector(const char* key, PC_VECT v) {
    PlatformFormat(line_buf, sizeof line_buf, "%s=%04X:%04X", key, v.segment, v.offset);
    Line(line_buf);
}

// Each row three ways: text (characters 0x20..0x7E as they are, others as
// '.'), chars (hex) and attrs (hex). The hex rows are exact.
void Screen(const char* prefix, const INT8U* screen) {
    static const char hex[] = "0123456789ABCDEF";
    for (int row = 0; row < 25; ++row) {
        const INT8U* cells = screen + row * 160;
        int n = PlatformFormat(line_buf, sizeof line_buf, "%s.text.%02d=", prefix, row);
        for (int col = 0; col < 80; ++col) {
            INT8U c = cells[col * 2];
            line_buf[n++] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
        }
        line_buf[n] = '\0';
        Line(line_buf);
        for (int part = 0; part < 2; ++part) {
            n = PlatformFormat(line_buf, sizeof line_buf, "%s.%s.%02d=", prefix,
                               part == 0 ? "chars" : "attrs", row);
            for (int col = 0; col < 80; ++col) {
                INT8U b = cells[col * 2 + part];
                line_buf[n++] = hex[b >> 4];
                line_buf[n++] = hex[b & 15];
            }
            line_buf[n] = '\0';
            Line(line_buf);
        }
    }
}

// peek.N as hex bytes and stack.N as a count of words, when read.
void MemoryLines(const char* prefix, const Memory& memory) {
    static const char hex[] = "0123456789ABCDEF";
    if (!memory.read) {
        return;
    }
    for (int i = 0; i < peek_count; ++i) {
        int n = PlatformFormat(line_buf, sizeof line_buf, "%s.peek.%d=", prefix, i);
        for (INT16U b = 0; b < peeks[i].count; ++b) {
            line_buf[n++] = hex[memory.peek[i][b] >> 4];
            line_buf[n++] = hex[memory.peek[i][b] & 15];
        }
        line_buf[n] = '\0';
        Line(line_buf);
    }
    for (int i = 0; i < stack_count; ++i) {
        PlatformFormat(line_buf, sizeof line_buf, "%s.stack.%d=%u", prefix, i,
                       static_cast<unsigned>(memory.free_words[i]));
        Line(line_buf);
    }
}

void Snap(const char* prefix, const Snapshot& snap) {
    char key[32];
    PlatformFormat(key, sizeof key, "%s.wanted", prefix);
    Value(key, snap.wanted);
    PlatformFormat(key, sizeof key, "%s.tick", prefix);
    Value(key, snap.tick);
    PlatformFormat(key, sizeof key, "%s.bios_ticks", prefix);
    Value(key, snap.bios_ticks);
    PlatformFormat(key, sizeof key, "%s.pit0_max", prefix);
    Value(key, snap.pit0_max);
    PlatformFormat(key, sizeof key, "%s.vect08", prefix);
    Vector(key, snap.vect08);
    PlatformFormat(key, sizeof key, "%s.vect1b", prefix);
    Vector(key, snap.vect1b);
    PlatformFormat(key, sizeof key, "%s.vect23", prefix);
    Vector(key, snap.vect23);
    PlatformFormat(key, sizeof key, "%s.vect80", prefix);
    Vector(key, snap.vect80);
    PlatformFormat(key, sizeof key, "%s.vect81", prefix);
    Vector(key, snap.vect81);
    MemoryLines(prefix, snap.memory);
    Screen(prefix, snap.screen);
}

// Memory DOS hands out is not cleared. Filling what the program will be
// loaded into makes a program that counts on zeroed memory fail here too.
void DirtyFreeMemory() {
    INT16U largest = 0;
    DosMemCall(0x4800, 0, 0xFFFF, &largest);
    DosResult block = DosMemCall(0x4800, 0, largest);
    if (block.failed) {
        return;
    }
    INT16U paragraphs = largest < 0x1100 ? largest : 0x1100;
    // DOS wrote largest (through the call's inline assembly, which the
    // analyser does not follow).
    // cppcheck-suppress knownConditionTrueFalse
    for (INT16U p = 0; p < paragraphs; ++p) {
        for (INT16U i = 0; i < 16; i += 4) {
            FarWrite32(static_cast<INT16U>(block.ax + p), i, 0xCCCCCCCC);
        }
    }
    DosMemCall(0x4900, block.ax, 0);
}

}  // namespace

struct [[gnu::packed]] FarStack {
    INT32U esp;
    INT16U ss;
};

extern "C" {
PC_VECT RunnerOldTick;
void RunnerTickHook();
INT32U RunnerExec(const char* path, void* params);
void RunnerRaise(INT32U vect);
void ShimInt21();
void ShimInt16();
void ShimInt1B();
extern PC_VECT ShimOld21, ShimOld16;
extern FarStack ShimStack21, ShimStack16;
extern volatile INT32U ShimCalls21, ShimCalls16, ShimBreaks;

void RunnerTick() {
    ticks = ticks + 1;
    if (takeover_tick == 0 && !(PlatformVectRead(VECT_TIMER) == vect08_before)) {
        takeover_tick = ticks;
        takeover_bios_ticks = BiosTicks();
        ReadMemory(takeover_memory);
    }
    while (next_key < key_count && keys[next_key].tick <= ticks) {
        if (!StuffKey(keys[next_key].code)) {
            keys_refused = keys_refused + 1;
            break;
        }
        next_key = next_key + 1;
    }
    while (next_snap < snap_count && snaps[next_snap].wanted <= ticks) {
        TakeSnapshot(snaps[next_snap]);
        next_snap = next_snap + 1;
    }
    while (next_raise < raise_count && raises[next_raise].tick <= ticks) {
        RunnerRaise(raises[next_raise].vect);
        next_raise = next_raise + 1;
    }
    if (stop_tick != 0 && ticks >= stop_tick && FarRead8(indos_seg, indos_off) == 0) {
        // DOS ends the program as if it had asked, and its exec call returns
        // to us on our own stack. The BIOS handler that called this hook has
        // not yet acknowledged the tick: that is done here, or no tick comes
        // again.
        stopped_tick = ticks;
        PlatformOut(PIC_COMMAND, PIC_EOI);
        DosCall(0x4CFF, 0, 0, nullptr);
    }
}
}

namespace {

FarStack StackSegmentOf(INT8U* area) {
    INT16U offset = static_cast<INT16U>(reinterpret_cast<uintptr_t>(area));
    return {SHIM_STACK_BYTES, static_cast<INT16U>(DosProgramSegment() + offset / 16)};
}

// The shim in front of int 21h and int 16h, and as DOS's int 1Bh, which the
// program finds there at its start. Interrupts off.
void InstallShim(PC_VECT saved[3]) {
    ShimStack21 = StackSegmentOf(shim_stack21);
    ShimStack16 = StackSegmentOf(shim_stack16);
    saved[0] = ShimOld21 = PlatformVectRead(VECT_DOS);
    saved[1] = ShimOld16 = PlatformVectRead(VECT_BIOS_KEYS);
    saved[2] = PlatformVectRead(VECT_BREAK);
    PlatformVectWrite(VECT_DOS, ShimInt21);
    PlatformVectWrite(VECT_BIOS_KEYS, ShimInt16);
    PlatformVectWrite(VECT_BREAK, ShimInt1B);
}

void RemoveShim(const PC_VECT saved[3]) {
    PlatformVectWrite(VECT_DOS, saved[0]);
    PlatformVectWrite(VECT_BIOS_KEYS, saved[1]);
    PlatformVectWrite(VECT_BREAK, saved[2]);
}

}  // namespace

int main() {
    // The tail in our program segment prefix names the plan.
    char plan_name[80] = "PLAN.TXT";
    INT16U seg = DosProgramSegment();
    INT8U tail_length = FarRead8(seg, 0x80);
    int n = 0;
    for (INT16U i = 0; i < tail_length && n < 79; ++i) {
        char c = static_cast<char>(FarRead8(seg, static_cast<INT16U>(0x81 + i)));
        if (c != ' ' && c != '\r') {
            plan_name[n++] = c;
        } else if (n != 0) {
            break;
        }
    }
    if (n != 0) {
        plan_name[n] = '\0';
    }
    if (!ReadPlan(plan_name)) {
        DosPrint("RUNNER: no plan or no program in it\n");
        return 2;
    }

    // Keep our one segment and give the rest back, for the program.
    DosMemCall(0x4A00, seg, 0x1000);

    static const char empty_tail[] = {0, '\r'};
    static const char blank_fcb[16] = {0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    ExecParams params{};
    params.tail_offset = static_cast<INT16U>(reinterpret_cast<uintptr_t>(empty_tail));
    params.fcb1_offset = static_cast<INT16U>(reinterpret_cast<uintptr_t>(blank_fcb));
    params.fcb2_offset = params.fcb1_offset;
    params.tail_segment = params.fcb1_segment = params.fcb2_segment = seg;

    {
        INT16U es_value = 0;
        INT16U bx = 0;
        asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %0\n\tpopw %%es"
                     : "=r"(es_value), "=b"(bx)
                     : "a"(static_cast<INT16U>(0x3400))
                     : "memory", "cc");
        indos_seg = es_value;
        indos_off = bx;
    }

    vect08_before = PlatformVectRead(VECT_TIMER);
    PC_VECT vect1c_before = PlatformVectRead(VECT_USER_TICK);
    PC_VECT vect80_before = PlatformVectRead(VECT_SWITCH);
    PC_VECT vect81_before = PlatformVectRead(VECT_DOS_TIMER);
    INT16U pit_before = MeasurePit0Max();

    DirtyFreeMemory();

    PC_VECT shim_saved[3];
    InterruptsOff();
    RunnerOldTick = vect1c_before;
    PlatformVectWrite(VECT_USER_TICK, RunnerTickHook);
    if (shim) {
        InstallShim(shim_saved);
    }
    PC_VECT vect1b_before = PlatformVectRead(VECT_BREAK);
    PC_VECT vect23_before = PlatformVectRead(VECT_CTRL_C);
    INT32U bios_before = BiosTicks();
    InterruptsOn();

    INT32U exec = RunnerExec(program, &params);  // returns with interrupts off
    PC_VECT vect1b_after = PlatformVectRead(VECT_BREAK);
    PC_VECT vect23_after = PlatformVectRead(VECT_CTRL_C);
    if (shim) {
        RemoveShim(shim_saved);
    }

    // A program that ended without giving the timer back would leave its
    // handler, now in freed memory, in vector 0x08: look, then repair.
    PC_VECT vect08_after = PlatformVectRead(VECT_TIMER);
    PC_VECT vect1c_after = PlatformVectRead(VECT_USER_TICK);
    PC_VECT vect80_after = PlatformVectRead(VECT_SWITCH);
    PC_VECT vect81_after = PlatformVectRead(VECT_DOS_TIMER);
    INT32U bios_after = BiosTicks();
    INT32U ticks_run = ticks;
    bool repaired_vect08 = !(vect08_after == vect08_before);
    if (repaired_vect08) {
        PlatformVectWrite(VECT_TIMER, vect08_before);
    }
    PlatformVectWrite(VECT_USER_TICK, vect1c_before);
    InterruptsOn();

    INT16U pit_after = MeasurePit0Max();
    bool repaired_pit = pit_after < PIT_DOS_RATE_FLOOR;
    if (repaired_pit) {
        PlatformOut(PIT_COMMAND, PIT_MODE0_SQUARE);
        PlatformOut(PIT_DATA0, 0);
        PlatformOut(PIT_DATA0, 0);
    }
    TakeSnapshot(final_screen);

    INT16U status = DosCall(0x4D00, 0, 0, nullptr).ax;

    out.handle = DosCreate(result_name);
    if (out.handle < 0) {
        DosPrint("RUNNER: cannot create the result file\n");
        return 2;
    }
    Line("runner=1");
    PlatformFormat(line_buf, sizeof line_buf, "program=%s", program);
    Line(line_buf);
    // exec_error: 0, or the DOS error code when the program could not be run
    Value("exec_error", (exec & 0x10000) != 0 ? (exec & 0xFFFF) : 0);
    // exit_code: the program's exit status; exit_kind: 0 normal end,
    // 1 Ctrl-C, 2 critical error, 3 resident
    Value("exit_code", status & 0xFF);
    Value("exit_kind", status >> 8);
    // stopped: the tick at which the plan's stop ended the program (its
    // exit_code is then 255), 0 when it ended by itself
    Value("stopped", stopped_tick);
    // ticks: int 1Ch calls from just before the start to the end;
    // bios_ticks: how far the BIOS tick count moved over the same time
    Value("ticks", ticks_run);
    Value("bios_ticks", bios_after - bios_before);
    Value("keys_sent", static_cast<INT32U>(next_key));
    Value("keys_planned", static_cast<INT32U>(key_count));
    Value("keys_refused", keys_refused);
    Vector("vect08.before", vect08_before);
    Vector("vect08.after", vect08_after);
    Vector("vect1c.before", vect1c_before);
    Vector("vect1c.after", vect1c_after);
    Vector("vect1c.hook", PC_VECT(RunnerTickHook));
    // vect1b, vect23: Ctrl-Break's and Ctrl-C's, before the start and after
    // the end (with the shim, its int 1Bh is DOS's)
    Vector("vect1b.before", vect1b_before);
    Vector("vect1b.after", vect1b_after);
    Vector("vect23.before", vect23_before);
    Vector("vect23.after", vect23_after);
    Vector("vect80.before", vect80_before);
    Vector("vect80.after", vect80_after);
    Vector("vect81.before", vect81_before);
    Vector("vect81.after", vect81_after);
    // pit0_max: the highest count read from timer counter 0, about its
    // reload value: near 65535 at the DOS rate, 5966 at 200 Hz
    Value("pit0_max.before", pit_before);
    Value("pit0_max.after", pit_after);
    // repaired_*: 1 when the program left vector 0x08 or the timer rate
    // changed and the runner put them back
    Value("repaired_vect08", repaired_vect08 ? 1 : 0);
    Value("repaired_pit", repaired_pit ? 1 : 0);
    Value("raises", static_cast<INT32U>(next_raise));
    // shim: 1 when the program ran under it; the calls it moved to its own
    // stacks, and the breaks its DOS check acted on
    Value("shim", shim ? 1 : 0);
    Value("shim.calls21", ShimCalls21);
    Value("shim.calls16", ShimCalls16);
    Value("shim.breaks", ShimBreaks);
    // takeover.tick: the first tick that found vector 0x08 changed (0:
    // none); its BIOS tick count, and what the peeks read then
    Value("takeover.tick", takeover_tick);
    Value("takeover.bios_ticks", takeover_bios_ticks);
    MemoryLines("takeover", takeover_memory);
    Value("snaps", static_cast<INT32U>(next_snap));
    for (int i = 0; i < next_snap; ++i) {
        char prefix[16];
        PlatformFormat(prefix, sizeof prefix, "snap.%d", i);
        Snap(prefix, snaps[i]);
    }
    Snap("exit", final_screen);
    Line("end=1");
    Flush();
    DosClose(out.handle);
    return 0;
}
