"""A gdb view of the kernel in a stopped host program: the tasks, the ready
set, and the waiters of each event and flag group.

    gdb -x tools/gdb/kernel.py PROGRAM       (or, inside gdb: source tools/gdb/kernel.py)

Commands, once the program is stopped:

    kernel          all of the below
    kernel tasks    every task: priority, id, state, delay, what it waits on,
                    saved stack pointer
    kernel ready    the ready set and the scheduler's globals
    kernel events   each event control block in use and its waiters
    kernel flags    each event flag group in use and its waiters

It reads only the kernel's globals and records, by their names, so it needs
the program's debug information and nothing of the program's code.
"""

import gdb

# Values of the kernel's constants, as the kernel defines them.
OS_TS_SEM, OS_TS_MBOX, OS_TS_Q, OS_TS_SUSPEND, OS_TS_MUTEX, OS_TS_FLAG = (
    0x01, 0x02, 0x04, 0x08, 0x10, 0x20)
OS_TS_EVENT = OS_TS_SEM | OS_TS_MBOX | OS_TS_Q | OS_TS_MUTEX
KINDS = {0: "free", 1: "mbox", 2: "queue", 3: "sem", 4: "mutex", 5: "flag group"}
OS_EK_FLAG = 5
OS_MUTEX_UNOWNED = 0xFF
WAIT_TYPES = {0: "all clear", 1: "any clear", 2: "all set", 3: "any set"}
OS_FW_CONSUME = 0x80
IDS = {0xFFFF: "idle", 0xFFFE: "stat"}


def glob(name):
    return gdb.parse_and_eval(name)


def length(array):
    low, high = array.type.strip_typedefs().range()
    return high - low + 1


def addr(value):
    return int(value.cast(gdb.lookup_type("unsigned long")))


def is_task(ptcb):
    """A pointer that designates a task control block: not null and not
    the reserved-slot marker (the pointer value 1)."""
    return addr(ptcb) > 1


def bitmap_prios(grp, tbl):
    """The priorities marked in a two-level bitmap, most urgent first."""
    prios = []
    for y in range(length(tbl)):
        if int(grp) & (1 << y):
            row = int(tbl[y])
            prios += [y * 8 + x for x in range(8) if row & (1 << x)]
    return prios


# The record types, from the globals that hold them: they exist in any
# program that links the kernel, whichever type names its units spell out.
def tcb_pointer():
    return glob("OSTCBCur").type


def q_pointer():
    return glob("OSQTbl")[0].type.pointer()


def flag_group_pointer():
    return glob("OSFlagTbl")[0].type.pointer()


def flag_node_pointer():
    return glob("OSTCBTbl")[0]["OSTCBFlagNode"].type


def task_at(prio):
    ptcb = glob("OSTCBPrioTbl")[prio]
    return ptcb if is_task(ptcb) else None


def task_label(ptcb):
    if ptcb is None:
        return "none"
    tid = int(ptcb["OSTCBId"])
    name = IDS.get(tid)
    return "P%d (%s)" % (int(ptcb["OSTCBPrio"]), name if name else "id 0x%04X" % tid)


def event_name(pevent):
    table = glob("OSEventTbl")
    index = (addr(pevent) - addr(table[0].address)) // table[0].type.sizeof
    kind = KINDS.get(int(pevent["OSEventType"]), "kind %d" % int(pevent["OSEventType"]))
    return "%s #%d" % (kind, index)


def flag_group_name(pgrp):
    table = glob("OSFlagTbl")
    index = (addr(pgrp) - addr(table[0].address)) // table[0].type.sizeof
    return "flag group #%d" % index


def tasks():
    """The list of existing tasks, newest first, as the kernel links it."""
    out, ptcb = [], glob("OSTCBList")
    for _ in range(length(glob("OSTCBTbl")) + 1):
        if not is_task(ptcb):
            break
        out.append(ptcb)
        ptcb = ptcb["OSTCBNext"]
    return out


def is_ready(ptcb):
    return int(glob("OSRdyTbl")[int(ptcb["OSTCBY"])]) & int(ptcb["OSTCBBitX"]) != 0


def state_of(ptcb):
    stat = int(ptcb["OSTCBStat"])
    running = int(glob("OSRunning")) == 1 and addr(ptcb) == addr(glob("OSTCBCur"))
    waits = stat & (OS_TS_EVENT | OS_TS_FLAG)
    if running:
        state = "running"
    elif is_ready(ptcb):
        state = "ready (timed out)" if waits else "ready"
    elif waits:
        state = "waiting"
    elif int(ptcb["OSTCBDly"]) != 0:
        state = "delayed"
    else:
        state = ""
    if stat & OS_TS_SUSPEND:
        state = state + ", suspended" if state else "suspended"
    return state or "not ready"


def waits_on(ptcb):
    stat = int(ptcb["OSTCBStat"])
    if stat & OS_TS_FLAG and addr(ptcb["OSTCBFlagNode"]) != 0:
        node = ptcb["OSTCBFlagNode"]
        pgrp = node["OSFlagNodeFlagGrp"].cast(flag_group_pointer())
        return flag_group_name(pgrp)
    pevent = ptcb["OSTCBEventPtr"]
    if addr(pevent) != 0:
        return event_name(pevent)
    return "-"


