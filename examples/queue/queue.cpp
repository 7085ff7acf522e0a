// Producer and consumer: the producer takes a block from a memory partition
// for each reading, fills it in and posts it to a message queue; the consumer
// takes the readings off the queue in order, works on each for a while and
// gives its block back. A counting semaphore holds the number of free blocks,
// so the producer waits for one when a burst has used them all: the
// partition itself never makes anyone wait. Escape ends it.

#include <os.hpp>
#include <pc.hpp>

// ---------------------------------------------------------------------------
// Constants

namespace {

constexpr INT8U MAIN_PRIO = 0;
constexpr INT8U PRODUCER_PRIO = 1;
constexpr INT8U CONSUMER_PRIO = 2;
constexpr INT16U STK_SIZE = 512;

constexpr INT16U BLOCKS = 6;
// Room for every block, so that a post never finds the queue full.
constexpr INT16U QUEUE_SLOTS = BLOCKS;
constexpr INT16U BURST = 10;                           // readings a burst
constexpr INT16U BURST_PERIOD = CFG_TICKS_PER_SEC * 3 / 2;
constexpr INT16U WORK_TICKS = CFG_TICKS_PER_SEC / 10;  // the consumer's work on one
constexpr INT16U SHOW_TICKS = CFG_TICKS_PER_SEC / 20;

constexpr INT8U ROW_PARTITION = 3;
constexpr INT8U ROW_QUEUE = 4;
constexpr INT8U ROW_PRODUCER = 6;
constexpr INT8U ROW_CONSUMER = 7;
constexpr INT8U ROW_LOG = 9;
constexpr INT8U LOG_ROWS = PC_DISP_ROWS - ROW_LOG;
constexpr INT8U COL_VALUE = 14;   // the counts, and their bars
constexpr INT8U COL_BAR = 18;
constexpr INT8U COL_TEXT2 = 22;   // a second and a third count on a row
constexpr INT8U COL_VALUE2 = 46;
constexpr INT8U COL_TEXT3 = 55;
constexpr INT8U COL_VALUE3 = 60;

// ---------------------------------------------------------------------------
// Types and private data

// What one block of the partition holds.
struct Reading {
    INT32U number;   // from 1, in the order made
    INT32U made_at;  // OSTime when it was made
};

OS_STK MainStk[STK_SIZE];
OS_STK ProducerStk[STK_SIZE];
OS_STK ConsumerStk[STK_SIZE];

Reading Blocks[BLOCKS];
void* QueueSlots[QUEUE_SLOTS];

OS_MEM* Partition;
OS_EVENT* Queue;
OS_EVENT* FreeBlocks;   // counts the partition's free blocks

// Written by one task each, shown by the main task.
volatile INT32U Made;
volatile INT32U Waits;        // times the producer found no free block
volatile INT32U Lost;         // readings the queue refused (never, with room for all)
volatile INT32U Taken;
volatile INT32U OutOfOrder;   // readings that did not follow the one before
volatile INT32U LastNumber;
volatile INT32U LastTransit;  // ticks from made to taken

// ---------------------------------------------------------------------------
// Private functions

// value right-aligned in `width` cells from column x.
void ShowNumber(INT8U x, INT8U y, INT32U value, INT8U width)
{
    char text[12];
    INT8U length = static_cast<INT8U>(
        PlatformFormat(text, sizeof text, "%d", static_cast<INT32S>(value)));
    for (INT8U i = 0; i + length < width; i++) {
        PC_DispChar(static_cast<INT8U>(x + i), y, ' ', PC_DISP_WHITE);
    }
    PC_DispStr(static_cast<INT8U>(x + width - length), y, text, PC_DISP_WHITE);
}

// A bar of `total` cells, the first `full` of them filled.
void ShowBar(INT8U x, INT8U y, INT16U full, INT16U total)
{
    for (INT16U i = 0; i < total; i++) {
        PC_DispChar(static_cast<INT8U>(x + i), y, i < full ? '#' : '.', PC_DISP_WHITE);
    }
}

void ShowState()
{
    OS_MEM_DATA part;
    OS_Q_DATA queue;
    (void)OSMemQuery(Partition, &part);
    (void)OSQQuery(Queue, &queue);
    ShowNumber(COL_VALUE, ROW_PARTITION, part.OSNFree, 2);
    ShowBar(COL_BAR, ROW_PARTITION, static_cast<INT16U>(part.OSNFree), BLOCKS);
    ShowNumber(COL_VALUE, ROW_QUEUE, queue.OSNMsgs, 2);
    ShowBar(COL_BAR, ROW_QUEUE, queue.OSNMsgs, QUEUE_SLOTS);
    ShowNumber(COL_VALUE, ROW_PRODUCER, Made, 6);
    ShowNumber(COL_VALUE2, ROW_PRODUCER, Waits, 6);
    ShowNumber(COL_VALUE, ROW_CONSUMER, Taken, 6);
    ShowNumber(COL_VALUE2, ROW_CONSUMER, OutOfOrder, 6);
    ShowNumber(COL_VALUE3, ROW_CONSUMER, Lost, 6);
}

// ---------------------------------------------------------------------------
// The tasks

void Producer(void* /*pdata*/)
{
    for (;;) {
        for (INT16U i = 0; i < BURST; i++) {
            INT8U err;
            // A free block first: the semaphore waits where the partition
            // cannot. Once it is granted, the partition has a block.
            if (OSSemAccept(FreeBlocks) == 0) {
                Waits = Waits + 1;
                OSSemPend(FreeBlocks, 0, &err);
            }
            auto* reading = static_cast<Reading*>(OSMemGet(Partition, &err));
            reading->number = Made + 1;
            reading->made_at = OSTimeGet();
            if (OSQPost(Queue, reading) == OS_RC_OK) {
                Made = Made + 1;
            } else {
                Lost = Lost + 1;
                (void)OSMemPut(Partition, reading);
                (void)OSSemPost(FreeBlocks);
            }
            OSTimeDly(1);
        }
        OSTimeDly(BURST_PERIOD - BURST);
    }
}

void Consumer(void* /*pdata*/)
{
    for (;;) {
        INT8U err;
        auto* reading = static_cast<Reading*>(OSQPend(Queue, 0, &err));
        if (reading->number != LastNumber + 1) {
            OutOfOrder = OutOfOrder + 1;
        }
        LastNumber = reading->number;
        LastTransit = OSTimeGet() - reading->made_at;
        // The log wraps round its rows; the blank one after the newest line
        // shows where it is.
        INT8U row = static_cast<INT8U>(ROW_LOG + Taken % LOG_ROWS);
        PC_DispClrRow(row, PC_DISP_WHITE);
        PC_DispClrRow(static_cast<INT8U>(ROW_LOG + (Taken + 1) % LOG_ROWS), PC_DISP_WHITE);
        PC_DispStr(0, row, "reading", PC_DISP_WHITE);
        ShowNumber(8, row, reading->number, 6);
        PC_DispStr(15, row, "made at tick", PC_DISP_WHITE);
        ShowNumber(28, row, reading->made_at, 8);
        PC_DispStr(37, row, "waited", PC_DISP_WHITE);
        ShowNumber(44, row, LastTransit, 4);
        PC_DispStr(49, row, "ticks in the queue", PC_DISP_WHITE);
        Taken = Taken + 1;
        OSTimeDly(WORK_TICKS);
        (void)OSMemPut(Partition, reading);
        (void)OSSemPost(FreeBlocks);
    }
}

void MainTask(void* /*pdata*/)
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PC_VectSet(PC_VECT_TICK, &OSTickISR);
    PC_SetTickRate(CFG_TICKS_PER_SEC);
    OS_CRIT_EXIT(sr);

