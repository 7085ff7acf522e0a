// The hooks the kernel calls at fixed points, shared by the ports. They do
// nothing an application did not ask for: all are empty but the idle hook,
// which only lets the CPU wait.
//
// Each is weak: an application that defines a hook itself replaces this one.

#include <os.hpp>

// ---------------------------------------------------------------------------
// The hooks

extern "C" {

[[gnu::weak]] void OSInitHookBegin()
{
}

[[gnu::weak]] void OSInitHookEnd()
{
}

[[gnu::weak]] void OSTCBInitHook(OS_TCB* /*ptcb*/)
{
}

[[gnu::weak]] void OSTaskCreateHook(OS_TCB* /*ptcb*/)
{
}

[[gnu::weak]] void OSTaskDelHook(OS_TCB* /*ptcb*/)
{
}

// The port decides what an idle pass costs: nothing on the real PC, a halt
// until the next interrupt on the simulated one.
[[gnu::weak]] void OSTaskIdleHook()
{
    OS_CPU_IDLE();
}

[[gnu::weak]] void OSTaskStatHook()
{
}

[[gnu::weak]] void OSTaskSwHook()
{
}

[[gnu::weak]] void OSTimeTickHook()
{
}

}  // extern "C"
