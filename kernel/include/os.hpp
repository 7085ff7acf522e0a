// The kernel's public interface: types, configuration, records, result codes,
// globals and services. Applications include this header and nothing else of
// the kernel.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------------------
// Integer types. Their widths are part of every interface.

using INT8U = uint8_t;
using INT8S = int8_t;
using INT16U = uint16_t;
using INT16S = int16_t;
using INT32U = uint32_t;
using INT32S = int32_t;
using FP32 = float;
using FP64 = double;
using BOOLEAN = uint8_t;
using OS_FLAGS = uint16_t;

static_assert(sizeof(INT8U) == 1 && sizeof(INT16U) == 2 && sizeof(INT32U) == 4);
static_assert(sizeof(FP32) == 4 && sizeof(FP64) == 8);

struct os_tcb;
struct os_event;
struct os_flag_node;

// The port: OS_STK, OS_CPU_SR, OS_CRIT_ENTER/OS_CRIT_EXIT, OS_TASK_SWITCH.
#include <os_cpu.hpp>

static_assert(sizeof(OS_STK) == 2, "a stack element is 16 bits");
static_assert(sizeof(OS_CPU_SR) == 2, "a saved status word is 16 bits");

// ---------------------------------------------------------------------------
// Configuration: the application's sizes, fixed at build time. os_cfg.hpp is
// the application's own, from its folder on the include path, or
// kernel/config's, which holds the specified values; every limit is checked
// here.

#include <os_cfg.hpp>

template <typename A, typename B>
inline constexpr bool OS_CfgIs = false;
template <typename A>
inline constexpr bool OS_CfgIs<A, A> = true;

static_assert(OS_CfgIs<decltype(CFG_LOWEST_PRIO), const INT8U>, "CFG_LOWEST_PRIO must be an INT8U");
static_assert(OS_CfgIs<decltype(CFG_MAX_TASKS), const INT8U>, "CFG_MAX_TASKS must be an INT8U");
static_assert(OS_CfgIs<decltype(CFG_MAX_EVENTS), const INT8U>, "CFG_MAX_EVENTS must be an INT8U");
static_assert(OS_CfgIs<decltype(CFG_MAX_QS), const INT8U>, "CFG_MAX_QS must be an INT8U");
static_assert(OS_CfgIs<decltype(CFG_MAX_FLAGS), const INT8U>, "CFG_MAX_FLAGS must be an INT8U");
static_assert(OS_CfgIs<decltype(CFG_MAX_MEM_PART), const INT8U>,
              "CFG_MAX_MEM_PART must be an INT8U");
static_assert(OS_CfgIs<decltype(CFG_TICKS_PER_SEC), const INT16U>,
              "CFG_TICKS_PER_SEC must be an INT16U");
static_assert(OS_CfgIs<decltype(CFG_IDLE_STK_SIZE), const INT16U>,
              "CFG_IDLE_STK_SIZE must be an INT16U");
static_assert(OS_CfgIs<decltype(CFG_STAT_STK_SIZE), const INT16U>,
              "CFG_STAT_STK_SIZE must be an INT16U");

static_assert(CFG_LOWEST_PRIO >= 2 && CFG_LOWEST_PRIO <= 63,
              "CFG_LOWEST_PRIO must be from 2 to 63: the idle task runs at it, the statistics "
              "task at one less, the application needs one more, and the ready bitmap has 8 "
              "rows of 8");
static_assert(CFG_MAX_TASKS >= 1 && CFG_MAX_TASKS <= CFG_LOWEST_PRIO,
              "CFG_MAX_TASKS must be from 1 to CFG_LOWEST_PRIO: each task has a priority of "
              "its own, and CFG_LOWEST_PRIO - 1 of them are the application's (the specified "
              "sizes' CFG_LOWEST_PRIO leaves one block always free)");
static_assert(CFG_MAX_EVENTS >= 1, "CFG_MAX_EVENTS must be at least 1");
static_assert(CFG_MAX_QS >= 1 && CFG_MAX_QS <= CFG_MAX_EVENTS,
              "CFG_MAX_QS must be from 1 to CFG_MAX_EVENTS: each queue takes an event control "
              "block too");
static_assert(CFG_MAX_FLAGS >= 1, "CFG_MAX_FLAGS must be at least 1");
static_assert(CFG_MAX_MEM_PART >= 1, "CFG_MAX_MEM_PART must be at least 1");
// The longest OSTimeDlyHMSM, 255 h 59 min 59.999 s, is counted in 32 bits.
static_assert(CFG_TICKS_PER_SEC >= 1 &&
                  921599ULL * CFG_TICKS_PER_SEC +
                          CFG_TICKS_PER_SEC * (999ULL + 500U / CFG_TICKS_PER_SEC) / 1000U <=
                      0xFFFFFFFFULL,
              "CFG_TICKS_PER_SEC must be from 1 to 4660: OSTimeDlyHMSM counts its longest "
              "delay in 32 bits");
// A creation clears a stack's bytes with a 16-bit count.
static_assert(CFG_IDLE_STK_SIZE >= OS_CPU_STK_MIN && CFG_IDLE_STK_SIZE <= 32767,
              "CFG_IDLE_STK_SIZE must be from the port's OS_CPU_STK_MIN to 32767");
static_assert(CFG_STAT_STK_SIZE >= OS_CPU_STK_MIN && CFG_STAT_STK_SIZE <= 32767,
              "CFG_STAT_STK_SIZE must be from the port's OS_CPU_STK_MIN to 32767");

