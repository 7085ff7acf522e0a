// Event flags combining several conditions: a machine runs a cycle when its
// door is shut, its oven is warm and start has been pressed, all three at
// once, and stops the cycle as soon as the door opens. One flag group holds
// the three conditions; the operator's keys and the heater set and clear
// them, and the machine waits for the combination. d opens and shuts the
// door, s presses start, Escape ends it.

#include <os.hpp>
#include <pc.hpp>

// ---------------------------------------------------------------------------
// Constants

namespace {

constexpr INT8U OPERATOR_PRIO = 0;
constexpr INT8U MACHINE_PRIO = 1;
constexpr INT8U HEATER_PRIO = 2;
constexpr INT16U STK_SIZE = 512;

constexpr OS_FLAGS DOOR_SHUT = 0x0001;
constexpr OS_FLAGS OVEN_WARM = 0x0002;
constexpr OS_FLAGS START = 0x0004;
constexpr OS_FLAGS READY = DOOR_SHUT | OVEN_WARM | START;

constexpr INT16U CYCLE_TICKS = 2 * CFG_TICKS_PER_SEC;
constexpr INT16U HEAT_TICKS = CFG_TICKS_PER_SEC / 4;
constexpr INT16S ROOM = 20;        // degrees
constexpr INT16S WARM = 60;
constexpr INT16S HEAT_STEP = 4;
constexpr INT16U SHOW_TICKS = CFG_TICKS_PER_SEC / 20;

constexpr INT8U ROW_DOOR = 3;
constexpr INT8U ROW_OVEN = 4;
constexpr INT8U ROW_START = 5;
constexpr INT8U ROW_FLAGS = 6;
constexpr INT8U ROW_MACHINE = 8;
constexpr INT8U ROW_LAST = 9;

// ---------------------------------------------------------------------------
// Private data

OS_STK OperatorStk[STK_SIZE];
OS_STK MachineStk[STK_SIZE];
OS_STK HeaterStk[STK_SIZE];

OS_FLAG_GRP* Conditions;

volatile INT16S Temperature = ROOM;
// The machine's state for the operator's screen: 0 waiting, else the cycle
// it runs; and how its last cycle ended.
volatile INT32U Running;
volatile INT32U LastCycle;
volatile BOOLEAN LastStopped;

// ---------------------------------------------------------------------------
// Private functions

// A row of the screen, built up and then shown whole.
struct Line {
    char text[PC_DISP_COLS + 1] = {};
    INT8U length = 0;
};

void Add(Line& line, const char* text)
{
    while (*text != '\0' && line.length < PC_DISP_COLS) {
        line.text[line.length++] = *text++;
    }
    line.text[line.length] = '\0';
}

void AddNumber(Line& line, INT32S value)
{
    char text[12];
    PlatformFormat(text, sizeof text, "%d", value);
    Add(line, text);
}

void AddHex(Line& line, OS_FLAGS value)
{
    char text[] = "0x0000";
    for (int i = 0; i < 4; i++) {
        text[5 - i] = "0123456789ABCDEF"[(value >> (4 * i)) & 0xF];
    }
    Add(line, text);
}

void Show(INT8U row, const Line& line)
{
    PC_DispClrRow(row, PC_DISP_WHITE);
    PC_DispStr(0, row, line.text, PC_DISP_WHITE);
}

void ShowState()
{
    INT8U err;
    OS_FLAGS flags = OSFlagQuery(Conditions, &err);
    Line door;
    Add(door, (flags & DOOR_SHUT) != 0 ? "door:    shut" : "door:    open");
    Show(ROW_DOOR, door);
    Line oven;
    Add(oven, "oven:    ");
    AddNumber(oven, Temperature);
    Add(oven, (flags & OVEN_WARM) != 0 ? " C, warm" : " C");
    Show(ROW_OVEN, oven);
    Line start;
    Add(start, (flags & START) != 0 ? "start:   pressed" : "start:   -");
    Show(ROW_START, start);
    Line word;
    Add(word, "flags:   ");
    AddHex(word, flags);
    Show(ROW_FLAGS, word);

    Line machine;
    if (Running != 0) {
        Add(machine, "machine: cycle ");
        AddNumber(machine, static_cast<INT32S>(Running));
        Add(machine, " running, while the door stays shut");
    } else {
        // What the machine's wait still lacks.
        Add(machine, "machine: waiting for");
        const char* const names[] = {"door shut", "oven warm", "start"};
        const char* separator = " ";
        for (INT8U i = 0; i < 3; i++) {
            if ((flags & (1U << i)) == 0) {
                Add(machine, separator);
                Add(machine, names[i]);
                separator = ", ";
            }
        }
    }
    Show(ROW_MACHINE, machine);
    if (LastCycle != 0) {
        Line last;
        Add(last, "last:    cycle ");
        AddNumber(last, static_cast<INT32S>(LastCycle));
        Add(last, LastStopped != 0 ? " stopped: the door opened" : " done");
        Show(ROW_LAST, last);
    }
}

// ---------------------------------------------------------------------------
// The tasks

// Heats the oven to WARM and keeps it there; the flag says it is warm.
void Heater(void* /*pdata*/)
{
    for (;;) {
        OSTimeDly(HEAT_TICKS);
        if (Temperature < WARM) {
            Temperature = static_cast<INT16S>(Temperature + HEAT_STEP);
        }
        INT8U err;
        if (Temperature >= WARM) {
            (void)OSFlagPost(Conditions, OVEN_WARM, OS_FPOST_SET, &err);
        }
    }
}

void Machine(void* /*pdata*/)
{
    for (INT32U cycle = 1;; cycle++) {
        INT8U err;
        // All three at once; until then the machine does not run at all.
        (void)OSFlagPend(Conditions, READY, OS_FW_ALL_SET, 0, &err);
        // One press, one cycle: start is used up, the door and the oven stay.
        (void)OSFlagPost(Conditions, START, OS_FPOST_CLEAR, &err);
        Running = cycle;
        // The door opening ends the wait early; the timeout is the cycle's end.
        (void)OSFlagPend(Conditions, DOOR_SHUT, OS_FW_ALL_CLEAR, CYCLE_TICKS, &err);
        OS_CPU_SR sr = OS_CRIT_ENTER();
        LastStopped = err == OS_RC_OK ? 1 : 0;
        LastCycle = cycle;
        Running = 0;
        OS_CRIT_EXIT(sr);
    }
}

void Operator(void* /*pdata*/)
{
    OS_CPU_SR sr = OS_CRIT_ENTER();
    PC_VectSet(PC_VECT_TICK, &OSTickISR);
    PC_SetTickRate(CFG_TICKS_PER_SEC);
    OS_CRIT_EXIT(sr);

    INT8U err;
    Conditions = OSFlagCreate(0, &err);
    PC_DispStr(0, 0, "Event flags: the machine runs a cycle when its door is shut, its oven warm and",
               PC_DISP_WHITE);
    PC_DispStr(0, 1, "start pressed, all at once. d opens or shuts the door, s presses start, Escape",
               PC_DISP_WHITE);
    PC_DispStr(0, 2, "ends it.", PC_DISP_WHITE);
    OSTaskCreate(&Machine, nullptr, &MachineStk[STK_SIZE - 1], MACHINE_PRIO);
    OSTaskCreate(&Heater, nullptr, &HeaterStk[STK_SIZE - 1], HEATER_PRIO);
    for (;;) {
        ShowState();
        INT16S key = 0;
        if (PC_GetKey(&key) == 1) {
            if (key == PC_KEY_ESCAPE) {
                PC_DOSReturn();
            } else if (key == 'd') {
                bool shut = (OSFlagQuery(Conditions, &err) & DOOR_SHUT) != 0;
                (void)OSFlagPost(Conditions, DOOR_SHUT, shut ? OS_FPOST_CLEAR : OS_FPOST_SET,
                                 &err);
            } else if (key == 's') {
                (void)OSFlagPost(Conditions, START, OS_FPOST_SET, &err);
            }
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
    OSTaskCreate(&Operator, nullptr, &OperatorStk[STK_SIZE - 1], OPERATOR_PRIO);
    OSStart();
    return 0;   // not reached: the program ends in PC_DOSReturn
}
