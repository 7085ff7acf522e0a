// For host programs that run the PC program more than once in one process
// (the tests, the benchmarks): the PC services, the tick display and the
// demonstration put back as a fresh load of the program leaves them.

#pragma once

#include <demo.hpp>
#include <pc_private.hpp>

#include <cstring>

inline void HostProgramReset()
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
