// Every service called with every kind of bad input that applies to it: a
// null object, an object of another kind, a freed object, a priority out of
// range, OS_PRIO_CURRENT where it is refused, the idle task's priority, a
// free priority, a reserved priority (a mutex's inheritance priority),
// interrupt level, a bad option, a bad wait type, a null message, a null
// block, a full or empty object. Each row runs on a fresh kernel: its setup
// makes the objects, then the call must give the row's code (or the value
// that stands for a refusal) and leave every byte of the kernel's state as
// it was.
//
// Codes the team decided where the definition leaves the choice open: a
// reserved priority is "no task", with each service's own code; a pend
// under the scheduler lock, and an owner's pend on its own mutex, end at
// once with OS_RC_TIMEOUT; a put of a block the partition does not own
// (foreign, off a block boundary, to a control block never created) gets
// OS_RC_NULL_BLOCK, and a put of a block that is free already (a double put)
// OS_RC_PART_OVERFULL, as a put to a partition whose blocks are all free is;
// an area or queue storage the platform's pointers cannot
// span is refused like a null one (OS_RC_NULL_PART_ADDR, a null queue); a
// null result record of any query, after the checks of its object, gets
// OS_RC_NULL_PART_DATA, the code of the partition query's.

#include "harness.hpp"
#include "invariants.hpp"

#include "os_private.hpp"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using test::Finish;

// What a call that reports no code by itself returned, as a code for the
// table: kNull for a null (or 0) result, kValue for anything else.
constexpr INT8U kNull = 0xF0;
// No row names this value as its expected code, so a call that yields it fails its row. That is
// how a call that returned something where it had to return nothing shows up in the table.
constexpr INT8U kValue = 0xF1;
// A service that returns nothing.
constexpr INT8U kVoid = 0xF2;

// Turns the pointer from a create or an accept into a table code. A row such as OSQAccept on an
// empty queue expects kNull; a message returned by mistake becomes kValue and does not match.
INT8U IsNull(const void* p)
{
    return p == nullptr ? kNull : kValue;
}

// A code reported through err together with a value that must be the
// refused one (0 or null): the code, or kValue when the value was not. err
// is read after the call, whichever argument is evaluated first.
INT8U Refused(bool refused_value, const INT8U& err)
{
    // Folds two results into one code. OSSemDel with option 2 must hand g_e back and set
    // OS_RC_BAD_OPT: if it returned null instead, the comparison is false and the row sees kValue,
    // even though err may be right.
    return refused_value ? err : kValue;
}

// ---------------------------------------------------------------------------
// The objects a row's setup makes.

OS_EVENT* g_e;        // the subject: an event of the kind the row's service handles
OS_EVENT* g_other;    // a live event of another kind
OS_EVENT* g_freed;    // an event control block given back to the pool
OS_FLAG_GRP* g_grp;
OS_FLAG_GRP* g_grp_freed;
OS_MEM* g_part;       // a partition of two 16-byte blocks
OS_MEM* g_never;      // a partition control block never created
void* g_block;        // a block got from g_part
// Room for four 16-byte blocks, of which g_part uses the first two. So g_area + 32, the address
// just past the partition, still lies inside this array.
alignas(16) INT8U g_area[64];
// Backs the partitions of PartsTaken and doubles as an address that g_part does not own.
alignas(16) INT8U g_area2[256];
// Storage for every queue made here. Only one queue exists in a row, so sharing the array does no
// harm.
void* g_slots[4];
// Its value is never read; only its address is used, as a message that is not null.
int g_msg;
void* const kMsg = &g_msg;

// A task at priority 0 that does `g_helper_does`, then waits for good.
void (*g_helper_does)();
// Body of each task the fixtures create. It reads g_helper_does when it first runs, so the pointer
// has to be set before the task is created and must not change until then.
void Helper(void*)
{
    if (g_helper_does != nullptr) {
        g_helper_does();
    }
    for (;;) {
        // The body must not return, so it keeps delaying itself. The long delay also takes the
        // helper off the processor, which lets the less urgent task that runs the row go on.
        OSTimeDly(60000);
    }
}

// The helper at priority 0 is more urgent than the row's task at priority 1. With the scheduler
// unlocked it therefore runs inside OSTaskCreate, and when this function returns the helper has
// already taken the object or is waiting on it. Called under a scheduler lock, it would return
// before the helper had done anything.
void StartHelper(void (*does)())
{
    g_helper_does = does;
    // Stacks are numbered by use and not by priority: 1 for this helper, 2 for a task at priority
    // 2, and 3 for the creation calls under test, so that none of them overlap.
    ASSERT_EQ(OSTaskCreate(&Helper, nullptr, test::Top(1), 0), OS_RC_OK);
}

// A task at priority 2 made with OSTaskCreate (no stack checking), delayed.
void ParkedAt2()
{
    // Clears the body left by an earlier row, since ExpectRows does not reset this pointer.
    // Without it the task could run a pend on an object of a kernel that is gone.
    g_helper_does = nullptr;
    ASSERT_EQ(OSTaskCreate(&Helper, nullptr, test::Top(2), 2), OS_RC_OK);
}

// Makes an object with nothing to give: no unit, no message, or a mutex without an owner. A pend
// on the first three therefore has to wait, while a mutex must first be taken by someone.
OS_EVENT* Make(INT8U kind)
{
    INT8U err = 0;
    switch (kind) {
    case OS_EK_SEM: return OSSemCreate(0);
    case OS_EK_MBOX: return OSMboxCreate(nullptr);
    // Two slots, so that QueueFull and this one share the same small size and a queue made here
    // starts empty.
    case OS_EK_Q: return OSQCreate(g_slots, 2);
    case OS_EK_MUTEX: return OSMutexCreate(2, &err);   // priority 0 is for a helper
    default: return nullptr;
    }
}

// The subject of a kind; the second event control block holds an event of
// another kind.
template <INT8U Kind>
void WithOther()
{
    // Takes both event control blocks of the pool. A fixture or a call that needs another event
    // cannot be combined with this one.
    g_e = Make(Kind);
    // The other object must differ in kind from the subject. A semaphore subject gets a mailbox,
    // and a mailbox, queue or mutex subject gets a semaphore, so one rule serves the rows of all
    // four services.
    g_other = Make(Kind == OS_EK_SEM ? OS_EK_MBOX : OS_EK_SEM);
    ASSERT_NE(g_e, nullptr);
    ASSERT_NE(g_other, nullptr);
}

// The subject of a kind; the second event control block was given back.
template <INT8U Kind>
void WithFreed()
{
    // The subject is made first on purpose. Made after the deletion, it could be given the very
    // block that was just returned, and g_freed would then point to a live object.
    g_e = Make(Kind);
    INT8U err = 0;
    g_freed = OSSemCreate(0);
    // The deletion returns null when it worked. The freed block was a semaphore, so the semaphore
    // rows also prove that a deleted block no longer passes for one.
    ASSERT_EQ(OSSemDel(g_freed, OS_DELOPT_NO_PEND, &err), nullptr);
    ASSERT_NE(g_e, nullptr);
}

// The subject, with a task at priority 0 waiting on it for good.
template <INT8U Kind>
void WithWaiter()
{
    g_e = Make(Kind);
    ASSERT_NE(g_e, nullptr);
    // A free mutex would go straight to the helper instead of making it wait. The row's own task
    // takes it first, so the helper's pend finds an owner.
    if (Kind == OS_EK_MUTEX) {
        INT8U err = 0;
        ASSERT_EQ(OSMutexAccept(g_e, &err), 1);
    }
    // Kind is a template parameter, not a variable, so the lambda needs no capture and still
    // converts to the plain function pointer StartHelper wants. The pends use timeout 0, which
    // waits without limit, so the waiter is still there when the row's call is made.
    StartHelper([] {
        INT8U err = 0;
        switch (Kind) {
        case OS_EK_SEM: OSSemPend(g_e, 0, &err); break;
        case OS_EK_MBOX: (void)OSMboxPend(g_e, 0, &err); break;
        case OS_EK_Q: (void)OSQPend(g_e, 0, &err); break;
        case OS_EK_MUTEX: OSMutexPend(g_e, 0, &err); break;
        default: break;
        }
    });
}

// Both event control blocks taken.
void EventsTaken()
{
    // The pool has two blocks in this configuration, so two creates exhaust it. With a larger pool
    // the rows that expect a refusal would get an object instead.
    ASSERT_NE(OSSemCreate(1), nullptr);
    ASSERT_NE(OSMboxCreate(nullptr), nullptr);
}

void SemFull()
{
    // 65535 is the largest value the 16-bit count holds. One more post would wrap it to 0, and
    // that is what the overflow code has to prevent.
    g_e = OSSemCreate(0xFFFF);
}

void MboxFull()
{
    // Creating the mailbox with a message fills it at once, since it holds a single message.
    g_e = OSMboxCreate(kMsg);
}

void QueueFull()
{
    // Two slots and two posts leave no room, so the row's own post is the third. The same message
    // twice is enough, since only the number of entries matters here.
    g_e = OSQCreate(g_slots, 2);
    ASSERT_EQ(OSQPost(g_e, kMsg), OS_RC_OK);
    ASSERT_EQ(OSQPost(g_e, kMsg), OS_RC_OK);
}

void QueueOfNoSlots()
{
    // Creation with size 0 must succeed, and the queue is then full from the start: zero entries
    // already equal zero slots. The post rows expect OS_RC_Q_FULL from it.
    g_e = OSQCreate(g_slots, 0);
    ASSERT_NE(g_e, nullptr);
}

template <INT8U Kind>
void Locked()
{
    // Makes the state in which a pend cannot succeed and must not wait either: the object has
    // nothing to give, and no other task may run to change that.
    g_e = Make(Kind);
    if (Kind == OS_EK_MUTEX) {
        // Owned by another task, so that the pend would have to wait.
        StartHelper([] {
            INT8U err = 0;
            // The helper accepts the mutex instead of pending on it, which cannot block, then goes
            // into its long delay while it still owns the mutex.
            ASSERT_EQ(OSMutexAccept(g_e, &err), 1);
        });
    }
    // Comes last, because the helper could not run under the lock and the mutex would stay free.
    // Nothing unlocks again; the row ends its run with the lock held.
    OSSchedLock();
}

// A mutex the running task (priority 1) owns; priority 0 is its PIP.
void MutexOwned()
{
    INT8U err = 0;
    // Priority 0 is reserved by this mutex, so this fixture cannot be combined with StartHelper,
    // which creates its task there.
    g_e = OSMutexCreate(0, &err);
    ASSERT_EQ(OSMutexAccept(g_e, &err), 1);
}

// A mutex another task owns.
void MutexOwnedByAnother()
{
    INT8U err = 0;
    // The inheritance priority is 2 here, not 0, to leave priority 0 free for the helper that
    // becomes the owner.
    g_e = OSMutexCreate(2, &err);
    StartHelper([] {
        INT8U e = 0;
        ASSERT_EQ(OSMutexAccept(g_e, &e), 1);
    });
}

// ----- task fixtures

// A mutex whose inheritance priority 0 is reserved; priority 2 is free.
void Reserved0()
{
    // The mutex is wanted only for its side effect: its inheritance priority occupies slot 0
    // without a task behind it. Rows then use 0 to ask how a service treats a priority that is
    // neither free nor a task's.
    INT8U err = 0;
    g_e = OSMutexCreate(0, &err);
    ASSERT_EQ(err, OS_RC_OK);
}

// RunRow calls the setup without testing it for null, so a row without objects still needs a
// function to point to.
void NoFixture() {}

// ----- flag fixtures

void Groups()
{
    INT8U err = 0;
    // Four flags set, 0x01 to 0x08. Rows can thus ask for a condition that is met already (0x01
    // set) or one that is not (0x10 or 0x30 set).
    g_grp = OSFlagCreate(0x0F, &err);
    g_grp_freed = OSFlagCreate(0, &err);
    // Deleted only after both groups exist, so that g_grp cannot have been given the freed control
    // block.
    ASSERT_EQ(OSFlagDel(g_grp_freed, OS_DELOPT_NO_PEND, &err), nullptr);
    // A live event, for the rows that hand an event to a flag service through EventAsGroup.
    g_e = OSSemCreate(0);
}

void GroupWithWaiter()
{
    INT8U err = 0;
    // The group starts with no flag set, so the helper's wait for 0x01 is unmet and it stays on
    // the wait list. Setting that flag is what would release it.
    g_grp = OSFlagCreate(0, &err);
    StartHelper([] {
        INT8U e = 0;
        (void)OSFlagPend(g_grp, 0x01, OS_FW_ALL_SET, 0, &e);
    });
}

