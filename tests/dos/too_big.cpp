// TOOBIG.COM must not build: its bss leaves less than the stack reserve.
char big[62000];

int main() {
    return big[0];
}
