// An interrupt handler that posts to a task. The program's own handler sits
// in front of the kernel's tick on the timer interrupt (isr_host.cpp on the
// simulated PC, isr_dos.S on DOS): on every tenth tick it posts a sample to
// a mailbox, and a task waits there for each one. A handler cannot wait: a
// post that finds the mailbox still full is refused and the sample is lost,
// which 'p' shows by pausing the task for a second. Escape ends it.

#include <os.hpp>
#include <pc.hpp>

// The handler, which runs SamplerTick and then the kernel's tick.
extern "C" void SamplerIsr();

// ---------------------------------------------------------------------------
// Constants

namespace {

constexpr INT8U RECEIVER_PRIO = 0;
constexpr INT16U STK_SIZE = 512;
constexpr INT32U POST_EVERY = 10;   // ticks
constexpr INT16U PAUSE_TICKS = CFG_TICKS_PER_SEC;
constexpr INT8U SAMPLE_SLOTS = 4;

constexpr INT8U ROW_HANDLER = 5;
constexpr INT8U ROW_TASK = 6;
constexpr INT8U ROW_BAR = 8;
// Three counts a row, each a number and its words.
constexpr INT8U COL_FIRST = 9;
constexpr INT8U COL_SECOND = 30;
constexpr INT8U COL_THIRD = 54;
constexpr INT8U COL_WORDS = 7;   // after the number

// ---------------------------------------------------------------------------
// Types and private data

struct Sample {
    INT32U tick;     // OSTime when the handler took it
    INT32U number;   // from 1, every sample the handler took, posted or not
};

OS_STK ReceiverStk[STK_SIZE];
OS_EVENT* Mailbox;

// The handler's: it fills the slots in turn. A slot is not taken again
// before the task has had it, since the mailbox holds one sample at most.
Sample Samples[SAMPLE_SLOTS];
INT32U Ticks;
INT32U Posted;
INT32U Refused;

// ---------------------------------------------------------------------------
// Private functions

void ShowNumber(INT8U x, INT8U y, INT32U value)
{
    char text[12];
    PlatformFormat(text, sizeof text, "%6d", static_cast<INT32S>(value));
    PC_DispStr(x, y, text, PC_DISP_WHITE);
}

void ShowWords(INT8U x, INT8U y, const char* words)
{
    PC_DispStr(static_cast<INT8U>(x + COL_WORDS), y, words, PC_DISP_WHITE);
}

// The handler's counts, read in one critical section so that they agree.
void ShowHandler()
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    INT32U ticks = Ticks;
    INT32U posted = Posted;
    INT32U refused = Refused;
    OS_CRIT_EXIT(sr);
    ShowNumber(COL_FIRST, ROW_HANDLER, ticks);
    ShowNumber(COL_SECOND, ROW_HANDLER, posted);
    ShowNumber(COL_THIRD, ROW_HANDLER, refused);
}

// ---------------------------------------------------------------------------
// The task

void Receiver(void* /*pdata*/)
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PC_VectSet(PC_VECT_TICK, &SamplerIsr);
    PC_SetTickRate(CFG_TICKS_PER_SEC);
    OS_CRIT_EXIT(sr);

    PC_DispStr(0, 0, "An interrupt handler that posts to a task: the timer's handler takes a sample",
               PC_DISP_WHITE);
    PC_DispStr(0, 1, "every tenth tick and posts it to a mailbox; the task waits there and shows the",
               PC_DISP_WHITE);
    PC_DispStr(0, 2, "newest. p pauses the task for a second: the handler cannot wait, so the mailbox",
               PC_DISP_WHITE);
    PC_DispStr(0, 3, "refuses its posts meanwhile, and those samples are lost.", PC_DISP_WHITE);
    PC_DispStr(0, ROW_HANDLER, "handler", PC_DISP_WHITE);
    ShowWords(COL_FIRST, ROW_HANDLER, "ticks");
    ShowWords(COL_SECOND, ROW_HANDLER, "posted");
    ShowWords(COL_THIRD, ROW_HANDLER, "refused");
    PC_DispStr(0, ROW_TASK, "task", PC_DISP_WHITE);
    ShowWords(COL_FIRST, ROW_TASK, "received");
    ShowWords(COL_SECOND, ROW_TASK, "its number");
    ShowWords(COL_THIRD, ROW_TASK, "ticks old");
    PC_DispStr(0, PC_DISP_ROWS - 1, "Escape ends it.", PC_DISP_WHITE);

    INT32U received = 0;
    for (;;) {
        INT8U err;
        auto* sample = static_cast<const Sample*>(OSMboxPend(Mailbox, 0, &err));
        received++;
        ShowHandler();
        ShowNumber(COL_FIRST, ROW_TASK, received);
        ShowNumber(COL_SECOND, ROW_TASK, sample->number);
        ShowNumber(COL_THIRD, ROW_TASK, OSTimeGet() - sample->tick);
        // A mark that moves with each sample.
        INT8U col = static_cast<INT8U>(received % PC_DISP_COLS);
        PC_DispChar(col, ROW_BAR, '#', PC_DISP_WHITE);
        PC_DispChar(static_cast<INT8U>((col + 1) % PC_DISP_COLS), ROW_BAR, ' ', PC_DISP_WHITE);

        INT16S key = 0;
        if (PC_GetKey(&key) == 1) {
            if (key == PC_KEY_ESCAPE) {
                PC_DOSReturn();
            }
            if (key == 'p') {
                OSTimeDly(PAUSE_TICKS);
            }
        }
    }
}

}  // namespace

// Called by the handler at interrupt level, interrupts disabled, counted in
// OSIntNesting: a post may ready the task, which runs once the handler's
// OSIntExit is reached.
extern "C" void SamplerTick()
{
    Ticks++;
    if (Ticks % POST_EVERY != 0) {
        return;
    }
    Sample* sample = &Samples[Posted % SAMPLE_SLOTS];
    sample->tick = OSTime;
    sample->number = Ticks / POST_EVERY;
    if (OSMboxPost(Mailbox, sample) == OS_RC_OK) {
        Posted++;
    } else {
        Refused++;
    }
}

// ---------------------------------------------------------------------------
// The program

int main()
{
    OSInit();
    PC_DOSSaveReturn();
    PC_VectSet(PC_VECT_CTX_SW, &OSCtxSw);
    Mailbox = OSMboxCreate(nullptr);
    OSTaskCreate(&Receiver, nullptr, &ReceiverStk[STK_SIZE - 1], RECEIVER_PRIO);
    OSStart();
    return 0;   // not reached: the program ends in PC_DOSReturn
}
