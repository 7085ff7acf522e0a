// The hooks the kernel calls at fixed points, shared by both ports.

#include <os.hpp>

extern "C" {

void OSInitHookBegin()
{
}

void OSInitHookEnd()
{
}

void OSTCBInitHook(OS_TCB* /*ptcb*/)
{
}

void OSTaskCreateHook(OS_TCB* /*ptcb*/)
{
}

void OSTaskDelHook(OS_TCB* /*ptcb*/)
{
}

// The port decides what an idle pass costs: nothing on the real PC, a halt
// until the next interrupt on the simulated one.
void OSTaskIdleHook()
{
    OS_CPU_IDLE();
}

void OSTaskStatHook()
{
}

void OSTaskSwHook()
{
}

void OSTimeTickHook()
{
}

}  // extern "C"