void GroupsTaken()
{
    INT8U err = 0;
    // Follows the configured number of groups, so the fixture stays right when that number
    // changes.
    for (int i = 0; i < CFG_MAX_FLAGS; i++) {
        ASSERT_NE(OSFlagCreate(0, &err), nullptr);
    }
}

void GroupLocked()
{
    // The group keeps the flags 0x0F, and the row then waits for 0x10, which is not among them.
    // The lock comes after the creations and stays held to the end of the run.
    Groups();
    OSSchedLock();
}

// ----- partition fixtures

void Parts()
{
    INT8U err = 0;
    // Two blocks of 16 bytes at g_area and g_area + 16, both free after creation. A put is
    // therefore one too many until a block has been got.
    g_part = OSMemCreate(g_area, 2, 16, &err);
    // Read after the create, when the head of the free list is a control block that still belongs
    // to no partition. Read before, it would name the block that g_part is about to take.
    g_never = OSMemFreeList;
    g_e = OSSemCreate(0);
    ASSERT_EQ(err, OS_RC_OK);
}

// Takes both blocks out and keeps the first in g_block. The rows then know a block that may
// rightly be put back, so a refusal can only come from the argument under test.
void PartEmpty()
{
    Parts();
    INT8U err = 0;
    g_block = OSMemGet(g_part, &err);
    ASSERT_NE(OSMemGet(g_part, &err), nullptr);
}

// Block g_block is free again, the other one still out.
void PartOneFree()
{
    // With one block free and one out the partition is not full. A second put of g_block can
    // therefore not be caught by counting free blocks; the put has to find that this very block is
    // free already.
    PartEmpty();
    ASSERT_EQ(OSMemPut(g_part, g_block), OS_RC_OK);
}

void PartsTaken()
{
    INT8U err = 0;
    for (int i = 0; i < CFG_MAX_MEM_PART; i++) {
        // Each partition covers 32 bytes and the areas start 48 bytes apart: 0, 48, 96 and so on,
        // all multiples of 16 and none overlapping. The 256 bytes hold five such areas, the last
        // ending at 224, so a larger CFG_MAX_MEM_PART needs a larger array.
        ASSERT_NE(OSMemCreate(g_area2 + static_cast<ptrdiff_t>(i) * 48, 2, 16, &err), nullptr);
    }
}

// ---------------------------------------------------------------------------
// Rows

struct Row {
    // Used, with the input text, only to label a failure; the row's behaviour comes from its two
    // functions.
    const char* service;
    const char* input;     // the kind of bad input
    // Runs at task level, even when the call is to be made at interrupt level. It returns void,
    // which the ASSERT macros in the fixtures require.
    void (*setup)();
    // A plain function pointer, so the lambdas in the tables capture nothing. What they need comes
    // from the globals set by the setup or from static variables.
    INT8U (*call)();
    // Compared with what the call returned: a kernel code, or one of kNull and kVoid for services
    // that report no code.
    INT8U code;
    // The initialisers are positional: a lone true at the end of a row sets this field, and a
    // start-up row has to write false, true.
    bool isr = false;
    // From start-up code, after OSInit and before OSStart, instead of a task.
    bool before_start = false;
};

// The result of one row's run, kept outside the task's stack.
INT8U g_got;
// Text for the checks after the run. The strings are copied out here because the ones made during
// the run are locals of code that the run leaves behind; anything beyond 299 characters is cut
// off.
char g_changes[300];
char g_broken[300];
// The row in progress. RunRow is entered through functions that cannot carry it as an argument, so
// it is passed through this global.
const Row* g_row;

// The part that may run at interrupt level: snapshot, call, comparison. For such a row both
// snapshot and comparison happen inside the handler, so the difference is due to the call alone
// and not to entering or leaving the interrupt.
void RunRowBody()
{
    // Taken after the setup, so the objects the fixture made count as the state to be kept and not
    // as a change.
    const test::KernelState before = test::Snapshot();
    g_got = g_row->call();
    std::string changed = test::Changes(before);
    (void)std::snprintf(g_changes, sizeof g_changes, "%s", changed.c_str());
}

// Runs one row from inside the simulated program, either in the task at priority 1 or in start-up
// code. It leaves its findings in the globals and checks nothing itself; ExpectRows does that once
// the run has ended.
void RunRow()
{
    g_row->setup();
    if (g_row->isr) {
        // Only the call is made at interrupt level. The setup before it needs services that are
        // refused there, such as creating a semaphore.
        test::AsInterrupt(&RunRowBody);
    } else {
        RunRowBody();
    }
    // Checked back at the caller's level, so it also covers what leaving the handler did. It tests
    // the consistency of the whole kernel, where the snapshot only tests that nothing moved.
    std::string broken = test::CheckInvariants();
    (void)std::snprintf(g_broken, sizeof g_broken, "%s", broken.c_str());
    // Ends the run. Without it the helper tasks and the idle task would keep the simulation going.
    Finish();
}

// Runs the rows one after the other, each in a run of its own. The EXPECT checks do not stop the
// loop, so one failing row does not hide the others.
void ExpectRows(const Row* rows, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const Row& r = rows[i];
        g_row = &r;
        // A value no row expects. If the run dies before the call, the comparison below fails
        // instead of passing on the code that the row before it left.
        g_got = 0xEE;
        g_changes[0] = '\0';
        g_broken[0] = '\0';
        // The objects belong to the kernel of the row before. Nulling the pointers makes a row
        // with the wrong fixture meet a null and not a stale address that happens to look valid.
        g_e = g_other = g_freed = nullptr;
        g_grp = g_grp_freed = nullptr;
        g_part = g_never = nullptr;
        g_block = nullptr;
        // Two ways to the same RunRow. A start-up row runs in the program itself after OSInit,
        // with no task running; any other row runs in a task at priority 1, which is why the
        // tables treat 1 as the caller's priority.
        const sim::RunResult run = r.before_start ? test::RunProgram([] {
            OSInit();
            // OSInit must come first, as the fixtures create objects in the kernel it sets up. The
            // context switch handler is installed with interrupts off, and before RunRow, so it is
            // in place for whatever the row calls.
            OS_CPU_SR sr = OS_CRIT_ENTER();
            PlatformVectWrite(0x80, &OSCtxSw);
            OS_CRIT_EXIT(sr);
            RunRow();
        })
                                                  : test::RunTasks([](void*) { RunRow(); }, 1);
        // First check, since a run that ended badly explains the mismatches that follow it.
        // Service and input are printed because all rows of a test share these few lines.
        EXPECT_TRUE(run.Ok()) << r.service << ", " << r.input << ": " << run.Describe();
        EXPECT_EQ(g_got, r.code) << r.service << ", " << r.input;
        // Changes gives an empty text when nothing differs, so a failure prints what the refused
        // call altered.
        EXPECT_STREQ(g_changes, "") << r.service << ", " << r.input << ": state changed";
        EXPECT_STREQ(g_broken, "") << r.service << ", " << r.input;
    }
}

// Takes the table by reference so that its length is deduced: adding a row needs no count to be
// kept in step.
template <size_t N>
void ExpectRows(const Row (&rows)[N])
{
    ExpectRows(rows, N);
}

// The flag group pointer of a live group read as an event control block,
// and an event control block read as a flag group: objects of another kind
// for both families of services (each record's kind is its first byte).
OS_EVENT* GroupAsEvent()
{
    // Only for calls that must refuse the object on its kind. Anything beyond the first byte would
    // be read with the wrong layout, so the group must be live and its kind intact.
    return reinterpret_cast<OS_EVENT*>(g_grp);
}

OS_FLAG_GRP* EventAsGroup()
{
    // Needs a fixture that sets g_e as well as the groups; Groups does, with a semaphore.
    return reinterpret_cast<OS_FLAG_GRP*>(g_e);
}

// ---------------------------------------------------------------------------
// Time and scheduling

TEST(BadInput, TimeAndScheduling)
{
    // Some rows hold two faults to fix the order of the checks. With minutes 255, seconds 60 and
    // milli 1000 the minutes are reported; with an all-zero delay at interrupt level the interrupt
    // is. Priority 1 is the caller itself, which is running and so cannot be delayed, and that
    // gives OS_RC_NOT_DELAYED.
    const Row rows[] = {
        {"OSTimeDlyHMSM", "all zero", &NoFixture, [] { return OSTimeDlyHMSM(0, 0, 0, 0); },
         OS_RC_ZERO_DELAY},
        {"OSTimeDlyHMSM", "minutes 60", &NoFixture, [] { return OSTimeDlyHMSM(0, 60, 0, 0); },
         OS_RC_BAD_MINUTES},
        {"OSTimeDlyHMSM", "minutes 255, seconds and milli bad too", &NoFixture,
         [] { return OSTimeDlyHMSM(0, 255, 60, 1000); }, OS_RC_BAD_MINUTES},
        {"OSTimeDlyHMSM", "seconds 60", &NoFixture, [] { return OSTimeDlyHMSM(0, 0, 60, 0); },
         OS_RC_BAD_SECONDS},
        {"OSTimeDlyHMSM", "milli 1000", &NoFixture, [] { return OSTimeDlyHMSM(0, 0, 0, 1000); },
         OS_RC_BAD_MILLI},
        {"OSTimeDlyResume", "priority out of range", &NoFixture,
         [] { return OSTimeDlyResume(5); }, OS_RC_PRIO_RANGE},
        {"OSTimeDlyResume", "OS_PRIO_CURRENT", &NoFixture,
         [] { return OSTimeDlyResume(OS_PRIO_CURRENT); }, OS_RC_PRIO_RANGE},
        {"OSTimeDlyResume", "the idle task's priority", &NoFixture,
         [] { return OSTimeDlyResume(CFG_LOWEST_PRIO); }, OS_RC_PRIO_RANGE},
        {"OSTimeDlyResume", "a free priority", &NoFixture, [] { return OSTimeDlyResume(0); },
         OS_RC_NO_TASK},
        {"OSTimeDlyResume", "a reserved priority", &Reserved0, [] { return OSTimeDlyResume(0); },
         OS_RC_NO_TASK},
        {"OSTimeDlyResume", "a task not delayed", &NoFixture, [] { return OSTimeDlyResume(1); },
         OS_RC_NOT_DELAYED},
        {"OSTimeDly", "zero ticks", &NoFixture,
         [] {
             // The service returns nothing, so the code of this row matches whenever the call
             // comes back. The real test is that the state is unchanged: the caller must not have
             // left the ready list.
             OSTimeDly(0);
             return kVoid;
         },
         kVoid},
        {"OSTimeDly", "interrupt level", &NoFixture,
         [] {
             // A handler has no delay of its own: taking the running task off the ready list here
             // would delay whatever task was interrupted. The unchanged state shows that this did
             // not happen.
             OSTimeDly(5);
             return kVoid;
         },
         kVoid, true},
        {"OSTimeDlyHMSM", "interrupt level", &NoFixture,
         [] { return OSTimeDlyHMSM(0, 0, 1, 0); }, OS_RC_PEND_IN_ISR, true},
        {"OSTimeDlyHMSM", "all zero, at interrupt level", &NoFixture,
         [] { return OSTimeDlyHMSM(0, 0, 0, 0); }, OS_RC_PEND_IN_ISR, true},
        {"OSSchedUnlock", "no lock held", &NoFixture,
         [] {
             // Without a lock to undo, the nesting count is at zero and has to stay there; the
             // snapshot comparison would show any change.
             OSSchedUnlock();
             return kVoid;
         },
         kVoid},
        {"OSStart", "already running", &NoFixture,
         [] {
             // The kernel is running, so the call has to return to its caller and leave the
             // scheduling as it is. If it started a task anew, the row's result would never be
             // stored.
             OSStart();
             return kVoid;
         },
         kVoid},
    };
    ExpectRows(rows);
}

// ---------------------------------------------------------------------------
// Task services

INT8U CreateAt(INT8U prio)
{
    // All arguments but the priority are good, so only the priority can cause the refusal. Stack 3
    // is used by no fixture, and a create that went through by mistake would not damage a live
    // task.
    return OSTaskCreate(&Helper, nullptr, test::Top(3), prio);
}

