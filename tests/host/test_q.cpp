// Message queues: the ring over caller storage, hand-over and broadcast,
// creation over two pools, deletion, refusals, and interrupt-level use.

#include "event_harness.hpp"
#include "invariants.hpp"

#include "os_private.hpp"

#include <string>

namespace {

using test::Finish;
using test::Top;
using test::Trace;

// The task bodies and table entries below are lambdas without captures, passed as plain function
// pointers, so the queue, its storage and the messages live at file level where tests and tasks
// both reach them. Each test creates g_q before anything uses it.
OS_EVENT* g_q;
OS_EVENT* g_other;
void* g_slots[8];
// Messages are told apart by address alone: nothing here writes or reads the ints, they only
// provide ten distinct non-null pointers for the digits 0 to 9.
int g_msgs[10];

void* Msg(int n)
{
    return &g_msgs[n];
}

// Starts from a zeroed structure, so a query that failed would hand back zeros along with the
// recorded failure, not leftover stack contents.
OS_Q_DATA Query(OS_EVENT* pevent)
{
    OS_Q_DATA d{};
    EXPECT_EQ(OSQQuery(pevent, &d), OS_RC_OK);
    return d;
}

// Valid for an event made by OSQCreate alone, whose OSEventPtr leads to its queue block; the cast
// checks nothing, so a mailbox event must not come here.
OS_Q* Ring(OS_EVENT* pevent)
{
    return static_cast<OS_Q*>(pevent->OSEventPtr);
}

// ---------------------------------------------------------------------------
// The ring, without waiters

// A script of ring operations: "aN" appends message N, "fN" inserts it at
// the front, "t" takes one, "x" flushes, "iK"/"oK" expect OSQIn/OSQOut at
// slot K. Takes are written as the digit taken or '-' for none, refused
// posts as '!'.
struct RingCase {
    INT16U size;
    const char* script;
    const char* output;
};

// Second row, size 4: a1 and a2 fill slots 0 and 1, leaving OSQIn at 2 and OSQOut at 0. f3 steps
// OSQOut back across the start to slot 3 and stores there, so the takes give 3, 1, 2 and OSQOut
// ends at 2, level with OSQIn. The third row wraps OSQIn instead, and the last one shows a flush
// putting both back to slot 0.
const RingCase kRingCases[] = {
    {4, "a1 a2 a3 a4 a5 t t t t t i0 o0", "!1234-"},
    {4, "a1 a2 o0 f3 o3 i2 t t t i2 o2", "312"},
    {3, "a1 a2 t t i2 o2 a3 i0 a4 a5 i2 t t t o2", "12345"},
    {3, "a1 t f2 o0 f3 o2 t t t o1", "132-"},
    {2, "a1 a2 f3 t t t", "!12-"},
    {1, "f1 a2 f3 t t", "!!1-"},
    {4, "a1 a2 x i0 o0 t a3 t i1 o1", "-3"},
};

// Works on g_q through the public calls and uses pq just to look at the indices, so pq must be the
// ring of g_q. The text returned holds takes and refused posts in the order they happened;
// accepted posts leave no mark.
std::string RunScript(const char* script, const OS_Q* pq)
{
    std::string out;
    for (const char* p = script; *p != '\0'; p++) {
        char op = *p;
        if (op == ' ') {
            continue;
        }
        // Takes the digit along with its operation, so the loop goes on behind it. Operations
        // without a digit get -1, which no slot index equals and which Msg must not be given.
        int arg = p[1] >= '0' && p[1] <= '9' ? *++p - '0' : -1;
        switch (op) {
        case 'a':
            if (OSQPost(g_q, Msg(arg)) != OS_RC_OK) {
                out += '!';
            }
            break;
        case 'f':
            if (OSQPostFront(g_q, Msg(arg)) != OS_RC_OK) {
                out += '!';
            }
            break;
        case 't': {
            void* m = OSQAccept(g_q);
            // The distance from g_msgs turns the pointer back into its message number: &g_msgs[3]
            // gives '3'.
            out += m == nullptr ? '-' : static_cast<char>('0' + (static_cast<int*>(m) - g_msgs));
            break;
        }
        case 'x': EXPECT_EQ(OSQFlush(g_q), OS_RC_OK); break;
        case 'i': EXPECT_EQ(pq->OSQIn - pq->OSQStart, arg) << "OSQIn at " << (p - script); break;
        case 'o': EXPECT_EQ(pq->OSQOut - pq->OSQStart, arg) << "OSQOut at " << (p - script); break;
        default: ADD_FAILURE() << "bad script op " << op;
        }
        // Checked after each step, not just at the end, so a damaged ring is reported at the
        // operation that caused it. The offset is that of the operation's last character, its
        // digit if it has one.
        EXPECT_EQ(test::CheckInvariants(), "") << "after op " << (p - script);
    }
    return out;
}

TEST(QueueRing, KeepsFirstInFirstOutOrderAcrossWrapsFrontInsertionsAndFlushes)
{
    for (const RingCase& c : kRingCases) {
        // Static locals can be used in a lambda without capturing them, which is how the task gets
        // its case and returns its output. Both are set again on each pass, before the program
        // runs; out outlives the run, so the pointer stays good until the comparison.
        static const RingCase* current;
        static std::string* output;
        std::string out;
        current = &c;
        output = &out;
        EXPECT_RUN_OK(test::RunTasks(
            [](void*) {
                g_q = OSQCreate(g_slots, current->size);
                ASSERT_NE(g_q, nullptr);
                *output = RunScript(current->script, Ring(g_q));
                Finish();
            },
            1));
        EXPECT_EQ(out, c.output) << "size " << c.size << ": " << c.script;
    }
}

// With no slots each store is refused, a broadcast without waiters included. A post to a waiting
// task needs no slot, so it must succeed on the same queue.
TEST(QueueRing, AQueueOfSizeZeroRefusesToStoreButHandsOverToAWaiter)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            g_q = OSQCreate(g_slots, 0);
            ASSERT_NE(g_q, nullptr);
            EXPECT_EQ(OSQPost(g_q, Msg(1)), OS_RC_Q_FULL);
            EXPECT_EQ(OSQPostFront(g_q, Msg(1)), OS_RC_Q_FULL);
            EXPECT_EQ(OSQPostOpt(g_q, Msg(1), OS_POSTOPT_BROADCAST), OS_RC_Q_FULL);
            EXPECT_EQ(OSQAccept(g_q), nullptr);
            // The new task at priority 1 is more urgent than its creator at 2, so it runs at once
            // and is already waiting in OSQPend when OSTaskCreate returns.
            ASSERT_EQ(OSTaskCreate(
                          [](void*) {
                              // Preset to a value that is not the expected code, so the check
                              // fails if OSQPend leaves err unwritten.
                              INT8U err = 0xEE;
                              EXPECT_EQ(OSQPend(g_q, 0, &err), Msg(2));
                              EXPECT_EQ(err, OS_RC_OK);
                              Trace('w');
                              test::Park(nullptr);
                          },
                          nullptr, Top(1), 1),
                      OS_RC_OK);
            EXPECT_EQ(OSQPost(g_q, Msg(2)), OS_RC_OK);
            EXPECT_EQ(Query(g_q).OSNMsgs, 0);
            EXPECT_EQ(test::CheckInvariants(), "");
            Finish();
        },
        2));
    EXPECT_EQ(test::TraceText(), "w");
}

