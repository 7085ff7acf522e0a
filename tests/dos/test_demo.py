"""DEMO.COM, the program itself, run from the DOS prompt in DOSBox: the
screen after about 5 s, and the PC after Escape; with Ctrl-Break's and
Ctrl-C's interrupts raised meanwhile. Once on DOSBox's own DOS, once under
the runner's shim, which behaves as a real DOS does in its calls: on a
stack of its own with the timer let in, and with DOS's break check.

DEMO_COM names the program, DOS_PROGRAMS the folder with RUNNER.COM.
"""

import os
import unittest
from pathlib import Path

import run_dosbox

PROGRAMS = Path(os.environ.get("DOS_PROGRAMS", "."))
DEMO = Path(os.environ.get("DEMO_COM", "DEMO.COM"))

DOS_RATE_FLOOR = 62800          # pit0_max at 18.2 Hz reads above this
RATE_200HZ = range(5900, 5967)  # and at 200 Hz (reload 5966) in here
DOS_TICKS_PER_SECOND = 1193180 / 65536
WHITE = 0x0F

SNAP = 91       # DOS ticks: 5.0 s
OTHER_KEY = 60  # a key that is not Escape, before the snapshot
ESCAPE = 110
CTRL_C = (40, "0x2E03")             # the key Ctrl-C, character 03h
BREAKS = [(50, 0x1B), (55, 0x23)]   # Ctrl-Break's interrupt, DOS's Ctrl-C exit


def run_demo(**options):
    outcome = run_dosbox.run(DEMO, runner=PROGRAMS / "RUNNER.COM", snaps=[SNAP],
                             raises=BREAKS, limit=20, **options)
    if not outcome["ok"]:
        raise AssertionError(f"DEMO.COM: {outcome['error']}\n{outcome['log']}")
    return outcome["result"]


class BreakChecks:
    """Ctrl-Break and Ctrl-C while DEMO.COM runs: its own handlers in both
    vectors (in its segment, where its tick handler is), neither interrupt
    ends it, and both vectors are given back at the end."""

    def test_break_vectors_are_the_programs_while_it_runs(self):
        segment = self.snap["vect08"].split(":")[0]
        for vect in ("vect1b", "vect23"):
            with self.subTest(vect=vect):
                self.assertEqual(self.snap[vect].split(":")[0], segment)
                self.assertNotEqual(self.snap[vect], self.result[f"{vect}.before"])

    def test_breaks_raised_and_the_program_ran_on_to_escape(self):
        self.assertEqual(self.result["raises"], len(BREAKS))
        self.assertEqual((self.result["exit_code"], self.result["exit_kind"]), (0, 0))

    def test_break_vectors_given_back(self):
        for vect in ("vect1b", "vect23"):
            with self.subTest(vect=vect):
                self.assertEqual(self.result[f"{vect}.after"], self.result[f"{vect}.before"])