// Derived from the settings.
inline constexpr INT8U CFG_SYS_TASKS = 2;
inline constexpr INT8U CFG_TCB_COUNT = CFG_MAX_TASKS + CFG_SYS_TASKS;
inline constexpr INT8U CFG_RDY_TBL_SIZE = CFG_LOWEST_PRIO / 8 + 1;

// ---------------------------------------------------------------------------
// Sentinels, ids, status bits, kinds, options.

inline constexpr INT8U OS_PRIO_CURRENT = 0xFF;
// A reserved OSTCBPrioTbl slot. A pointer made from an integer cannot be
// constexpr, so this one constant is a macro; nothing ever dereferences it.
#define OS_TCB_RESERVED (reinterpret_cast<OS_TCB*>(static_cast<uintptr_t>(1)))
inline constexpr INT16U OS_ID_IDLE = 0xFFFF;
inline constexpr INT16U OS_ID_STAT = 0xFFFE;

inline constexpr INT8U OS_TS_READY = 0x00;
inline constexpr INT8U OS_TS_SEM = 0x01;
inline constexpr INT8U OS_TS_MBOX = 0x02;
inline constexpr INT8U OS_TS_Q = 0x04;
inline constexpr INT8U OS_TS_SUSPEND = 0x08;
inline constexpr INT8U OS_TS_MUTEX = 0x10;
inline constexpr INT8U OS_TS_FLAG = 0x20;

inline constexpr INT8U OS_EK_FREE = 0;
inline constexpr INT8U OS_EK_MBOX = 1;
inline constexpr INT8U OS_EK_Q = 2;
inline constexpr INT8U OS_EK_SEM = 3;
inline constexpr INT8U OS_EK_MUTEX = 4;
inline constexpr INT8U OS_EK_FLAG = 5;

// A task created with OS_TOPT_STK_CHK has its stack checked by the real-mode
// port at every switch away from it and every tick or OS_ISR_ENTER handler
// that interrupts it: the saved stack pointer inside the stack, the lowest
// 128 bytes (a guard the task may not use) still the zeros its creation
// wrote. An overrun seen stops the program: the timer given back, "stack
// overrun in task P (id 0xIIII)", exit status 254. What it wrote below the
// stack before that check stays written, and one that came back in frames
// deeper than the guard without writing into it is missed (docs/guide.md).
// On the host a task that runs off its host stack ends the program the same
// way, its function named too.
inline constexpr INT16U OS_TOPT_STK_CHK = 0x0001;
inline constexpr INT16U OS_TOPT_STK_CLR = 0x0002;

inline constexpr INT8U OS_DELOPT_NO_PEND = 0;
inline constexpr INT8U OS_DELOPT_ALWAYS = 1;

inline constexpr INT8U OS_POSTOPT_NONE = 0x00;
inline constexpr INT8U OS_POSTOPT_BROADCAST = 0x01;
inline constexpr INT8U OS_POSTOPT_FRONT = 0x02;

inline constexpr INT8U OS_MUTEX_UNOWNED = 0xFF;

inline constexpr INT8U OS_FW_ALL_CLEAR = 0;
inline constexpr INT8U OS_FW_ANY_CLEAR = 1;
inline constexpr INT8U OS_FW_ALL_SET = 2;
inline constexpr INT8U OS_FW_ANY_SET = 3;
inline constexpr INT8U OS_FW_CONSUME = 0x80;

inline constexpr INT8U OS_FPOST_CLEAR = 0;
inline constexpr INT8U OS_FPOST_SET = 1;

// ---------------------------------------------------------------------------
// Result codes. No other value is ever produced.

