// The platform on QEMU's mps2-an385 board. The PC services (pc/) are the
// same code as on the PC; what they ask of the PC's devices is mapped here
// onto the board's:
//   - the 8254's counter 0 (ports 0x40, 0x43) sets SysTick's period, so
//     PC_SetTickRate gives the rate the PC's timer would have;
//   - its counter 2 and the gate in port 0x61 (the stopwatch) read the
//     dual timer, a free-running 25 MHz counter, in the 8254's counts;
//   - the vector table is the one in RAM (board.hpp names the vectors);
//   - text memory is a shadow of the 80x25 screen, drawn on UART0 with
//     ANSI cursor addressing and colours as cells change, from UART0's
//     transmit interrupt at the lowest priority;
//   - the keyboard is UART0's receiver, the exit semihosting's.

#include <platform.hpp>

#include "board.hpp"
#include "board_private.hpp"

// ---------------------------------------------------------------------------
// Constants

namespace {

constexpr uintptr_t UART0 = 0x40004000;
constexpr uintptr_t UART_DATA = UART0 + 0x0;
constexpr uintptr_t UART_STATE = UART0 + 0x4;
constexpr uintptr_t UART_CTRL = UART0 + 0x8;
constexpr uintptr_t UART_INTCLEAR = UART0 + 0xC;
constexpr uintptr_t UART_BAUDDIV = UART0 + 0x10;
constexpr uint32_t UART_TX_FULL = 1U << 0;
constexpr uint32_t UART_RX_FULL = 1U << 1;
constexpr uint32_t UART_TX_RX_ENABLE = 3;
constexpr uint32_t UART_TX_INTERRUPT = 1U << 2;   // in CTRL; INTCLEAR's bit 0
constexpr uint8_t PRIORITY_LOWEST = 0xFF;
constexpr uint32_t UART_DIVIDER = 16;

constexpr uintptr_t SYST_CSR = 0xE000E010;
constexpr uintptr_t SYST_RVR = 0xE000E014;
constexpr uintptr_t SYST_CVR = 0xE000E018;
constexpr uint32_t SYST_ENABLE_CORE_CLOCK = 7;   // enabled, interrupting, the 25 MHz clock

constexpr uintptr_t NVIC_ISER = 0xE000E100;
constexpr uintptr_t NVIC_ICER = 0xE000E180;
constexpr uintptr_t NVIC_ISPR = 0xE000E200;
constexpr uintptr_t NVIC_IPR = 0xE000E400;

constexpr uintptr_t TIMER_CTRL = 0x0;
constexpr uintptr_t TIMER_VALUE = 0x4;
constexpr uintptr_t TIMER_RELOAD = 0x8;
constexpr uintptr_t TIMER_INTCLEAR = 0xC;
constexpr uint32_t TIMER_ENABLE_INTERRUPTING = 0x9;

// The dual timer's first half, free-running over 32 bits.
constexpr uintptr_t DUAL_LOAD = 0x40002000;
constexpr uintptr_t DUAL_VALUE = 0x40002004;
constexpr uintptr_t DUAL_CONTROL = 0x40002008;
constexpr uint32_t DUAL_FREE_32 = 0x82;   // enabled, 32-bit, free-running, no prescaler

// The FPGA's counter of hundredths of a second since reset.
constexpr uintptr_t FPGAIO_CLK100HZ = 0x40028014;

// The PC's devices that the services program.
constexpr INT16U PIT_COUNTER0 = 0x40;
constexpr INT16U PIT_COUNTER2 = 0x42;
constexpr INT16U PIT_COMMAND = 0x43;
constexpr INT16U SYSTEM_B = 0x61;
constexpr INT8U PIT_SELECT_MASK = 0xC0;
constexpr INT8U PIT_SELECT_COUNTER2 = 0x80;
constexpr INT8U PIT_ACCESS_MASK = 0x30;   // 0: latch, else the low and high bytes
constexpr INT8U COUNTER2_GATE = 0x01;
constexpr uint32_t PIT_CLOCK_HZ = 1193182;
constexpr uint32_t PIT_PERIOD_MAX = 65536;  // the reload value 0

constexpr INT8U VECT_TICK = 0x08;
constexpr INT8U VECT_CTX_SW = 0x80;

// Semihosting's exit with a status.
constexpr uint32_t SYS_EXIT_EXTENDED = 0x20;
constexpr uint32_t ADP_STOPPED_APPLICATION_EXIT = 0x20026;

// The screen.
constexpr INT16U COLS = 80;
constexpr INT16U ROWS = 25;
constexpr INT16U CELLS = COLS * ROWS;
constexpr INT16U SCREEN_BYTES = CELLS * 2;
constexpr INT8U BLANK = ' ';
constexpr INT8U TERMINAL_COLOR = 0x07;   // what "ESC [0m" shows: grey on black
constexpr INT16U NOWHERE = 0xFFFF;
// The PC's colour numbers in the ANSI order (blue is 1 on the PC, 4 in ANSI).
constexpr char ANSI_COLOR[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

// ---------------------------------------------------------------------------
// Private data

// The 8254 as the services see it.
struct Pit {
    INT8U counter0_low;
    bool counter0_high_next;
    bool counter2_high_next;
    bool latch_high_next;
    bool running;
    INT8U system_b;
    uint32_t started;   // the dual timer's value when the gate opened
    uint32_t stopped;   // the counts run when it closed
    INT16U latched;
};
Pit pit;

// Vectors that no hardware reads.
PC_VECT soft_vectors[256];

// The screen as written; as it was when each cell's attribute was last
// written, which is what gets drawn; and as the terminal shows it. A cell
// is dirty from the write of its attribute until its sequence is formatted.
INT8U text[SCREEN_BYTES];
INT8U wanted[SCREEN_BYTES];
INT8U drawn[SCREEN_BYTES];
uint32_t dirty[(CELLS + 31) / 32];
enum class Screen : uint8_t { untouched, asked, started };
Screen screen = Screen::untouched;
INT16U cursor = NOWHERE;   // the cell the terminal writes next
INT8U color = TERMINAL_COLOR;

// SysTick runs at a rate the program set, not at DOS's; and the ticks that
// then came to DOS's handler with multitasking running.
bool program_rate;
INT8U ticks_lost;
constexpr INT8U TICKS_LOST_MAX = 2;   // a tick between the rate and the vector is allowed
constexpr INT8U NO_TICK_STATUS = 0xFD;

// The sequence on its way to the UART: a clear screen, a cursor move, a
// colour and a character at most.
constexpr char SCREEN_START[] = "\x1b[0m\x1b[2J\x1b[?25l";
char seq[sizeof SCREEN_START + 24];
uint8_t seq_len;
uint8_t seq_sent;

// ---------------------------------------------------------------------------
// Private functions

void UartPut(char c)
{
    while ((BoardReg(UART_STATE) & UART_TX_FULL) != 0) {
    }
    BoardReg(UART_DATA) = static_cast<uint8_t>(c);
}

void UartPuts(const char* s)
{
    while (*s != '\0') {
        UartPut(*s++);
    }
}

// The exception that the PC's vector vect is, or 0 for none.
INT16U ExceptionOf(INT8U vect)
{
    if (vect == VECT_TICK) {
        return BOARD_EXC_SYSTICK;
    }
    if (vect == VECT_CTX_SW) {
        return BOARD_EXC_PENDSV;
    }
    if (vect >= BOARD_VECT_IRQ && vect < BOARD_VECT_IRQ + BOARD_IRQ_COUNT) {
        return static_cast<INT16U>(BOARD_EXC_IRQ0 + vect - BOARD_VECT_IRQ);
    }
    return 0;
}

// SysTick at the period of the PC's counter 0 loaded with count (0: 65536),
// rounded to the nearest 25 MHz count.
void SetTickPeriod(uint32_t count)
{
    program_rate = count != 0;
    ticks_lost = 0;
    if (count == 0) {
        count = PIT_PERIOD_MAX;
    }
    uint64_t counts = (static_cast<uint64_t>(count) * BOARD_CLOCK_HZ * 2 / PIT_CLOCK_HZ + 1) / 2;
    BoardReg(SYST_CSR) = 0;
    BoardReg(SYST_RVR) = static_cast<uint32_t>(counts - 1);
    BoardReg(SYST_CVR) = 0;
    BoardReg(SYST_CSR) = SYST_ENABLE_CORE_CLOCK;
}

// The 8254 counts since the stopwatch's gate opened.
uint32_t PitCountsRun()
{
    if (!pit.running) {
        return pit.stopped;
    }
    uint32_t board_counts = pit.started - BoardReg(DUAL_VALUE);
    return static_cast<uint32_t>(static_cast<uint64_t>(board_counts) * PIT_CLOCK_HZ /
                                 BOARD_CLOCK_HZ);
}

void SetGate(INT8U value)
{
    bool open = (value & COUNTER2_GATE) != 0;
    if (open && !pit.running) {
        pit.started = BoardReg(DUAL_VALUE);
        pit.running = true;
    } else if (!open && pit.running) {
        pit.stopped = PitCountsRun();
        pit.running = false;
    }
    pit.system_b = value;
}

// The sequence is built through a local pointer, its length stored once:
// a store through a char pointer could be to the length, which the
// compiler would then reload and store again at every byte.
char* Append(char* p, const char* s)
{
    while (*s != '\0') {
        *p++ = *s++;
    }
    return p;
}

// n, 1 to 99, in decimal.
char* AppendNumber(char* p, INT16U n)
{
    if (n >= 10) {
        *p++ = static_cast<char>('0' + n / 10);
    }
    *p++ = static_cast<char>('0' + n % 10);
    return p;
}

// The terminal's cursor to cell, its colour to c, then the character. The
// terminal's cursor is not followed past a row's end: the next cell is
// addressed again.
void FormatCell(INT16U cell, INT8U ch, INT8U c)
{
    char* p = seq + seq_len;
    if (cursor != cell) {
        p = Append(p, "\x1b[");
        p = AppendNumber(p, static_cast<INT16U>(cell / COLS + 1));
        *p++ = ';';
        p = AppendNumber(p, static_cast<INT16U>(cell % COLS + 1));
        *p++ = 'H';
    }
    if (c != color) {
        p = Append(p, "\x1b[0;");
        *p++ = (c & 0x08) != 0 ? '9' : '3';
        *p++ = ANSI_COLOR[c & 0x07];
        *p++ = ';';
        *p++ = '4';
        *p++ = ANSI_COLOR[(c >> 4) & 0x07];
        *p++ = 'm';
        color = c;
    }
    // The PC's character set beyond ASCII has no sure counterpart on a
    // terminal; such a cell shows '?'.
    *p++ = ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : '?';
    seq_len = static_cast<uint8_t>(p - seq);
    cursor = (cell + 1) % COLS == 0 ? NOWHERE : static_cast<INT16U>(cell + 1);
}

// Sends what is left of the sequence, a byte per critical section so that
// whoever interrupts the sender and sends too (a stop message from a
// handler) carries on where it stopped; false when the UART is full.
bool Send()
{
    for (;;) {
        OS_CPU_SR sr = OS_CRIT_ENTER();
        if (seq_sent == seq_len) {
            OS_CRIT_EXIT(sr);
            return true;
        }
        if ((BoardReg(UART_STATE) & UART_TX_FULL) != 0) {
            OS_CRIT_EXIT(sr);
            return false;
        }
        BoardReg(UART_DATA) = static_cast<uint8_t>(seq[seq_sent++]);
        OS_CRIT_EXIT(sr);
    }
}

// Whether the sequence under way is all sent; if so it is begun again empty.
bool SentAndCleared()
{
    if (seq_sent != seq_len) {
        return false;
    }
    seq_len = seq_sent = 0;
    return true;
}

// The next dirty cell's sequence, once the last one is sent; false when
// nothing is left to draw. The dirty words are looked through with
// interrupts enabled; only a cell's claim and its formatting hold them off.
bool Next()
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    if (!SentAndCleared() || screen == Screen::asked) {
        if (screen == Screen::asked && seq_len == 0) {
            seq_len = static_cast<uint8_t>(Append(seq, SCREEN_START) - seq);
            screen = Screen::started;
        }
        OS_CRIT_EXIT(sr);
        return true;
    }
    OS_CRIT_EXIT(sr);
    for (uint32_t w = 0; w < sizeof dirty / sizeof dirty[0]; w++) {
        if (dirty[w] == 0) {
            continue;
        }
        sr = OS_CRIT_ENTER();
        if (!SentAndCleared()) {
            OS_CRIT_EXIT(sr);
            return true;
        }
        if (dirty[w] != 0) {
            auto bit = static_cast<INT16U>(__builtin_ctz(dirty[w]));
            dirty[w] &= ~(1U << bit);
            auto cell = static_cast<INT16U>(w * 32 + bit);
            auto ch = static_cast<INT16U>(cell * 2);
            if (wanted[ch] != drawn[ch] || wanted[ch + 1] != drawn[ch + 1]) {
                drawn[ch] = wanted[ch];
                drawn[ch + 1] = wanted[ch + 1];
                FormatCell(cell, wanted[ch], wanted[ch + 1]);
            }
            OS_CRIT_EXIT(sr);
            return true;
        }
        OS_CRIT_EXIT(sr);
    }
    return false;
}

// Everything still to draw, drawn now: what a program prints or its stop
// comes after the cells it wrote before, as when each cell was drawn at
// its write.
void DrawAll()
{
    do {
        while (!Send()) {
        }
    } while (Next());
}

// UART0's transmit interrupt, pended by software on a write or raised by
// the UART when it has room again: one cell a time, so that a switch waits
// for one cell's sequence at most.
void DrawIsr()
{
    BoardReg(UART_INTCLEAR) = 1;
    if (Send()) {
        BoardReg(UART_CTRL) = UART_TX_RX_ENABLE;
        if (!Next()) {
            return;
        }
        if (Send()) {
            BoardIrqPend(BOARD_IRQ_UART0_TX);
            return;
        }
    }
    BoardReg(UART_CTRL) = UART_TX_RX_ENABLE | UART_TX_INTERRUPT;
    // Room made before the interrupt was enabled raises none.
    if ((BoardReg(UART_STATE) & UART_TX_FULL) == 0) {
        BoardIrqPend(BOARD_IRQ_UART0_TX);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The board's own services (board.hpp)

void BoardIrqEnable(uint8_t irq)
{
    BoardReg(NVIC_ISER + irq / 32 * 4) = 1U << (irq % 32);
}

void BoardIrqDisable(uint8_t irq)
{
    BoardReg(NVIC_ICER + irq / 32 * 4) = 1U << (irq % 32);
    asm volatile("dsb\n\tisb" : : : "memory");
}

void BoardIrqPend(uint8_t irq)
{
    BoardReg(NVIC_ISPR + irq / 32 * 4) = 1U << (irq % 32);
}

void BoardIrqPriority(uint8_t irq, uint8_t priority)
{
    *reinterpret_cast<volatile uint8_t*>(NVIC_IPR + irq) = priority;
}

void BoardTimerStart(uintptr_t timer, uint32_t counts)
{
    BoardReg(timer + TIMER_CTRL) = 0;
    BoardReg(timer + TIMER_INTCLEAR) = 1;
    if (counts != 0) {
        BoardReg(timer + TIMER_RELOAD) = counts - 1;
        BoardReg(timer + TIMER_VALUE) = counts - 1;
        BoardReg(timer + TIMER_CTRL) = TIMER_ENABLE_INTERRUPTING;
    }
}

void BoardTimerAck(uintptr_t timer)
{
    BoardReg(timer + TIMER_INTCLEAR) = 1;
}

// Ticks at the program's rate that reach DOS's handler while tasks run
// mean a program that set the rate and never installed the kernel's tick:
// its delays would never end. It stops and says so.
void BoardDosTick()
{
    if (!program_rate || OSRunning != 1 || ++ticks_lost < TICKS_LOST_MAX) {
        return;
    }
    const char line[] =
        "no tick: PC_SetTickRate was called, PC_VectSet(PC_VECT_TICK, &OSTickISR) was not\r\n";
    PlatformWrite(line, sizeof line - 1);
    PlatformExit(NO_TICK_STATUS);
}

void BoardDevicesInit()
{
    BoardReg(UART_BAUDDIV) = UART_DIVIDER;
    BoardReg(UART_CTRL) = UART_TX_RX_ENABLE;
    for (INT16U i = 0; i < SCREEN_BYTES; i += 2) {
        text[i] = wanted[i] = drawn[i] = BLANK;
        text[i + 1] = wanted[i + 1] = drawn[i + 1] = TERMINAL_COLOR;
    }
    BoardVectors[BOARD_EXC_IRQ0 + BOARD_IRQ_UART0_TX] = &DrawIsr;
    BoardIrqPriority(BOARD_IRQ_UART0_TX, PRIORITY_LOWEST);
    BoardIrqEnable(BOARD_IRQ_UART0_TX);
    BoardReg(DUAL_LOAD) = 0xFFFFFFFF;
    BoardReg(DUAL_CONTROL) = DUAL_FREE_32;
}

// ---------------------------------------------------------------------------
// The platform interface

void PlatformOut(INT16U port, INT8U value)
{
    switch (port) {
    case PIT_COMMAND:
        if ((value & PIT_SELECT_MASK) == PIT_SELECT_COUNTER2) {
            if ((value & PIT_ACCESS_MASK) == 0) {
                INT32U run = PitCountsRun();
                pit.latched = static_cast<INT16U>(run >= 0xFFFF ? 0 : 0xFFFF - run);
                pit.latch_high_next = false;
            } else {
                pit.counter2_high_next = false;
            }
        } else if ((value & PIT_SELECT_MASK) == 0) {
            pit.counter0_high_next = false;
        }
        break;
    case PIT_COUNTER0:
        if (!pit.counter0_high_next) {
            pit.counter0_low = value;
            pit.counter0_high_next = true;
        } else {
            pit.counter0_high_next = false;
            SetTickPeriod(pit.counter0_low | static_cast<uint32_t>(value) << 8);
        }
        break;
    case PIT_COUNTER2:
        // The stopwatch always loads 0xFFFF and counts from there.
        pit.counter2_high_next = !pit.counter2_high_next;
        break;
    case SYSTEM_B:
        SetGate(value);
        break;
    default:
        break;
    }
}

INT8U PlatformIn(INT16U port)
{
    if (port == SYSTEM_B) {
        return pit.system_b;
    }
    if (port == PIT_COUNTER2) {
        bool high = pit.latch_high_next;
        pit.latch_high_next = !high;
        return static_cast<INT8U>(high ? pit.latched >> 8 : pit.latched & 0xFF);
    }
    return 0xFF;
}

PC_VECT PlatformVectRead(INT8U vect)
{
    INT16U exc = ExceptionOf(vect);
    return exc != 0 ? BoardVectors[exc] : soft_vectors[vect];
}

// One word store: no exception sees the entry half written.
void PlatformVectWrite(INT8U vect, PC_VECT isr)
{
    INT16U exc = ExceptionOf(vect);
    if (exc != 0) {
        BoardVectors[exc] = isr;
    } else {
        soft_vectors[vect] = isr;
    }
}

// A cell is drawn when its attribute is written, which the services do
// after its character; the terminal gets only cells that changed. The write
// only marks the cell: UART0's transmit interrupt draws it, at the lowest
// priority with interrupts enabled, so that a handler's cell (the tick's
// display) never lands inside another's escape sequence.
void PlatformTextWrite(INT16U offset, INT8U value)
{
    if (offset >= SCREEN_BYTES) {
        return;
    }
    OS_CPU_SR sr = OS_CRIT_ENTER();
    text[offset] = value;
    if (screen == Screen::untouched) {
        screen = Screen::asked;
        BoardIrqPend(BOARD_IRQ_UART0_TX);
    }
    if ((offset & 1) != 0) {
        INT16U ch = static_cast<INT16U>(offset - 1);
        wanted[ch] = text[ch];
        wanted[offset] = value;
        if (wanted[ch] != drawn[ch] || value != drawn[offset]) {
            dirty[offset / 64] |= 1U << (offset / 2 % 32);
            BoardIrqPend(BOARD_IRQ_UART0_TX);
        }
    }
    OS_CRIT_EXIT(sr);
}

BOOLEAN PlatformKeyHit()
{
    return (BoardReg(UART_STATE) & UART_RX_FULL) != 0 ? 1 : 0;
}

INT16S PlatformKeyRead()
{
    while (PlatformKeyHit() == 0) {
    }
    return static_cast<INT16S>(BoardReg(UART_DATA) & 0xFF);
}

// The board has no clock of the day: the time is the time since reset.
void PlatformGetTime(INT8U* hour, INT8U* minute, INT8U* second, INT8U* hundredths)
{
    uint32_t t = BoardReg(FPGAIO_CLK100HZ);
    *hundredths = static_cast<INT8U>(t % 100);
    t /= 100;
    *second = static_cast<INT8U>(t % 60);
    t /= 60;
    *minute = static_cast<INT8U>(t % 60);
    *hour = static_cast<INT8U>(t / 60 % 24);
}

// Nor a calendar: the date is always 2000-01-01.
void PlatformGetDate(INT16U* year, INT8U* month, INT8U* day)
{
    *year = 2000;
    *month = 1;
    *day = 1;
}

void PlatformWrite(const char* s, INT16U n)
{
    DrawAll();
    for (INT16U i = 0; i < n; i++) {
        UartPut(s[i]);
    }
}

// The terminal as it was (colours, cursor shown, below the screen), then
// QEMU ends with the status.
void PlatformExit(INT8U status)
{
    DrawAll();
    if (screen == Screen::started) {
        UartPuts("\x1b[0m\x1b[?25h\x1b[25;1H\r\n");
    }
    uint32_t block[2] = {ADP_STOPPED_APPLICATION_EXIT, status};
    for (;;) {
        asm volatile("mov r0, %0\n\tmov r1, %1\n\tbkpt 0xab"
                     :
                     : "r"(SYS_EXIT_EXTENDED), "r"(block)
                     : "r0", "r1", "memory");
    }
}
