// The large configuration the tests also run at: every priority the ready
// bitmap can hold, more tasks than a row, and pools of more than 16 entries,
// so that an object's index no longer fits four bits. The clock and the
// system tasks' stacks keep the specified values.
#pragma once

inline constexpr INT8U CFG_LOWEST_PRIO{63};
inline constexpr INT8U CFG_MAX_TASKS{32};
inline constexpr INT8U CFG_MAX_EVENTS{20};
inline constexpr INT8U CFG_MAX_QS{20};
inline constexpr INT8U CFG_MAX_FLAGS{20};
inline constexpr INT8U CFG_MAX_MEM_PART{20};
inline constexpr INT16U CFG_TICKS_PER_SEC{200};
inline constexpr INT16U CFG_IDLE_STK_SIZE{512};
inline constexpr INT16U CFG_STAT_STK_SIZE{512};