    INT8U err;
    Partition = OSMemCreate(Blocks, BLOCKS, sizeof(Reading), &err);
    Queue = OSQCreate(QueueSlots, QUEUE_SLOTS);
    FreeBlocks = OSSemCreate(BLOCKS);

    PC_DispStr(0, 0, "Producer and consumer: readings in blocks of a memory partition, passed over a",
               PC_DISP_WHITE);
    PC_DispStr(0, 1, "message queue. Escape ends it.", PC_DISP_WHITE);
    PC_DispStr(0, ROW_PARTITION, "free blocks", PC_DISP_WHITE);
    PC_DispStr(0, ROW_QUEUE, "in queue", PC_DISP_WHITE);
    PC_DispStr(0, ROW_PRODUCER, "made", PC_DISP_WHITE);
    PC_DispStr(COL_TEXT2, ROW_PRODUCER, "waited for a free block", PC_DISP_WHITE);
    PC_DispStr(0, ROW_CONSUMER, "taken", PC_DISP_WHITE);
    PC_DispStr(COL_TEXT2, ROW_CONSUMER, "out of order", PC_DISP_WHITE);
    PC_DispStr(COL_TEXT3, ROW_CONSUMER, "lost", PC_DISP_WHITE);

    OSTaskCreate(&Consumer, nullptr, &ConsumerStk[STK_SIZE - 1], CONSUMER_PRIO);
    OSTaskCreate(&Producer, nullptr, &ProducerStk[STK_SIZE - 1], PRODUCER_PRIO);
    for (;;) {
        ShowState();
        INT16S key = 0;
        if (PC_GetKey(&key) == 1 && key == PC_KEY_ESCAPE) {
            PC_DOSReturn();
        }
        OSTimeDly(SHOW_TICKS);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The program

int main()
{
    OSInit();
    PC_DOSSaveReturn();
    PC_VectSet(PC_VECT_CTX_SW, &OSCtxSw);
    OSTaskCreate(&MainTask, nullptr, &MainStk[STK_SIZE - 1], MAIN_PRIO);
    OSStart();
    return 0;   // not reached: the program ends in PC_DOSReturn
}
