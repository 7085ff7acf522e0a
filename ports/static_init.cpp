// The guard functions the compiler calls around the first initialisation of
// a function-local static. The runtime's own are per host thread, and every
// task is one thread to them: a task preempted inside a constructor made the
// next task that reached it fail as a recursive initialisation.
//
// A guard is the compiler's: 64 bits whose first byte is non-zero once the
// object is initialised (the generic ABI), or a 32-bit word whose bit 0 says
// so (the ARM EABI). The rest is ours: byte 1 marks an initialisation under
// way, bytes 2 and 3 say whose. All of it changes inside critical sections.

#include "static_init.hpp"

namespace {

#if defined(__ARM_EABI__)
// Bit 0 is then in byte 0, which bytes 1 to 3 leave alone.
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the guard's layout here is the little-endian one"
#endif
using Guard = int;
#else
using Guard = long long;
#endif

// Whose initialisation: the task's block number + 1, or one of these.
constexpr INT16U kOwnerNoTask = 0;        // start-up code, before OSStart
constexpr INT16U kOwnerHandler = 0xFFFF;  // an interrupt handler

constexpr INT8U kBusy = 1;

volatile INT8U* Bytes(Guard* g)
{
    return reinterpret_cast<volatile INT8U*>(g);
}

bool Done(Guard* g)
{
#if defined(__ARM_EABI__)
    return (*reinterpret_cast<volatile Guard*>(g) & 1) != 0;
#else
    return Bytes(g)[0] != 0;
#endif
}

void MarkDone(Guard* g)
{
#if defined(__ARM_EABI__)
    *reinterpret_cast<volatile Guard*>(g) = 1;
#else
    Bytes(g)[0] = 1;
#endif
}

INT16U Owner(Guard* g)
{
    return static_cast<INT16U>(Bytes(g)[2] | (Bytes(g)[3] << 8));
}

void SetOwner(Guard* g, INT16U owner)
{
    Bytes(g)[2] = static_cast<INT8U>(owner & 0xFF);
    Bytes(g)[3] = static_cast<INT8U>(owner >> 8);
}

bool Busy(Guard* g)
{
    return Bytes(g)[1] == kBusy;
}

void SetBusy(Guard* g, bool busy)
{
    Bytes(g)[1] = busy ? kBusy : 0;
}

INT16U Caller()
{
    if (OSIntNesting > 0) {
        return kOwnerHandler;
    }
    if (OSRunning != 1) {
        return kOwnerNoTask;
    }
    return static_cast<INT16U>(OSTCBCur - OSTCBTbl + 1);
}

const OS_TCB* CallerTask()
{
    return OSRunning == 1 && OSIntNesting == 0 ? OSTCBCur : nullptr;
}

}  // namespace

extern "C" int __cxa_guard_acquire(Guard* g)
{
    for (;;) {
        OS_CPU_SR sr = OS_CRIT_ENTER();
        if (Done(g)) {
            OS_CRIT_EXIT(sr);
            return 0;
        }
        const INT16U me = Caller();
        if (!Busy(g)) {
            SetBusy(g, true);
            SetOwner(g, me);
            OS_CRIT_EXIT(sr);
            return 1;
        }
        // Under way: only another task's initialisation can be waited for,
        // and only by a task that lets it run.
        if (Owner(g) == me || me == kOwnerNoTask) {
            OSPortStaticStop("recursive initialisation of a function-local static", CallerTask());
        }
        if (me == kOwnerHandler) {
            OSPortStaticStop("an interrupt handler met a function-local static that a task is initialising",
                             nullptr);
        }
        if (OSLockNesting > 0) {
            OSPortStaticStop("a wait for another task's function-local static with the scheduler locked",
                             CallerTask());
        }
        OS_CRIT_EXIT(sr);
        OSTimeDly(1);
    }
}

extern "C" void __cxa_guard_release(Guard* g)
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    SetBusy(g, false);
    SetOwner(g, kOwnerNoTask);
    MarkDone(g);
    OS_CRIT_EXIT(sr);
}

// The constructor threw: the next caller tries again.
extern "C" void __cxa_guard_abort(Guard* g)
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    SetBusy(g, false);
    SetOwner(g, kOwnerNoTask);
    OS_CRIT_EXIT(sr);
}