TEST(QueueRing, QueryShowsTheNextMessageWithoutTakingIt)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            g_q = OSQCreate(g_slots, 3);
            OS_Q_DATA d = Query(g_q);
            EXPECT_EQ(d.OSMsg, nullptr);
            EXPECT_EQ(d.OSNMsgs, 0);
            EXPECT_EQ(d.OSQSize, 3);
            EXPECT_EQ(d.OSEventGrp, 0);
            EXPECT_EQ(OSQPost(g_q, Msg(1)), OS_RC_OK);
            EXPECT_EQ(OSQPostFront(g_q, Msg(2)), OS_RC_OK);
            d = Query(g_q);
            // Message 2 was posted last but at the front, so it is the next to go. The two accepts
            // that follow still get 2 and then 1, which shows that the query removed nothing.
            EXPECT_EQ(d.OSMsg, Msg(2));
            EXPECT_EQ(d.OSNMsgs, 2);
            EXPECT_EQ(OSQAccept(g_q), Msg(2));
            EXPECT_EQ(OSQAccept(g_q), Msg(1));
            Finish();
        },
        1));
}

// ---------------------------------------------------------------------------
// Waiters

void* g_got[CFG_LOWEST_PRIO];
// Indexed by priority, like the messages received, so each receiver has an entry of its own.
INT8U g_got_err[CFG_LOWEST_PRIO];

