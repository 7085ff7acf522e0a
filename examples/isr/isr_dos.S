// The timer's handler on DOS, built with the real-mode port's macros
// (os_cpu_frame.h): OS_ISR_ENTER saves the interrupted task's frame and
// counts the handler in OSIntNesting, moving to a stack of the port's when
// the interrupt came on a foreign one (a task inside a real DOS call);
// OS_ISR_EXIT ends it with OSIntExit, which switches to the task if the
// post readied it.

#include "os_cpu_frame.h"

    .code16
    .text

    .globl SamplerIsr
SamplerIsr:
    OS_ISR_ENTER
    calll SamplerTick
    // The kernel's tick, entered as the interrupt it is: FLAGS, CS and IP
    // on the stack for its iret. Nested, it switches nothing; it passes the
    // tick on to DOS or acknowledges it.
    pushfw
    pushw %cs
    call OSTickISR
    OS_ISR_EXIT

    .section .note.GNU-stack, "", @progbits
