// The PC services' own state, for their modules and their tests only.
#pragma once

#include "pc.hpp"

// The 8254's mode and command register, shared by counters 0 and 2.
inline constexpr INT16U PC_PIT_COMMAND = 0x43;

extern "C" {

// 0 from PC_DOSSaveReturn on; 1 once PC_DOSReturn has been called.
extern BOOLEAN PC_ExitFlag;
// 1 once PC_DOSSaveReturn has kept what the return to DOS gives back.
extern BOOLEAN PC_DOSSaved;
// Vectors 0x80 and 0x81 as PC_DOSSaveReturn found them.
extern PC_VECT PC_DOSVectCtxSw;
extern PC_VECT PC_DOSVectDosTick;

// What an empty PC_ElapsedStart/PC_ElapsedStop pair measures, in µs.
extern INT16U PC_ElapsedOverhead;

}  // extern "C"

// What the return to DOS gives back (the timer's rate, vectors 0x08, 0x80
// and 0x81), in one critical section, leaving the screen as it is: for
// PC_DOSReturn, and for programs that end with their results still shown
// and a status of their own. Only after PC_DOSSaveReturn.
void PC_DOSGiveBack();
