// A program that stops while it has the terminal, after it has drawn on the
// screen: by default its task recurses without end and overruns its stack;
// built with FORGET_CONTEXT_SWITCH, it never installs the context-switch
// trap and stops at its first delay; built with WRITE_NOWHERE, its task
// writes to an address no memory can have (a store through a null pointer
// the compiler may drop as undefined).

#include <os.hpp>
#include <pc.hpp>

namespace {

constexpr INT16U STK_SIZE = 1024;
constexpr INT8U TASK_PRIO = 1;

OS_STK TaskStk[STK_SIZE];
volatile int Limit = 1 << 30;

[[gnu::noinline]] int Deeper(int depth)
{
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return depth < Limit ? Deeper(depth + 1) + frame[0] : 0;
}

}  // namespace

// Outside the anonymous namespace: the report names it.
void Runaway(void* /*pdata*/)
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PC_VectSet(PC_VECT_TICK, &OSTickISR);
    PC_SetTickRate(CFG_TICKS_PER_SEC);
    OS_CRIT_EXIT(sr);
    for (INT8U y = 0; y < 25; y++) {
        PC_DispStr(20, y, "a full screen of text", PC_DISP_WHITE);
    }
    // Long enough for the terminal to show it.
    for (INT32U start = OSTimeGet(); OSTimeGet() - start < CFG_TICKS_PER_SEC / 2;) {
    }
#if defined(FORGET_CONTEXT_SWITCH)
    OSTimeDly(1);
#elif defined(WRITE_NOWHERE)
    int* volatile nowhere = reinterpret_cast<int*>(uintptr_t{1} << 47);
    *nowhere = 1;
#else
    (void)Deeper(0);
#endif
}

int main()
{
    OSInit();
    PC_DOSSaveReturn();
#ifndef FORGET_CONTEXT_SWITCH
    PC_VectSet(PC_VECT_CTX_SW, &OSCtxSw);
#endif
    OSTaskCreate(&Runaway, nullptr, &TaskStk[STK_SIZE - 1], TASK_PRIO);
    OSStart();
    return 0;
}