def print_tasks():
    rows = sorted(tasks(), key=lambda t: int(t["OSTCBPrio"]))
    print("Tasks: %d   OSTime %d   OSIntNesting %d   OSLockNesting %d" % (
        len(rows), int(glob("OSTime")), int(glob("OSIntNesting")), int(glob("OSLockNesting"))))
    # 80 columns with a 48-bit stack pointer: the longest state ("ready
    # (timed out), suspended") alone runs past.
    print("  %4s  %-6s  %-4s  %-18s  %5s  %-15s  %s" % (
        "prio", "id", "name", "state", "delay", "waits on", "stack pointer"))
    for t in rows:
        tid = int(t["OSTCBId"])
        print("  %4d  0x%04X  %-4s  %-18s  %5d  %-15s  0x%x" % (
            int(t["OSTCBPrio"]), tid, IDS.get(tid, "-"), state_of(t), int(t["OSTCBDly"]),
            waits_on(t), addr(t["OSTCBStkPtr"])))


def print_ready():
    prios = bitmap_prios(glob("OSRdyGrp"), glob("OSRdyTbl"))
    rows = " ".join("0x%02X" % int(glob("OSRdyTbl")[y]) for y in range(length(glob("OSRdyTbl"))))
    print("Ready set: %s   (OSRdyGrp 0x%02X, OSRdyTbl %s)" % (
        " ".join("P%d" % p for p in prios) or "empty", int(glob("OSRdyGrp")), rows))
    print("  most urgent ready: %s   running: %s   OSRunning %d   OSCtxSwCtr %d" % (
        "P%d" % prios[0] if prios else "none",
        task_label(glob("OSTCBCur")) if int(glob("OSRunning")) == 1 else "none (not started)",
        int(glob("OSRunning")), int(glob("OSCtxSwCtr"))))


def waiter_list(grp, tbl):
    names = [task_label(task_at(p)) for p in bitmap_prios(grp, tbl)]
    return ", ".join(names) if names else "none"


def print_events():
    table = glob("OSEventTbl")
    print("Events:")
    for i in range(length(table)):
        e = table[i]
        kind = int(e["OSEventType"])
        name = event_name(e.address)
        if kind == 0:
            print("  %-12s" % name)
            continue
        cnt, ptr = int(e["OSEventCnt"]), e["OSEventPtr"]
        if kind == 3:
            what = "count %d" % cnt
        elif kind == 4:
            owner = cnt & 0xFF
            what = "inheritance P%d, %s" % (cnt >> 8, "free" if owner == OS_MUTEX_UNOWNED else
                                            "owned by " + task_label(ptr.cast(tcb_pointer())))
        elif kind == 1:
            what = "message 0x%x" % addr(ptr) if addr(ptr) else "empty"
        elif kind == 2:
            q = ptr.cast(q_pointer())
            what = "%d of %d messages" % (int(q["OSQEntries"]), int(q["OSQSize"]))
        else:
            what = ""
        print("  %-12s  %-32s  waiters: %s" % (name, what, waiter_list(e["OSEventGrp"],
                                                                   e["OSEventTbl"])))


def print_flags():
    table = glob("OSFlagTbl")
    used = 0
    print("Flag groups:")
    for i in range(length(table)):
        g = table[i]
        if int(g["OSFlagType"]) != OS_EK_FLAG:
            continue
        used += 1
        waiters = []
        node_type, tcb_type = flag_node_pointer(), tcb_pointer()
        node = g["OSFlagWaitList"].cast(node_type)
        for _ in range(length(glob("OSTCBTbl")) + 1):
            if addr(node) == 0:
                break
            wait = int(node["OSFlagNodeWaitType"])
            waiters.append("%s for 0x%04X %s%s" % (
                task_label(node["OSFlagNodeTCB"].cast(tcb_type)), int(node["OSFlagNodeFlags"]),
                WAIT_TYPES.get(wait & ~OS_FW_CONSUME, "type %d" % wait),
                ", consume" if wait & OS_FW_CONSUME else ""))
            node = node["OSFlagNodeNext"].cast(node_type)
        print("  %-15s  flags 0x%04X  waiters: %s" % (
            flag_group_name(g.address), int(g["OSFlagFlags"]), "; ".join(waiters) or "none"))
    if used == 0:
        print("  none in use")


def showing(show):
    """Runs a view; when gdb cannot read the kernel's globals with their
    types (a program built without debug information), says so in a line
    instead of a trace of Python."""
    try:
        show()
    except gdb.error as error:
        raise gdb.GdbError(
            "kernel: cannot read the kernel's globals with their types (%s). The view "
            "needs the program's debug information: build it with -g, as the host "
            "presets do (scripts/build.sh host)." % error) from None


class Kernel(gdb.Command):
    """The kernel's tasks, ready set, events and flag groups (kernel tasks,
kernel ready, kernel events, kernel flags)."""

    def __init__(self):
        super().__init__("kernel", gdb.COMMAND_DATA, gdb.COMPLETE_NONE, True)

    def invoke(self, arg, from_tty):
        for show in (print_tasks, print_ready, print_events, print_flags):
            showing(show)


class KernelPart(gdb.Command):
    def __init__(self, name, show, doc):
        self.__doc__ = doc
        super().__init__("kernel " + name, gdb.COMMAND_DATA)
        self.show = show

    def invoke(self, arg, from_tty):
        showing(self.show)


Kernel()
KernelPart("tasks", print_tasks,
           "Every task: priority, id, state, delay, what it waits on, saved stack pointer.")
KernelPart("ready", print_ready, "The ready set and the scheduler's globals.")
KernelPart("events", print_events, "Each event control block and its waiters.")
KernelPart("flags", print_flags, "Each event flag group in use and its waiters.")