inline constexpr INT8U OS_RC_OK = 0;
inline constexpr INT8U OS_RC_WRONG_KIND = 1;
inline constexpr INT8U OS_RC_PEND_IN_ISR = 2;
inline constexpr INT8U OS_RC_NULL_MSG = 3;
inline constexpr INT8U OS_RC_NULL_EVENT = 4;
inline constexpr INT8U OS_RC_POST_IN_ISR = 5;
inline constexpr INT8U OS_RC_QUERY_IN_ISR = 6;
inline constexpr INT8U OS_RC_BAD_OPT = 7;
inline constexpr INT8U OS_RC_TASKS_WAITING = 8;
inline constexpr INT8U OS_RC_TIMEOUT = 10;
inline constexpr INT8U OS_RC_NO_TASK = 11;
inline constexpr INT8U OS_RC_MBOX_FULL = 20;
inline constexpr INT8U OS_RC_Q_FULL = 30;
inline constexpr INT8U OS_RC_PRIO_TAKEN = 40;
inline constexpr INT8U OS_RC_PRIO_ABSENT = 41;
inline constexpr INT8U OS_RC_PRIO_RANGE = 42;
inline constexpr INT8U OS_RC_SEM_OVERFLOW = 50;
inline constexpr INT8U OS_RC_DEL_FAILED = 60;
inline constexpr INT8U OS_RC_DEL_IDLE = 61;
inline constexpr INT8U OS_RC_DEL_REQUESTED = 62;
inline constexpr INT8U OS_RC_TASK_DEL_IN_ISR = 63;
inline constexpr INT8U OS_RC_NO_FREE_TCB = 70;
inline constexpr INT8U OS_RC_NOT_DELAYED = 80;
inline constexpr INT8U OS_RC_BAD_MINUTES = 81;
inline constexpr INT8U OS_RC_BAD_SECONDS = 82;
inline constexpr INT8U OS_RC_BAD_MILLI = 83;
inline constexpr INT8U OS_RC_ZERO_DELAY = 84;
inline constexpr INT8U OS_RC_SUSPEND_PRIO = 90;
inline constexpr INT8U OS_RC_SUSPEND_IDLE = 91;
inline constexpr INT8U OS_RC_RESUME_PRIO = 100;
inline constexpr INT8U OS_RC_NOT_SUSPENDED = 101;
inline constexpr INT8U OS_RC_NO_FREE_PART = 110;
inline constexpr INT8U OS_RC_PART_FEW_BLOCKS = 111;
inline constexpr INT8U OS_RC_PART_SMALL_BLOCK = 112;
inline constexpr INT8U OS_RC_PART_EMPTY = 113;
inline constexpr INT8U OS_RC_PART_OVERFULL = 114;
inline constexpr INT8U OS_RC_NULL_BLOCK = 115;
inline constexpr INT8U OS_RC_NULL_PART = 116;
inline constexpr INT8U OS_RC_NULL_PART_DATA = 117;
inline constexpr INT8U OS_RC_NULL_PART_ADDR = 118;
inline constexpr INT8U OS_RC_NOT_OWNER = 120;
inline constexpr INT8U OS_RC_TASK_OPT = 130;
inline constexpr INT8U OS_RC_DEL_IN_ISR = 140;
inline constexpr INT8U OS_RC_CREATE_IN_ISR = 141;
inline constexpr INT8U OS_RC_NULL_FLAG_GRP = 150;
inline constexpr INT8U OS_RC_FLAG_BAD_WAIT = 151;
inline constexpr INT8U OS_RC_FLAGS_UNMET = 152;
inline constexpr INT8U OS_RC_FLAG_BAD_POST = 153;
inline constexpr INT8U OS_RC_NO_FREE_FLAG_GRP = 154;

// ---------------------------------------------------------------------------
// Records. Field order is part of the interface (the ports and the query
// services depend on it); it is pinned by static_asserts at the end.

// A task function: one untyped argument, never returns.
using OS_TASK_FN = void (*)(void* pdata);

struct os_tcb {
    OS_STK* OSTCBStkPtr;          // saved stack pointer; must stay the first field
    void* OSTCBExtPtr;
    OS_STK* OSTCBStkBottom;
    INT32U OSTCBStkSize;
    INT16U OSTCBOpt;
    INT16U OSTCBId;
    os_tcb* OSTCBNext;
    os_tcb* OSTCBPrev;
    os_event* OSTCBEventPtr;
    void* OSTCBMsg;
    os_flag_node* OSTCBFlagNode;
    OS_FLAGS OSTCBFlagsRdy;
    INT16U OSTCBDly;
    INT8U OSTCBStat;
    INT8U OSTCBPrio;
    INT8U OSTCBX;
    INT8U OSTCBY;
    INT8U OSTCBBitX;
    INT8U OSTCBBitY;
    INT8U OSTCBDelReq;
};
using OS_TCB = os_tcb;

struct os_event {
    INT8U OSEventType;
    INT8U OSEventGrp;
    INT16U OSEventCnt;
    void* OSEventPtr;
    INT8U OSEventTbl[CFG_RDY_TBL_SIZE];
};
using OS_EVENT = os_event;

struct os_q {
    os_q* OSQPtr;
    void** OSQStart;
    void** OSQEnd;
    void** OSQIn;
    void** OSQOut;
    INT16U OSQSize;
    INT16U OSQEntries;
};
using OS_Q = os_q;

struct os_flag_grp {
    INT8U OSFlagType;
    void* OSFlagWaitList;
    OS_FLAGS OSFlagFlags;
};
using OS_FLAG_GRP = os_flag_grp;

struct os_flag_node {
    void* OSFlagNodeNext;
    void* OSFlagNodePrev;
    void* OSFlagNodeTCB;
    void* OSFlagNodeFlagGrp;
    OS_FLAGS OSFlagNodeFlags;
    INT8U OSFlagNodeWaitType;
};
using OS_FLAG_NODE = os_flag_node;

struct os_mem {
    void* OSMemAddr;
    void* OSMemFreeList;
    INT32U OSMemBlkSize;
    INT32U OSMemNBlks;
    INT32U OSMemNFree;
};
using OS_MEM = os_mem;

struct OS_SEM_DATA {
    INT16U OSCnt;
    INT8U OSEventTbl[CFG_RDY_TBL_SIZE];
    INT8U OSEventGrp;
};

struct OS_MUTEX_DATA {
    INT8U OSEventTbl[CFG_RDY_TBL_SIZE];
    INT8U OSEventGrp;
    INT8U OSValue;
    INT8U OSOwnerPrio;
    INT8U OSMutexPIP;
};

struct OS_MBOX_DATA {
    void* OSMsg;
    INT8U OSEventTbl[CFG_RDY_TBL_SIZE];
    INT8U OSEventGrp;
};

struct OS_Q_DATA {
    void* OSMsg;
    INT16U OSNMsgs;
    INT16U OSQSize;
    INT8U OSEventTbl[CFG_RDY_TBL_SIZE];
    INT8U OSEventGrp;
};

struct OS_MEM_DATA {
    void* OSAddr;
    void* OSFreeList;
    INT32U OSBlkSize;
    INT32U OSNBlks;
    INT32U OSNFree;
    INT32U OSNUsed;
};