// One body serves several priorities: it finds its own in the current task's control block and
// uses it as index and as trace digit. The trace therefore shows the order in which receivers were
// woken and ran. It takes one message, waiting without a timeout, and then parks.
void Receiver(void*)
{
    INT8U prio = OSTCBCur->OSTCBPrio;
    g_got[prio] = OSQPend(g_q, 0, &g_got_err[prio]);
    Trace(static_cast<char>('0' + prio));
    test::Park(nullptr);
}

struct PostOptCase {
    const char* what;
    INT8U opt;
    // The expected trace, most urgent first; its digits also pick the g_got entries to check.
    const char* receivers;
    // The expected wait list for priorities 0 to 7, one bit each. Waiters 1, 2 and 3 make 0x0E;
    // taking out priority 1 leaves 0x0C, and a broadcast leaves 0.
    INT8U still_waiting;
};

// Carries the current case into the task; set before each run.
const PostOptCase* g_case;

TEST(Queue, APostReachesTheMostUrgentWaiterAndABroadcastEveryWaiterLeavingTheRingAlone)
{
    const PostOptCase cases[] = {
        {"none", OS_POSTOPT_NONE, "1", 0x0C},
        {"front", OS_POSTOPT_FRONT, "1", 0x0C},
        {"broadcast", OS_POSTOPT_BROADCAST, "123", 0},
        {"broadcast and front", OS_POSTOPT_BROADCAST | OS_POSTOPT_FRONT, "123", 0},
    };
    for (const PostOptCase& c : cases) {
        SCOPED_TRACE(c.what);
        g_case = &c;
        EXPECT_RUN_OK(test::RunTasksNoStat(
            [](void*) {
                test::InstallTick();
                g_q = OSQCreate(g_slots, 4);
                for (INT8U p = 1; p <= 3; p++) {
                    ASSERT_EQ(OSTaskCreate(&Receiver, nullptr, Top(p), p), OS_RC_OK);
                }
                // The creating task has priority 0, above the receivers, so none of them has run
                // yet. This delay lets all three reach OSQPend; without it the post would find
                // nobody waiting and go into the ring.
                OSTimeDly(1);
                // A copy, not a pointer, because the block itself is compared with it after the
                // post.
                const OS_Q ring = *Ring(g_q);
                EXPECT_EQ(OSQPostOpt(g_q, Msg(7), g_case->opt), OS_RC_OK);
                const OS_Q* now = Ring(g_q);
                EXPECT_EQ(now->OSQEntries, 0);
                // An empty ring is not proof enough: storing the message and taking it out again
                // would also leave zero entries, but would move both indices.
                EXPECT_EQ(now->OSQIn, ring.OSQIn);
                EXPECT_EQ(now->OSQOut, ring.OSQOut);
                // The wait list is read while the woken receivers are ready but held off by this
                // more urgent task; the delay below lets them run and write their trace.
                EXPECT_EQ(g_q->OSEventTbl[0], g_case->still_waiting);
                OSTimeDly(1);
                EXPECT_EQ(test::CheckInvariants(), "");
                Finish();
            },
            0));
        EXPECT_EQ(test::TraceText(), c.receivers);
        for (const char* r = c.receivers; *r != '\0'; r++) {
            EXPECT_EQ(g_got[*r - '0'], Msg(7)) << "priority " << *r;
            EXPECT_EQ(g_got_err[*r - '0'], OS_RC_OK) << "priority " << *r;
        }
    }
}

