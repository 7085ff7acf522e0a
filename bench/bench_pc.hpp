// What the host's benchmark programs do to run a kernel program on the
// simulated PC: a fresh PC and program state, the kernel started with a
// first task, the timer taken over as the demonstration takes it.
#pragma once

#include <os.hpp>
#include <pc.hpp>
#include <program_reset.hpp>
#include <sim_pc.hpp>

#include <cstdint>

namespace bench {

// A powered-on PC in virtual time with no time limit, the PC program's state
// as a fresh load leaves it; prepare (if any) runs on the PC before entry
// starts as the program.
inline sim::RunResult RunOnPc(void (*entry)(), void (*prepare)() = nullptr)
{
    sim::Options options;
    options.time_limit = UINT64_MAX;
    sim::Reset(options);
    HostProgramReset();
    if (prepare != nullptr) {
        prepare();
    }
    return sim::Run(entry);
}

// The usual start of a program's entry: OSInit, the switch trap's vector,
// the first task, OSStart. Returns only when the creation failed.
inline INT8U StartKernel(OS_TASK_FN first, OS_STK* top, INT8U prio)
{
    OSInit();
    PC_DOSSaveReturn();
    PC_VectSet(PC_VECT_CTX_SW, &OSCtxSw);
    INT8U err = OSTaskCreate(first, nullptr, top, prio);
    OSStart();
    return err;
}

// A handler of the timer's interrupt (the kernel's tick, or one of the
// benchmark's own) and the timer at the kernel's rate, in one critical
// section, as the demonstration takes the PC over.
inline void TakeTimer(PC_VECT isr)
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PC_VectSet(PC_VECT_TICK, isr);
    PC_SetTickRate(CFG_TICKS_PER_SEC);
    OS_CRIT_EXIT(sr);
}

// One timer period at the kernel's rate, in the timer's input clocks.
inline constexpr uint64_t kTickClocks = (sim::kPitHz + CFG_TICKS_PER_SEC / 2) / CFG_TICKS_PER_SEC;

}  // namespace bench
