// The inheritance example's sizes: the specified ones, but for the
// priorities and the pools it does not use. Its mutex reserves priority 0
// for itself, to raise its owner to; the three tasks that share the
// processor and the one that reads the keyboard take 1 to 4; the statistics
// and idle tasks come after them.
#pragma once

inline constexpr INT8U CFG_LOWEST_PRIO{6};
inline constexpr INT8U CFG_MAX_TASKS{4};
// The mutex, and the semaphore that guards the same printer in every other
// round, for comparison.
inline constexpr INT8U CFG_MAX_EVENTS{2};
inline constexpr INT8U CFG_MAX_QS{1};
inline constexpr INT8U CFG_MAX_FLAGS{1};
inline constexpr INT8U CFG_MAX_MEM_PART{1};
inline constexpr INT16U CFG_TICKS_PER_SEC{200};
inline constexpr INT16U CFG_IDLE_STK_SIZE{512};
inline constexpr INT16U CFG_STAT_STK_SIZE{512};