INT8U CreateExtAt(INT8U prio)
{
    // The same idea for the extended call: the id, the stack limits and the options are valid.
    // Top(3) and the bottom address name the two ends of the same stack and have to be changed
    // together.
    return OSTaskCreateExt(&Helper, nullptr, test::Top(3), prio, 9, &test::g_stacks[3][0],
                           test::kStackSize, nullptr, OS_TOPT_STK_CHK | OS_TOPT_STK_CLR);
}

// A priority beyond the lowest one is out of range, while the idle task's priority is in range but
// occupied, hence OS_RC_PRIO_TAKEN and not OS_RC_PRIO_RANGE. A reserved priority counts as taken
// too, although no task has it: otherwise a mutex could not raise its owner to it later.
TEST(BadInput, TaskCreation)
{
    const Row rows[] = {
        {"OSTaskCreate", "priority out of range", &NoFixture, [] { return CreateAt(5); },
         OS_RC_PRIO_RANGE},
        {"OSTaskCreate", "OS_PRIO_CURRENT", &NoFixture, [] { return CreateAt(OS_PRIO_CURRENT); },
         OS_RC_PRIO_RANGE},
        {"OSTaskCreate", "the idle task's priority", &NoFixture,
         [] { return CreateAt(CFG_LOWEST_PRIO); }, OS_RC_PRIO_TAKEN},
        {"OSTaskCreate", "the statistics task's priority", &NoFixture, [] { return CreateAt(3); },
         OS_RC_PRIO_TAKEN},
        {"OSTaskCreate", "the caller's priority", &NoFixture, [] { return CreateAt(1); },
         OS_RC_PRIO_TAKEN},
        {"OSTaskCreate", "a reserved priority", &Reserved0, [] { return CreateAt(0); },
         OS_RC_PRIO_TAKEN},
        {"OSTaskCreateExt", "priority out of range", &NoFixture, [] { return CreateExtAt(5); },
         OS_RC_PRIO_RANGE},
        {"OSTaskCreateExt", "OS_PRIO_CURRENT", &NoFixture,
         [] { return CreateExtAt(OS_PRIO_CURRENT); }, OS_RC_PRIO_RANGE},
        {"OSTaskCreateExt", "the idle task's priority", &NoFixture,
         [] { return CreateExtAt(CFG_LOWEST_PRIO); }, OS_RC_PRIO_TAKEN},
        {"OSTaskCreateExt", "a taken priority", &NoFixture, [] { return CreateExtAt(3); },
         OS_RC_PRIO_TAKEN},
        {"OSTaskCreateExt", "a reserved priority", &Reserved0, [] { return CreateExtAt(0); },
         OS_RC_PRIO_TAKEN},
    };
    ExpectRows(rows);
}

// The interrupt check comes first for OSTaskDel: even OS_PRIO_CURRENT is refused, which would
// otherwise name the interrupted task. OSTaskDelReq has no such limit; called in a handler for a
// free priority it answers OS_RC_NO_TASK, as it does in a task. For an absent task the two
// services use different codes, and a reserved priority gets the code of a free one.
TEST(BadInput, TaskDeletion)
{
    const Row rows[] = {
        {"OSTaskDel", "interrupt level", &ParkedAt2, [] { return OSTaskDel(2); },
         OS_RC_TASK_DEL_IN_ISR, true},
        {"OSTaskDel", "interrupt level, OS_PRIO_CURRENT", &NoFixture,
         [] { return OSTaskDel(OS_PRIO_CURRENT); }, OS_RC_TASK_DEL_IN_ISR, true},
        {"OSTaskDel", "the idle task's priority", &NoFixture,
         [] { return OSTaskDel(CFG_LOWEST_PRIO); }, OS_RC_DEL_IDLE},
        {"OSTaskDel", "priority out of range", &NoFixture, [] { return OSTaskDel(5); },
         OS_RC_PRIO_RANGE},
        {"OSTaskDel", "priority 0xFE", &NoFixture, [] { return OSTaskDel(0xFE); },
         OS_RC_PRIO_RANGE},
        {"OSTaskDel", "a free priority", &NoFixture, [] { return OSTaskDel(2); },
         OS_RC_DEL_FAILED},
        {"OSTaskDel", "a reserved priority", &Reserved0, [] { return OSTaskDel(0); },
         OS_RC_DEL_FAILED},
        {"OSTaskDelReq", "the idle task's priority", &NoFixture,
         [] { return OSTaskDelReq(CFG_LOWEST_PRIO); }, OS_RC_DEL_IDLE},
        {"OSTaskDelReq", "priority out of range", &NoFixture, [] { return OSTaskDelReq(5); },
         OS_RC_PRIO_RANGE},
        {"OSTaskDelReq", "a free priority", &NoFixture, [] { return OSTaskDelReq(2); },
         OS_RC_NO_TASK},
        {"OSTaskDelReq", "a reserved priority", &Reserved0, [] { return OSTaskDelReq(0); },
         OS_RC_NO_TASK},
        {"OSTaskDelReq", "a free priority, at interrupt level", &NoFixture,
         [] { return OSTaskDelReq(2); }, OS_RC_NO_TASK, true},
    };
    ExpectRows(rows);
}

// OSTaskChangePrio takes the old priority, then the new one. A change to the priority the task
// already has is refused as taken, since the task itself occupies it. A reserved priority counts
// as taken when it is the new one and as absent when it is the old one. The idle priority is out
// of range here and for OSTaskResume, whereas OSTaskSuspend has a code of its own for it.
TEST(BadInput, TaskPriorityChangeSuspensionResumption)
{
    const Row rows[] = {
        {"OSTaskChangePrio", "old priority out of range", &NoFixture,
         [] { return OSTaskChangePrio(5, 0); }, OS_RC_PRIO_RANGE},
        {"OSTaskChangePrio", "old priority the idle task's", &NoFixture,
         [] { return OSTaskChangePrio(CFG_LOWEST_PRIO, 0); }, OS_RC_PRIO_RANGE},
        {"OSTaskChangePrio", "new priority the idle task's", &NoFixture,
         [] { return OSTaskChangePrio(1, CFG_LOWEST_PRIO); }, OS_RC_PRIO_RANGE},
        {"OSTaskChangePrio", "new priority out of range", &NoFixture,
         [] { return OSTaskChangePrio(1, 5); }, OS_RC_PRIO_RANGE},
        {"OSTaskChangePrio", "new priority OS_PRIO_CURRENT", &NoFixture,
         [] { return OSTaskChangePrio(1, OS_PRIO_CURRENT); }, OS_RC_PRIO_RANGE},
        {"OSTaskChangePrio", "new priority taken", &ParkedAt2,
         [] { return OSTaskChangePrio(1, 2); }, OS_RC_PRIO_TAKEN},
        {"OSTaskChangePrio", "new priority the old one", &NoFixture,
         [] { return OSTaskChangePrio(OS_PRIO_CURRENT, 1); }, OS_RC_PRIO_TAKEN},
        {"OSTaskChangePrio", "new priority reserved", &Reserved0,
         [] { return OSTaskChangePrio(1, 0); }, OS_RC_PRIO_TAKEN},
        {"OSTaskChangePrio", "old priority free", &NoFixture,
         [] { return OSTaskChangePrio(2, 0); }, OS_RC_PRIO_ABSENT},
        {"OSTaskChangePrio", "old priority reserved", &Reserved0,
         [] { return OSTaskChangePrio(0, 2); }, OS_RC_PRIO_ABSENT},
        {"OSTaskSuspend", "the idle task's priority", &NoFixture,
         [] { return OSTaskSuspend(CFG_LOWEST_PRIO); }, OS_RC_SUSPEND_IDLE},
        {"OSTaskSuspend", "priority out of range", &NoFixture, [] { return OSTaskSuspend(5); },
         OS_RC_PRIO_RANGE},
        {"OSTaskSuspend", "a free priority", &NoFixture, [] { return OSTaskSuspend(2); },
         OS_RC_SUSPEND_PRIO},
        {"OSTaskSuspend", "a reserved priority", &Reserved0, [] { return OSTaskSuspend(0); },
         OS_RC_SUSPEND_PRIO},
        {"OSTaskSuspend", "a free priority, at interrupt level", &NoFixture,
         [] { return OSTaskSuspend(2); }, OS_RC_SUSPEND_PRIO, true},
        {"OSTaskResume", "the idle task's priority", &NoFixture,
         [] { return OSTaskResume(CFG_LOWEST_PRIO); }, OS_RC_PRIO_RANGE},
        {"OSTaskResume", "OS_PRIO_CURRENT", &NoFixture,
         [] { return OSTaskResume(OS_PRIO_CURRENT); }, OS_RC_PRIO_RANGE},
        {"OSTaskResume", "priority out of range", &NoFixture, [] { return OSTaskResume(5); },
         OS_RC_PRIO_RANGE},
        {"OSTaskResume", "a free priority", &NoFixture, [] { return OSTaskResume(2); },
         OS_RC_RESUME_PRIO},
        {"OSTaskResume", "a reserved priority", &Reserved0, [] { return OSTaskResume(0); },
         OS_RC_RESUME_PRIO},
        {"OSTaskResume", "a task not suspended", &ParkedAt2, [] { return OSTaskResume(2); },
         OS_RC_NOT_SUSPENDED},
        {"OSTaskResume", "a task not suspended, at interrupt level", &ParkedAt2,
         [] { return OSTaskResume(2); }, OS_RC_NOT_SUSPENDED, true},
    };
    ExpectRows(rows);
}

// Outside the test because the table's lambdas capture nothing. The rows compare only the code and
// never look at what was copied.
OS_TCB g_tcb_copy;
OS_STK_DATA g_stk_data;

// The rows with a null record fix the order of the checks for OSTaskQuery: priority 5 with a null
// record gives the range code, but free priority 2 with a null record gives the null record code.
// So the range is checked first, then the record, and only then whether a task is there.
// OS_RC_TASK_OPT is for a task that exists but was made with OSTaskCreate, which turns on no stack
// checking.
TEST(BadInput, TaskQueryAndStackCheck)
{
    const Row rows[] = {
        {"OSTaskQuery", "priority out of range", &NoFixture,
         [] { return OSTaskQuery(5, &g_tcb_copy); }, OS_RC_PRIO_RANGE},
        {"OSTaskQuery", "priority 0xFE", &NoFixture, [] { return OSTaskQuery(0xFE, &g_tcb_copy); },
         OS_RC_PRIO_RANGE},
        {"OSTaskQuery", "a free priority", &NoFixture, [] { return OSTaskQuery(2, &g_tcb_copy); },
         OS_RC_PRIO_ABSENT},
        {"OSTaskQuery", "a reserved priority", &Reserved0,
         [] { return OSTaskQuery(0, &g_tcb_copy); }, OS_RC_PRIO_ABSENT},
        {"OSTaskStkChk", "priority out of range", &NoFixture,
         [] { return OSTaskStkChk(5, &g_stk_data); }, OS_RC_PRIO_RANGE},
        {"OSTaskStkChk", "a free priority", &NoFixture,
         [] { return OSTaskStkChk(2, &g_stk_data); }, OS_RC_NO_TASK},
        {"OSTaskStkChk", "a reserved priority", &Reserved0,
         [] { return OSTaskStkChk(0, &g_stk_data); }, OS_RC_NO_TASK},
        {"OSTaskStkChk", "a task made without stack checking", &ParkedAt2,
         [] { return OSTaskStkChk(2, &g_stk_data); }, OS_RC_TASK_OPT},
        {"OSTaskStkChk", "the caller, made without stack checking", &NoFixture,
         [] { return OSTaskStkChk(OS_PRIO_CURRENT, &g_stk_data); }, OS_RC_TASK_OPT},
        {"OSTaskQuery", "null result record", &NoFixture,
         [] { return OSTaskQuery(OS_PRIO_CURRENT, nullptr); }, OS_RC_NULL_PART_DATA},
        {"OSTaskQuery", "priority out of range, null record", &NoFixture,
         [] { return OSTaskQuery(5, nullptr); }, OS_RC_PRIO_RANGE},
        {"OSTaskQuery", "a free priority, null record", &NoFixture,
         [] { return OSTaskQuery(2, nullptr); }, OS_RC_NULL_PART_DATA},
        {"OSTaskQuery", "null result record, at interrupt level", &NoFixture,
         [] { return OSTaskQuery(OS_PRIO_CURRENT, nullptr); }, OS_RC_NULL_PART_DATA, true},
        {"OSTaskStkChk", "null result record", &NoFixture,
         [] { return OSTaskStkChk(CFG_LOWEST_PRIO, nullptr); }, OS_RC_NULL_PART_DATA},
        {"OSTaskStkChk", "priority out of range, null record", &NoFixture,
         [] { return OSTaskStkChk(5, nullptr); }, OS_RC_PRIO_RANGE},
    };
    ExpectRows(rows);
}

