// TIMER.COM / TIMERBAD.COM: take the timer over the way the kernel does
// (200 Hz, DOS's handler moved to vector 0x81 and called every 11th tick)
// and show the count of timer interrupts on row 0 until Escape. TIMER.COM
// then gives the rate and the vector back and ends with status 0;
// TIMERBAD.COM (LEAVE_TIMER) ends at once with status 7 and gives nothing
// back, the fault the runner must catch and repair.

#include <platform.hpp>

extern "C" {
void TimerTick();  // timer_isr.S
extern volatile INT32U TimerTicks;
}

namespace {

constexpr INT16U PIT_COMMAND = 0x43;
constexpr INT16U PIT_DATA0 = 0x40;
constexpr INT8U PIT_COUNTER0_SQUARE = 0x36;
constexpr INT16U RELOAD_200HZ = 5966;

void SetReload(INT16U reload) {
    PlatformOut(PIT_COMMAND, PIT_COUNTER0_SQUARE);
    PlatformOut(PIT_DATA0, static_cast<INT8U>(reload));
    PlatformOut(PIT_DATA0, static_cast<INT8U>(reload >> 8));
}

void Show(int row, const char* text) {
    INT16U offset = static_cast<INT16U>(row * 160);
    for (; *text != '\0'; ++text, offset += 2) {
        PlatformTextWrite(offset, static_cast<INT8U>(*text));
        PlatformTextWrite(static_cast<INT16U>(offset + 1), 0x0F);
    }
}

}  // namespace

int main() {
    PC_VECT dos_timer = PlatformVectRead(0x08);
    asm volatile("cli");
    PlatformVectWrite(0x81, dos_timer);
    PlatformVectWrite(0x08, TimerTick);
    SetReload(RELOAD_200HZ);
    asm volatile("sti");

    char line[40];
    for (;;) {
        PlatformFormat(line, sizeof line, "TICKS %lu", TimerTicks);
        Show(0, line);
        if (PlatformKeyHit() && PlatformKeyRead() == 0x1B) {
            break;
        }
    }
#ifdef LEAVE_TIMER
    return 7;
#else
    asm volatile("cli");
    SetReload(0);
    PlatformVectWrite(0x08, dos_timer);
    asm volatile("sti");
    PlatformFormat(line, sizeof line, "TICKS %lu", TimerTicks);
    Show(0, line);
    return 0;
#endif
}