// With nobody waiting the broadcast falls back to an ordinary store, and the front option still
// counts. Taking 2, 1 and then null rules out both a second copy and a store at the back.
TEST(Queue, ABroadcastToFrontWithNobodyWaitingStoresTheMessageOnceAtTheFront)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            g_q = OSQCreate(g_slots, 4);
            EXPECT_EQ(OSQPost(g_q, Msg(1)), OS_RC_OK);
            EXPECT_EQ(OSQPostOpt(g_q, Msg(2), OS_POSTOPT_BROADCAST | OS_POSTOPT_FRONT), OS_RC_OK);
            EXPECT_EQ(Query(g_q).OSNMsgs, 2);
            EXPECT_EQ(OSQAccept(g_q), Msg(2));
            EXPECT_EQ(OSQAccept(g_q), Msg(1));
            EXPECT_EQ(OSQAccept(g_q), nullptr);
            Finish();
        },
        1));
}

TEST(Queue, APendWithoutTimeoutWaitsForAMessageHoweverLongItTakes)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            g_q = OSQCreate(g_slots, 2);
            ASSERT_EQ(OSTaskCreate(&Receiver, nullptr, Top(1), 1), OS_RC_OK);
            // A timeout of 0 means no limit. The receiver is already waiting, and 60000 ticks,
            // near the top of the 16-bit delay, must pass without waking it.
            OSTimeDly(60000);
            EXPECT_EQ(test::TraceText(), "");
            EXPECT_EQ(OSQPost(g_q, Msg(3)), OS_RC_OK);
            // Can be checked right after the post because the receiver is more urgent: it runs,
            // stores its message and parks before OSQPost returns here.
            EXPECT_EQ(g_got[1], Msg(3));
            Finish();
        },
        2));
    EXPECT_EQ(test::TraceText(), "1");
}

TEST(Queue, APendTakesAHeldMessageWithoutWaitingAndTimesOutOnAnEmptyRing)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::InstallTick();
            g_q = OSQCreate(g_slots, 2);
            EXPECT_EQ(OSQPost(g_q, Msg(4)), OS_RC_OK);
            INT32U switches = OSCtxSwCtr;
            INT8U err = 0xEE;
            EXPECT_EQ(OSQPend(g_q, 5, &err), Msg(4));
            EXPECT_EQ(err, OS_RC_OK);
            // An unchanged switch count shows that the pend returned directly, without giving up
            // the processor.
            EXPECT_EQ(OSCtxSwCtr, switches);
            // Puts the task just behind a tick, so the start time is read and the wait begun
            // within the same tick period and the difference is exactly 5.
            OSTimeDly(1);
            INT32U start = OSTimeGet();
            EXPECT_EQ(OSQPend(g_q, 5, &err), nullptr);
            EXPECT_EQ(err, OS_RC_TIMEOUT);
            EXPECT_EQ(OSTimeGet() - start, 5u);
            EXPECT_EQ(test::CheckInvariants(), "");
            Finish();
        },
        1));
}

// ---------------------------------------------------------------------------
// Creation

TEST(QueueCreate, TakesAnEventAndAQueueBlockOrLeavesBothPoolsAsTheyWere)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            OS_Q* saved = OSQFreeList;
            OSQFreeList = nullptr;
            // Taken after the free list was emptied, so the null list is part of the state
            // compared and any difference comes from the refused create, such as an event block
            // taken and not returned.
            test::KernelState before = test::Snapshot();
            EXPECT_EQ(OSQCreate(g_slots, 4), nullptr) << "no queue block";
            EXPECT_EQ(test::Changes(before), "");
            OSQFreeList = saved;
            OS_EVENT* first = OSQCreate(g_slots, 4);
            OS_EVENT* second = OSQCreate(g_slots + 4, 4);
            // Getting the first entries of both tables, in order, confirms that the refused create
            // used up nothing and did not reorder the free event blocks.
            EXPECT_EQ(first, &OSEventTbl[0]);
            EXPECT_EQ(second, &OSEventTbl[1]);
            EXPECT_EQ(Ring(first), &OSQTbl[0]);
            EXPECT_EQ(Ring(second), &OSQTbl[1]);
            EXPECT_EQ(first->OSEventCnt, 0);
            // OSQEnd points one past the last slot, here g_slots + 4, which is also where the
            // second queue's storage begins.
            EXPECT_EQ(Ring(first)->OSQEnd, g_slots + 4);
            before = test::Snapshot();
            EXPECT_EQ(OSQCreate(g_slots, 4), nullptr) << "no event block";
            EXPECT_EQ(test::Changes(before), "");
            EXPECT_EQ(test::CheckInvariants(), "");
            Finish();
        },
        1));
}