// ---------------------------------------------------------------------------
// Start-up code, before OSStart: OS_PRIO_CURRENT names no task, and a wait
// or a delay has no task to take away (each row's setup may create tasks,
// which do not run yet).

// A task at priority 2, created before OSStart.
void CreatedAt2()
{
    // The task exists but cannot run before OSStart. It gives the kernel one candidate that a
    // service might wrongly take for the current task when asked for OS_PRIO_CURRENT.
    g_helper_does = nullptr;
    ASSERT_EQ(OSTaskCreate(&Helper, nullptr, test::Top(2), 2), OS_RC_OK);
}

template <INT8U Kind>
void Made()
{
    // The subject alone, with no second object: the start-up rows test the absence of a task, not
    // a wrong object.
    g_e = Make(Kind);
    ASSERT_NE(g_e, nullptr);
}

void MadeGroup()
{
    INT8U err = 0;
    // Flags 0x0F are set, so the row's wait for 0x10 is unmet and would have to block.
    g_grp = OSFlagCreate(0x0F, &err);
    ASSERT_NE(g_grp, nullptr);
}

// Each row ends with false, true: not in an interrupt, but before OSStart. The task services
// answer with the code they use for an absent task, which differs from one to the next.
// OSTimeDlyHMSM still returns OS_RC_OK, because its arguments are good and there is just nobody to
// delay.
TEST(BadInput, BeforeStart)
{
    const Row rows[] = {
        {"OSTaskQuery", "OS_PRIO_CURRENT", &CreatedAt2,
         [] { return OSTaskQuery(OS_PRIO_CURRENT, &g_tcb_copy); }, OS_RC_PRIO_ABSENT, false,
         true},
        {"OSTaskStkChk", "OS_PRIO_CURRENT", &CreatedAt2,
         [] { return OSTaskStkChk(OS_PRIO_CURRENT, &g_stk_data); }, OS_RC_NO_TASK, false, true},
        {"OSTaskDelReq", "OS_PRIO_CURRENT", &CreatedAt2,
         [] { return OSTaskDelReq(OS_PRIO_CURRENT); }, OS_RC_NO_TASK, false, true},
        {"OSTaskSuspend", "OS_PRIO_CURRENT", &CreatedAt2,
         [] { return OSTaskSuspend(OS_PRIO_CURRENT); }, OS_RC_SUSPEND_PRIO, false, true},
        {"OSTaskChangePrio", "OS_PRIO_CURRENT", &CreatedAt2,
         [] { return OSTaskChangePrio(OS_PRIO_CURRENT, 1); }, OS_RC_PRIO_ABSENT, false, true},
        {"OSTaskDel", "OS_PRIO_CURRENT", &CreatedAt2, [] { return OSTaskDel(OS_PRIO_CURRENT); },
         OS_RC_DEL_FAILED, false, true},
        {"OSTimeDly", "no task to delay", &CreatedAt2,
         [] {
             // Has no code to return, so the row rests on the unchanged state; the task created at
             // priority 2 must not be the one that gets delayed.
             OSTimeDly(5);
             return kVoid;
         },
         kVoid, false, true},
        {"OSTimeDlyHMSM", "no task to delay", &CreatedAt2,
         [] { return OSTimeDlyHMSM(0, 0, 1, 0); }, OS_RC_OK, false, true},
        {"OSSemPend", "empty, no task to wait", &Made<OS_EK_SEM>,
         [] {
             // Timeout 0 normally waits without limit. Here no task could be put on the wait list
             // and nobody could post, so the call has to come back at once, with the code of a
             // wait that ended without a unit.
             INT8U err = 0;
             OSSemPend(g_e, 0, &err);
             return err;
         },
         OS_RC_TIMEOUT, false, true},
        {"OSMboxPend", "empty, no task to wait", &Made<OS_EK_MBOX>,
         [] {
             // A mailbox pend has a return value too, so the row asks for a null message together
             // with the code.
             INT8U err = 0;
             return Refused(OSMboxPend(g_e, 0, &err) == nullptr, err);
         },
         OS_RC_TIMEOUT, false, true},
        {"OSQPend", "empty, no task to wait", &Made<OS_EK_Q>,
         [] {
             INT8U err = 0;
             return Refused(OSQPend(g_e, 0, &err) == nullptr, err);
         },
         OS_RC_TIMEOUT, false, true},
        {"OSFlagPend", "unmet, no task to wait", &MadeGroup,
         [] {
             // The group holds 0x0F and the wait is for 0x10, so none of the wanted flags is set.
             // A refused wait gives 0 flags, not the group's current ones.
             INT8U err = 0;
             return Refused(OSFlagPend(g_grp, 0x10, OS_FW_ALL_SET, 0, &err) == 0, err);
         },
         OS_RC_TIMEOUT, false, true},
        {"OSMutexPend", "free, no task to own it", &Made<OS_EK_MUTEX>,
         [] {
             // The mutex is free, and still the pend fails: ownership is recorded as a task, and
             // there is none yet. The unchanged state shows that it was not marked as owned.
             INT8U err = 0;
             OSMutexPend(g_e, 0, &err);
             return err;
         },
         OS_RC_TIMEOUT, false, true},
        {"OSMutexAccept", "free, no task to own it", &Made<OS_EK_MUTEX>,
         [] {
             // Accept never waits, so it does not report a timeout. It says 0 for not obtained,
             // with OS_RC_OK, the same pair as for a mutex that another task owns.
             INT8U err = 0;
             return Refused(OSMutexAccept(g_e, &err) == 0, err);
         },
         OS_RC_OK, false, true},
    };
    ExpectRows(rows);
}

// ---------------------------------------------------------------------------
// Semaphores

TEST(BadInput, Semaphores)
{
    // Create and accept report no code, so their rows translate the result to kNull. The other
    // services name the fault, and where an input has several, the rows fix which one is reported:
    // interrupt level before a null object for the deletion, and the object's own faults before a
    // null record for the query.
    const Row rows[] = {
        {"OSSemCreate", "interrupt level", &NoFixture, [] { return IsNull(OSSemCreate(1)); },
         kNull, true},
        {"OSSemCreate", "no free event control block", &EventsTaken,
         [] { return IsNull(OSSemCreate(1)); }, kNull},
        {"OSSemDel", "interrupt level", &WithOther<OS_EK_SEM>,
         [] {
             // A refused deletion returns the pointer it was given, so that the caller keeps its
             // handle; null would mean that the object is gone. Both halves are tested by Refused.
             INT8U err = 0;
             return Refused(OSSemDel(g_e, OS_DELOPT_ALWAYS, &err) == g_e, err);
         },
         OS_RC_DEL_IN_ISR, true},
        {"OSSemDel", "null object at interrupt level", &NoFixture,
         [] {
             // The object is null, so the returned pointer is null whether the call was refused or
             // not, and only the code tells. It has to be the interrupt code, which shows that
             // this check comes before the null check.
             INT8U err = 0;
             return Refused(OSSemDel(nullptr, OS_DELOPT_ALWAYS, &err) == nullptr, err);
         },
         OS_RC_DEL_IN_ISR, true},
        {"OSSemDel", "null object", &NoFixture,
         [] {
             INT8U err = 0;
             return Refused(OSSemDel(nullptr, OS_DELOPT_ALWAYS, &err) == nullptr, err);
         },
         OS_RC_NULL_EVENT},
        {"OSSemDel", "object of another kind", &WithOther<OS_EK_SEM>,
         [] {
             INT8U err = 0;
             return Refused(OSSemDel(g_other, OS_DELOPT_ALWAYS, &err) == g_other, err);
         },
         OS_RC_WRONG_KIND},
        {"OSSemDel", "a flag group", &Groups,
         [] {
             // The kind in the first byte is a flag group's, which no event service may accept.
             // The group has to come back untouched, as a deletion would release a control block
             // of the wrong pool.
             INT8U err = 0;
             return Refused(OSSemDel(GroupAsEvent(), OS_DELOPT_ALWAYS, &err) == GroupAsEvent(), err);
         },
         OS_RC_WRONG_KIND},
        {"OSSemDel", "freed object", &WithFreed<OS_EK_SEM>,
         [] {
             // The block was a semaphore until the fixture deleted it. Being refused on its kind
             // shows that the deletion changed the kind, and so a second deletion cannot put the
             // block into the pool twice.
             INT8U err = 0;
             return Refused(OSSemDel(g_freed, OS_DELOPT_ALWAYS, &err) == g_freed, err);
         },
         OS_RC_WRONG_KIND},
        {"OSSemDel", "bad option 2", &WithOther<OS_EK_SEM>,
         [] {
             INT8U err = 0;
             return Refused(OSSemDel(g_e, 2, &err) == g_e, err);
         },
         OS_RC_BAD_OPT},
        {"OSSemDel", "bad option 0xFF, with a waiter", &WithWaiter<OS_EK_SEM>,
         [] {
             // Two things stand in the way, a bad option and a waiter, and the option is the one
             // reported. The waiter has to stay on the list: a bad option must not be taken for
             // OS_DELOPT_ALWAYS.
             INT8U err = 0;
             return Refused(OSSemDel(g_e, 0xFF, &err) == g_e, err);
         },
         OS_RC_BAD_OPT},
        {"OSSemDel", "a waiter, OS_DELOPT_NO_PEND", &WithWaiter<OS_EK_SEM>,
         [] {
             // The option allows deletion only when nobody waits. The helper at priority 0 is on
             // the wait list, so the semaphore stays and the helper goes on waiting.
             INT8U err = 0;
             return Refused(OSSemDel(g_e, OS_DELOPT_NO_PEND, &err) == g_e, err);
         },
         OS_RC_TASKS_WAITING},
        {"OSSemPend", "interrupt level", &WithOther<OS_EK_SEM>,
         [] {
             // A handler cannot wait, so the call is refused whatever the count is; here the
             // semaphore is empty as well.
             INT8U err = 0;
             OSSemPend(g_e, 0, &err);
             return err;
         },
         OS_RC_PEND_IN_ISR, true},
        {"OSSemPend", "null object", &NoFixture,
         [] {
             INT8U err = 0;
             OSSemPend(nullptr, 0, &err);
             return err;
         },
         OS_RC_NULL_EVENT},
        {"OSSemPend", "object of another kind", &WithOther<OS_EK_SEM>,
         [] {
             INT8U err = 0;
             OSSemPend(g_other, 0, &err);
             return err;
         },
         OS_RC_WRONG_KIND},
        {"OSSemPend", "freed object", &WithFreed<OS_EK_SEM>,
         [] {
             INT8U err = 0;
             OSSemPend(g_freed, 0, &err);
             return err;
         },
         OS_RC_WRONG_KIND},
        {"OSSemPend", "empty, under the scheduler lock", &Locked<OS_EK_SEM>,
         [] {
             // The scheduler is locked, so waiting would need a switch that cannot happen. The
             // call returns at once instead, with the timeout code although no tick has passed,
             // and leaves the caller ready.
             INT8U err = 0;
             OSSemPend(g_e, 0, &err);
             return err;
         },
         OS_RC_TIMEOUT},
        {"OSSemPost", "null object", &NoFixture, [] { return OSSemPost(nullptr); },
         OS_RC_NULL_EVENT},
        {"OSSemPost", "object of another kind", &WithOther<OS_EK_SEM>,
         [] { return OSSemPost(g_other); }, OS_RC_WRONG_KIND},
        {"OSSemPost", "a flag group", &Groups, [] { return OSSemPost(GroupAsEvent()); },
         OS_RC_WRONG_KIND},
        {"OSSemPost", "freed object", &WithFreed<OS_EK_SEM>, [] { return OSSemPost(g_freed); },
         OS_RC_WRONG_KIND},
        {"OSSemPost", "full (count 65535)", &SemFull, [] { return OSSemPost(g_e); },
         OS_RC_SEM_OVERFLOW},
        {"OSSemPost", "full, at interrupt level", &SemFull, [] { return OSSemPost(g_e); },
         OS_RC_SEM_OVERFLOW, true},
        {"OSSemAccept", "null object", &NoFixture,
         [] { return OSSemAccept(nullptr) == 0 ? kNull : kValue; }, kNull},
        {"OSSemAccept", "object of another kind", &WithOther<OS_EK_SEM>,
         [] { return OSSemAccept(g_other) == 0 ? kNull : kValue; }, kNull},
        {"OSSemAccept", "freed object", &WithFreed<OS_EK_SEM>,
         [] { return OSSemAccept(g_freed) == 0 ? kNull : kValue; }, kNull},
        {"OSSemAccept", "empty", &WithOther<OS_EK_SEM>,
         [] { return OSSemAccept(g_e) == 0 ? kNull : kValue; }, kNull},
        {"OSSemQuery", "null object", &NoFixture,
         [] {
             // The record is left uninitialised on purpose: a refused query is judged by its code
             // alone, so nothing here reads it.
             OS_SEM_DATA d;
             return OSSemQuery(nullptr, &d);
         },
         OS_RC_NULL_EVENT},
        {"OSSemQuery", "object of another kind", &WithOther<OS_EK_SEM>,
         [] {
             OS_SEM_DATA d;
             return OSSemQuery(g_other, &d);
         },
         OS_RC_WRONG_KIND},
        {"OSSemQuery", "freed object", &WithFreed<OS_EK_SEM>,
         [] {
             OS_SEM_DATA d;
             return OSSemQuery(g_freed, &d);
         },
         OS_RC_WRONG_KIND},
        {"OSSemQuery", "null result record", &WithOther<OS_EK_SEM>,
         [] { return OSSemQuery(g_e, nullptr); }, OS_RC_NULL_PART_DATA},
        {"OSSemQuery", "null object and null record", &NoFixture,
         [] { return OSSemQuery(nullptr, nullptr); }, OS_RC_NULL_EVENT},
        {"OSSemQuery", "object of another kind, null record", &WithOther<OS_EK_SEM>,
         [] { return OSSemQuery(g_other, nullptr); }, OS_RC_WRONG_KIND},
        {"OSSemQuery", "null result record, at interrupt level", &WithWaiter<OS_EK_SEM>,
         [] { return OSSemQuery(g_e, nullptr); }, OS_RC_NULL_PART_DATA, true},
    };
    ExpectRows(rows);
}

