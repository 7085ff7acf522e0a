// The measured steps that BENCH.COM and the board's benchmark program share,
// so that both time the same calls in the same order. Each program gives
// them its own way of timing and its stacks and priorities, as a record:
//
//   struct Program {
//       template <typename Body> static void Time(const char* name, Body body);
//       static OS_STK* Top(int i);      // the top element of stack i
//       static OS_STK* Bottom(int i);   // its lowest element
//       static constexpr INT32U kStackWords;
//       static constexpr INT8U kPrioFirst, kPrioHigh, kPrioStat, kPrioPip;
//       static constexpr INT32U kBlockSize;
//       static INT8U* Partition();      // room for the largest partition
//   };
//
// Included after bench_objects.hpp by one file of each program; internal,
// as that header is.

#pragma once

#include "bench_objects.hpp"

// NOLINTBEGIN(misc-definitions-in-headers): one file of each program
// includes it, and its definitions are internal on purpose (see above).
namespace bench {
namespace {

constexpr INT16U kLongDelay = 60000;

OS_EVENT* g_mutex;
OS_MEM* g_part;

template <typename Program, typename Object>
void BenchPostPend(const char* name)
{
    g_bad |= Object::Create(0) ? 0 : 0x40;
    Program::Time(name, [] {
        Object::Post(0);
        Object::Pend(0);
    });
    Object::Delete(0);
}

// With checked, the partner's stack is checked at each switch away from it
// (OS_TOPT_STK_CHK): one of the pair's two switches.
template <typename Program, typename Object>
void BenchPingPong(const char* name, bool checked = false)
{
    g_bad |= Object::Create(0) && Object::Create(1) ? 0 : 0x40;
    if (checked) {
        g_bad |= OSTaskCreateExt(&PingPongPartner<Object>, nullptr, Program::Top(1),
                                 Program::kPrioHigh, Program::kPrioHigh, Program::Bottom(1),
                                 Program::kStackWords, nullptr,
                                 OS_TOPT_STK_CHK | OS_TOPT_STK_CLR);
    } else {
        g_bad |= OSTaskCreate(&PingPongPartner<Object>, nullptr, Program::Top(1),
                              Program::kPrioHigh);
    }
    Program::Time(name, [] {
        Object::Post(0);
        Object::Pend(1);
    });
    g_bad |= OSTaskDel(Program::kPrioHigh);
    Object::Delete(0);
    Object::Delete(1);
}

template <typename Program>
void BenchMutex()
{
    INT8U err;
    g_mutex = OSMutexCreate(Program::kPrioPip, &err);
    g_bad |= err;
    Program::Time("BM_MutexPendPost", [] {
        INT8U e;
        OSMutexPend(g_mutex, 0, &e);
        g_bad |= e;
        g_bad |= OSMutexPost(g_mutex);
    });
    (void)OSMutexDel(g_mutex, OS_DELOPT_NO_PEND, &err);
    g_bad |= err;
}

// The partition of the program's first `blocks` blocks: a get and the put
// of that block, with blocks - 1 free at the put.
template <typename Program>
void BenchMem(const char* name, INT32U blocks)
{
    INT8U err;
    g_part = OSMemCreate(Program::Partition(), blocks, Program::kBlockSize, &err);
    g_bad |= err;
    Program::Time(name, [] {
        INT8U e;
        void* block = OSMemGet(g_part, &e);
        g_bad |= e;
        g_bad |= OSMemPut(g_part, block);
    });
}

void DelayedTask(void* /*pdata*/)
{
    for (;;) {
        OSTimeDly(kLongDelay);
    }
}

// The tick's interrupt raised by software (raise), the kernel's handler in
// its vector: every other task but the idle one waits out a long delay.
template <typename Program, typename Raise>
void BenchTick(Raise raise)
{
    g_bad |= OSTaskCreate(&DelayedTask, nullptr, Program::Top(0), Program::kPrioFirst);
    g_bad |= OSTaskCreate(&DelayedTask, nullptr, Program::Top(1), Program::kPrioHigh);
    OS_CPU_SR sr = OS_CRIT_ENTER();
    OSTCBPrioTbl[Program::kPrioStat]->OSTCBDly = kLongDelay;
    OS_CRIT_EXIT(sr);
    Program::Time("BM_TickFourTasks", raise);
    g_bad |= OSTaskDel(Program::kPrioFirst);
    g_bad |= OSTaskDel(Program::kPrioHigh);
}

// The round trips and the posts and pends, in the order both programs
// run them.
template <typename Program>
void BenchShared()
{
    BenchPingPong<Program, Sem>("BM_SemPingPong");
    BenchPingPong<Program, Sem>("BM_SemPingPongChecked", true);
    BenchPingPong<Program, Mbox>("BM_MboxPingPong");
    BenchPingPong<Program, Queue>("BM_QPingPong");
    BenchPingPong<Program, Flag>("BM_FlagPingPong");
    BenchPostPend<Program, Sem>("BM_SemPostPend");
    BenchPostPend<Program, Mbox>("BM_MboxPostPend");
    BenchPostPend<Program, Queue>("BM_QPostPend");
    BenchPostPend<Program, Flag>("BM_FlagPostPend");
}

}  // namespace
}  // namespace bench
// NOLINTEND(misc-definitions-in-headers)