struct FitCase {
    uintptr_t start;
    INT16U size;
    // The highest address is a parameter, so the limit of a 16-bit segment can be tested on a host
    // with wider addresses.
    uintptr_t addr_max;
    bool fits;
};

TEST(QueueCreate, StorageMustLieWithinThePlatformsAddressesSoThatSlotsNeverWrap)
{
    // Cases count in host pointers, so they hold for any pointer size. With 8 bytes, four slots
    // from 0xFFE0 end on 0xFFFF and fit, while from 0xFFE8 they run to 0x10007. In the UINTPTR_MAX
    // rows start plus length overflows to 0 for the fitting case, so a plain comparison of that
    // sum would give the wrong answer.
    constexpr uintptr_t kSlot = sizeof(void*);
    const FitCase cases[] = {
        {0x10000 - 4 * kSlot, 4, 0xFFFF, true},   // ends on the segment's last byte
        {0x10000 - 3 * kSlot, 4, 0xFFFF, false},  // one slot past it
        {0x1000, 0xFFFF, 0xFFFF, false},          // far too many slots
        {0x0100, 0, 0xFFFF, true},                // no slots, no storage
        {0, 0, 0xFFFF, true},
        {0, 4, 0xFFFF, false},                    // no storage for 4 slots
        {0x10000, 1, 0xFFFF, false},              // beyond the segment
        {UINTPTR_MAX - 4 * kSlot + 1, 4, UINTPTR_MAX, true},
        {UINTPTR_MAX - 3 * kSlot + 1, 4, UINTPTR_MAX, false},
    };
    for (const FitCase& c : cases) {
        // These addresses are made from numbers and own no storage, so they may be judged but not
        // read through.
        auto* start = reinterpret_cast<void* const*>(c.start);
        EXPECT_EQ(OS_QStorageFits(start, c.size, c.addr_max), c.fits)
            << std::hex << "start 0x" << c.start << ", " << std::dec << c.size << " slots";
    }
}

// Refusal entries return a code, so a pointer result is mapped to one: 0 for null, 1 for a queue
// that should not have been created.
const test::Refusal kCreateRefusals[] = {
    {"null storage for 4 slots",
     [] { return static_cast<INT8U>(OSQCreate(nullptr, 4) == nullptr ? 0 : 1); }, 0},
};

TEST(QueueCreate, RefusesStorageItCannotUseButTakesNoneForSizeZero)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            test::ExpectRefused(kCreateRefusals);
            OS_EVENT* handover = OSQCreate(nullptr, 0);
            ASSERT_NE(handover, nullptr);
            EXPECT_EQ(OSQPost(handover, Msg(1)), OS_RC_Q_FULL);
            Finish();
        },
        1));
}

// ---------------------------------------------------------------------------
// Refusals and interrupt level

const test::Refusal kRefusals[] = {
    {"post, null event and null message", [] { return OSQPost(nullptr, nullptr); },
     OS_RC_NULL_EVENT},
    {"post, null message to another kind", [] { return OSQPost(g_other, nullptr); },
     OS_RC_NULL_MSG},
    {"post, full", [] { return OSQPost(g_q, Msg(1)); }, OS_RC_Q_FULL},
    {"post front, null message", [] { return OSQPostFront(g_q, nullptr); }, OS_RC_NULL_MSG},
    {"post front, other kind", [] { return OSQPostFront(g_other, Msg(1)); }, OS_RC_WRONG_KIND},
    {"post front, full", [] { return OSQPostFront(g_q, Msg(1)); }, OS_RC_Q_FULL},
    {"post with options, null", [] { return OSQPostOpt(nullptr, Msg(1), 0); }, OS_RC_NULL_EVENT},
    {"post with options, null message",
     [] { return OSQPostOpt(g_q, nullptr, OS_POSTOPT_BROADCAST); }, OS_RC_NULL_MSG},
    {"post with options, full", [] { return OSQPostOpt(g_q, Msg(1), 0xFF); }, OS_RC_Q_FULL},
    {"flush, null", [] { return OSQFlush(nullptr); }, OS_RC_NULL_EVENT},
    {"flush, other kind", [] { return OSQFlush(g_other); }, OS_RC_WRONG_KIND},
    {"accept, null", [] { return static_cast<INT8U>(OSQAccept(nullptr) == nullptr ? 0 : 1); },
     0},
    {"accept, other kind",
     [] { return static_cast<INT8U>(OSQAccept(g_other) == nullptr ? 0 : 1); }, 0},
};

