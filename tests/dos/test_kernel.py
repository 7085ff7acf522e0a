"""The kernel on the real-mode port, checked by running the kernel's test
programs in DOSBox. Each class is one DOSBox run (one CTest test). The
programs report name=HEX values on the text screen (kernel_test.hpp),
which the runner hands back at their exit.

The programs are found in the folder named by DOS_PROGRAMS (the build
folder of tests/dos), the runner there as RUNNER.COM.
"""

import os
import unittest
from pathlib import Path

import run_dosbox

PROGRAMS = Path(os.environ.get("DOS_PROGRAMS", "."))

DOS_RATE_FLOOR = 62800          # pit0_max at 18.2 Hz reads above this
RATE_200HZ = range(5900, 5967)  # and at 200 Hz (reload 5966) in here
DOS_TICKS_PER_SECOND = 1193180 / 65536
KERNEL_TICKS_PER_SECOND = 1193180 / 5966
DOS_PERIOD, KERNEL_PERIOD = 65536, 5966   # timer counts


def dos_tick(n):
    """The kernel tick that gives DOS its n-th tick (from 1): the first at or
    after n - 1 whole DOS periods of timer counts from the first, which goes
    to DOS."""
    return 1 + -(-(n - 1) * DOS_PERIOD // KERNEL_PERIOD)


def run(program, **options):
    outcome = run_dosbox.run(PROGRAMS / program, runner=PROGRAMS / "RUNNER.COM", **options)
    if not outcome["ok"]:
        raise AssertionError(f"{program}: {outcome['error']}\n{outcome['log']}")
    return outcome


def report(snap):
    """The name=HEX values written across a screen."""
    values = {}
    for token in " ".join(snap["screen"]["text"]).split():
        name, sep, value = token.partition("=")
        if sep:
            values[name] = value if name.endswith((".LO", ".HI", ".WORDS")) else int(value, 16)
    return values


def words(hexes):
    return [int(hexes[i:i + 4], 16) for i in range(0, len(hexes), 4)]


class FrameTest(unittest.TestCase):
    """FRAME.COM: the frame OSTaskStkInit builds, the first instruction of
    tasks started from it by OSStartHighRdy and by OSCtxSw, and the stack
    preparation for the floating-point emulation."""

    @classmethod
    def setUpClass(cls):
        cls.result = run("FRAME.COM", limit=10)["result"]
        cls.r = report(cls.result["exit"])

    def test_program_ends_normally(self):
        self.assertEqual(self.result["exit_code"], 0, self.r)

    def test_new_frame_word_by_word(self):
        r = self.r
        untouched = 0x5A5A
        ds, cs, entry, arg = r["SEG.DS"], r["SEG.CS"], r["F1.ENTRY"], r["F1.ARG"]
        # From two words below the frame to one above the top element.
        expected = [
            untouched, untouched,
            ds, 0x4444,                # DS, ES
            0x3333, 0, 0x2222, 0,      # EDI, ESI
            0x1111, 0, 0, 0,           # EBP, the ESP slot
            0xBBBB, 0, 0xDDDD, 0,      # EBX, EDX
            0xCCCC, 0, 0xAAAA, 0,      # ECX, EAX
            entry, cs, 0x0202,         # IP, CS, FLAGS
            entry, 0,                  # the task's return address (its own entry)
            arg, 0,                    # its argument; the top element is its high half
            untouched,
        ]
        self.assertEqual(words(r["F1.LO"] + r["F1.HI"]), expected)
        self.assertEqual(r["F1.TOS"] - r["F1.RET"], 24 * 2, "the result is the DS word")

    def test_options_change_no_word(self):
        self.assertEqual(self.r["F2.0"] - self.r["F2.1"], 24 * 2)
        self.assertEqual(self.r["F2.2"], 0)

    def test_null_argument_gives_two_zero_words(self):
        # Only the argument's low word (bit 25: the element below the top) differs.
        self.assertEqual(self.r["F3.2"], 1 << 25)
        self.assertEqual((self.r["F3.TOP0"], self.r["F3.TOP1"]), (0, 0))

    def check_first_instruction(self, task, tos, pdata):
        r = self.r
        seen = {reg: r[f"{task}.{reg}"] for reg in
                ("DS", "ES", "EAX", "EBX", "ECX", "EDX", "EBP", "ESI", "EDI")}
        self.assertEqual(seen, {"DS": r["SEG.DS"], "ES": 0x4444, "EAX": 0xAAAA,
                                "EBX": 0xBBBB, "ECX": 0xCCCC, "EDX": 0xDDDD,
                                "EBP": 0x1111, "ESI": 0x2222, "EDI": 0x3333})
        self.assertEqual((r[f"{task}.SS"], r[f"{task}.CS"]), (r["SEG.CS"], r["SEG.CS"]))
        self.assertEqual(r[f"{task}.FLAGS"], 0x0202, "interrupts enabled, nothing else")
        self.assertEqual(r[f"{task}.ESP"], tos - 3 * 2, "ESP at ptos[-3]")
        self.assertEqual(r[f"{task}.ARG"], pdata, "pdata at ESP + 4")
        self.assertEqual(r[f"{task}.PDATA"], pdata, "the task function reads pdata")
        self.assertEqual(r[f"{task}.RUNNING"], 1)

    def test_first_task_started_by_start_high_ready(self):
        self.check_first_instruction("A", self.r["A.TOS"], self.r["B.ARGA"])
        self.assertEqual(self.r["A.RET"], self.r["F1.ENTRY"], "its own entry as return address")

    def test_second_task_started_by_the_trap_on_a_prepared_stack(self):
        self.check_first_instruction("B", self.r["B.TOS"], self.r["B.ARGB"])
        self.assertEqual(self.r["B.RET"], self.r["B.ENTRY"])
        self.assertEqual(self.r["B.COPY"], 1, "the copied 384 bytes survive task creation")

    def test_stack_preparation(self):
        r = self.r
        base = r["SEG.CS"] * 16
        tos_in = r["FPE.TIN"]
        bottoms = set()
        k = 0
        while f"FPE.SIN.{k}" in r:
            size_in, tos, bos, size = (r[f"FPE.{f}.{k}"] for f in ("SIN", "T", "B", "S"))
            with self.subTest(size=size_in):
                bottom = base + tos_in - 2 * size_in   # linear, unrounded
                start = base + bos - 384               # where the area's segment begins
                self.assertEqual(start % 16, 0)
                self.assertTrue(0 <= start - bottom < 16, "the next multiple of 16 at or above")
                self.assertEqual(base + tos, start + 2 * size_in - 16)
                self.assertTrue(1 <= tos_in - tos <= 16)
                self.assertEqual(size, size_in - 200)
                self.assertEqual(r[f"FPE.ONLYCOPY.{k}"], 1,
                                 "the first 384 bytes of the stack segment copied, nothing else")
                bottoms.add(bottom % 16 == 0)
            k += 1
        self.assertEqual(bottoms, {True, False}, "both aligned and unaligned bottoms tried")

    def test_refused_preparations_change_nothing(self):
        refused = {k: v for k, v in self.r.items() if k.startswith("REF.SAME.")}
        self.assertEqual(len(refused), 7)
        self.assertEqual(set(refused.values()), {1}, refused)


class SwitchTest(unittest.TestCase):
    """SWITCH.COM: thousands of switches through the trap and at tick exit;
    every register and the stack checked after every resume."""

    @classmethod
    def setUpClass(cls):
        cls.result = run("SWITCH.COM", limit=20)["result"]
        cls.r = report(cls.result["exit"])

    def test_program_ends_normally(self):
        self.assertEqual(self.result["exit_code"], 0, self.r)

    def test_every_resume_found_its_registers_and_stack(self):
        for task in range(3):
            with self.subTest(task=task):
                self.assertEqual(self.r[f"BAD.{task}"], 0,
                                 f"mismatches, last check {self.r[f'LASTBAD.{task}']}")
                self.assertEqual(self.r[f"FARBAD.{task}"], 0, "far access through a wrong segment")

    def test_each_way_out_and_in_was_taken_often(self):
        for left in ("TRAP", "TICK"):
            for routine in ("CTXSW", "INTCTXSW"):
                with self.subTest(left=left, routine=routine):
                    self.assertGreater(self.r[f"VIA.{left}.{routine}"], 100)
        self.assertEqual(self.r["VIA.FRESH.START"], 1, "the first task by OSStartHighRdy")
        self.assertEqual(self.r["VIA.FRESH.CTXSW"] + self.r["VIA.FRESH.INTCTXSW"], 2)
        for left in ("FRESH", "TRAP", "TICK"):
            self.assertEqual(self.r[f"VIA.{left}.OTHER"], 0, "the hook called from elsewhere")

    def test_the_hook_saw_every_switch_the_kernel_made(self):
        r = self.r
        switches = sum(r[f"VIA.{left}.{routine}"] for left in ("FRESH", "TRAP", "TICK")
                       for routine in ("CTXSW", "INTCTXSW"))
        self.assertEqual(switches, r["SWITCHES"])
        self.assertGreater(switches, 2000)

    def test_some_ticks_returned_to_the_interrupted_task(self):
        r = self.r
        at_tick_exit = sum(r[f"VIA.{left}.INTCTXSW"] for left in ("FRESH", "TRAP", "TICK"))
        self.assertGreaterEqual(r["TICKS"], 1400)
        self.assertGreater(r["TICKS"], at_tick_exit)
        self.assertEqual(r["NEST"], 0, "OSIntNesting was 1 in every tick")

    def test_timer_given_back(self):
        self.assertEqual(self.result["vect08.after"], self.result["vect08.before"])
        self.assertGreater(self.result["pit0_max.after"], DOS_RATE_FLOOR)


class TickChecks:
    """TICK.COM: 2000 kernel ticks with the tick handler installed; which
    reach DOS, DOS's clock, the end-of-interrupt commands, ticks that find a
    stack other than the program's, then DOS calls, and every timer
    interrupt counted by the kernel."""

    shim = False

    @classmethod
    def setUpClass(cls):
        cls.result = run("TICK.COM", snaps=[60], limit=30, shim=cls.shim)["result"]
        cls.r = report(cls.result["exit"])
        cls.snap = cls.result["snaps"][0]

    def test_no_tick_lost(self):
        self.assertEqual(self.r["LOST"], 0, "timer interrupts the kernel did not count")

    def test_program_ends_normally(self):
        self.assertEqual(self.result["exit_code"], 0, self.r)
        self.assertEqual((self.r["TICKS"], self.r["END"]), (2000, 2000))

    def test_ticks_1_12_23_go_to_dos(self):
        r = self.r
        self.assertEqual([r[f"DOS.TICK.{i}"] for i in range(4)], [1, 12, 23, 34])

    def test_dos_gets_a_tick_each_time_its_period_has_gone_by(self):
        # Every 11th tick at first; then, as the 90 counts by which 11 of
        # the kernel's periods exceed DOS's add up, once 10.
        r = self.r
        count = max(n for n in range(1, 400) if dos_tick(n) <= r["END"])
        self.assertEqual(r["DOS.COUNT"], count)
        self.assertEqual(r["DOS.LAST"], dos_tick(count))
        gaps = [dos_tick(n + 1) - dos_tick(n) for n in range(1, count)]
        self.assertEqual(set(gaps), {10, 11})
        self.assertEqual(gaps.index(10), 66, "the 67th gap is the first short one")
        short = 0
        for i, word in enumerate(words(r["DOS.SHORTGAPS.WORDS"])):
            short |= word << (16 * i)
        self.assertEqual([(short >> i) & 1 for i in range(len(gaps))], [g == 10 for g in gaps])
        self.assertEqual(r["DOS.ODDGAPS"], 0)

    def test_dos_clock_keeps_time(self):
        r = self.r
        seconds = (r["END"] - r["TIME.STARTTICK"]) / KERNEL_TICKS_PER_SECOND
        self.assertAlmostEqual(seconds, 10.0, delta=0.01)
        self.assertEqual(r["BIOS.DELTA"], r["DOS.COUNT"], "each DOS tick counted once")
        one_per_second = seconds
        self.assertLessEqual(abs(r["BIOS.DELTA"] - seconds * DOS_TICKS_PER_SECOND), one_per_second)
        elapsed = (r["TIME.END"] - r["TIME.START"]) / 100
        self.assertLessEqual(abs(elapsed - seconds), one_per_second / DOS_TICKS_PER_SECOND,
                             "DOS's time of day")

    def test_one_end_of_interrupt_per_tick(self):
        r = self.r
        self.assertEqual(r["HOOK.EOIMISSING"], 0, "a tick still in service at the kernel's tick")
        self.assertEqual(r["DOS.EARLYEOI"], 0, "acknowledged before DOS's handler ran")
        self.assertEqual(r["WIN.COUNT"], 6)
        self.assertEqual((r["WIN.NOTINSERVICE"], r["WIN.STALLS"]), (0, 0))
        self.assertGreaterEqual(r["WIN.TICKS"], 6 * 12)
        self.assertGreater(r["WIN.DOS"], 0, "windows held DOS ticks")
        self.assertGreater(r["WIN.TICKS"] - r["WIN.DOS"], r["WIN.DOS"], "and the kernel's own")
        self.assertEqual(r["WIN.EOIMISSING"], 0)
        self.assertEqual(r["WIN.EXTRAEOI"], 0, "a second EOI ended the keyboard's interrupt")

    def test_ticks_on_a_foreign_stack_switch_nothing(self):
        r = self.r
        self.assertEqual(r["FOREIGN.COUNT"], 6)
        self.assertEqual(r["FOREIGN.TIMEOUTS"], 0, "the kernel counted ticks meanwhile")
        self.assertEqual(r["FOREIGN.HIRUNS"], 0, "a task switched in in the middle")
        self.assertEqual(r["FOREIGN.CAUGHTUP"], 6, "the readied task ran right after")
        self.assertEqual(r["FOREIGN.DEPTH"], 42, "only the interrupt's frame on that stack")

    def test_foreign_tick_while_the_ports_stack_is_in_use(self):
        # A handler in DOS's chain acknowledged a foreign tick and let the
        # next one in on a stack of its own: that one is acknowledged but
        # not counted by the kernel, and the outer tick goes on unharmed.
        r = self.r
        self.assertEqual(r["NEST.ASKED"], 1, "no DOS tick in the window")
        self.assertGreater(r["NEST.SPINLEFT"], 0, "the inner tick never came")
        self.assertEqual(r["NEST.KERNELTICKS"], 0)
        self.assertGreater(r["NEST.WINDOWLEFT"], 0, "ticks stopped after it")

    def test_timer_is_the_kernels_while_it_runs(self):
        cs = self.r["SEG.CS"]
        self.assertIn(self.snap["pit0_max"], RATE_200HZ)
        self.assertEqual(self.snap["vect08"], f"{cs:04X}:{self.r['VECT.TICK']:04X}")
        self.assertEqual(self.snap["vect81"], f"{cs:04X}:{self.r['VECT.DOS']:04X}")

    def test_timer_given_back(self):
        self.assertEqual(self.result["vect08.after"], self.result["vect08.before"])
        self.assertGreater(self.result["pit0_max.after"], DOS_RATE_FLOOR)
        self.assertEqual((self.result["repaired_vect08"], self.result["repaired_pit"]), (0, 0))


class TickTest(TickChecks, unittest.TestCase):
    """On DOSBox's own DOS, which runs its calls on the caller's stack."""


class TickShimTest(TickChecks, unittest.TestCase):
    """Under the runner's shim, which runs every DOS call on a stack of its
    own and lets a tick in there, as a real DOS does: the kernel counts those
    ticks on its own stack, switches no task inside the call, and the task
    they readied runs at the next kernel call."""

    shim = True

    def test_ticks_inside_dos_calls_switch_nothing(self):
        r = self.r
        self.assertGreaterEqual(self.result["shim.calls21"], 40)
        self.assertEqual(r["DOSCALL.TICKED"], 40, "each call let a tick in")
        self.assertEqual((r["DOSCALL.SWITCHED"], r["DOSCALL.HIRUNS"]), (0, 0))
        self.assertEqual(r["DOSCALL.CAUGHTUP"], 40, "the readied task ran right after")


class IsrTest(unittest.TestCase):
    """ISRTEST.COM, under the shim: an application's handlers, built with
    OS_ISR_ENTER and OS_ISR_EXIT, interrupting a task on another stack
    segment (the program's stack seen through another segment, and a DOS
    call with the keyboard's interrupt pending) and readying a more urgent
    task; then one handler that lets another in on a foreign stack while the
    port's stack for handlers is in use, which stops the program."""

    WINDOWS = 20

    @classmethod
    def setUpClass(cls):
        cls.result = run("ISRTEST.COM", shim=True, limit=20)["result"]
        cls.r = report(cls.result["exit"])
        cls.first_row = cls.result["exit"]["screen"]["text"][0].rstrip()

    def test_the_bodies_ran_on_the_programs_stack_counted_as_nested(self):
        r = self.r
        self.assertEqual(r["POSTS"], 2 * self.WINDOWS)
        self.assertEqual(r["POSTS.WRONGSS"], 0)
        self.assertEqual(r["POSTS.FOREIGN"], 2 * self.WINDOWS)
        self.assertEqual(r["NEST"], 0, "OSIntNesting back to 0")

    def test_the_readied_task_ran_after_each_window_and_never_inside(self):
        r = self.r
        self.assertEqual(r["HI.INSIDE"], 0)
        self.assertEqual(r["HI.RUNS"], r["POSTS"])
        for kind in range(2):
            with self.subTest(window=("aliased", "keyed")[kind]):
                self.assertEqual(r[f"WINDOWS.{kind}"], self.WINDOWS)
                self.assertEqual(r[f"CAUGHTUP.{kind}"], self.WINDOWS)
        self.assertGreaterEqual(self.result["shim.calls21"], self.WINDOWS)

    def test_a_foreign_interrupt_while_the_handlers_stack_is_in_use_stops_the_program(self):
        self.assertEqual(self.first_row,
                         "interrupt on a foreign stack while the handlers' stack was in use")
        self.assertEqual(self.result["exit_code"], 254)
        self.assertNotIn("NOTSTOPPED", self.r)

    def test_the_stop_gave_the_pc_back(self):
        self.assertEqual(run_dosbox.pc_not_given_back(self.result), [])


class OverrunChecks:
    """A task created with OS_TOPT_STK_CHK overruns its stack half a second
    after the program took the PC over (stk_overrun.cpp): the port stops the
    program at the next switch or tick, before the neighbour below it runs
    again, gives the PC back and names the task."""

    program = None
    LIMIT = 15

    @classmethod
    def setUpClass(cls):
        cls.outcome = run(cls.program, snaps=[5], limit=cls.LIMIT)
        cls.result = cls.outcome["result"]

    def test_stopped_with_one_line_naming_the_task(self):
        screen = self.result["exit"]["screen"]["text"]
        self.assertEqual(screen[0].rstrip(), "stack overrun in task 1 (id 0x0011)")
        self.assertEqual("".join(screen[1:]).strip(), "")
        self.assertEqual((self.result["exit_code"], self.result["exit_kind"]), (254, 0))
        self.assertLess(self.result["ticks"], 2 * DOS_TICKS_PER_SECOND, "stopped at once")

    def test_the_pc_given_back(self):
        result = self.result
        segment = result["snaps"][0]["vect08"].split(":")[0]
        self.assertNotEqual(segment, result["vect08.before"].split(":")[0], "the timer was taken")
        self.assertEqual(run_dosbox.pc_not_given_back(result), [])


class StackEdgeTest(OverrunChecks, unittest.TestCase):
    """STKEDGE.COM: a few bytes past the bottom and back; the guard tells."""

    program = "STKEDGE.COM"


class StackDeepTest(OverrunChecks, unittest.TestCase):
    """STKDEEP.COM: 300 bytes into the neighbour's stack, over its saved
    frame, which hung the machine before; the stack pointer tells."""

    program = "STKDEEP.COM"


class StaticWaitTest(unittest.TestCase):
    """STATWAIT.COM: a task reaches a function-local static while a less
    urgent one is in its constructor, and waits for it to end."""

    @classmethod
    def setUpClass(cls):
        cls.result = run("STATWAIT.COM", limit=15)["result"]
        cls.r = report(cls.result["exit"])

    def test_the_second_task_waited_for_the_first_ones_initialisation(self):
        self.assertEqual(self.result["exit_code"], 0)
        r = self.r
        self.assertEqual((r["MADE"], r["SEENDONE"], r["VALUE"], r["WAITED"]), (1, 1, 0x2A, 1))


class StaticRecursionTest(unittest.TestCase):
    """STATREC.COM: a static reached again inside its own initialisation
    stops the program, naming the task."""

    @classmethod
    def setUpClass(cls):
        cls.result = run("STATREC.COM", limit=15)["result"]

    def test_stopped_with_one_line_naming_the_task(self):
        screen = self.result["exit"]["screen"]["text"]
        self.assertEqual(screen[0].rstrip(),
                         "recursive initialisation of a function-local static in task 1 (id 0x0031)")
        self.assertEqual((self.result["exit_code"], self.result["exit_kind"]), (254, 0))
        self.assertEqual(run_dosbox.pc_not_given_back(self.result), [])


class LargeSizesTest(unittest.TestCase):
    """LARGE.COM, at the large sizes (tests/large/os_cfg.hpp): 31 workers at
    the odd priorities 1 to 61, in every row of the ready table, with every
    task control block in use; each round readies them all at once and they
    run most urgent first; every pool gives out all its entries."""

    WORKERS = 31

    @classmethod
    def setUpClass(cls):
        cls.result = run("LARGE.COM", limit=15)["result"]
        cls.r = report(cls.result["exit"])

    def test_program_ends_normally(self):
        self.assertEqual(self.result["exit_code"], 0, self.r)
        self.assertEqual(self.r["ERRORS"], 0)
        self.assertEqual(run_dosbox.pc_not_given_back(self.result), [])

    def test_every_task_control_block_in_use(self):
        self.assertEqual(self.r["TASKS"], self.WORKERS + 3, "the workers, Ctl, idle and stat")
        self.assertEqual(self.r["TCBS.LEFT"], 0)

    def test_all_ready_at_once_in_every_row(self):
        self.assertEqual(self.r["READY.ROWS"], 0xFF)

    def test_each_round_ran_the_most_urgent_first(self):
        r = self.r
        for name in ("SEM", "FLAG", "Q"):
            with self.subTest(round=name):
                self.assertEqual(r[f"{name}.RUNS"], self.WORKERS)
                self.assertEqual(r[f"{name}.ORDER"], 1)
        self.assertEqual((r["FIRST"], r["LAST"]), (1, 61))

    def test_every_pool_gave_out_all_its_entries(self):
        self.assertEqual(self.r["POOLS"], 1)

    def test_the_stacks_kept_their_guard(self):
        self.assertLess(self.r["STK.USED"], self.r["STK.SIZE"] - 16)


if __name__ == "__main__":
    unittest.main()