// ---------------------------------------------------------------------------
// Mutexes

TEST(BadInput, Mutexes)
{
    // Three things set mutexes apart: creation reserves a priority, only the owner may post, and
    // interrupt level is refused by every service, the query included. The fixtures use
    // inheritance priority 2 when a helper is needed at 0, and 0 otherwise.
    const Row rows[] = {
        {"OSMutexCreate", "interrupt level", &NoFixture,
         [] {
             INT8U err = 0;
             return Refused(OSMutexCreate(0, &err) == nullptr, err);
         },
         OS_RC_CREATE_IN_ISR, true},
        {"OSMutexCreate", "the idle task's priority", &NoFixture,
         [] {
             // Unlike task creation, which reports this priority as taken, a mutex gets the range
             // code for it: the idle task's priority can never serve as an inheritance priority.
             INT8U err = 0;
             return Refused(OSMutexCreate(CFG_LOWEST_PRIO, &err) == nullptr, err);
         },
         OS_RC_PRIO_RANGE},
        {"OSMutexCreate", "priority out of range", &NoFixture,
         [] {
             INT8U err = 0;
             return Refused(OSMutexCreate(5, &err) == nullptr, err);
         },
         OS_RC_PRIO_RANGE},
        {"OSMutexCreate", "OS_PRIO_CURRENT", &NoFixture,
         [] {
             INT8U err = 0;
             return Refused(OSMutexCreate(OS_PRIO_CURRENT, &err) == nullptr, err);
         },
         OS_RC_PRIO_RANGE},
        {"OSMutexCreate", "a task's priority", &NoFixture,
         [] {
             // Priority 1 belongs to the task that makes the call, so it is not free to be
             // reserved.
             INT8U err = 0;
             return Refused(OSMutexCreate(1, &err) == nullptr, err);
         },
         OS_RC_PRIO_TAKEN},
        {"OSMutexCreate", "the statistics task's priority", &NoFixture,
         [] {
             INT8U err = 0;
             return Refused(OSMutexCreate(3, &err) == nullptr, err);
         },
         OS_RC_PRIO_TAKEN},
        {"OSMutexCreate", "a reserved priority", &Reserved0,
         [] {
             // The setup's mutex holds priority 0 already. Two mutexes cannot share an inheritance
             // priority, since two owners could then need the same one at the same time.
             INT8U err = 0;
             return Refused(OSMutexCreate(0, &err) == nullptr, err);
         },
         OS_RC_PRIO_TAKEN},
        {"OSMutexCreate", "no free event control block", &EventsTaken,
         [] {
             // Priority 0 is free and valid, so only the empty pool stops the creation. The
             // unchanged state also shows that the priority does not stay reserved for a mutex
             // that was never made.
             INT8U err = 0;
             return Refused(OSMutexCreate(0, &err) == nullptr, err);
         },
         OS_RC_NULL_EVENT},
        {"OSMutexDel", "interrupt level", &WithOther<OS_EK_MUTEX>,
         [] {
             INT8U err = 0;
             return Refused(OSMutexDel(g_e, OS_DELOPT_ALWAYS, &err) == g_e, err);
         },
         OS_RC_DEL_IN_ISR, true},
        {"OSMutexDel", "null object", &NoFixture,
         [] {
             INT8U err = 0;
             return Refused(OSMutexDel(nullptr, OS_DELOPT_ALWAYS, &err) == nullptr, err);
         },
         OS_RC_NULL_EVENT},
        {"OSMutexDel", "object of another kind", &WithOther<OS_EK_MUTEX>,
         [] {
             INT8U err = 0;
             return Refused(OSMutexDel(g_other, OS_DELOPT_ALWAYS, &err) == g_other, err);
         },
         OS_RC_WRONG_KIND},
        {"OSMutexDel", "freed object", &WithFreed<OS_EK_MUTEX>,
         [] {
             INT8U err = 0;
             return Refused(OSMutexDel(g_freed, OS_DELOPT_ALWAYS, &err) == g_freed, err);
         },
         OS_RC_WRONG_KIND},
        {"OSMutexDel", "bad option", &WithOther<OS_EK_MUTEX>,
         [] {
             INT8U err = 0;
             return Refused(OSMutexDel(g_e, 2, &err) == g_e, err);
         },
         OS_RC_BAD_OPT},
        {"OSMutexDel", "a waiter, OS_DELOPT_NO_PEND", &WithWaiter<OS_EK_MUTEX>,
         [] {
             // The caller owns the mutex and the helper waits for it. The refusal must leave both
             // the owner and the wait list as they were.
             INT8U err = 0;
             return Refused(OSMutexDel(g_e, OS_DELOPT_NO_PEND, &err) == g_e, err);
         },
         OS_RC_TASKS_WAITING},
        {"OSMutexPend", "interrupt level", &WithOther<OS_EK_MUTEX>,
         [] {
             INT8U err = 0;
             OSMutexPend(g_e, 0, &err);
             return err;
         },
         OS_RC_PEND_IN_ISR, true},
        {"OSMutexPend", "null object", &NoFixture,
         [] {
             INT8U err = 0;
             OSMutexPend(nullptr, 0, &err);
             return err;
         },
         OS_RC_NULL_EVENT},
        {"OSMutexPend", "object of another kind", &WithOther<OS_EK_MUTEX>,
         [] {
             INT8U err = 0;
             OSMutexPend(g_other, 0, &err);
             return err;
         },
         OS_RC_WRONG_KIND},
        {"OSMutexPend", "freed object", &WithFreed<OS_EK_MUTEX>,
         [] {
             INT8U err = 0;
             OSMutexPend(g_freed, 0, &err);
             return err;
         },
         OS_RC_WRONG_KIND},
        {"OSMutexPend", "the owner pends on its own mutex", &MutexOwned,
         [] {
             // Waiting here would never end, as the only task that could release the mutex is the
             // one that waits. The pend gives up at once, and the mutex remains owned by the
             // caller.
             INT8U err = 0;
             OSMutexPend(g_e, 0, &err);
             return err;
         },
         OS_RC_TIMEOUT},
        {"OSMutexPend", "owned by another, under the scheduler lock", &Locked<OS_EK_MUTEX>,
         [] {
             // The owner is the delayed helper, which cannot run and give the mutex up while the
             // scheduler is locked.
             INT8U err = 0;
             OSMutexPend(g_e, 0, &err);
             return err;
         },
         OS_RC_TIMEOUT},
        {"OSMutexPost", "interrupt level", &MutexOwned, [] { return OSMutexPost(g_e); },
         OS_RC_POST_IN_ISR, true},
        {"OSMutexPost", "null object", &NoFixture, [] { return OSMutexPost(nullptr); },
         OS_RC_NULL_EVENT},
        {"OSMutexPost", "object of another kind", &WithOther<OS_EK_MUTEX>,
         [] { return OSMutexPost(g_other); }, OS_RC_WRONG_KIND},
        {"OSMutexPost", "freed object", &WithFreed<OS_EK_MUTEX>,
         [] { return OSMutexPost(g_freed); }, OS_RC_WRONG_KIND},
        {"OSMutexPost", "unowned", &WithOther<OS_EK_MUTEX>, [] { return OSMutexPost(g_e); },
         OS_RC_NOT_OWNER},
        {"OSMutexPost", "owned by another task", &MutexOwnedByAnother,
         [] { return OSMutexPost(g_e); }, OS_RC_NOT_OWNER},
        {"OSMutexAccept", "interrupt level", &WithOther<OS_EK_MUTEX>,
         [] {
             // The mutex is free, so only the level of the call can be the reason. Accept shares
             // the pend's interrupt code, as both would make a task the owner and a handler is
             // none.
             INT8U err = 0;
             return Refused(OSMutexAccept(g_e, &err) == 0, err);
         },
         OS_RC_PEND_IN_ISR, true},
        {"OSMutexAccept", "null object", &NoFixture,
         [] {
             INT8U err = 0;
             return Refused(OSMutexAccept(nullptr, &err) == 0, err);
         },
         OS_RC_NULL_EVENT},
        {"OSMutexAccept", "object of another kind", &WithOther<OS_EK_MUTEX>,
         [] {
             INT8U err = 0;
             return Refused(OSMutexAccept(g_other, &err) == 0, err);
         },
         OS_RC_WRONG_KIND},
        {"OSMutexAccept", "freed object", &WithFreed<OS_EK_MUTEX>,
         [] {
             INT8U err = 0;
             return Refused(OSMutexAccept(g_freed, &err) == 0, err);
         },
         OS_RC_WRONG_KIND},
        {"OSMutexAccept", "owned by another task", &MutexOwnedByAnother,
         [] {
             // That someone else holds the mutex is a normal answer for a call that does not wait:
             // the result is 0, and the code stays OS_RC_OK.
             INT8U err = 0;
             return Refused(OSMutexAccept(g_e, &err) == 0, err);
         },
         OS_RC_OK},
        {"OSMutexQuery", "interrupt level", &WithOther<OS_EK_MUTEX>,
         [] {
             // The object and the record are good, so the level alone is refused. The queries of
             // semaphores, mailboxes and queues have no such rule; at interrupt level they go on
             // to check the record.
             OS_MUTEX_DATA d;
             return OSMutexQuery(g_e, &d);
         },
         OS_RC_QUERY_IN_ISR, true},
        {"OSMutexQuery", "null object", &NoFixture,
         [] {
             OS_MUTEX_DATA d;
             return OSMutexQuery(nullptr, &d);
         },
         OS_RC_NULL_EVENT},
        {"OSMutexQuery", "object of another kind", &WithOther<OS_EK_MUTEX>,
         [] {
             OS_MUTEX_DATA d;
             return OSMutexQuery(g_other, &d);
         },
         OS_RC_WRONG_KIND},
        {"OSMutexQuery", "freed object", &WithFreed<OS_EK_MUTEX>,
         [] {
             OS_MUTEX_DATA d;
             return OSMutexQuery(g_freed, &d);
         },
         OS_RC_WRONG_KIND},
        {"OSMutexQuery", "null result record", &MutexOwnedByAnother,
         [] { return OSMutexQuery(g_e, nullptr); }, OS_RC_NULL_PART_DATA},
        {"OSMutexQuery", "null object and null record", &NoFixture,
         [] { return OSMutexQuery(nullptr, nullptr); }, OS_RC_NULL_EVENT},
        {"OSMutexQuery", "null result record, at interrupt level", &WithOther<OS_EK_MUTEX>,
         [] { return OSMutexQuery(g_e, nullptr); }, OS_RC_QUERY_IN_ISR, true},
    };
    // The last row pairs a null record with interrupt level and expects the interrupt code, so for
    // a mutex the level is checked before the record.
    ExpectRows(rows);
}

