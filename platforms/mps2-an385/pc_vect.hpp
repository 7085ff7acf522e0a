// PC_VECT on the board: one entry of the vector table in RAM, a handler's
// address. A kernel-aware handler is a plain C++ function.
#pragma once

using PC_VECT = void (*)();
