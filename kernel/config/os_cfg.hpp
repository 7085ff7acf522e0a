// The kernel's sizes: the values the system is specified with, for an
// application that chooses none.
//
// An application that chooses its own copies this file into a folder of its
// own, changes the values, and puts that folder on the include path in place
// of this one (the CMake functions' CONFIG argument does it). It gives all
// nine settings, with these types; kernel/include/os.hpp includes it after
// its integer types, checks every limit when it is compiled, and derives
// CFG_SYS_TASKS, CFG_TCB_COUNT and CFG_RDY_TBL_SIZE from it. The braces make
// a value too large for its type an error rather than a silent wrap.
#pragma once

// The idle task's priority, the least urgent: priorities run from 0, the
// most urgent, to this one, at most 63. The statistics task runs at one
// less; the application's tasks at 0 to CFG_LOWEST_PRIO - 2, one per
// priority.
inline constexpr INT8U CFG_LOWEST_PRIO{4};
// Task control blocks for the application's tasks: 1 to CFG_LOWEST_PRIO.
// Each task needs a priority of its own, so at most CFG_LOWEST_PRIO - 1 of
// them ever exist at once and that many blocks are enough; CFG_LOWEST_PRIO
// is allowed because these, the specified sizes, have it: one block that
// always stays free, the size of one OS_TCB.
inline constexpr INT8U CFG_MAX_TASKS{4};
// Event control blocks, shared by all semaphores, mutexes, mailboxes and
// queues: 1 to 255.
inline constexpr INT8U CFG_MAX_EVENTS{2};
// Queue control blocks: 1 to CFG_MAX_EVENTS (each queue takes an event
// control block too).
inline constexpr INT8U CFG_MAX_QS{2};
// Event flag groups: 1 to 255.
inline constexpr INT8U CFG_MAX_FLAGS{5};
// Memory partitions: 1 to 255.
inline constexpr INT8U CFG_MAX_MEM_PART{5};
// Clock ticks per second: 1 to 4660 (on the PC, 19 or more).
inline constexpr INT16U CFG_TICKS_PER_SEC{200};
// The idle and the statistics task's stacks, in OS_STK elements: from the
// port's OS_CPU_STK_MIN (294 on the real-mode port, 2 on the host) to 32767.
inline constexpr INT16U CFG_IDLE_STK_SIZE{512};
inline constexpr INT16U CFG_STAT_STK_SIZE{512};
