// The PC tests' additions to the harness.

#include "pc_harness.hpp"

namespace test {

// Runs PC test programs from a reset state and reads back text memory, two bytes a cell:
// character, then attribute.
sim::RunResult RunPcProgram(void (*entry)(), void (*prepare)(), sim::Options options)
{
    ResetKernel();
    HostProgramReset();
    sim::Reset(options);
    // Comes after sim::Reset, so that the reset cannot undo what it sets up.
    if (prepare != nullptr) {
        prepare();
    }
    return sim::Run(entry);
}

sim::RunResult RunPcTasks(OS_TASK_FN first, INT8U prio, void* pdata)
{
    HostProgramReset();
    return RunTasks(first, prio, pdata);
}

std::string TextAt(const INT8U* text, int cell, int n)
{
    std::string chars;
    for (int i = cell; i < cell + n; i++) {
        // Cell 3's character is byte 6; byte 7, its attribute, is skipped.
        chars += static_cast<char>(text[static_cast<size_t>(i) * 2]);
    }
    return chars;
}

int OtherAttrAt(const INT8U* text, int cell, int n, INT8U attr)
{
    for (int i = cell; i < cell + n; i++) {
        if (text[i * 2 + 1] != attr) {
            // Counted from the start of text memory, not from `cell`.
            return i;
        }
    }
    return -1;
}

}  // namespace test