struct OS_STK_DATA {
    INT32U OSFree;
    INT32U OSUsed;
};

extern "C" {

// ---------------------------------------------------------------------------
// Kernel globals. Zero at program load; OSInit gives them their initial state.

extern BOOLEAN OSRunning;
extern INT8U OSIntNesting;
extern INT8U OSLockNesting;
extern INT8U OSPrioCur;
extern INT8U OSPrioHighRdy;
extern OS_TCB* OSTCBCur;
extern OS_TCB* OSTCBHighRdy;
extern OS_TCB* OSTCBList;
extern OS_TCB* OSTCBFreeList;
extern OS_TCB* OSTCBPrioTbl[CFG_LOWEST_PRIO + 1];
extern OS_TCB OSTCBTbl[CFG_TCB_COUNT];
extern INT8U OSRdyGrp;
extern INT8U OSRdyTbl[CFG_RDY_TBL_SIZE];
extern const INT8U OSMapTbl[8];
extern const INT8U OSUnMapTbl[256];
extern INT8U OSIntExitY;
extern INT32U OSCtxSwCtr;
extern INT32U OSTime;
extern INT8U OSTaskCtr;
extern INT32U OSIdleCtr;
extern INT32U OSIdleCtrRun;
extern INT32U OSIdleCtrMax;
extern INT8S OSCPUUsage;
extern BOOLEAN OSStatRdy;
extern OS_STK OSTaskIdleStk[CFG_IDLE_STK_SIZE];
extern OS_STK OSTaskStatStk[CFG_STAT_STK_SIZE];
extern OS_EVENT OSEventTbl[CFG_MAX_EVENTS];
extern OS_EVENT* OSEventFreeList;
extern OS_Q OSQTbl[CFG_MAX_QS];
extern OS_Q* OSQFreeList;
extern OS_FLAG_GRP OSFlagTbl[CFG_MAX_FLAGS];
extern OS_FLAG_GRP* OSFlagFreeList;
extern OS_MEM OSMemTbl[CFG_MAX_MEM_PART];
extern OS_MEM* OSMemFreeList;
// Owned by the port: the timer counts gone by since DOS's handler was last
// due, as the next tick finds them; and the timer counts of one tick, which
// PC_SetTickRate keeps. A tick that finds a whole DOS period (65 536 counts,
// DOS's reload value 0) gives DOS its tick, so DOS's clock keeps its time at
// any tick rate. PC_DOSSaveReturn sets one period, so that the first tick
// after it goes to DOS. (Passing on every 11th tick instead gave DOS 18.18
// ticks a second at 200 Hz and cost its clock 4.9 s an hour.)
extern INT32U OSTickDOSCtr;
extern INT32U OSTickTimerCounts;
inline constexpr INT32U OS_DOS_TICK_COUNTS = 65536;

// ---------------------------------------------------------------------------
// Services: where each may be called. The pends, the delays, the mutexes,
// task deletion and the creations and deletions of events and flag groups
// are for tasks: each refuses interrupt level as its section says. The rest
// may be called from an interrupt handler too (the posts, accepts and
// queries of semaphores, mailboxes, queues and flag groups, OSQFlush, the
// memory partitions, the other task services, OSTimeDlyResume, OSTimeGet,
// OSTimeSet, OSTimeTick), and a task they make ready there runs at the
// handler's OSIntExit. Before OSStart, start-up code may make tasks and
// objects; nothing switches until OSStart (the sections below say what else
// holds then). The guide for application writers, docs/guide.md, says the
// same at length.

// ---------------------------------------------------------------------------
// Core, scheduler, time and statistics.

// The first kernel call, once.
void OSInit();
// Once, after OSInit and the first task's creation: runs the most urgent
// ready task and never returns. Called again, it returns at once.
void OSStart();
// An interrupt handler's first and last kernel calls, with interrupts
// disabled (on the real-mode port, OS_ISR_ENTER and OS_ISR_EXIT of
// os_cpu_frame.h make them). The OSIntExit that ends the outermost handler
// switches to a more urgent task made ready meanwhile, unless the scheduler
// is locked. Both do nothing before OSStart.
void OSIntEnter();
void OSIntExit();
// The scheduler lock, nesting to 255; nothing before OSStart. Interrupts
// stay enabled and tasks are made ready as before, but none is switched to
// until the last unlock, which runs the most urgent one. Under the lock a
// pend that would have to wait ends at once with OS_RC_TIMEOUT, and a task
// that delays or suspends itself runs on until the unlock; one that deletes
// itself ends the lock with it.
void OSSchedLock();
void OSSchedUnlock();
INT16U OSVersion();
// From the application's first task, once the tick runs, before it makes
// the others: a second in which only the idle task runs, measured for
// OSCPUUsage. Before OSStart its delays delay nothing and it measures 0.
void OSStatInit();

// Called from a task rather than a tick handler, it holds the scheduler lock
// over its walk of the delays: an interrupt during the walk switches to no
// task until the walk is done, and the call then lets a more urgent task
// that became ready run (its own OS_Sched).
void OSTimeTick();
// Only a task can be delayed: at interrupt level and before OSStart the call
// returns at once and changes nothing. Under the scheduler lock the task
// runs on, and the unlock switches away from it while the delay lasts.
void OSTimeDly(INT16U ticks);
// At interrupt level: OS_RC_PEND_IN_ISR, before the other checks, and no
// delay. Before OSStart it delays nothing.
INT8U OSTimeDlyHMSM(INT8U hours, INT8U minutes, INT8U seconds, INT16U milli);
// Ends a delay, or a pend's timeout, which the pend then reports as
// OS_RC_TIMEOUT. A priority without a task (a mutex's reserved one
// included): OS_RC_NO_TASK. A suspended task that waits with a timeout keeps
// one tick of it, so that its wait still ends as a timeout on the first tick
// after its resume rather than never.
INT8U OSTimeDlyResume(INT8U prio);
INT32U OSTimeGet();
void OSTimeSet(INT32U ticks);

// ---------------------------------------------------------------------------
// Task management.
//
// Start-up code may call these after OSInit and before OSStart; none of them
// switches tasks then, and OSStart starts the most urgent ready task. Before
// OSStart, OS_PRIO_CURRENT names no task: each service refuses it with its
// own code for a priority without a task (OSTaskDel OS_RC_DEL_FAILED,
// OSTaskDelReq and OSTaskStkChk OS_RC_NO_TASK, OSTaskSuspend
// OS_RC_SUSPEND_PRIO, OSTaskChangePrio and OSTaskQuery OS_RC_PRIO_ABSENT).
// A priority that is only reserved (a mutex's PIP, a creation under way)
// holds no task either, and gets the same codes (OSTaskResume
// OS_RC_RESUME_PRIO). All but OSTaskDel may be called from a handler too,
// where OS_PRIO_CURRENT names the interrupted task.

INT8U OSTaskCreate(OS_TASK_FN task, void* pdata, OS_STK* ptos, INT8U prio);
INT8U OSTaskCreateExt(OS_TASK_FN task, void* pdata, OS_STK* ptos, INT8U prio,
                      INT16U id, OS_STK* pbos, INT32U stk_size, void* pext, INT16U opt);
// A task only (OS_RC_TASK_DEL_IN_ISR). The deleted task gives up every mutex
// it owns, each as its post would: the most urgent waiter becomes the owner.
// A task that deletes itself while it holds the scheduler lock ends the
// lock: the call switches away for good. A lock held 255 times stays at 255:
// the deletion's own lock is not taken there, so none is given back.
// OSTaskDelHook sees the task off every list that could make it run, its
// wait as it was when the call began (OSTCBEventPtr, OSTCBFlagNode, OSTCBDly,
// OSTCBStat); they are cleared once the hook returns.
INT8U OSTaskDel(INT8U prio);
INT8U OSTaskDelReq(INT8U prio);
// The change of a mutex owner is to its own priority, which its mutexes
// record, so that its posts are still accepted; an owner raised to a PIP
// stays there until its post, unless the new priority is more urgent. A
// waiter whose timeout ran out moves in the wait list too. OS_PRIO_CURRENT
// from a handler that interrupted the idle task: OS_RC_PRIO_RANGE.
INT8U OSTaskChangePrio(INT8U oldprio, INT8U newprio);
// A task whose pend timed out but has not run since keeps one tick of its
// timeout, so that after its resume the wait still ends as a timeout. The
// idle task, OS_PRIO_CURRENT from a handler that interrupted it included:
// OS_RC_SUSPEND_IDLE.
INT8U OSTaskSuspend(INT8U prio);
INT8U OSTaskResume(INT8U prio);
// Both refuse a null pdata with OS_RC_NULL_PART_DATA, after the range check
// of prio, and write nothing. OSTaskStkChk's walk ends at the stack's end: a
// stack that is all zeros is all free.
INT8U OSTaskQuery(INT8U prio, OS_TCB* pdata);
INT8U OSTaskStkChk(INT8U prio, OS_STK_DATA* pdata);

// ---------------------------------------------------------------------------
// Event services. Creations before OSStart do not switch tasks. A pend that
// would have to wait ends at once with OS_RC_TIMEOUT, changing nothing, while
// the caller holds the scheduler lock and when start-up code calls it before
// OSStart, where no task could be switched away; nor can start-up code take
// a mutex (OSMutexAccept returns 0 with OS_RC_OK, OSMutexPend OS_RC_TIMEOUT).
// The creations, deletions and pends are for tasks only: at interrupt level
// a creation returns null (OSMutexCreate with OS_RC_CREATE_IN_ISR), a
// deletion reports OS_RC_DEL_IN_ISR and a pend OS_RC_PEND_IN_ISR. The
// waiters that a deletion with OS_DELOPT_ALWAYS releases end their pends
// with OS_RC_TIMEOUT and a null message or 0, whatever the kind: they
// received nothing.

// ---------------------------------------------------------------------------
// Semaphores.

INT16U OSSemAccept(OS_EVENT* pevent);
OS_EVENT* OSSemCreate(INT16U cnt);
// Waiters released by OS_DELOPT_ALWAYS: OS_RC_TIMEOUT.
OS_EVENT* OSSemDel(OS_EVENT* pevent, INT8U opt, INT8U* err);
void OSSemPend(OS_EVENT* pevent, INT16U timeout, INT8U* err);
INT8U OSSemPost(OS_EVENT* pevent);
// A null pdata: OS_RC_NULL_PART_DATA, after the checks of pevent; nothing is
// written.
INT8U OSSemQuery(OS_EVENT* pevent, OS_SEM_DATA* pdata);

// ---------------------------------------------------------------------------
// Mutexes.

// Every mutex service is for tasks only. The mutex keeps its priority prio
// (its PIP) reserved for its whole life and raises an owner to it while a
// more urgent task waits; choose one more urgent than every task that uses it.

INT8U OSMutexAccept(OS_EVENT* pevent, INT8U* err);
OS_EVENT* OSMutexCreate(INT8U prio, INT8U* err);
// Waiters released by OS_DELOPT_ALWAYS: OS_RC_TIMEOUT, and none becomes the
// owner. An owner that the mutex raised gets its own priority back, and the
// PIP is free for a task again.
OS_EVENT* OSMutexDel(OS_EVENT* pevent, INT8U opt, INT8U* err);
// By the owner itself: OS_RC_TIMEOUT at once, since the mutex is not
// recursive. A pender more urgent than the owner's own priority raises the
// owner to the PIP, unless the owner runs at that priority or a more urgent
// one already; raised from another mutex's PIP, it leaves that one reserved
// for its mutex.
void OSMutexPend(OS_EVENT* pevent, INT16U timeout, INT8U* err);
// The owner is the task that took the mutex, at whatever priority it runs,
// another mutex's PIP included; any other caller gets OS_RC_NOT_OWNER. The
// waiter it hands the mutex to is recorded at its own priority.
INT8U OSMutexPost(OS_EVENT* pevent);
// A null pdata: OS_RC_NULL_PART_DATA, after the checks of pevent.
INT8U OSMutexQuery(OS_EVENT* pevent, OS_MUTEX_DATA* pdata);

// ---------------------------------------------------------------------------
// Mailboxes.

void* OSMboxAccept(OS_EVENT* pevent);
OS_EVENT* OSMboxCreate(void* msg);
// Waiters released by OS_DELOPT_ALWAYS: OS_RC_TIMEOUT and null.
OS_EVENT* OSMboxDel(OS_EVENT* pevent, INT8U opt, INT8U* err);
void* OSMboxPend(OS_EVENT* pevent, INT16U timeout, INT8U* err);
INT8U OSMboxPost(OS_EVENT* pevent, void* msg);
INT8U OSMboxPostOpt(OS_EVENT* pevent, void* msg, INT8U opt);
// A null pdata: OS_RC_NULL_PART_DATA, after the checks of pevent.
INT8U OSMboxQuery(OS_EVENT* pevent, OS_MBOX_DATA* pdata);

// ---------------------------------------------------------------------------
// Message queues.

void* OSQAccept(OS_EVENT* pevent);
// Null also for storage that cannot be had: a null start with a size above
// 0, or slots past the highest address the port's pointers reach.
OS_EVENT* OSQCreate(void** start, INT16U size);
// Waiters released by OS_DELOPT_ALWAYS: OS_RC_TIMEOUT and null.
OS_EVENT* OSQDel(OS_EVENT* pevent, INT8U opt, INT8U* err);
INT8U OSQFlush(OS_EVENT* pevent);
void* OSQPend(OS_EVENT* pevent, INT16U timeout, INT8U* err);
INT8U OSQPost(OS_EVENT* pevent, void* msg);
INT8U OSQPostFront(OS_EVENT* pevent, void* msg);
INT8U OSQPostOpt(OS_EVENT* pevent, void* msg, INT8U opt);
// A null pdata: OS_RC_NULL_PART_DATA, after the checks of pevent.
INT8U OSQQuery(OS_EVENT* pevent, OS_Q_DATA* pdata);

// ---------------------------------------------------------------------------
// Event flag groups. As for the event services: the creation, deletion and
// pend are for tasks only (OS_RC_CREATE_IN_ISR, OS_RC_DEL_IN_ISR,
// OS_RC_PEND_IN_ISR), and a pend that would have to wait under the
// scheduler lock or before OSStart ends at once with OS_RC_TIMEOUT and 0.

OS_FLAGS OSFlagAccept(OS_FLAG_GRP* pgrp, OS_FLAGS flags, INT8U wait_type, INT8U* err);
OS_FLAG_GRP* OSFlagCreate(OS_FLAGS flags, INT8U* err);
// Waiters released by OS_DELOPT_ALWAYS: OS_RC_TIMEOUT and 0.
OS_FLAG_GRP* OSFlagDel(OS_FLAG_GRP* pgrp, INT8U opt, INT8U* err);
// A wait that the group's deletion ended reports OS_RC_TIMEOUT and returns
// 0; so does one that a post ended when the group was deleted before the
// waiter ran again: it consumes nothing, whatever group the record holds by
// then (a group made again may take the same record).
OS_FLAGS OSFlagPend(OS_FLAG_GRP* pgrp, OS_FLAGS flags, INT8U wait_type, INT16U timeout,
                    INT8U* err);
// The flags after the post and after the consumption of every waiter that
// ran before it returns; but when one of those deleted the group (and maybe
// made another in the same record), the flags as this post's own change left
// them.
OS_FLAGS OSFlagPost(OS_FLAG_GRP* pgrp, OS_FLAGS flags, INT8U opt, INT8U* err);
OS_FLAGS OSFlagQuery(OS_FLAG_GRP* pgrp, INT8U* err);

// ---------------------------------------------------------------------------
// Memory partitions.

// Every partition service may be called from a handler too. None waits: a
// task that must wait for a block counts them with a semaphore.

// An area that would run past the highest address the port's pointers
// reach (on the real-mode port, the end of the program's segment):
// OS_RC_NULL_PART_ADDR.
OS_MEM* OSMemCreate(void* addr, INT32U nblks, INT32U blksize, INT8U* err);
void* OSMemGet(OS_MEM* pmem, INT8U* err);
// A pointer that is not the start of one of the partition's blocks is
// refused with OS_RC_NULL_BLOCK, and a block that is free already (a second
// put of it) with OS_RC_PART_OVERFULL; neither changes anything. The block's
// first bytes tell a block handed out from a free one at a cost that does
// not grow with the partition, unless they hold the address of another of
// its blocks other than the first free one (a stale link after gets and puts
// in another order, or the caller's own pointer): only then does the put look
// through the free blocks, a task's put 16 at a time, each step with
// interrupts disabled, under the scheduler lock; a handler's put, and start-
// up code's before OSStart, all at once.
INT8U OSMemPut(OS_MEM* pmem, void* pblk);
INT8U OSMemQuery(OS_MEM* pmem, OS_MEM_DATA* pdata);

// ---------------------------------------------------------------------------
// The port contract: what every processor port defines besides the inline
// steps of its os_cpu.hpp.

// Calls OSTaskSwHook, sets OSRunning to 1 and resumes OSTCBHighRdy from its
// initial frame. Never returns.
void OSStartHighRdy();
// From OSIntExit, interrupts disabled, outermost interrupt: calls
// OSTaskSwHook, makes OSTCBHighRdy/OSPrioHighRdy current and resumes it. The
// interrupted task's context was saved when the interrupt was entered.
void OSIntCtxSw();
// Handler of the context-switch trap (vector 0x80) that OS_TASK_SWITCH raises.
void OSCtxSw();
// Handler of the timer interrupt (vector 0x08), installed from a task, in
// one critical section with PC_SetTickRate: it counts OSIntNesting whether
// or not multitasking runs. A handler of the application's own may run it
// nested, as the interrupt it is. On the real PC a tick that finds a foreign
// stack (a task inside a DOS call) counts the tick on a stack of the port's
// and switches no task; so do an application's handlers written with the
// real-mode port's OS_ISR_ENTER/OS_ISR_EXIT (os_cpu_frame.h).
void OSTickISR();
// Builds the frame of a task that has not run yet below ptos, so that the
// first switch enters task(pdata) with interrupts enabled; returns the value
// for OSTCBStkPtr. The real-mode port's frame keeps FS and GS too (23 words,
// 27 for a new task, the result 26 elements below ptos); a new task starts
// with its creator's FS and GS.
OS_STK* OSTaskStkInit(OS_TASK_FN task, void* pdata, OS_STK* ptos, INT16U opt);

// The hooks. The ports' own (ports/hooks.cpp) do nothing, each replaced by
// an application's hook of the same name; the tick count on row 4 is the
// demonstration's OSTimeTickHook, not the port's.
void OSInitHookBegin();
void OSInitHookEnd();
void OSTCBInitHook(OS_TCB* ptcb);
void OSTaskCreateHook(OS_TCB* ptcb);
void OSTaskDelHook(OS_TCB* ptcb);
void OSTaskIdleHook();
void OSTaskStatHook();
void OSTaskSwHook();
void OSTimeTickHook();

}  // extern "C"