// One slot holding one message makes the full rows refuse, and the mailbox serves as the other
// kind of event. Both must exist before the table runs, since its entries read the globals when
// called. The table also fixes which refusal wins: a null event before a null message, and a null
// message before the wrong kind.
TEST(Queue, RefusedCallsReturnTheirCodeAndChangeNothing)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            g_q = OSQCreate(g_slots, 1);
            g_other = OSMboxCreate(nullptr);
            EXPECT_EQ(OSQPost(g_q, Msg(5)), OS_RC_OK);   // full now
            test::ExpectRefused(kRefusals);
            EXPECT_EQ(OSQAccept(g_q), Msg(5));
            Finish();
        },
        1));
}

// The storage is valid and lies clear of the three slots in use, so the interrupt level is the one
// reason left for refusing.
const test::Refusal kIsrRefusals[] = {
    {"create",
     [] { return static_cast<INT8U>(OSQCreate(g_slots + 4, 2) == nullptr ? 0 : 1); }, 0},
};

TEST(Queue, AtInterruptLevelCreateIsRefusedAndPostAcceptQueryFlushWork)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            g_q = OSQCreate(g_slots, 3);
            EXPECT_EQ(OSQPost(g_q, Msg(1)), OS_RC_OK);
            // The ring goes from 1 to 1, 2 and then 3, 1, 2, which fills it. Accept takes 3, the
            // flush drops the other two, and message 4 is stored in the emptied ring.
            test::AsInterrupt([] {
                test::ExpectRefused(kIsrRefusals);
                EXPECT_EQ(Query(g_q).OSMsg, Msg(1));
                EXPECT_EQ(OSQPost(g_q, Msg(2)), OS_RC_OK);
                EXPECT_EQ(OSQPostFront(g_q, Msg(3)), OS_RC_OK);
                EXPECT_EQ(OSQAccept(g_q), Msg(3));
                EXPECT_EQ(OSQFlush(g_q), OS_RC_OK);
                EXPECT_EQ(OSQPostOpt(g_q, Msg(4), OS_POSTOPT_NONE), OS_RC_OK);
            });
            EXPECT_EQ(Query(g_q).OSNMsgs, 1);
            EXPECT_EQ(OSQAccept(g_q), Msg(4)) << "the flush dropped 1 and 2";
            EXPECT_EQ(test::CheckInvariants(), "");
            Finish();
        },
        1));
}

TEST(Queue, AFlushLeavesWaitersWaiting)
{
    EXPECT_RUN_OK(test::RunTasks(
        [](void*) {
            g_q = OSQCreate(g_slots, 3);
            ASSERT_EQ(OSTaskCreate(&Receiver, nullptr, Top(1), 1), OS_RC_OK);
            test::AsInterrupt([] { EXPECT_EQ(OSQFlush(g_q), OS_RC_OK); });
            // Bit 1 stands for priority 1: the receiver, waiting since its creation, is still on
            // the list after the flush. The post below then shows that it can still be woken with
            // a message.
            EXPECT_EQ(g_q->OSEventTbl[0], 0x02);
            EXPECT_EQ(test::TraceText(), "");
            EXPECT_EQ(OSQPost(g_q, Msg(6)), OS_RC_OK);
            EXPECT_EQ(g_got[1], Msg(6));
            Finish();
        },
        2));
    EXPECT_EQ(test::TraceText(), "1");
}

}  // namespace
