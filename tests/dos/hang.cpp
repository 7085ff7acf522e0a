// HANG.COM: never ends, with interrupts enabled, so that the host side's
// time limit has something to stop.
int main() {
    for (;;) {
        asm volatile("hlt");
    }
}