// ---------------------------------------------------------------------------
// Layout facts the ports and the query services rely on.

static_assert(offsetof(OS_TCB, OSTCBStkPtr) == 0, "the ports store the stack pointer at offset 0");
static_assert(offsetof(OS_TCB, OSTCBStkPtr) < offsetof(OS_TCB, OSTCBExtPtr) &&
              offsetof(OS_TCB, OSTCBExtPtr) < offsetof(OS_TCB, OSTCBStkBottom) &&
              offsetof(OS_TCB, OSTCBStkBottom) < offsetof(OS_TCB, OSTCBStkSize) &&
              offsetof(OS_TCB, OSTCBStkSize) < offsetof(OS_TCB, OSTCBOpt) &&
              offsetof(OS_TCB, OSTCBOpt) < offsetof(OS_TCB, OSTCBId) &&
              offsetof(OS_TCB, OSTCBId) < offsetof(OS_TCB, OSTCBNext) &&
              offsetof(OS_TCB, OSTCBNext) < offsetof(OS_TCB, OSTCBPrev) &&
              offsetof(OS_TCB, OSTCBPrev) < offsetof(OS_TCB, OSTCBEventPtr) &&
              offsetof(OS_TCB, OSTCBEventPtr) < offsetof(OS_TCB, OSTCBMsg) &&
              offsetof(OS_TCB, OSTCBMsg) < offsetof(OS_TCB, OSTCBFlagNode) &&
              offsetof(OS_TCB, OSTCBFlagNode) < offsetof(OS_TCB, OSTCBFlagsRdy) &&
              offsetof(OS_TCB, OSTCBFlagsRdy) < offsetof(OS_TCB, OSTCBDly) &&
              offsetof(OS_TCB, OSTCBDly) < offsetof(OS_TCB, OSTCBStat) &&
              offsetof(OS_TCB, OSTCBStat) < offsetof(OS_TCB, OSTCBPrio) &&
              offsetof(OS_TCB, OSTCBPrio) < offsetof(OS_TCB, OSTCBX) &&
              offsetof(OS_TCB, OSTCBX) < offsetof(OS_TCB, OSTCBY) &&
              offsetof(OS_TCB, OSTCBY) < offsetof(OS_TCB, OSTCBBitX) &&
              offsetof(OS_TCB, OSTCBBitX) < offsetof(OS_TCB, OSTCBBitY) &&
              offsetof(OS_TCB, OSTCBBitY) < offsetof(OS_TCB, OSTCBDelReq),
              "OS_TCB field order");