class DemoTest(BreakChecks, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.result = run_demo(keys=[(OTHER_KEY, "a"), (ESCAPE, "esc")])
        cls.snap = cls.result["snaps"][0]
        cls.screen = cls.snap["screen"]

    def test_letters_on_row_0(self):
        # "M" every 0.5 s and "Y" every 2.5 s from one cursor, both at once
        # after the 1 s calibration: five "M" between two "Y".
        row = self.screen["text"][0].rstrip()
        self.assertRegex(row, r"^MY(MMMMMY)*M{0,5}$")
        seconds = self.snap["tick"] / DOS_TICKS_PER_SECOND
        letters_m = row.count("M")
        self.assertAlmostEqual(letters_m, (seconds - 1.0) / 0.5 + 1, delta=1.5, msg=row)
        self.assertEqual(self.screen["attrs"][0][:len(row)], [WHITE] * len(row))

    def test_tick_display_on_row_4(self):
        # Shown on the tick on which YouTask's first 500-tick delay, begun
        # after the calibration, runs out: about tick 700.
        shown = self.screen["text"][4][:5]
        self.assertRegex(shown, r"^ *\d+$")
        self.assertIn(int(shown), range(695, 711))
        self.assertEqual(self.screen["attrs"][4][:5], [WHITE] * 5)

    def test_nothing_else_on_the_screen(self):
        for y, row in enumerate(self.screen["text"]):
            if y == 0:
                continue
            rest = row[5:] if y == 4 else row
            with self.subTest(row=y):
                self.assertEqual(rest.strip(), "", "the key 'a' must have no visible effect")

    def test_timer_is_the_kernels_while_it_runs(self):
        self.assertIn(self.snap["pit0_max"], RATE_200HZ)
        self.assertNotEqual(self.snap["vect08"], self.result["vect08.before"])
        self.assertEqual(self.snap["vect81"], self.result["vect08.before"])

    def test_escape_returns_to_dos(self):
        result = self.result
        self.assertEqual((result["exit_code"], result["exit_kind"]), (0, 0))
        self.assertEqual(result["keys_sent"], 2)
        self.assertGreaterEqual(result["ticks"], ESCAPE)
        # MyTask looks at the keyboard every half second.
        self.assertLessEqual(result["ticks"], ESCAPE + DOS_TICKS_PER_SECOND / 2 + 1)

    def test_screen_blank_white_on_black_after_escape(self):
        screen = self.result["exit"]["screen"]
        self.assertEqual(screen["text"], [" " * 80] * 25)
        self.assertEqual(screen["attrs"], [[WHITE] * 80] * 25)

    def test_pc_given_back_to_dos(self):
        result = self.result
        self.assertEqual(result["vect08.after"], result["vect08.before"])
        self.assertGreater(result["pit0_max.after"], DOS_RATE_FLOOR)
        self.assertEqual((result["repaired_vect08"], result["repaired_pit"]), (0, 0))
        self.assertEqual(result["vect80.after"], result["vect80.before"])
        self.assertEqual(result["vect81.after"], result["vect81.before"])


class DemoShimTest(BreakChecks, unittest.TestCase):
    """Under the shim every keyboard poll is a call on the shim's stack with
    a tick let in, so MyTask's half-second steps take a tick or two longer
    and the letters' order may shift; the screen keeps only what the tasks
    write, and DOS's break check finds nothing to act on: the keys are read
    through the BIOS and Ctrl-Break's interrupt is the program's."""

    @classmethod
    def setUpClass(cls):
        cls.result = run_demo(keys=[CTRL_C, (OTHER_KEY, "a"), (ESCAPE, "esc")], shim=True)
        cls.snap = cls.result["snaps"][0]
        cls.screen = cls.snap["screen"]

    def test_the_shim_ran_the_programs_calls(self):
        # A poll and a read for each key, twice a second; the start-up's and
        # the exit's vector calls.
        self.assertEqual(self.result["shim"], 1)
        self.assertGreaterEqual(self.result["shim.calls16"], 2 * (ESCAPE / DOS_TICKS_PER_SECOND - 1))
        self.assertGreaterEqual(self.result["shim.calls21"], 4)
        self.assertEqual(self.result["shim.breaks"], 0, "DOS's break check acted")

    def test_the_tasks_letters_and_nothing_else(self):
        row = self.screen["text"][0].rstrip()
        self.assertRegex(row, r"^MY[MY]*$")
        seconds = self.snap["tick"] / DOS_TICKS_PER_SECOND
        self.assertAlmostEqual(row.count("M"), (seconds - 1.0) / 0.5 + 1, delta=1.5, msg=row)
        self.assertAlmostEqual(row.count("Y"), (seconds - 1.0) / 2.5 + 1, delta=1, msg=row)
        self.assertRegex(self.screen["text"][4][:5], r"^ *\d+$")
        rest = [row for y, row in enumerate(self.screen["text"]) if y not in (0, 4)]
        self.assertEqual("".join(rest).strip() + self.screen["text"][4][5:].strip(), "",
                         "no ^C, and the other keys had no visible effect")

    def test_escape_returns_to_dos_with_the_pc_given_back(self):
        result = self.result
        self.assertEqual(result["keys_sent"], 3)
        self.assertLessEqual(result["ticks"], ESCAPE + DOS_TICKS_PER_SECOND / 2 + 2)
        self.assertEqual(result["exit"]["screen"]["text"], [" " * 80] * 25)
        self.assertEqual(run_dosbox.pc_not_given_back(result), [])


if __name__ == "__main__":
    unittest.main()
