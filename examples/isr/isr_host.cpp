// The timer's handler on the simulated PC and on the board: a C++
// function. OSIntEnter and OSIntExit around it do what OS_ISR_ENTER and
// OS_ISR_EXIT do on DOS (isr_dos.S): on the simulated PC every task keeps
// its registers on its own host stack, and the board's processor stacks
// them itself, so there is no frame to push.

#include <os.hpp>

extern "C" void SamplerTick();

extern "C" void SamplerIsr()
{
    OSIntEnter();
    SamplerTick();
    OSTickISR();   // the kernel's tick, nested: it acknowledges the interrupt
    OSIntExit();   // switches to the task if the post readied it
}
