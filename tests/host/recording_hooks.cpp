// Hooks for kernel tests: they count their calls and run what a test asks.
// Linked in place of the port's hooks.

#include "harness.hpp"

using test::g_hooks;

extern "C" {

void OSInitHookBegin()
{
    g_hooks.init_begin++;
    g_hooks.tasks_at_init_begin = OSTaskCtr;
}

void OSInitHookEnd()
{
    g_hooks.init_end++;
    g_hooks.tasks_at_init_end = OSTaskCtr;
}

void OSTCBInitHook(OS_TCB* ptcb)
{
    g_hooks.tcb_init++;
    if (g_hooks.on_tcb_init != nullptr) {
        g_hooks.on_tcb_init(ptcb);
    }
}

void OSTaskCreateHook(OS_TCB* /*ptcb*/)
{
    g_hooks.task_create++;
}

void OSTaskDelHook(OS_TCB* ptcb)
{
    g_hooks.task_del++;
    if (g_hooks.on_task_del != nullptr) {
        g_hooks.on_task_del(ptcb);
    }
}

void OSTaskIdleHook()
{
    g_hooks.idle++;
    OS_CPU_IDLE();
}

void OSTaskStatHook()
{
    g_hooks.stat++;
}

void OSTaskSwHook()
{
    g_hooks.task_sw++;
    if (g_hooks.on_switch != nullptr) {
        g_hooks.on_switch();
    }
}

void OSTimeTickHook()
{
    g_hooks.time_tick++;
    if (g_hooks.on_tick != nullptr) {
        g_hooks.on_tick();
    }
}

}  // extern "C"