static_assert(offsetof(OS_EVENT, OSEventType) < offsetof(OS_EVENT, OSEventGrp) &&
              offsetof(OS_EVENT, OSEventGrp) < offsetof(OS_EVENT, OSEventCnt) &&
              offsetof(OS_EVENT, OSEventCnt) < offsetof(OS_EVENT, OSEventPtr) &&
              offsetof(OS_EVENT, OSEventPtr) < offsetof(OS_EVENT, OSEventTbl),
              "OS_EVENT field order");
static_assert(offsetof(OS_Q, OSQPtr) < offsetof(OS_Q, OSQStart) &&
              offsetof(OS_Q, OSQStart) < offsetof(OS_Q, OSQEnd) &&
              offsetof(OS_Q, OSQEnd) < offsetof(OS_Q, OSQIn) &&
              offsetof(OS_Q, OSQIn) < offsetof(OS_Q, OSQOut) &&
              offsetof(OS_Q, OSQOut) < offsetof(OS_Q, OSQSize) &&
              offsetof(OS_Q, OSQSize) < offsetof(OS_Q, OSQEntries),
              "OS_Q field order");
static_assert(offsetof(OS_FLAG_GRP, OSFlagType) < offsetof(OS_FLAG_GRP, OSFlagWaitList) &&
              offsetof(OS_FLAG_GRP, OSFlagWaitList) < offsetof(OS_FLAG_GRP, OSFlagFlags),
              "OS_FLAG_GRP field order");
