// The terminal view, on curses: the PC's text memory is compared with what
// the terminal shows and only the cells that differ are drawn.

#include "terminal.hpp"

#include "sim_pc.hpp"

#include <curses.h>
#include <iconv.h>
#include <term.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace {

// ---------------------------------------------------------------------------
// Constants

constexpr int kCols = 80;
constexpr int kRows = 25;
constexpr int kScreenBytes = kCols * kRows * 2;
// Long enough for the rest of a key's escape sequence to arrive, short
// enough that Escape on its own reaches the PC at once.
constexpr int kEscapeDelayMs = 25;

// The PC's eight colours, in the PC's order, as curses names them.
constexpr short kPcColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// ---------------------------------------------------------------------------
// Private data

SCREEN* g_screen;
INT8U g_shown[kScreenBytes];   // what the terminal shows, as text memory bytes
bool g_shown_valid;
wchar_t g_glyph[256];          // the PC's character set
bool g_pairs;                  // a curses colour pair for every PC attribute
bool g_bright;                 // the terminal has the eight bright colours too
char g_why[160];
// What TerminalGiveBack restores and sends, made while the terminal is
// taken over, since a signal handler may have to give it back.
termios g_shell_mode;
bool g_shell_mode_saved;
char g_give_back[256];
size_t g_give_back_size;
volatile bool g_given_back;

// ---------------------------------------------------------------------------
// Private functions

// The character set of the PC's text mode, where this terminal can show it.
void MakeGlyphs()
{
    iconv_t cd = iconv_open("WCHAR_T", "CP437");
    for (int c = 0; c < 256; c++) {
        wchar_t wc = L'?';
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            char in = static_cast<char>(c);
            char* in_p = &in;
            size_t in_left = 1;
            char* out_p = reinterpret_cast<char*>(&wc);
            size_t out_left = sizeof wc;
            if (iconv(cd, &in_p, &in_left, &out_p, &out_left) == static_cast<size_t>(-1)) {
                wc = L'?';
            }
        }
        if (c == 0 || c == ' ') {
            wc = L' ';
        } else if (!std::iswprint(static_cast<wint_t>(wc)) || wcwidth(wc) != 1) {
            wc = L'?';
        }
        g_glyph[c] = wc;
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) {
        iconv_close(cd);
    }
}

// Foreground 0 to 15 (or 0 to 7 without the bright colours) by background 0 to 7.
short PairOf(int fg, int bg)
{
    return static_cast<short>(1 + fg * 8 + bg);
}

void MakeColours()
{
    if (!has_colors() || start_color() == ERR) {
        return;
    }
    g_bright = COLORS >= 16;
    int foregrounds = g_bright ? 16 : 8;
    if (COLOR_PAIRS <= PairOf(foregrounds - 1, 7)) {
        return;
    }
    g_pairs = true;
    for (int fg = 0; fg < foregrounds; fg++) {
        for (int bg = 0; bg < 8; bg++) {
            short colour = static_cast<short>(kPcColour[fg & 7] + (fg & 8));
            init_pair(PairOf(fg, bg), colour, kPcColour[bg]);
        }
    }
}

// Bits 0 to 3 the foreground (bit 3 bright), 4 to 6 the background, 7 blink.
void Draw(int row, int col, INT8U c, INT8U attr)
{
    int fg = attr & 0x0F;
    int bg = (attr >> 4) & 0x07;
    attr_t attrs = A_NORMAL;
    short pair = 0;
    if (g_pairs) {
        pair = PairOf(g_bright ? fg : fg & 7, bg);
        if (!g_bright && (fg & 8) != 0) {
            attrs |= A_BOLD;
        }
    } else {
        attrs |= (fg & 8) != 0 ? A_BOLD : A_NORMAL;
        attrs |= bg != 0 ? A_REVERSE : A_NORMAL;
    }
    if ((attr & 0x80) != 0) {
        attrs |= A_BLINK;
    }
    const wchar_t text[2] = {g_glyph[c], L'\0'};
    cchar_t cell;
    setcchar(&cell, text, attrs, pair, nullptr);
    // The bottom right cell cannot move the cursor on: curses reports an
    // error but shows the cell.
    mvadd_wch(row, col, &cell);
}

bool Has(const char* capability)
{
    return capability != nullptr && capability != reinterpret_cast<const char*>(-1);
}

