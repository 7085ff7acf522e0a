// Function-local statics shared by tasks (static_init.cpp): the C++
// runtime's guard functions, written once for every port against the
// kernel. A task that finds another task's initialisation under way waits
// for it, a tick at a time; what cannot wait stops the program.
#pragma once

#include <os.hpp>

// The program's stop when a function-local static cannot be initialised:
// `what` says why, ptcb is the task that met it (null outside any task).
// Each port defines it, in every build.
[[noreturn]] void OSPortStaticStop(const char* what, const OS_TCB* ptcb);