static_assert(offsetof(OS_FLAG_NODE, OSFlagNodeNext) < offsetof(OS_FLAG_NODE, OSFlagNodePrev) &&
              offsetof(OS_FLAG_NODE, OSFlagNodePrev) < offsetof(OS_FLAG_NODE, OSFlagNodeTCB) &&
              offsetof(OS_FLAG_NODE, OSFlagNodeTCB) < offsetof(OS_FLAG_NODE, OSFlagNodeFlagGrp) &&
              offsetof(OS_FLAG_NODE, OSFlagNodeFlagGrp) < offsetof(OS_FLAG_NODE, OSFlagNodeFlags) &&
              offsetof(OS_FLAG_NODE, OSFlagNodeFlags) < offsetof(OS_FLAG_NODE, OSFlagNodeWaitType),
              "OS_FLAG_NODE field order");
static_assert(offsetof(OS_MEM, OSMemAddr) < offsetof(OS_MEM, OSMemFreeList) &&
              offsetof(OS_MEM, OSMemFreeList) < offsetof(OS_MEM, OSMemBlkSize) &&
              offsetof(OS_MEM, OSMemBlkSize) < offsetof(OS_MEM, OSMemNBlks) &&
              offsetof(OS_MEM, OSMemNBlks) < offsetof(OS_MEM, OSMemNFree),
              "OS_MEM field order");
