// What the PC tests add to the harness: the PC services, the tick display
// and the demonstration put back to their state at program load for every
// run, and helpers to read text memory.
#pragma once

#include "harness.hpp"

#include <pc.hpp>
#include <program_reset.hpp>

#include <string>

namespace test {

inline constexpr int kScreenCells = 2000;
inline constexpr INT8U kPowerOnAttr = 0x07;

// A fresh kernel, PC services and PC; `prepare` (if any) runs on the
// powered-on PC before entry starts as the program.
sim::RunResult RunPcProgram(void (*entry)(), void (*prepare)() = nullptr,
                            sim::Options options = {});
// RunTasks with the PC services reset too.
sim::RunResult RunPcTasks(OS_TASK_FN first, INT8U prio, void* pdata = nullptr);

// n characters of text memory from cell `cell` on (cells run on linearly).
std::string TextAt(const INT8U* text, int cell, int n);
// The first cell from `cell` on, of n, whose attribute is not attr; -1 if none.
int OtherAttrAt(const INT8U* text, int cell, int n, INT8U attr);

}  // namespace test
