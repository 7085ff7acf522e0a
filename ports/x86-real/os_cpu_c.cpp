// The real-mode port's C++ half: new tasks' stack frames, the stack
// preparation for the floating-point emulation, the DOS tick counter, and
// the program's stop when it cannot go on.

#include <os.hpp>
#include <platform.hpp>

#include "dos_exit.hpp"
#include "os_cpu_frame.h"
#include "static_init.hpp"

// ---------------------------------------------------------------------------
// Constants

namespace {

constexpr INT16U FLAGS_START = 0x0202;  // interrupts enabled, and the always-one bit 1
constexpr INT16U MARK_AX = 0xAAAA;
constexpr INT16U MARK_BX = 0xBBBB;
constexpr INT16U MARK_CX = 0xCCCC;
constexpr INT16U MARK_DX = 0xDDDD;
constexpr INT16U MARK_BP = 0x1111;
constexpr INT16U MARK_SI = 0x2222;
constexpr INT16U MARK_DI = 0x3333;
constexpr INT16U MARK_ES = 0x4444;

constexpr INT32U FPE_MIN_SIZE = 200;    // elements given up: 16 bytes at the top, 384 below
constexpr INT16U FPE_COPY_BYTES = 384;  // the emulator's area at the start of a stack segment
constexpr INT16U FPE_TOP_GAP = 16;
constexpr INT32U FPE_MAX_SIZE = (0xFFFF + FPE_TOP_GAP) / 2;  // bytes less 16 fit 16 bits
constexpr INT32U SEGMENT_BYTES = 0x10000;

constexpr INT8U VECT_TIMER = 0x08;
constexpr INT8U VECT_DOS_TIMER = 0x81;
constexpr INT16U PIT_COMMAND = 0x43;
constexpr INT16U PIT_COUNTER0 = 0x40;
constexpr INT8U PIT_COUNTER0_MODE = 0x36;   // counter 0, low then high byte, square wave
constexpr INT16U DOS_WRITE = 0x4000;
constexpr INT16U DOS_STDERR = 2;

}  // namespace

// ---------------------------------------------------------------------------
// Globals

extern "C" {
// As after PC_DOSSaveReturn, so that the first tick goes to DOS, at DOS's
// rate until PC_SetTickRate changes it (os.hpp).
INT32U OSTickDOSCtr = OS_DOS_TICK_COUNTS;
INT32U OSTickTimerCounts = OS_DOS_TICK_COUNTS;
}

// ---------------------------------------------------------------------------
// Private functions