// ---------------------------------------------------------------------------
// Mailboxes

TEST(BadInput, Mailboxes)
{
    // The post rows with two faults fix an order: a null object comes before a null message, and a
    // null message before an object of the wrong kind. Fullness is looked at last. A broadcast to
    // a full mailbox is refused as well, since nobody is waiting and the message would have to be
    // stored.
    const Row rows[] = {
        {"OSMboxCreate", "interrupt level", &NoFixture,
         [] { return IsNull(OSMboxCreate(nullptr)); }, kNull, true},
        {"OSMboxCreate", "no free event control block", &EventsTaken,
         [] { return IsNull(OSMboxCreate(kMsg)); }, kNull},
        {"OSMboxDel", "interrupt level", &WithOther<OS_EK_MBOX>,
         [] {
             INT8U err = 0;
             return Refused(OSMboxDel(g_e, OS_DELOPT_ALWAYS, &err) == g_e, err);
         },
         OS_RC_DEL_IN_ISR, true},
        {"OSMboxDel", "null object", &NoFixture,
         [] {
             INT8U err = 0;
             return Refused(OSMboxDel(nullptr, OS_DELOPT_ALWAYS, &err) == nullptr, err);
         },
         OS_RC_NULL_EVENT},
        {"OSMboxDel", "object of another kind", &WithOther<OS_EK_MBOX>,
         [] {
             INT8U err = 0;
             return Refused(OSMboxDel(g_other, OS_DELOPT_ALWAYS, &err) == g_other, err);
         },
         OS_RC_WRONG_KIND},
        {"OSMboxDel", "freed object", &WithFreed<OS_EK_MBOX>,
         [] {
             // The freed block was a semaphore, so this row mainly shows that an unused block is
             // not accepted as a mailbox either.
             INT8U err = 0;
             return Refused(OSMboxDel(g_freed, OS_DELOPT_ALWAYS, &err) == g_freed, err);
         },
         OS_RC_WRONG_KIND},
        {"OSMboxDel", "bad option", &WithOther<OS_EK_MBOX>,
         [] {
             INT8U err = 0;
             return Refused(OSMboxDel(g_e, 7, &err) == g_e, err);
         },
         OS_RC_BAD_OPT},
        {"OSMboxDel", "a waiter, OS_DELOPT_NO_PEND", &WithWaiter<OS_EK_MBOX>,
         [] {
             // The helper waits in the mailbox, so this option must refuse and leave it waiting.
             INT8U err = 0;
             return Refused(OSMboxDel(g_e, OS_DELOPT_NO_PEND, &err) == g_e, err);
         },
         OS_RC_TASKS_WAITING},
        {"OSMboxPend", "interrupt level", &WithOther<OS_EK_MBOX>,
         [] {
             // The result has to be a null message together with the interrupt code, so that a
             // handler cannot mistake anything for a message.
             INT8U err = 0;
             return Refused(OSMboxPend(g_e, 0, &err) == nullptr, err);
         },
         OS_RC_PEND_IN_ISR, true},
        {"OSMboxPend", "null object", &NoFixture,
         [] {
             INT8U err = 0;
             return Refused(OSMboxPend(nullptr, 0, &err) == nullptr, err);
         },
         OS_RC_NULL_EVENT},
        {"OSMboxPend", "object of another kind", &WithOther<OS_EK_MBOX>,
         [] {
             INT8U err = 0;
             return Refused(OSMboxPend(g_other, 0, &err) == nullptr, err);
         },
         OS_RC_WRONG_KIND},
        {"OSMboxPend", "freed object", &WithFreed<OS_EK_MBOX>,
         [] {
             INT8U err = 0;
             return Refused(OSMboxPend(g_freed, 0, &err) == nullptr, err);
         },
         OS_RC_WRONG_KIND},
        {"OSMboxPend", "empty, under the scheduler lock", &Locked<OS_EK_MBOX>,
         [] {
             // The mailbox is empty and the lock keeps any other task from posting, so the pend
             // ends at once with a null message.
             INT8U err = 0;
             return Refused(OSMboxPend(g_e, 0, &err) == nullptr, err);
         },
         OS_RC_TIMEOUT},
        {"OSMboxPost", "null object", &NoFixture, [] { return OSMboxPost(nullptr, kMsg); },
         OS_RC_NULL_EVENT},
        {"OSMboxPost", "null object and null message", &NoFixture,
         [] { return OSMboxPost(nullptr, nullptr); }, OS_RC_NULL_EVENT},
        {"OSMboxPost", "null message", &WithOther<OS_EK_MBOX>,
         [] { return OSMboxPost(g_e, nullptr); }, OS_RC_NULL_MSG},
        {"OSMboxPost", "null message, with a waiter", &WithWaiter<OS_EK_MBOX>,
         [] { return OSMboxPost(g_e, nullptr); }, OS_RC_NULL_MSG},
        {"OSMboxPost", "null message to another kind", &WithOther<OS_EK_MBOX>,
         [] { return OSMboxPost(g_other, nullptr); }, OS_RC_NULL_MSG},
        {"OSMboxPost", "object of another kind", &WithOther<OS_EK_MBOX>,
         [] { return OSMboxPost(g_other, kMsg); }, OS_RC_WRONG_KIND},
        {"OSMboxPost", "a flag group", &Groups, [] { return OSMboxPost(GroupAsEvent(), kMsg); },
         OS_RC_WRONG_KIND},
        {"OSMboxPost", "freed object", &WithFreed<OS_EK_MBOX>,
         [] { return OSMboxPost(g_freed, kMsg); }, OS_RC_WRONG_KIND},
        {"OSMboxPost", "full", &MboxFull, [] { return OSMboxPost(g_e, kMsg); },
         OS_RC_MBOX_FULL},
        {"OSMboxPost", "full, at interrupt level", &MboxFull, [] { return OSMboxPost(g_e, kMsg); },
         OS_RC_MBOX_FULL, true},
        {"OSMboxPostOpt", "null object", &NoFixture,
         [] { return OSMboxPostOpt(nullptr, kMsg, OS_POSTOPT_BROADCAST); }, OS_RC_NULL_EVENT},
        {"OSMboxPostOpt", "null message", &WithOther<OS_EK_MBOX>,
         [] { return OSMboxPostOpt(g_e, nullptr, OS_POSTOPT_BROADCAST); }, OS_RC_NULL_MSG},
        {"OSMboxPostOpt", "object of another kind", &WithOther<OS_EK_MBOX>,
         [] { return OSMboxPostOpt(g_other, kMsg, OS_POSTOPT_NONE); }, OS_RC_WRONG_KIND},
        {"OSMboxPostOpt", "freed object", &WithFreed<OS_EK_MBOX>,
         [] { return OSMboxPostOpt(g_freed, kMsg, OS_POSTOPT_NONE); }, OS_RC_WRONG_KIND},
        {"OSMboxPostOpt", "full, broadcast", &MboxFull,
         [] { return OSMboxPostOpt(g_e, kMsg, OS_POSTOPT_BROADCAST); }, OS_RC_MBOX_FULL},
        {"OSMboxAccept", "null object", &NoFixture, [] { return IsNull(OSMboxAccept(nullptr)); },
         kNull},
        {"OSMboxAccept", "object of another kind", &WithOther<OS_EK_MBOX>,
         [] { return IsNull(OSMboxAccept(g_other)); }, kNull},
        {"OSMboxAccept", "freed object", &WithFreed<OS_EK_MBOX>,
         [] { return IsNull(OSMboxAccept(g_freed)); }, kNull},
        {"OSMboxAccept", "empty", &WithOther<OS_EK_MBOX>, [] { return IsNull(OSMboxAccept(g_e)); },
         kNull},
        {"OSMboxQuery", "null object", &NoFixture,
         [] {
             // Needed only to rule out the null record as the cause; its contents are not looked
             // at.
             OS_MBOX_DATA d;
             return OSMboxQuery(nullptr, &d);
         },
         OS_RC_NULL_EVENT},
        {"OSMboxQuery", "object of another kind", &WithOther<OS_EK_MBOX>,
         [] {
             OS_MBOX_DATA d;
             return OSMboxQuery(g_other, &d);
         },
         OS_RC_WRONG_KIND},
        {"OSMboxQuery", "freed object", &WithFreed<OS_EK_MBOX>,
         [] {
             OS_MBOX_DATA d;
             return OSMboxQuery(g_freed, &d);
         },
         OS_RC_WRONG_KIND},
        {"OSMboxQuery", "null result record", &MboxFull,
         [] { return OSMboxQuery(g_e, nullptr); }, OS_RC_NULL_PART_DATA},
        {"OSMboxQuery", "null object and null record", &NoFixture,
         [] { return OSMboxQuery(nullptr, nullptr); }, OS_RC_NULL_EVENT},
        {"OSMboxQuery", "object of another kind, null record", &WithOther<OS_EK_MBOX>,
         [] { return OSMboxQuery(g_other, nullptr); }, OS_RC_WRONG_KIND},
        {"OSMboxQuery", "null result record, at interrupt level", &WithWaiter<OS_EK_MBOX>,
         [] { return OSMboxQuery(g_e, nullptr); }, OS_RC_NULL_PART_DATA, true},
    };
    ExpectRows(rows);
}

// ---------------------------------------------------------------------------
// Queues

using QPostFn = INT8U (*)(OS_EVENT*, void*);

// Has the QPostFn shape, so that the loop in the queue test can treat all three posts alike.
INT8U PostFront(OS_EVENT* e, void* msg)
{
    return OSQPostFront(e, msg);
}

// Fixes the options so that the call fits QPostFn. Both bits are set, so the shared rows also show
// that neither a broadcast nor a post to the front gets past the checks, a full queue among them.
INT8U PostOpt(OS_EVENT* e, void* msg)
{
    return OSQPostOpt(e, msg, OS_POSTOPT_BROADCAST | OS_POSTOPT_FRONT);
}

