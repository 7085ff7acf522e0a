// Helpers shared by the tests of the event services.
#pragma once

#include "harness.hpp"

namespace test {

// As RunTasks, but the statistics task is taken out before the start, so
// that priority 3 is free: the event scenarios need tasks and inheritance
// priorities at all of 0 to 3.
sim::RunResult RunTasksNoStat(OS_TASK_FN first, INT8U prio, void* pdata = nullptr);

// Suspends or resumes the task at prio by hand, as the suspension services
// will; the resume reschedules.
void SuspendByHand(INT8U prio);
void ResumeByHand(INT8U prio);

// A task that gives up the processor for good.
void Park(void* pdata);

// A call that must be refused: it returns the code it reported (or the value
// that stands for the refusal, such as 0 from an accept).
struct Refusal {
    const char* what;
    INT8U (*call)();
    INT8U code;
};

// Makes each call and expects its code and a kernel state byte for byte as
// it was before the call.
void ExpectRefused(const Refusal* rows, size_t count);

template <size_t N>
void ExpectRefused(const Refusal (&rows)[N])
{
    ExpectRefused(rows, N);
}

}  // namespace test
