// Switches on the board: from tasks (a semaphore ping-pong), from a handler
// that readies a task (the switch at the end of the outermost handler),
// every register kept across both, handlers nested two deep with the switch
// only at the outer one's end, and the scheduler lock at its ceiling
// holding a readied task off until the last unlock.

#include "board_test.hpp"

namespace {

constexpr INT16U STK = 256;
constexpr INT8U CLOBBER_PRIO = 1;
constexpr INT8U WAKE_PRIO = 2;
constexpr INT8U CONTROL_PRIO = 3;
constexpr INT8U PING_PRIO = 4;
constexpr INT8U PONG_PRIO = 5;
constexpr INT8U SPIN_PRIO = 6;
constexpr INT32U ROUNDS = 1000;
constexpr INT32U LOCK_CEILING = 255;
constexpr uint8_t OUTER_IRQ = BOARD_IRQ_TIMER0;
constexpr uint8_t INNER_IRQ = BOARD_IRQ_TIMER1;

OS_STK ControlStk[STK];
OS_STK PingStk[STK];
OS_STK PongStk[STK];
OS_STK SpinStk[STK];
OS_STK ClobberStk[STK];
OS_STK WakeStk[STK];

OS_EVENT* PingSem;
OS_EVENT* PongSem;
OS_EVENT* ClobberSem;
OS_EVENT* WakeSem;
OS_EVENT* DoneSem;

volatile INT32U Pongs;
volatile INT32U ClobberDone;
volatile INT32U RegsKept;
volatile INT32U Wakes;
volatile INT8U InnerNesting;
volatile bool OuterEnded;
volatile bool OuterEndedAtWake;
volatile INT8U WakeNesting = 0xFF;
volatile bool NestInner;   // the outer handler raises the inner one

void Ping(void*)
{
    for (INT32U i = 0; i < ROUNDS; i++) {
        OSSemPost(PingSem);
        INT8U err;
        OSSemPend(PongSem, 0, &err);
    }
    OSSemPost(DoneSem);
    OSTaskSuspend(OS_PRIO_CURRENT);
}

void Pong(void*)
{
    for (;;) {
        INT8U err;
        OSSemPend(PingSem, 0, &err);
        Pongs = Pongs + 1;
        OSSemPost(PongSem);
    }
}

// Every register the processor stacks and every one the switch saves holds
// a pattern while the task spins; it can only leave the loop once the
// clobbering task ran, which the handler readied over it.
void Spin(void*)
{
    asm volatile(
        "ldr r0, =0x10000000\n\tldr r1, =0x11000001\n\tldr r2, =0x12000002\n\t"
        "ldr r3, =0x13000003\n\tldr r4, =0x14000004\n\tldr r5, =0x15000005\n\t"
        "ldr r6, =0x16000006\n\tldr r7, =0x17000007\n\tldr r8, =0x18000008\n\t"
        "ldr r9, =0x19000009\n\tldr r10, =0x1A00000A\n\tldr r11, =0x1B00000B\n\t"
        "ldr r12, =0x1C00000C\n\t"
        "1: ldr lr, =%c0\n\tldr lr, [lr]\n\tcmp lr, #0\n\tbeq 1b\n\t"
        "ldr lr, =0x10000000\n\tcmp r0, lr\n\tbne 2f\n\t"
        "ldr lr, =0x11000001\n\tcmp r1, lr\n\tbne 2f\n\t"
        "ldr lr, =0x12000002\n\tcmp r2, lr\n\tbne 2f\n\t"
        "ldr lr, =0x13000003\n\tcmp r3, lr\n\tbne 2f\n\t"
        "ldr lr, =0x14000004\n\tcmp r4, lr\n\tbne 2f\n\t"
        "ldr lr, =0x15000005\n\tcmp r5, lr\n\tbne 2f\n\t"
        "ldr lr, =0x16000006\n\tcmp r6, lr\n\tbne 2f\n\t"
        "ldr lr, =0x17000007\n\tcmp r7, lr\n\tbne 2f\n\t"
        "ldr lr, =0x18000008\n\tcmp r8, lr\n\tbne 2f\n\t"
        "ldr lr, =0x19000009\n\tcmp r9, lr\n\tbne 2f\n\t"
        "ldr lr, =0x1A00000A\n\tcmp r10, lr\n\tbne 2f\n\t"
        "ldr lr, =0x1B00000B\n\tcmp r11, lr\n\tbne 2f\n\t"
        "ldr lr, =0x1C00000C\n\tcmp r12, lr\n\tbne 2f\n\t"
        "movs r0, #1\n\tb 3f\n\t"
        "2: movs r0, #2\n\t"
        "3: ldr lr, =%c1\n\tstr r0, [lr]\n\t"
        "b 4f\n\t.ltorg\n4:"
        :
        : "i"(&ClobberDone), "i"(&RegsKept)
        : "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12",
          "lr", "cc", "memory");
    OSTaskSuspend(OS_PRIO_CURRENT);
}

// Readied by the handler over the spinning task: other values in every
// register, then it waits again, which switches back to the spinner.
void Clobber(void*)
{
    INT8U err;
    OSSemPend(ClobberSem, 0, &err);
    asm volatile(
        "mvn r0, #0\n\tmvn r1, #1\n\tmvn r2, #2\n\tmvn r3, #3\n\tmvn r4, #4\n\t"
        "mvn r5, #5\n\tmvn r6, #6\n\tmvn r7, #7\n\tmvn r8, #8\n\tmvn r9, #9\n\t"
        "mvn r10, #10\n\tmvn r11, #11\n\tmvn r12, #12"
        :
        :
        : "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12",
          "cc");
    ClobberDone = 1;
    OSSemPend(ClobberSem, 0, &err);
}

void Wake(void*)
{
    for (;;) {
        INT8U err;
        OSSemPend(WakeSem, 0, &err);
        WakeNesting = OSIntNesting;
        OuterEndedAtWake = OuterEnded;
        Wakes = Wakes + 1;
    }
}

// Plain functions, as every kernel-aware handler on the board.
void OuterIsr()
{
    OSIntEnter();
    OuterEnded = false;
    if (NestInner) {
        BoardIrqPend(INNER_IRQ);   // higher priority: runs at once, nested
    } else {
        OSSemPost(ClobberSem);
    }
    OuterEnded = true;
    OSIntExit();
}

void InnerIsr()
{
    OSIntEnter();
    InnerNesting = OSIntNesting;
    OSSemPost(WakeSem);
    OSIntExit();
}

void Control(void*)
{
    BoardTestTakeTick();
    PC_VectSet(static_cast<INT8U>(BOARD_VECT_IRQ + OUTER_IRQ), &OuterIsr);
    PC_VectSet(static_cast<INT8U>(BOARD_VECT_IRQ + INNER_IRQ), &InnerIsr);
    BoardIrqPriority(OUTER_IRQ, 0x80);
    BoardIrqPriority(INNER_IRQ, 0x40);
    BoardIrqEnable(OUTER_IRQ);
    BoardIrqEnable(INNER_IRQ);

    // Task-level switches: two per round.
    INT32U switches = OSCtxSwCtr;
    OSTaskCreate(&Ping, nullptr, &PingStk[STK - 1], PING_PRIO);
    INT8U err;
    OSSemPend(DoneSem, 0, &err);
    BOARD_CHECK(err == OS_RC_OK);
    BOARD_CHECK(Pongs == ROUNDS);
    BOARD_CHECK(OSCtxSwCtr - switches >= 2 * ROUNDS);

    // A switch from a handler, and back from a task, keeping every register.
    OSTimeDly(1);   // the spinner below runs while this task sleeps
    BoardIrqPend(OUTER_IRQ);
    OSTimeDly(2);
    BOARD_CHECK(ClobberDone == 1);
    BOARD_CHECK(RegsKept == 1);

    // Nested handlers: the readied task runs once the outer one has ended,
    // not at the inner one's exit.
    NestInner = true;
    BoardIrqPend(OUTER_IRQ);
    BOARD_CHECK(Wakes == 1);
    BOARD_CHECK(InnerNesting == 2);
    BOARD_CHECK(OuterEndedAtWake);
    BOARD_CHECK(WakeNesting == 0);

    // The scheduler lock at its ceiling: a handler readies the task, which
    // waits for the last of the unlocks; a lock past 255 is not counted.
    for (INT32U i = 0; i <= LOCK_CEILING; i++) {
        OSSchedLock();
    }
    BOARD_CHECK(OSLockNesting == LOCK_CEILING);
    BoardIrqPend(OUTER_IRQ);
    for (INT32U i = 1; i < LOCK_CEILING; i++) {
        OSSchedUnlock();
    }
    BOARD_CHECK(Wakes == 1);
    OSSchedUnlock();
    BOARD_CHECK(Wakes == 2);

    BoardTestPass();
}

}  // namespace

int main()
{
    OSInit();
    PC_DOSSaveReturn();
    PC_VectSet(PC_VECT_CTX_SW, &OSCtxSw);
    PingSem = OSSemCreate(0);
    PongSem = OSSemCreate(0);
    ClobberSem = OSSemCreate(0);
    WakeSem = OSSemCreate(0);
    DoneSem = OSSemCreate(0);
    OSTaskCreate(&Control, nullptr, &ControlStk[STK - 1], CONTROL_PRIO);
    OSTaskCreate(&Pong, nullptr, &PongStk[STK - 1], PONG_PRIO);
    OSTaskCreate(&Spin, nullptr, &SpinStk[STK - 1], SPIN_PRIO);
    OSTaskCreate(&Clobber, nullptr, &ClobberStk[STK - 1], CLOBBER_PRIO);
    OSTaskCreate(&Wake, nullptr, &WakeStk[STK - 1], WAKE_PRIO);
    OSStart();
    return 1;
}
