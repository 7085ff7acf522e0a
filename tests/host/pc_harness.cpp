// The PC tests' additions to the harness.

#include "pc_harness.hpp"

#include <pc_private.hpp>

#include <demo.hpp>
#include <hooks.hpp>

#include <cstring>

namespace test {

void ResetPc()
{
    PC_TickISR = nullptr;
    PC_ExitFlag = 0;
    PC_DOSSaved = 0;
    PC_DOSVectCtxSw = nullptr;
    PC_DOSVectDosTick = nullptr;
    PC_ElapsedOverhead = 0;
    tt = 1;
    d = 0;
    l = 0;
    std::memset(s, 0, sizeof s);
    x = 0;
    y = 0;
    key = 0;
    std::memset(MyTaskStk, 0, sizeof MyTaskStk);
    std::memset(YouTaskStk, 0, sizeof YouTaskStk);
}

sim::RunResult RunPcProgram(void (*entry)(), void (*prepare)(), sim::Options options)
{
    ResetKernel();
    ResetPc();
    sim::Reset(options);
    if (prepare != nullptr) {
        prepare();
    }
    return sim::Run(entry);
}

sim::RunResult RunPcTasks(OS_TASK_FN first, INT8U prio, void* pdata)
{
    ResetPc();
    return RunTasks(first, prio, pdata);
}

std::string TextAt(const INT8U* text, int cell, int n)
{
    std::string chars;
    for (int i = cell; i < cell + n; i++) {
        chars += static_cast<char>(text[static_cast<size_t>(i) * 2]);
    }
    return chars;
}

int OtherAttrAt(const INT8U* text, int cell, int n, INT8U attr)
{
    for (int i = cell; i < cell + n; i++) {
        if (text[i * 2 + 1] != attr) {
            return i;
        }
    }
    return -1;
}

}  // namespace test