namespace {

INT16U CodeSegment()
{
    INT16U seg;
    asm("movw %%cs, %0" : "=r"(seg));
    return seg;
}

INT16U DataSegment()
{
    INT16U seg;
    asm("movw %%ds, %0" : "=r"(seg));
    return seg;
}

INT16U StackSegment()
{
    INT16U seg;
    asm("movw %%ss, %0" : "=r"(seg));
    return seg;
}

INT32U Offset(const void* p)
{
    return static_cast<INT32U>(reinterpret_cast<uintptr_t>(p));
}

// A pointer to the byte at a linear address inside the program's segment.
template <typename T>
T* AtLinear(INT32U linear)
{
    INT32U base = static_cast<INT32U>(DataSegment()) << 4;
    return reinterpret_cast<T*>(static_cast<uintptr_t>(linear - base));
}


// DOS's own write to its standard error, the console.
void DosWriteError(const char* text, INT16U length)
{
    INT16U ax = DOS_WRITE;
    asm volatile("int $0x21"
                 : "+a"(ax)
                 : "b"(DOS_STDERR), "c"(length), "d"(static_cast<INT16U>(Offset(text)))
                 : "memory", "cc");
}

// What would crash the PC once the program is gone: the timer, when the
// kernel's tick handler has it, goes back to DOS's handler (the one vector
// 0x81 holds for the tick handler) at DOS's rate.
void GiveBackTimer()
{
    if (PlatformVectRead(VECT_TIMER) == PC_VECT(&OSTickISR)) {
        PlatformVectWrite(VECT_TIMER, PlatformVectRead(VECT_DOS_TIMER));
        PlatformOut(PIT_COMMAND, PIT_COUNTER0_MODE);
        PlatformOut(PIT_COUNTER0, 0);
        PlatformOut(PIT_COUNTER0, 0);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Public functions

// The port's stop (os_cpu_a.S's PortStop), on a stack of the port's with
// interrupts disabled: a task overran its stack (ptcb), or an application
// handler found a foreign stack while the port's for handlers was in use.
// Nothing of the program can safely run on, so the PC gets back what would
// crash it once the program is gone (GiveBackTimer). DosExit gives back
// vectors 1Bh and 23h.
extern "C" [[noreturn]] void OSCPUStop(INT32U why, const OS_TCB* ptcb)
{
    GiveBackTimer();
    char line[80];
    int n;
    if (why == OS_CPU_STOP_STK_OVERRUN) {
        n = PlatformFormat(line, sizeof line, "stack overrun in task %d (id 0x%04X)\r\n",
                           ptcb->OSTCBPrio, ptcb->OSTCBId);
    } else {
        n = PlatformFormat(line, sizeof line,
                           "interrupt on a foreign stack while the handlers' stack was in use\r\n");
    }
    DosWriteError(line, static_cast<INT16U>(n));
    DosExit(DOS_EXIT_STOPPED);
}

// Called by the task or handler that met the static, on its own stack with
// interrupts disabled: an overrun's stop, with a line of its own.
void OSPortStaticStop(const char* what, const OS_TCB* ptcb)
{
    GiveBackTimer();
    char line[120];
    int n = ptcb != nullptr ? PlatformFormat(line, sizeof line, "%s in task %d (id 0x%04X)\r\n", what,
                                             ptcb->OSTCBPrio, ptcb->OSTCBId)
                            : PlatformFormat(line, sizeof line, "%s\r\n", what);
    DosWriteError(line, static_cast<INT16U>(n));
    DosExit(DOS_EXIT_STOPPED);
}

// The task finds, after the return from interrupt, a 32-bit return address
// at ESP and its argument at ESP + 4, as if called. The return address is
// the task's own entry: task functions never return. opt changes nothing.
OS_STK* OSTaskStkInit(OS_TASK_FN task, void* pdata, OS_STK* ptos, INT16U /*opt*/)
{
    OS_REAL_START_FRAME frame;
    frame.Context.DS = DataSegment();
    frame.Context.ES = MARK_ES;
    frame.Context.EDI = MARK_DI;
    frame.Context.ESI = MARK_SI;
    frame.Context.EBP = MARK_BP;
    frame.Context.ESP = 0;
    frame.Context.EBX = MARK_BX;
    frame.Context.EDX = MARK_DX;
    frame.Context.ECX = MARK_CX;
    frame.Context.EAX = MARK_AX;
    frame.Context.IP = static_cast<INT16U>(Offset(reinterpret_cast<const void*>(task)));
    frame.Context.CS = CodeSegment();
    frame.Context.FLAGS = FLAGS_START;
    frame.TaskReturn = task;
    frame.TaskArg = pdata;

    OS_STK* lowest = ptos - (OS_START_WORDS - 1);
    __builtin_memcpy(lowest, &frame, sizeof frame);
    return lowest;
}

// The area's new start is the linear bottom rounded up to 16 bytes, where a
// segment of its own would begin. This program's pointers cannot carry a
// segment, so the top and bottom written back are those same places as
// offsets in the program's segment, where tasks run (SS is the program's).
extern "C" void OSTaskStkInit_FPE_x86(OS_STK** pptos, OS_STK** ppbos, INT32U* psize)
{
    if (pptos == nullptr || ppbos == nullptr || psize == nullptr) {
        return;
    }
    INT32U size = *psize;
    INT32U tos = Offset(*pptos);
    if (size <= FPE_MIN_SIZE || size > FPE_MAX_SIZE) {
        return;
    }
    INT32U bytes = size * 2;
    if (tos + sizeof(OS_STK) > SEGMENT_BYTES || tos < bytes + FPE_COPY_BYTES) {
        return;
    }

    INT32U lin_tos = (static_cast<INT32U>(DataSegment()) << 4) + tos;
    INT32U lin_bos = (lin_tos - bytes + 15) & ~static_cast<INT32U>(15);
    INT32U seg = (lin_bos >> 4) & 0xFFFF;
    INT32U start = seg << 4;

    // 192 words from offset 0 of the caller's stack segment. Compiled code
    // leaves ES alone, so the copy loads it and gives it back.
    INT32U src = 0;
    INT8U* dst = AtLinear<INT8U>(start);
    INT32U words = FPE_COPY_BYTES / 2;
    asm volatile("pushw %%es\n\t"
                 "pushw %%ds\n\t"
                 "popw %%es\n\t"
                 "pushw %%ds\n\t"
                 "movw %w3, %%ds\n\t"
                 "rep movsw\n\t"
                 "popw %%ds\n\t"
                 "popw %%es"
                 : "+S"(src), "+D"(dst), "+c"(words)
                 : "r"(StackSegment())
                 : "memory");

    bytes -= FPE_TOP_GAP;
    *pptos = AtLinear<OS_STK>(start + (bytes & 0xFFFF));
    *ppbos = AtLinear<OS_STK>(start + FPE_COPY_BYTES);
    bytes -= FPE_COPY_BYTES;
    *psize = bytes / 2;
}
