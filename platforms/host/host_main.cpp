// The host program: the PC program built with it (the demonstration, or
// another that the build names) runs on the simulated PC in real time.
//
// With a terminal on both standard input and standard output, the terminal
// is the PC's screen and keyboard, and the program's standard output
// (PC_Print) is kept until the terminal is given back. Otherwise it runs
// headless: the screen is kept in memory, the keyboard has only the keys
// given to it, and standard output goes straight where it is directed.
//
//   --screen[=S]      the screen as 25 lines of text on standard output,
//                     each without its trailing blanks: once the program has
//                     run S seconds, or when it ends (before S, or without S)
//   --keys=TEXT       the characters of TEXT typed one at a time, each when
//                     the keyboard has no key waiting
//   --keys-after=S    the first of them typed after S seconds, not at once
//
// It ends with the program's exit status; 1 when the program stopped
// without one, 2 for an argument it does not know.

#include "host_cpu.hpp"
#include "sim_pc.hpp"
#include "terminal.hpp"

#include <pc.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The PC program's own main, renamed by the build.
int PcProgramMain();

namespace {

#ifndef HOST_PROGRAM_NAME
#define HOST_PROGRAM_NAME "demo"
#endif
constexpr const char* kName = HOST_PROGRAM_NAME;

bool g_terminal;
const char* g_keys = "";   // the keys still to type
double g_keys_after = 0;
bool g_screen = false;
double g_screen_at = -1;   // seconds; below 0, at the end

// A number of seconds after the option's "=", or -1 when there is none.
double SecondsOf(const char* arg, const char* option)
{
    const size_t n = std::strlen(option);
    if (std::strncmp(arg, option, n) != 0 || arg[n] != '=' || arg[n + 1] == '\0') {
        return -1;
    }
    char* end = nullptr;
    const double s = std::strtod(arg + n + 1, &end);
    return *end == '\0' && s >= 0 ? s : -1;
}

std::string g_screen_text;   // a screen taken in the terminal, shown at the end

std::string ScreenText();
void WriteOut(const char* s, size_t n);

void Program()
{
    PcProgramMain();
}

void Poll()
{
    if (g_screen && g_screen_at >= 0 && sim::Seconds() >= g_screen_at) {
        g_screen = false;
        g_screen_text = ScreenText();
        if (!g_terminal) {
            WriteOut(g_screen_text.data(), g_screen_text.size());
            g_screen_text.clear();
        }
    }
    if (*g_keys != '\0' && sim::Seconds() >= g_keys_after && sim::KeysWaiting() == 0) {
        sim::TypeKey(static_cast<INT16S>(static_cast<unsigned char>(*g_keys++)));
    }
    if (g_terminal) {
        TerminalPoll();
    }
}

// All of it, or as much as the output takes before it fails (a closed pipe).
void WriteOut(const char* s, size_t n)
{
    while (n > 0) {
        const ssize_t done = write(STDOUT_FILENO, s, n);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        s += done;
        n -= static_cast<size_t>(done);
    }
}

std::string ScreenText()
{
    std::string text;
    for (INT8U y = 0; y < PC_DISP_ROWS; y++) {
        std::string row = sim::TextRow(y);
        for (char& c : row) {
            if (c == '\0') {
                c = ' ';
            }
        }
        row.erase(row.find_last_not_of(' ') + 1);
        text += row + '\n';
    }
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--screen") == 0) {
            g_screen = true;
        } else if (SecondsOf(arg, "--screen") >= 0) {
            g_screen = true;
            g_screen_at = SecondsOf(arg, "--screen");
        } else if (std::strncmp(arg, "--keys=", 7) == 0) {
            g_keys = arg + 7;
        } else if (SecondsOf(arg, "--keys-after") >= 0) {
            g_keys_after = SecondsOf(arg, "--keys-after");
        } else {
            (void)std::fprintf(stderr,
                               "%s: unknown argument %s (known: --screen[=SECONDS], "
                               "--keys=TEXT, --keys-after=SECONDS)\n",
                               kName, arg);
            return 2;
        }
    }
    g_terminal = isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0;
    if (g_terminal) {
        if (const char* why = TerminalOpen()) {
            (void)std::fprintf(stderr, "%s: %s\n", kName, why);
            return 1;
        }
    }
    sim::Options options;
    options.real_time = true;
    options.time_limit = UINT64_MAX;   // it runs until it ends itself or the user ends it
    sim::Reset(options);
    sim::SetPanel(&Poll);
    if (!g_terminal) {
        sim::SetOutput(&WriteOut);
    }
    HostCpuOnStop(&TerminalGiveBack);
    const sim::RunResult run = sim::Run(&Program);
    TerminalClose();
    WriteOut(sim::Output().data(), sim::Output().size());
    if (g_screen) {
        g_screen_text = ScreenText();
    }
    WriteOut(g_screen_text.data(), g_screen_text.size());
    if (!run.exited || !run.failure.empty()) {
        (void)std::fprintf(stderr, "%s: the program stopped: %s\n", kName, run.Describe().c_str());
        return 1;
    }
    return run.status;
}
