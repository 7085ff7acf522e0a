// Critical sections under a storm of interrupts: the two CMSDK timers at
// rates of their own, the faster one nested in the slower one's handler,
// each adding to a count that a task also adds to inside its critical
// sections, and posting to a semaphore that a task takes. No addition is
// lost, and every post accepted is taken.

#include "board_test.hpp"

namespace {

constexpr INT16U STK = 256;
constexpr INT8U TAKER_PRIO = 2;
constexpr INT8U ADDER_PRIO = 4;
constexpr INT32U ADDS = 200000;
// Board clock counts between interrupts: a few hundred instructions apart
// under the tests' instruction count, and never in step.
constexpr INT32U TIMER0_COUNTS = 1237;
constexpr INT32U TIMER1_COUNTS = 1999;

OS_STK TakerStk[STK];
OS_STK AdderStk[STK];
OS_EVENT* StormSem;

volatile INT32U Shared;
volatile INT32U Timer0Adds;
volatile INT32U Timer1Adds;
volatile INT32U Posted;
volatile INT32U Taken;
volatile bool Done;

void AddShared()
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    Shared = Shared + 1;
    OS_CRIT_EXIT(sr);
}

void Timer0Isr()
{
    OSIntEnter();
    BoardTimerAck(BOARD_TIMER0);
    AddShared();
    Timer0Adds = Timer0Adds + 1;
    if (OSSemPost(StormSem) == OS_RC_OK) {
        Posted = Posted + 1;
    }
    OSIntExit();
}

void Timer1Isr()
{
    OSIntEnter();
    BoardTimerAck(BOARD_TIMER1);
    AddShared();
    Timer1Adds = Timer1Adds + 1;
    OSIntExit();
}

void Taker(void*)
{
    for (;;) {
        INT8U err;
        OSSemPend(StormSem, 0, &err);
        Taken = Taken + 1;
    }
}

void Adder(void*)
{
    BoardTestTakeTick();
    PC_VectSet(static_cast<INT8U>(BOARD_VECT_IRQ + BOARD_IRQ_TIMER0), &Timer0Isr);
    PC_VectSet(static_cast<INT8U>(BOARD_VECT_IRQ + BOARD_IRQ_TIMER1), &Timer1Isr);
    BoardIrqPriority(BOARD_IRQ_TIMER0, 0x80);
    BoardIrqPriority(BOARD_IRQ_TIMER1, 0x40);
    BoardIrqEnable(BOARD_IRQ_TIMER0);
    BoardIrqEnable(BOARD_IRQ_TIMER1);
    BoardTimerStart(BOARD_TIMER0, TIMER0_COUNTS);
    BoardTimerStart(BOARD_TIMER1, TIMER1_COUNTS);

    INT32U ticks = OSTimeGet();
    for (INT32U i = 0; i < ADDS; i++) {
        AddShared();
    }
    OS_CPU_SR stop = OS_CRIT_ENTER();
    BoardTimerStart(BOARD_TIMER0, 0);
    BoardTimerStart(BOARD_TIMER1, 0);
    BoardIrqDisable(BOARD_IRQ_TIMER0);
    BoardIrqDisable(BOARD_IRQ_TIMER1);
    OS_CRIT_EXIT(stop);
    OSTimeDly(1);   // the taker takes what is left

    BoardTestShow("timer0", static_cast<INT32S>(Timer0Adds));
    BoardTestShow("timer1", static_cast<INT32S>(Timer1Adds));
    BoardTestShow("ticks", static_cast<INT32S>(OSTimeGet() - ticks));
    BOARD_CHECK(Timer0Adds > 1000 && Timer1Adds > 1000);
    BOARD_CHECK(Shared == ADDS + Timer0Adds + Timer1Adds);
    BOARD_CHECK(Posted == Timer0Adds);
    BOARD_CHECK(Taken == Posted);
    BOARD_CHECK(OSTimeGet() - ticks > 1);
    BoardTestPass();
}

}  // namespace

int main()
{
    OSInit();
    PC_DOSSaveReturn();
    PC_VectSet(PC_VECT_CTX_SW, &OSCtxSw);
    StormSem = OSSemCreate(0);
    OSTaskCreate(&Taker, nullptr, &TakerStk[STK - 1], TAKER_PRIO);
    OSTaskCreate(&Adder, nullptr, &AdderStk[STK - 1], ADDER_PRIO);
    OSStart();
    return 1;
}