TEST(BadInput, Queues)
{
    // Storage that would end past the highest address a pointer reaches.
    static void** const kPastTheEnd = reinterpret_cast<void**>(UINTPTR_MAX - 8);
    // Holds the rows of every queue service but the posts, which follow in a loop. kPastTheEnd can
    // be used by a lambda without a capture because it is static. Four 8-byte slots need 32 bytes,
    // and only a few are left above that address, so the storage would wrap round to 0.
    const Row rows[] = {
        {"OSQCreate", "interrupt level", &NoFixture, [] { return IsNull(OSQCreate(g_slots, 4)); },
         kNull, true},
        {"OSQCreate", "no free event control block", &EventsTaken,
         [] { return IsNull(OSQCreate(g_slots, 4)); }, kNull},
        {"OSQCreate", "null storage", &NoFixture, [] { return IsNull(OSQCreate(nullptr, 4)); },
         kNull},
        {"OSQCreate", "storage past the end of the address space", &NoFixture,
         [] { return IsNull(OSQCreate(kPastTheEnd, 4)); }, kNull},
        {"OSQDel", "interrupt level", &WithOther<OS_EK_Q>,
         [] {
             // The queue must come back as it was, together with the storage record behind it, for
             // the handle returned here to remain usable.
             INT8U err = 0;
             return Refused(OSQDel(g_e, OS_DELOPT_ALWAYS, &err) == g_e, err);
         },
         OS_RC_DEL_IN_ISR, true},
        {"OSQDel", "null object", &NoFixture,
         [] {
             INT8U err = 0;
             return Refused(OSQDel(nullptr, OS_DELOPT_ALWAYS, &err) == nullptr, err);
         },
         OS_RC_NULL_EVENT},
        {"OSQDel", "object of another kind", &WithOther<OS_EK_Q>,
         [] {
             INT8U err = 0;
             return Refused(OSQDel(g_other, OS_DELOPT_ALWAYS, &err) == g_other, err);
         },
         OS_RC_WRONG_KIND},
        {"OSQDel", "freed object", &WithFreed<OS_EK_Q>,
         [] {
             INT8U err = 0;
             return Refused(OSQDel(g_freed, OS_DELOPT_ALWAYS, &err) == g_freed, err);
         },
         OS_RC_WRONG_KIND},
        {"OSQDel", "bad option", &WithOther<OS_EK_Q>,
         [] {
             INT8U err = 0;
             return Refused(OSQDel(g_e, 2, &err) == g_e, err);
         },
         OS_RC_BAD_OPT},
        {"OSQDel", "a waiter, OS_DELOPT_NO_PEND", &WithWaiter<OS_EK_Q>,
         [] {
             // The helper is waiting on the empty queue, and this option may not release it.
             INT8U err = 0;
             return Refused(OSQDel(g_e, OS_DELOPT_NO_PEND, &err) == g_e, err);
         },
         OS_RC_TASKS_WAITING},
        {"OSQFlush", "null object", &NoFixture, [] { return OSQFlush(nullptr); },
         OS_RC_NULL_EVENT},
        {"OSQFlush", "object of another kind", &WithOther<OS_EK_Q>,
         [] { return OSQFlush(g_other); }, OS_RC_WRONG_KIND},
        {"OSQFlush", "freed object", &WithFreed<OS_EK_Q>, [] { return OSQFlush(g_freed); },
         OS_RC_WRONG_KIND},
        {"OSQPend", "interrupt level", &WithOther<OS_EK_Q>,
         [] {
             // The queue is empty too, but the level is what gets reported, before anything is
             // said about messages.
             INT8U err = 0;
             return Refused(OSQPend(g_e, 0, &err) == nullptr, err);
         },
         OS_RC_PEND_IN_ISR, true},
        {"OSQPend", "null object", &NoFixture,
         [] {
             INT8U err = 0;
             return Refused(OSQPend(nullptr, 0, &err) == nullptr, err);
         },
         OS_RC_NULL_EVENT},
        {"OSQPend", "object of another kind", &WithOther<OS_EK_Q>,
         [] {
             INT8U err = 0;
             return Refused(OSQPend(g_other, 0, &err) == nullptr, err);
         },
         OS_RC_WRONG_KIND},
        {"OSQPend", "freed object", &WithFreed<OS_EK_Q>,
         [] {
             INT8U err = 0;
             return Refused(OSQPend(g_freed, 0, &err) == nullptr, err);
         },
         OS_RC_WRONG_KIND},
        {"OSQPend", "empty, under the scheduler lock", &Locked<OS_EK_Q>,
         [] {
             // With the lock held no other task can post to the empty queue, so the pend must not
             // leave the caller waiting.
             INT8U err = 0;
             return Refused(OSQPend(g_e, 0, &err) == nullptr, err);
         },
         OS_RC_TIMEOUT},
        {"OSQAccept", "null object", &NoFixture, [] { return IsNull(OSQAccept(nullptr)); }, kNull},
        {"OSQAccept", "object of another kind", &WithOther<OS_EK_Q>,
         [] { return IsNull(OSQAccept(g_other)); }, kNull},
        {"OSQAccept", "freed object", &WithFreed<OS_EK_Q>, [] { return IsNull(OSQAccept(g_freed)); },
         kNull},
        {"OSQAccept", "empty", &WithOther<OS_EK_Q>, [] { return IsNull(OSQAccept(g_e)); }, kNull},
        {"OSQQuery", "null object", &NoFixture,
         [] {
             // Stays unset, since the refusal comes before there is anything to report.
             OS_Q_DATA d;
             return OSQQuery(nullptr, &d);
         },
         OS_RC_NULL_EVENT},
        {"OSQQuery", "object of another kind", &WithOther<OS_EK_Q>,
         [] {
             OS_Q_DATA d;
             return OSQQuery(g_other, &d);
         },
         OS_RC_WRONG_KIND},
        {"OSQQuery", "freed object", &WithFreed<OS_EK_Q>,
         [] {
             OS_Q_DATA d;
             return OSQQuery(g_freed, &d);
         },
         OS_RC_WRONG_KIND},
        {"OSQQuery", "null result record", &QueueFull,
         [] { return OSQQuery(g_e, nullptr); }, OS_RC_NULL_PART_DATA},
        {"OSQQuery", "null object and null record", &NoFixture,
         [] { return OSQQuery(nullptr, nullptr); }, OS_RC_NULL_EVENT},
        {"OSQQuery", "object of another kind, null record", &WithOther<OS_EK_Q>,
         [] { return OSQQuery(g_other, nullptr); }, OS_RC_WRONG_KIND},
        {"OSQQuery", "null result record, at interrupt level", &WithWaiter<OS_EK_Q>,
         [] { return OSQQuery(g_e, nullptr); }, OS_RC_NULL_PART_DATA, true},
    };
    ExpectRows(rows);

    // The three posts take the same bad inputs.
    const QPostFn posts[] = {&OSQPost, &PostFront, &PostOpt};
    // Matches posts by position; the two arrays and the loop's count of 3 have to change together.
    const char* const names[] = {"OSQPost", "OSQPostFront", "OSQPostOpt"};
    for (size_t i = 0; i < 3; i++) {
        // Static, so that the lambdas in the rows can use it without a capture and still convert
        // to function pointers. It is set anew on each turn of the loop.
        static QPostFn s_post;
        s_post = posts[i];
        // Built inside the loop because the service name differs each time, while the lambdas are
        // the same and reach the current post through s_post. The null message rows cover a waiter
        // as well: a null handed to it would look like a wait that brought nothing.
        const Row post_rows[] = {
            {names[i], "null object", &NoFixture, [] { return s_post(nullptr, kMsg); },
             OS_RC_NULL_EVENT},
            {names[i], "null object and null message", &NoFixture,
             [] { return s_post(nullptr, nullptr); }, OS_RC_NULL_EVENT},
            {names[i], "null message", &WithOther<OS_EK_Q>, [] { return s_post(g_e, nullptr); },
             OS_RC_NULL_MSG},
            {names[i], "null message, with a waiter", &WithWaiter<OS_EK_Q>,
             [] { return s_post(g_e, nullptr); }, OS_RC_NULL_MSG},
            {names[i], "null message to another kind", &WithOther<OS_EK_Q>,
             [] { return s_post(g_other, nullptr); }, OS_RC_NULL_MSG},
            {names[i], "object of another kind", &WithOther<OS_EK_Q>,
             [] { return s_post(g_other, kMsg); }, OS_RC_WRONG_KIND},
            {names[i], "a flag group", &Groups, [] { return s_post(GroupAsEvent(), kMsg); },
             OS_RC_WRONG_KIND},
            {names[i], "freed object", &WithFreed<OS_EK_Q>, [] { return s_post(g_freed, kMsg); },
             OS_RC_WRONG_KIND},
            {names[i], "full", &QueueFull, [] { return s_post(g_e, kMsg); }, OS_RC_Q_FULL},
            {names[i], "full, at interrupt level", &QueueFull, [] { return s_post(g_e, kMsg); },
             OS_RC_Q_FULL, true},
            {names[i], "a queue of no slots", &QueueOfNoSlots, [] { return s_post(g_e, kMsg); },
             OS_RC_Q_FULL},
        };
        // Runs inside the loop, before s_post moves on; run later, the rows of all three names
        // would call the last post.
        ExpectRows(post_rows);
    }
}

// ---------------------------------------------------------------------------
// Event flag groups

TEST(BadInput, FlagGroups)
{
    // Flag services return flags besides a code, and the two kinds of refusal differ. A bad
    // argument gives 0, while an accept whose condition is just not met returns the flags as they
    // are, 0x0F in the Groups fixture. The rows therefore compare with 0 or with 0x0F, depending
    // on the case.
    const Row rows[] = {
        {"OSFlagCreate", "interrupt level", &NoFixture,
         [] {
             INT8U err = 0;
             return Refused(OSFlagCreate(0, &err) == nullptr, err);
         },
         OS_RC_CREATE_IN_ISR, true},
        {"OSFlagCreate", "no free group", &GroupsTaken,
         [] {
             // The arguments are good; every group of the pool is in use, so the creation returns
             // null with a code of its own.
             INT8U err = 0;
             return Refused(OSFlagCreate(0, &err) == nullptr, err);
         },
         OS_RC_NO_FREE_FLAG_GRP},
        {"OSFlagDel", "interrupt level", &Groups,
         [] {
             INT8U err = 0;
             return Refused(OSFlagDel(g_grp, OS_DELOPT_ALWAYS, &err) == g_grp, err);
         },
         OS_RC_DEL_IN_ISR, true},
        {"OSFlagDel", "null object", &NoFixture,
         [] {
             INT8U err = 0;
             return Refused(OSFlagDel(nullptr, OS_DELOPT_ALWAYS, &err) == nullptr, err);
         },
         OS_RC_NULL_FLAG_GRP},
        {"OSFlagDel", "object of another kind", &Groups,
         [] {
             // The semaphore's kind byte is not a flag group's. The refusal has to hand back the
             // same pointer and leave the semaphore alive.
             INT8U err = 0;
             return Refused(OSFlagDel(EventAsGroup(), OS_DELOPT_ALWAYS, &err) == EventAsGroup(), err);
         },
         OS_RC_WRONG_KIND},
        {"OSFlagDel", "freed object", &Groups,
         [] {
             INT8U err = 0;
             return Refused(OSFlagDel(g_grp_freed, OS_DELOPT_ALWAYS, &err) == g_grp_freed, err);
         },
         OS_RC_WRONG_KIND},
        {"OSFlagDel", "bad option", &Groups,
         [] {
             INT8U err = 0;
             return Refused(OSFlagDel(g_grp, 2, &err) == g_grp, err);
         },
         OS_RC_BAD_OPT},
        {"OSFlagDel", "a waiter, OS_DELOPT_NO_PEND", &GroupWithWaiter,
         [] {
             // The helper waits for flag 0x01. This option must leave its node on the list and the
             // group in place.
             INT8U err = 0;
             return Refused(OSFlagDel(g_grp, OS_DELOPT_NO_PEND, &err) == g_grp, err);
         },
         OS_RC_TASKS_WAITING},
        {"OSFlagPend", "interrupt level", &Groups,
         [] {
             // The condition holds already, as 0x01 is among the flags 0x0F. It is refused all the
             // same, so the level is checked before the flags and a pend in a handler fails even
             // when it would not have to wait.
             INT8U err = 0;
             return Refused(OSFlagPend(g_grp, 0x01, OS_FW_ALL_SET, 0, &err) == 0, err);
         },
         OS_RC_PEND_IN_ISR, true},
        {"OSFlagPend", "null object", &NoFixture,
         [] {
             INT8U err = 0;
             return Refused(OSFlagPend(nullptr, 0x01, OS_FW_ALL_SET, 0, &err) == 0, err);
         },
         OS_RC_NULL_FLAG_GRP},
        {"OSFlagPend", "object of another kind", &Groups,
         [] {
             INT8U err = 0;
             return Refused(OSFlagPend(EventAsGroup(), 0x01, OS_FW_ALL_SET, 0, &err) == 0, err);
         },
         OS_RC_WRONG_KIND},
        {"OSFlagPend", "freed object", &Groups,
         [] {
             INT8U err = 0;
             return Refused(OSFlagPend(g_grp_freed, 0x01, OS_FW_ALL_SET, 0, &err) == 0, err);
         },
         OS_RC_WRONG_KIND},
        {"OSFlagPend", "bad wait type 4", &Groups,
         [] {
             // The wait type is checked although the flag asked for is set; otherwise the fault
             // would stay hidden until some wait was unmet.
             INT8U err = 0;
             return Refused(OSFlagPend(g_grp, 0x01, 4, 0, &err) == 0, err);
         },
         OS_RC_FLAG_BAD_WAIT},
        {"OSFlagPend", "bad wait type with consumption", &Groups,
         [] {
             // The consume bit is combined with the type, and a type that is bad without it has to
             // remain bad with it. No flag may be cleared on the way.
             INT8U err = 0;
             return Refused(OSFlagPend(g_grp, 0x01, 0x7F | OS_FW_CONSUME, 0, &err) == 0, err);
         },
         OS_RC_FLAG_BAD_WAIT},
        {"OSFlagPend", "unmet, under the scheduler lock", &GroupLocked,
         [] {
             // None of the group's flags 0x0F matches 0x10, so the wait would have to block, which
             // the lock rules out. The result is 0 flags, not the current ones.
             INT8U err = 0;
             return Refused(OSFlagPend(g_grp, 0x10, OS_FW_ALL_SET, 0, &err) == 0, err);
         },
         OS_RC_TIMEOUT},
        {"OSFlagAccept", "null object", &NoFixture,
         [] {
             INT8U err = 0;
             return Refused(OSFlagAccept(nullptr, 0x01, OS_FW_ALL_SET, &err) == 0, err);
         },
         OS_RC_NULL_FLAG_GRP},
        {"OSFlagAccept", "object of another kind", &Groups,
         [] {
             INT8U err = 0;
             return Refused(OSFlagAccept(EventAsGroup(), 0x01, OS_FW_ALL_SET, &err) == 0, err);
         },
         OS_RC_WRONG_KIND},
        {"OSFlagAccept", "freed object", &Groups,
         [] {
             INT8U err = 0;
             return Refused(OSFlagAccept(g_grp_freed, 0x01, OS_FW_ALL_SET, &err) == 0, err);
         },
         OS_RC_WRONG_KIND},
        {"OSFlagAccept", "bad wait type", &Groups,
         [] {
             INT8U err = 0;
             return Refused(OSFlagAccept(g_grp, 0x01, 9, &err) == 0, err);
         },
         OS_RC_FLAG_BAD_WAIT},
        {"OSFlagAccept", "unmet, consuming", &Groups,
         [] {
             // Any of 0x30 is wanted, and 0x0F & 0x30 is 0, so the condition fails. The flags come
             // back as 0x0F, and the consume option must not have cleared anything, since it
             // applies only to a condition that was met.
             INT8U err = 0;
             return Refused(OSFlagAccept(g_grp, 0x30, OS_FW_ANY_SET | OS_FW_CONSUME, &err) == 0x0F,
                            err);
         },
         OS_RC_FLAGS_UNMET},
        {"OSFlagAccept", "unmet, at interrupt level", &Groups,
         [] {
             // All four flags would have to be clear, and all four are set. The call is allowed at
             // interrupt level because it never waits, so the answer is the ordinary one for an
             // unmet condition.
             INT8U err = 0;
             return Refused(OSFlagAccept(g_grp, 0x0F, OS_FW_ALL_CLEAR, &err) == 0x0F, err);
         },
         OS_RC_FLAGS_UNMET, true},
        {"OSFlagPost", "null object", &NoFixture,
         [] {
             // There is no group whose flags could be returned, so the value is 0.
             INT8U err = 0;
             return Refused(OSFlagPost(nullptr, 0x01, OS_FPOST_SET, &err) == 0, err);
         },
         OS_RC_NULL_FLAG_GRP},
        {"OSFlagPost", "object of another kind", &Groups,
         [] {
             INT8U err = 0;
             return Refused(OSFlagPost(EventAsGroup(), 0x01, OS_FPOST_SET, &err) == 0, err);
         },
         OS_RC_WRONG_KIND},
        {"OSFlagPost", "freed object", &Groups,
         [] {
             INT8U err = 0;
             return Refused(OSFlagPost(g_grp_freed, 0x01, OS_FPOST_SET, &err) == 0, err);
         },
         OS_RC_WRONG_KIND},
        {"OSFlagPost", "bad operation 2", &Groups,
         [] {
             // The group is good and holds 0x0F, yet a bad operation returns 0. The state check
             // adds that the flag was neither set nor cleared.
             INT8U err = 0;
             return Refused(OSFlagPost(g_grp, 0x01, 2, &err) == 0, err);
         },
         OS_RC_FLAG_BAD_POST},
        {"OSFlagPost", "bad operation 0xFF, with a waiter", &GroupWithWaiter,
         [] {
             // The helper is waiting for exactly this flag. Were the operation taken for a set,
             // the flag would appear and the helper would be released, and both would show as a
             // change of state.
             INT8U err = 0;
             return Refused(OSFlagPost(g_grp, 0x01, 0xFF, &err) == 0, err);
         },
         OS_RC_FLAG_BAD_POST},
        {"OSFlagQuery", "null object", &NoFixture,
         [] {
             // The flags are the return value here and the code comes through err, unlike the
             // other queries, which fill a record.
             INT8U err = 0;
             return Refused(OSFlagQuery(nullptr, &err) == 0, err);
         },
         OS_RC_NULL_FLAG_GRP},
        {"OSFlagQuery", "object of another kind", &Groups,
         [] {
             INT8U err = 0;
             return Refused(OSFlagQuery(EventAsGroup(), &err) == 0, err);
         },
         OS_RC_WRONG_KIND},
        {"OSFlagQuery", "freed object", &Groups,
         [] {
             INT8U err = 0;
             return Refused(OSFlagQuery(g_grp_freed, &err) == 0, err);
         },
         OS_RC_WRONG_KIND},
    };
    // Every row, the unmet accepts among them, has to leave the flags and the wait lists
    // untouched.
    ExpectRows(rows);
}

