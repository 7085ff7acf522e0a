// An interrupt vector table entry of the simulated PC: a host handler.
#pragma once

using PC_VECT = void (*)();