static_assert(offsetof(OS_SEM_DATA, OSCnt) < offsetof(OS_SEM_DATA, OSEventTbl) &&
              offsetof(OS_SEM_DATA, OSEventTbl) < offsetof(OS_SEM_DATA, OSEventGrp),
              "OS_SEM_DATA field order");
static_assert(offsetof(OS_MUTEX_DATA, OSEventTbl) < offsetof(OS_MUTEX_DATA, OSEventGrp) &&
              offsetof(OS_MUTEX_DATA, OSEventGrp) < offsetof(OS_MUTEX_DATA, OSValue) &&
              offsetof(OS_MUTEX_DATA, OSValue) < offsetof(OS_MUTEX_DATA, OSOwnerPrio) &&
              offsetof(OS_MUTEX_DATA, OSOwnerPrio) < offsetof(OS_MUTEX_DATA, OSMutexPIP),
              "OS_MUTEX_DATA field order");
static_assert(offsetof(OS_MBOX_DATA, OSMsg) < offsetof(OS_MBOX_DATA, OSEventTbl) &&
              offsetof(OS_MBOX_DATA, OSEventTbl) < offsetof(OS_MBOX_DATA, OSEventGrp),
              "OS_MBOX_DATA field order");
static_assert(offsetof(OS_Q_DATA, OSMsg) < offsetof(OS_Q_DATA, OSNMsgs) &&
              offsetof(OS_Q_DATA, OSNMsgs) < offsetof(OS_Q_DATA, OSQSize) &&
              offsetof(OS_Q_DATA, OSQSize) < offsetof(OS_Q_DATA, OSEventTbl) &&
              offsetof(OS_Q_DATA, OSEventTbl) < offsetof(OS_Q_DATA, OSEventGrp),
              "OS_Q_DATA field order");
static_assert(offsetof(OS_MEM_DATA, OSAddr) < offsetof(OS_MEM_DATA, OSFreeList) &&
              offsetof(OS_MEM_DATA, OSFreeList) < offsetof(OS_MEM_DATA, OSBlkSize) &&
              offsetof(OS_MEM_DATA, OSBlkSize) < offsetof(OS_MEM_DATA, OSNBlks) &&
              offsetof(OS_MEM_DATA, OSNBlks) < offsetof(OS_MEM_DATA, OSNFree) &&
              offsetof(OS_MEM_DATA, OSNFree) < offsetof(OS_MEM_DATA, OSNUsed),
              "OS_MEM_DATA field order");
static_assert(offsetof(OS_STK_DATA, OSFree) < offsetof(OS_STK_DATA, OSUsed),
              "OS_STK_DATA field order");