// ---------------------------------------------------------------------------
// Memory partitions

TEST(BadInput, MemoryPartitions)
{
    // An area that would end past the highest address a pointer reaches.
    static void* const kPastTheEnd = reinterpret_cast<void*>(UINTPTR_MAX - 16);
    // From here the largest count times the largest size runs past the end.
    static void* const kUpperHalf = reinterpret_cast<void*>(uintptr_t{1} << 63);
    // OSMemCreate takes the area, the number of blocks, their size and err. Rows with two faults
    // give its order: the area is checked before the count, and the count before the size.
    // Creating, getting and putting are all allowed at interrupt level, so the rows marked so
    // expect the same codes as in a task.
    const Row rows[] = {
        {"OSMemCreate", "null area", &NoFixture,
         [] {
             INT8U err = 0;
             return Refused(OSMemCreate(nullptr, 4, 16, &err) == nullptr, err);
         },
         OS_RC_NULL_PART_ADDR},
        {"OSMemCreate", "null area and one block", &NoFixture,
         [] {
             // Both the area and the count are bad, and the area is the one reported.
             INT8U err = 0;
             return Refused(OSMemCreate(nullptr, 1, 16, &err) == nullptr, err);
         },
         OS_RC_NULL_PART_ADDR},
        {"OSMemCreate", "no blocks", &NoFixture,
         [] {
             INT8U err = 0;
             return Refused(OSMemCreate(g_area, 0, 16, &err) == nullptr, err);
         },
         OS_RC_PART_FEW_BLOCKS},
        {"OSMemCreate", "one block, blocks too small too", &NoFixture,
         [] {
             // One block is too few and 3 bytes are too small; the count is reported, so it is
             // checked first.
             INT8U err = 0;
             return Refused(OSMemCreate(g_area, 1, 3, &err) == nullptr, err);
         },
         OS_RC_PART_FEW_BLOCKS},
        {"OSMemCreate", "blocks of 3 bytes", &NoFixture,
         [] {
             INT8U err = 0;
             return Refused(OSMemCreate(g_area, 4, 3, &err) == nullptr, err);
         },
         OS_RC_PART_SMALL_BLOCK},
        {"OSMemCreate", "blocks smaller than a pointer", &NoFixture,
         [] {
             // A free block holds the pointer to the next free one, so a block has to be at least
             // as large as a pointer. One byte less, 7 where pointers have 8, is the largest size
             // that must be refused.
             INT8U err = 0;
             return Refused(OSMemCreate(g_area, 4, sizeof(void*) - 1, &err) == nullptr, err);
         },
         OS_RC_PART_SMALL_BLOCK},
        {"OSMemCreate", "an area past the end of the address space", &NoFixture,
         [] {
             // Four blocks of 16 bytes need 64 bytes, and only about 16 are left above this
             // address. The call has to find this out by arithmetic, before it writes a link into
             // any block.
             INT8U err = 0;
             return Refused(OSMemCreate(kPastTheEnd, 4, 16, &err) == nullptr, err);
         },
         OS_RC_NULL_PART_ADDR},
        {"OSMemCreate", "blocks that wrap the address space", &NoFixture,
         [] {
             // (2^32 - 1) squared is 2^64 - 2^33 + 1, which just fits in 64 bits. Added to the
             // start at 2^63 it wraps to 2^63 - 2^33 + 1, which is below the start. A product
             // worked out in 32 bits would come to 1 and hide the fault.
             INT8U err = 0;
             return Refused(OSMemCreate(kUpperHalf, 0xFFFFFFFF, 0xFFFFFFFF, &err) == nullptr, err);
         },
         OS_RC_NULL_PART_ADDR},
        {"OSMemCreate", "no free control block", &PartsTaken,
         [] {
             // The area, count and size are all good, so the refusal comes from the empty pool of
             // control blocks. g_area is not used by the fixture, and none of its bytes should be
             // taken for a partition.
             INT8U err = 0;
             return Refused(OSMemCreate(g_area, 2, 16, &err) == nullptr, err);
         },
         OS_RC_NO_FREE_PART},
        {"OSMemCreate", "no free control block, at interrupt level", &PartsTaken,
         [] {
             INT8U err = 0;
             return Refused(OSMemCreate(g_area, 2, 16, &err) == nullptr, err);
         },
         OS_RC_NO_FREE_PART, true},
        {"OSMemGet", "null partition", &NoFixture,
         [] {
             INT8U err = 0;
             return Refused(OSMemGet(nullptr, &err) == nullptr, err);
         },
         OS_RC_NULL_PART},
        {"OSMemGet", "empty", &PartEmpty,
         [] {
             // Both blocks are out. An empty partition is a normal condition, reported by null
             // together with its code.
             INT8U err = 0;
             return Refused(OSMemGet(g_part, &err) == nullptr, err);
         },
         OS_RC_PART_EMPTY},
        {"OSMemGet", "empty, at interrupt level", &PartEmpty,
         [] {
             INT8U err = 0;
             return Refused(OSMemGet(g_part, &err) == nullptr, err);
         },
         OS_RC_PART_EMPTY, true},
        {"OSMemGet", "a control block never created", &Parts,
         [] {
             // An unused control block has no free blocks, so a get from it looks like a get from
             // an empty partition and not like a null one. Its link in the kernel's free list must
             // not be mistaken for a block.
             INT8U err = 0;
             return Refused(OSMemGet(g_never, &err) == nullptr, err);
         },
         OS_RC_PART_EMPTY},
        {"OSMemPut", "null partition", &PartEmpty, [] { return OSMemPut(nullptr, g_block); },
         OS_RC_NULL_PART},
        {"OSMemPut", "null partition and null block", &NoFixture,
         [] { return OSMemPut(nullptr, nullptr); }, OS_RC_NULL_PART},
        {"OSMemPut", "null block", &PartEmpty, [] { return OSMemPut(g_part, nullptr); },
         OS_RC_NULL_BLOCK},
        {"OSMemPut", "a block of another partition", &PartEmpty,
         [] { return OSMemPut(g_part, g_area2); }, OS_RC_NULL_BLOCK},
        {"OSMemPut", "an address inside a block", &PartEmpty,
         [] { return OSMemPut(g_part, g_area + 5); }, OS_RC_NULL_BLOCK},
        {"OSMemPut", "an address just past the area", &PartEmpty,
         [] { return OSMemPut(g_part, g_area + 32); }, OS_RC_NULL_BLOCK},
        {"OSMemPut", "a control block never created", &Parts,
         [] { return OSMemPut(g_never, g_area); }, OS_RC_NULL_BLOCK},
        {"OSMemPut", "every block free (full)", &Parts, [] { return OSMemPut(g_part, g_area); },
         OS_RC_PART_OVERFULL},
        {"OSMemPut", "a block already free, another out", &PartOneFree,
         [] { return OSMemPut(g_part, g_block); }, OS_RC_PART_OVERFULL},
        {"OSMemPut", "a block already free, at interrupt level", &PartOneFree,
         [] { return OSMemPut(g_part, g_block); }, OS_RC_PART_OVERFULL, true},
        {"OSMemPut", "every block free, at interrupt level", &Parts,
         [] { return OSMemPut(g_part, g_area + 16); }, OS_RC_PART_OVERFULL, true},
        {"OSMemQuery", "null partition", &Parts,
         [] {
             // A good record, so that the null partition is the only fault; the last row shows
             // that the partition is still reported first when both are null.
             OS_MEM_DATA d;
             return OSMemQuery(nullptr, &d);
         },
         OS_RC_NULL_PART},
        {"OSMemQuery", "null result record", &Parts, [] { return OSMemQuery(g_part, nullptr); },
         OS_RC_NULL_PART_DATA},
        {"OSMemQuery", "null partition and null record", &Parts,
         [] { return OSMemQuery(nullptr, nullptr); }, OS_RC_NULL_PART},
    };
    // For the refused puts the unchanged state matters as much as the code: a block linked into
    // the free list twice would later be handed out to two owners.
    ExpectRows(rows);
}

}  // namespace
