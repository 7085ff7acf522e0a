// HELLO.COM: the platform functions on a real PC, seen from outside by the
// runner. It shows on the text screen:
//   row 0  a greeting, attribute 0x1E
//   row 1  the date and time of day, as the system formats them
//   row 2  vector 0x08 read through the platform
//   row 3  how many int 80h traps reached its own handler, and the vector
//          it installed for them
//   row 4  the keys it read, polls that found no key before the first one
// and ends with status 3 when Escape is read.

#include <platform.hpp>

extern "C" {
void HelloTrap();  // hello_isr.S: counts HelloTraps and returns
extern volatile INT16U HelloTraps;
}

namespace {

constexpr INT8U ATTR_GREETING = 0x1E;
constexpr INT8U ATTR_PLAIN = 0x07;

void Show(int row, const char* text, INT8U attr) {
    INT16U offset = static_cast<INT16U>(row * 160);
    for (; *text != '\0'; ++text, offset += 2) {
        PlatformTextWrite(offset, static_cast<INT8U>(*text));
        PlatformTextWrite(static_cast<INT16U>(offset + 1), attr);
    }
}

}  // namespace

int main() {
    char line[81];
    Show(0, "HELLO FROM DOS", ATTR_GREETING);

    INT8U hour, minute, second, hundredths;
    INT16U year;
    INT8U month, day;
    PlatformGetTime(&hour, &minute, &second, &hundredths);
    PlatformGetDate(&year, &month, &day);
    PlatformFormat(line, sizeof line, "%04d-%02d-%02d  %02d:%02d:%02d", year, month, day, hour,
                   minute, second);
    Show(1, line, ATTR_PLAIN);

    PC_VECT timer = PlatformVectRead(0x08);
    PlatformFormat(line, sizeof line, "VECT08 %04X:%04X", timer.segment, timer.offset);
    Show(2, line, ATTR_PLAIN);

    PC_VECT trap = HelloTrap;
    PlatformVectWrite(0x80, trap);
    asm volatile("int $0x80\n\tint $0x80\n\tint $0x80" ::: "memory");
    PC_VECT installed = PlatformVectRead(0x80);
    PlatformFormat(line, sizeof line, "TRAPS %d VECT80 %04X:%04X", HelloTraps, installed.segment,
                   installed.offset);
    Show(3, line, ATTR_PLAIN);

    char typed[40] = {};
    int count = 0;
    INT32U idle_polls = 0;
    for (;;) {
        if (!PlatformKeyHit()) {
            if (count == 0) {
                ++idle_polls;
            }
            continue;
        }
        INT16S key = PlatformKeyRead();
        if (key == 0x1B) {
            break;
        }
        if (count < 39) {
            typed[count++] = static_cast<char>(key);
        }
        PlatformFormat(line, sizeof line, "KEYS %s POLLS %lu", typed, idle_polls);
        Show(4, line, ATTR_PLAIN);
    }
    PlatformExit(3);
}
