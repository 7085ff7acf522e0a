// The board's start-up: the vector table the processor reads on reset, its
// copy in RAM that PC_VectSet writes (VTOR points there), the C++ run-time's
// start, and the handler of every exception that has none of its own.

#include <os.hpp>
#include <platform.hpp>

#include "board.hpp"
#include "board_private.hpp"

// ---------------------------------------------------------------------------
// Constants

namespace {

constexpr uintptr_t SCB_VTOR = 0xE000ED08;
constexpr uintptr_t SCB_CCR = 0xE000ED14;
constexpr uint32_t CCR_STKALIGN = 1U << 9;   // 8-byte aligned stacks at exception entry
constexpr INT8U FAULT_STATUS = 0xFD;
constexpr uintptr_t FRAME_BYTES = 32;   // what the processor stacks on entry
constexpr INT32U FRAME_PC = 6;          // the return address's word in it

}  // namespace

extern "C" {
extern uint32_t __stack_top[];
extern uint32_t __data_load[];
extern uint32_t __data_start[];
extern uint32_t __ram_start[];
extern uint32_t __data_end[];
extern uint32_t __bss_start[];
extern uint32_t __bss_end[];
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
// The program's main, which C++ does not let a program call by its name.
int BoardMain() asm("main");
[[noreturn]] void BoardReset();
void BoardUnexpected();
void BoardNoSwitch();
}

// The bytes from begin to end, two symbols of the linker script: they bound
// regions, not one object, so they are compared as addresses.
namespace {

uintptr_t Distance(const void* begin, const void* end)
{
    return reinterpret_cast<uintptr_t>(end) - reinterpret_cast<uintptr_t>(begin);
}

}  // namespace

// ---------------------------------------------------------------------------
// The vector tables

// The reset entries, and the faults that may come before the RAM table is in
// place. The VTOR's alignment for 48 entries is 256 bytes.
[[gnu::section(".board_vectors"), gnu::used]] const PC_VECT BoardResetVectors[16] = {
    reinterpret_cast<PC_VECT>(__stack_top), &BoardReset,     &BoardUnexpected,
    &BoardUnexpected, &BoardUnexpected, &BoardUnexpected, &BoardUnexpected};

alignas(256) PC_VECT BoardVectors[BOARD_EXCEPTIONS];

// ---------------------------------------------------------------------------
// Public functions

// Unexpected exceptions, faults included: what and where, and the program
// ends. The interrupted code's address is in the frame on the stack it used.
void BoardUnexpected()
{
    uint32_t ipsr;
    uint32_t exc_return;
    asm volatile("mrs %0, ipsr\n\tmov %1, lr" : "=r"(ipsr), "=r"(exc_return));
    const uint32_t* frame;
    if ((exc_return & 4) != 0) {
        asm volatile("mrs %0, psp" : "=r"(frame));
    } else {
        asm volatile("mrs %0, msp" : "=r"(frame));
    }
    // A stack pointer outside RAM has no frame: reading one would fault
    // inside this handler, and the processor would lock up.
    uintptr_t at = reinterpret_cast<uintptr_t>(frame);
    bool in_ram = at >= reinterpret_cast<uintptr_t>(__ram_start) &&
                  at <= reinterpret_cast<uintptr_t>(__stack_top) - FRAME_BYTES;
    char line[80];
    int n = in_ram ? PlatformFormat(line, sizeof line, "unexpected exception %d at 0x%08X\r\n",
                                    static_cast<int>(ipsr & 0x1FF),
                                    static_cast<unsigned>(frame[FRAME_PC]))
                   : PlatformFormat(line, sizeof line,
                                    "unexpected exception %d, stack pointer 0x%08X outside RAM\r\n",
                                    static_cast<int>(ipsr & 0x1FF), static_cast<unsigned>(at));
    PlatformWrite(line, static_cast<INT16U>(n));
    PlatformExit(FAULT_STATUS);
}

// PendSV's entry until the program installs the kernel's switch: the first
// switch names what is missing, where DOS would hang.
void BoardNoSwitch()
{
    const char line[] = "no task switch: PC_VectSet(PC_VECT_CTX_SW, &OSCtxSw) was not called\r\n";
    PlatformWrite(line, sizeof line - 1);
    PlatformExit(FAULT_STATUS);
}

// From reset, on the main stack: the data in place, the table in RAM, the
// devices ready, the constructors run, then the program; its return value
// is its exit status.
void BoardReset()
{
    for (uintptr_t i = 0, n = Distance(__data_start, __data_end) / 4; i < n; i++) {
        __data_start[i] = __data_load[i];
    }
    for (uintptr_t i = 0, n = Distance(__bss_start, __bss_end) / 4; i < n; i++) {
        __bss_start[i] = 0;
    }
    BoardVectors[0] = BoardResetVectors[0];
    BoardVectors[1] = BoardResetVectors[1];
    for (INT16U i = 2; i < BOARD_EXCEPTIONS; i++) {
        BoardVectors[i] = &BoardUnexpected;
    }
    BoardVectors[BOARD_EXC_PENDSV] = &BoardNoSwitch;
    BoardVectors[BOARD_EXC_SYSTICK] = &BoardDosTick;
    BoardReg(SCB_VTOR) = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(BoardVectors));
    BoardReg(SCB_CCR) |= CCR_STKALIGN;
    asm volatile("dsb\n\tisb" : : : "memory");
    BoardDevicesInit();
    for (uintptr_t i = 0, n = Distance(__init_array_start, __init_array_end) / sizeof(PC_VECT);
         i < n; i++) {
        __init_array_start[i]();
    }
    PlatformExit(static_cast<INT8U>(BoardMain()));
}
