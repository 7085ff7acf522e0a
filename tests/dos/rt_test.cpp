// RTTEST.COM: the runtime's own checks, run where it runs. Each failed check
// writes "FAIL <what>" on the screen from row 1 down; row 0 gets
// "RTTEST <passed>/<total>". The exit status is the number of failures.
// Built with -fno-builtin, so that the memory functions are really called.

#include <platform.hpp>
#include <string.h>

#include "dos_far.hpp"

namespace {

// Check is the one place that changes these two counters; main reads them for the summary row and
// the exit status.
int total;
int failures;

// The runner fills the memory the program is loaded into with 0xCC.
char must_be_zero[600];

// This has no initialiser, so it starts out as part of the cleared memory. It reads 0xC0DE later
// only if the constructor ran, and ran after the clearing.
volatile INT16U constructed;
struct Constructed {
    Constructed() { constructed = 0xC0DE; }
} constructed_object;

void Show(int row, const char* text) {
    // A text row is 80 cells of two bytes, the character at the even offset and its attribute at
    // the odd one, so row 1 starts at offset 160.
    INT16U offset = static_cast<INT16U>(row * 160);
    for (; *text != '\0'; ++text, offset += 2) {
        PlatformTextWrite(offset, static_cast<INT8U>(*text));
        PlatformTextWrite(static_cast<INT16U>(offset + 1), 0x07);
    }
}

void Check(bool ok, const char* what) {
    ++total;
    if (!ok) {
        char line[81];
        PlatformFormat(line, sizeof line, "FAIL %s", what);
        // The remainder keeps failures on rows 1 to 24 and row 0 free for the summary; the 25th
        // failure goes over row 1 again.
        Show(1 + failures % 24, line);
        ++failures;
    }
}

int Length(const char* s) {
    int n = 0;
    while (s[n] != '\0') {
        ++n;
    }
    return n;
}

bool Same(const char* a, const char* b) {
    int n = Length(a);
    // The lengths are compared first, so memcmp runs only when both strings have n characters to
    // read.
    return n == Length(b) && memcmp(a, b, static_cast<size_t>(n)) == 0;
}

template <typename... Args>
void CheckFormat(const char* want, const char* fmt, Args... args) {
    char buf[64];
    // With the buffer full of 'Z', a missing terminator cannot be hidden by a zero that happened
    // to be on the stack.
    memset(buf, 'Z', sizeof buf);
    int n = PlatformFormat(buf, sizeof buf, fmt, args...);
    char what[81];
    PlatformFormat(what, sizeof what, "format \"%s\" gave \"%s\"", fmt, buf);
    Check(Same(buf, want) && n == Length(want), what);
}

void FormatChecks() {
    CheckFormat("    1", "%5d", 1);
    CheckFormat("   42", "%5d", 42);
    CheckFormat("   -1", "%5d", static_cast<INT16S>(-1));
    // A width is a minimum: the six characters are all kept although the field is five wide.
    CheckFormat("-32768", "%5d", static_cast<INT16S>(-32768));
    CheckFormat("32767", "%5d", 32767);
    CheckFormat("2024-01-05  07:08:09", "%04d-%02d-%02d  %02d:%02d:%02d", 2024, 1, 5, 7, 8, 9);
    // The sign counts towards the width of 8 and comes before the zeros.
    CheckFormat("-0000042", "%08d", -42);
    CheckFormat("-2147483648", "%d", static_cast<INT32S>(-2147483647 - 1));
    CheckFormat("4294967295", "%u", 4294967295u);
    CheckFormat("100000", "%ld", 100000L);
    CheckFormat("-1", "%hd", 65535);
    CheckFormat("beef 00AB", "%x %04X", 0xBEEF, 0xAB);
    CheckFormat("7   |", "%-4d|", 7);
    CheckFormat("  7|", "%*d|", 3, 7);
    CheckFormat("ok", "%c%c", 'o', 'k');
    CheckFormat("a/bc|   ab", "%s/%s|%5s", "a", "bc", "ab");
    CheckFormat("100%", "100%%");

    // The text is cut to the buffer; the result is the length it needed.
    char small[4];
    // Six digits are needed but four bytes hold only three and the terminator, so the text is
    // "123" and the result 6.
    int n = PlatformFormat(small, sizeof small, "%d", 123456);
    Check(n == 6 && Same(small, "123"), "format cut to a 4-byte buffer");
    char one = 'x';
    n = PlatformFormat(&one, 1, "%d", 5);
    Check(n == 1 && one == '\0', "format into a 1-byte buffer");
    char untouched = 'x';
    n = PlatformFormat(&untouched, 0, "abc");
    Check(n == 3 && untouched == 'x', "format into no buffer");
}

void MemoryChecks() {
    char buf[16];
    static const unsigned lengths[] = {0, 1, 6, 7};
    for (unsigned length : lengths) {
        memset(buf, '.', sizeof buf);
        // Starting at buf + 1 leaves a '.' on each side of the block. With length 7 the bytes 1 to
        // 7 are written, and buf[8] shows a copy that went one too far.
        char* r = static_cast<char*>(memcpy(buf + 1, "ABCDEFGH", length));
        bool ok = r == buf + 1 && buf[0] == '.' && buf[1 + length] == '.' &&
                  memcmp(buf + 1, "ABCDEFGH", length) == 0;
        Check(ok, length % 2 ? "memcpy, odd length" : "memcpy, even length");

        memset(buf, '.', sizeof buf);
        r = static_cast<char*>(memset(buf + 1, 0xA5, length));
        ok = r == buf + 1 && buf[0] == '.' && buf[1 + length] == '.';
        for (unsigned i = 0; i < length; ++i) {
            ok = ok && static_cast<unsigned char>(buf[1 + i]) == 0xA5;
        }
        Check(ok, length % 2 ? "memset, odd length" : "memset, even length");
    }

    // Eleven bytes take the terminator along, so that Same can read buf as a string.
    memcpy(buf, "0123456789", 11);
    // The copy has to run from the top down here; going upward it would reread bytes it had just
    // written and give "0101010789".
    Check(memmove(buf + 2, buf, 5) == buf + 2 && Same(buf, "0101234789"),
          "memmove to a higher overlapping address");
    memcpy(buf, "0123456789", 11);
    // The opposite case: a copy from the top down would spoil its source and give "6756756789".
    Check(memmove(buf, buf + 3, 5) == buf && Same(buf, "3456756789"),
          "memmove to a lower overlapping address");

    // The runtime's own memcmp is what these compare strings with.
    // cppcheck-suppress staticStringCompare
    Check(memcmp("abc", "abd", 3) < 0 && memcmp("abd", "abc", 3) > 0, "memcmp order");
    // cppcheck-suppress staticStringCompare
    Check(memcmp("abc", "abd", 2) == 0 && memcmp("x", "y", 0) == 0, "memcmp equal prefix");
    // cppcheck-suppress staticStringCompare
    Check(memcmp("\x80", "\x01", 1) > 0, "memcmp compares bytes unsigned");
}

INT16U Flags() {
    INT16U flags;
    asm volatile("pushfw\n\tpopw %0" : "=r"(flags));
    return flags;
}

// Compiled code makes no assumption about ES (a new task starts with ES =
// 0x4444), so checks can run with any value in it.
INT16U EsValue() {
    INT16U es;
    asm volatile("movw %%es, %0" : "=r"(es));
    return es;
}

void SetEs(INT16U es) {
    asm volatile("movw %0, %%es" : : "r"(es) : "memory");
}

void FarChecks() {
    constexpr INT16U SPARE = 4000;  // text memory beyond the screen
    INT16U own_es = EsValue();
    // A value unlike the program's own segment shows up any access that leaves another segment in
    // ES.
    SetEs(0x1234);
    FarWrite32(0xB800, SPARE, 0x89ABCDEF);
    FarWrite16(0xB800, SPARE + 4, 0x1357);
    FarWrite8(0xB800, SPARE + 6, 0x9A);
    // The low byte is stored first, so 0x89ABCDEF lies as EF CD AB 89 and the byte at SPARE + 1 is
    // 0xCD.
    bool ok = FarRead32(0xB800, SPARE) == 0x89ABCDEF && FarRead16(0xB800, SPARE + 4) == 0x1357 &&
              FarRead8(0xB800, SPARE + 6) == 0x9A && FarRead8(0xB800, SPARE + 1) == 0xCD;
    Check(ok, "far reads give back far writes");
    Check(EsValue() == 0x1234, "far access keeps ES");
    SetEs(own_es);

    // 0x66: a user vector that nothing here uses.
    PC_VECT saved = PlatformVectRead(0x66);
    PlatformVectWrite(0x66, PC_VECT(0xABCD, 0x1234));
    // Each vector takes four bytes from address 0, so vector 0x66 has its offset at 0x198 and its
    // segment at 0x19A.
    Check(FarRead16(0, 0x66 * 4) == 0x1234 && FarRead16(0, 0x66 * 4 + 2) == 0xABCD,
          "vector written as offset, then segment");
    Check(PlatformVectRead(0x66) == PC_VECT(0xABCD, 0x1234), "vector read back");
    PlatformVectWrite(0x66, saved);

    PC_VECT mine = FormatChecks;
    Check(mine.segment == DosProgramSegment() &&
              mine.offset == static_cast<INT16U>(reinterpret_cast<uintptr_t>(&FormatChecks)),
          "PC_VECT of a function: program segment, function offset");

    // None of these checks sets this vector, so it has to be in place before main runs.
    Check(PlatformVectRead(0x23).segment == DosProgramSegment(), "Ctrl-C vector is ours");

    PlatformTextWrite(PLATFORM_TEXT_SIZE - 1, 0x5A);
    Check(FarRead8(0xB800, PLATFORM_TEXT_SIZE - 1) == 0x5A, "last text byte written");
}

void StartChecks() {
    bool zero = true;
    for (char c : must_be_zero) {
        zero = zero && c == 0;
    }
    Check(zero, "bss cleared at start");
    Check(constructed == 0xC0DE, "static constructor ran");

    INT32U esp;
    INT16U ds, ss, es, cs;
    asm volatile("movl %%esp, %0" : "=r"(esp));
    asm volatile("movw %%ds, %0\n\tmovw %%ss, %1\n\tmovw %%es, %2\n\tmovw %%cs, %3"
                 : "=r"(ds), "=r"(ss), "=r"(es), "=r"(cs));
    // All 32 bits are read because the upper half of ESP must be zero too; above 0xF000 means
    // within the last 4 KiB of the segment.
    Check(esp >> 16 == 0 && esp > 0xF000, "stack at the top of the segment, ESP < 64 KiB");
    Check(ds == cs && ss == cs && es == cs, "CS = DS = ES = SS");
    Check((Flags() & 0x0400) == 0, "direction flag clear");
}

}  // namespace

int main() {
    // This goes first, while ES still holds what the start-up left in it.
    StartChecks();
    FormatChecks();
    MemoryChecks();
    INT16U own_es = EsValue();
    // String instructions store through ES, so a memcpy or memset that counted on ES = DS would
    // miss buf and fail this second pass.
    SetEs(0x4444);
    MemoryChecks();
    Check(EsValue() == 0x4444, "memory functions keep ES");
    SetEs(own_es);
    FarChecks();

    char line[81];
    PlatformFormat(line, sizeof line, "RTTEST %d/%d", total - failures, total);
    Show(0, line);
    // DOS keeps one byte of exit status; without the limit, 256 failures would read as 0, a
    // success.
    return failures > 255 ? 255 : failures;
}