void AddGiveBack(const char* capability)
{
    if (!Has(capability)) {
        return;
    }
    for (; *capability != '\0' && g_give_back_size < sizeof g_give_back; capability++) {
        g_give_back[g_give_back_size++] = *capability;
    }
}

// What endwin sends: the cursor to the bottom line, attributes off, the
// cursor shown, the keypad back, the screen the shell had (where the cursor
// is where the shell left it); then the start of a line, a fresh one when
// the screen stays.
void MakeGiveBack()
{
    g_give_back_size = 0;
    const char* cup = tigetstr("cup");
    if (Has(cup)) {
        AddGiveBack(tiparm(cup, LINES - 1, 0));
    }
    AddGiveBack(tigetstr("sgr0"));
    AddGiveBack(tigetstr("cnorm"));
    AddGiveBack(tigetstr("rmkx"));
    const char* rmcup = tigetstr("rmcup");
    AddGiveBack(rmcup);
    AddGiveBack(Has(rmcup) ? "\r" : "\r\n");
}

}  // namespace

// ---------------------------------------------------------------------------
// Public functions

const char* TerminalOpen()
{
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
        return "needs a terminal; its standard input or output is not one";
    }
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col < kCols ||
        size.ws_row < kRows) {
        (void)std::snprintf(g_why, sizeof g_why, "needs an %d x %d terminal; this one is %d x %d",
                      kCols, kRows, size.ws_col, size.ws_row);
        return g_why;
    }
    const char* term = std::getenv("TERM");
    if (term == nullptr) {
        term = "";
    }
    // Read from its description alone, before anything is sent to it: without
    // cursor addressing curses cannot put a cell where it belongs, and the
    // screen would come out as one line.
    int found = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &found) != OK) {
        (void)std::snprintf(g_why, sizeof g_why, "cannot drive this terminal (TERM=%s)", term);
        return g_why;
    }
    const char* cup = tigetstr("cup");
    const bool addressable = cup != nullptr && cup != reinterpret_cast<char*>(-1);
    (void)del_curterm(cur_term);
    if (!addressable) {
        (void)std::snprintf(g_why, sizeof g_why,
                            "needs a terminal that can place its cursor; TERM=%s cannot", term);
        return g_why;
    }
    (void)std::setlocale(LC_ALL, "");
    g_shell_mode_saved = tcgetattr(STDIN_FILENO, &g_shell_mode) == 0;
    g_given_back = false;
    g_screen = newterm(nullptr, stdout, stdin);
    if (g_screen == nullptr) {
        (void)std::snprintf(g_why, sizeof g_why, "cannot drive this terminal (TERM=%s)", term);
        return g_why;
    }
    set_escdelay(kEscapeDelayMs);
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    curs_set(0);
    MakeGlyphs();
    MakeColours();
    MakeGiveBack();
    erase();
    g_shown_valid = false;
    return nullptr;
}

void TerminalPoll()
{
    for (int key = getch(); key != ERR; key = getch()) {
        if (key == KEY_RESIZE) {
            erase();
            g_shown_valid = false;
        } else if (key >= 0 && key <= 0xFF) {
            // Function keys have no byte of their own; the PC sees none.
            sim::TypeKey(static_cast<INT16S>(key));
        }
    }
    const INT8U* text = sim::Text();
    bool changed = false;
    for (int i = 0; i < kScreenBytes; i += 2) {
        if (g_shown_valid && text[i] == g_shown[i] && text[i + 1] == g_shown[i + 1]) {
            continue;
        }
        Draw(i / 2 / kCols, i / 2 % kCols, text[i], text[i + 1]);
        changed = true;
    }
    std::memcpy(g_shown, text, sizeof g_shown);
    g_shown_valid = true;
    if (changed) {
        refresh();
    }
}

void TerminalGiveBack()
{
    if (g_screen == nullptr || g_given_back) {
        return;
    }
    g_given_back = true;
    // Only what a signal handler may call: curses's own buffer may be half
    // written, and the line the stop prints must not follow it.
    (void)!write(STDOUT_FILENO, g_give_back, g_give_back_size);
    if (g_shell_mode_saved) {
        (void)tcsetattr(STDIN_FILENO, TCSADRAIN, &g_shell_mode);
    }
}

void TerminalClose()
{
    if (g_screen == nullptr) {
        return;
    }
    if (g_given_back) {
        g_screen = nullptr;
        return;
    }
    endwin();
    delscreen(g_screen);
    g_screen = nullptr;
}
