"""The example programs (examples/) as DOS programs in DOSBox: each run
with the keys it takes, its screen copied where example_screens.py (the
terminal tests' rules, tests/e2e) says what it must show, then Escape, which
must end it with status 0 and the PC given back. One class per program, one
DOSBox run each.

REPORT.COM, which ends by itself, is run with its standard output
redirected to a file, as "REPORT.COM > OUT.TXT" does.

QUEUE_COM, MUTEX_COM, ISR_COM, FLAGS_COM and REPORT_COM name the programs,
DOS_PROGRAMS the folder with RUNNER.COM.
"""

import os
import sys
import unittest
from pathlib import Path

import run_dosbox

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
import example_screens  # noqa: E402

PROGRAMS = Path(os.environ.get("DOS_PROGRAMS", "."))


class ExampleRun:
    """Runs PROGRAM (its path in the environment variable of its name,
    QUEUE_COM for QUEUE.COM) with KEYS (DOS tick, key) and a snapshot at each tick of CHECKS, whose
    rule (a function of example_screens and its arguments) must hold there;
    Escape follows at ESCAPE."""

    PROGRAM = None
    KEYS = []
    CHECKS = {}
    ESCAPE = 0

    @classmethod
    def setUpClass(cls):
        program = Path(os.environ.get(cls.PROGRAM.replace(".", "_"), cls.PROGRAM))
        outcome = run_dosbox.run(program, runner=PROGRAMS / "RUNNER.COM",
                                 keys=cls.KEYS + [(cls.ESCAPE, "esc")], snaps=list(cls.CHECKS),
                                 limit=cls.ESCAPE / 18.2 + 15)
        if not outcome["ok"]:
            raise AssertionError(f"{program.name}: {outcome['error']}\n{outcome['log']}")
        cls.result = outcome["result"]

    def test_screens(self):
        for snap, (tick, (rule, *args)) in zip(self.result["snaps"], sorted(self.CHECKS.items())):
            with self.subTest(tick=tick, rule=rule.__name__, args=args):
                rows = snap["screen"]["text"]
                self.assertEqual(rule(rows, *args), [], "\n".join(r.rstrip() for r in rows))

    def test_escape_ended_it_and_gave_the_pc_back(self):
        self.assertEqual((self.result["exit_code"], self.result["exit_kind"]), (0, 0))
        self.assertEqual(run_dosbox.pc_not_given_back(self.result), [])


class QueueTest(ExampleRun, unittest.TestCase):
    PROGRAM = "QUEUE.COM"
    CHECKS = {60: (example_screens.queue, 15)}    # 3.3 s: two bursts
    ESCAPE = 64


class MutexTest(ExampleRun, unittest.TestCase):
    PROGRAM = "MUTEX.COM"
    CHECKS = {75: (example_screens.mutex,)}       # 4.1 s: two rounds and a half
    ESCAPE = 80


class IsrTest(ExampleRun, unittest.TestCase):
    PROGRAM = "ISR.COM"
    KEYS = [(32, "p")]
    CHECKS = {30: (example_screens.isr, 20, 0),   # 1.6 s: a sample each 50 ms
              70: (example_screens.isr, 40, 15)}  # the pause refused 19 or 20
    ESCAPE = 74


class FlagsTest(ExampleRun, unittest.TestCase):
    PROGRAM = "FLAGS.COM"
    KEYS = [(10, "d"), (60, "s"), (112, "s"), (116, "d")]
    CHECKS = {20: (example_screens.flags, "shut"),      # the oven warm at 2.5 s
              66: (example_screens.flags, "running"),
              110: (example_screens.flags, "done"),     # the cycle's 2 s are over
              122: (example_screens.flags, "stopped")}
    ESCAPE = 126


class ReportTest(unittest.TestCase):
    """Both tasks' lines, each whole and with DOS's line ends, in the file
    that standard output was redirected to; the program ends with status 0
    and the PC given back."""

    @classmethod
    def setUpClass(cls):
        program = Path(os.environ.get("REPORT_COM", "REPORT.COM"))
        outcome = run_dosbox.run(program, runner=PROGRAMS / "RUNNER.COM", limit=20,
                                 stdout="OUT.TXT")
        if not outcome["ok"]:
            raise AssertionError(f"{program.name}: {outcome['error']}\n{outcome['log']}")
        cls.result = outcome["result"]
        cls.out = outcome["stdout"]

    def test_the_text_is_in_the_file(self):
        self.assertIsNotNone(self.out, "no OUT.TXT")
        self.assertTrue(self.out.endswith(b"\r\n"), self.out)
        lines = self.out.decode("ascii").split("\r\n")[:-1]
        self.assertNotIn("\n", "".join(lines), "a line end without its CR")
        self.assertEqual(lines[0], "report: two tasks, at priorities 1 and 2")
        for task, rounds in (("fast", 6), ("slow", 3)):
            with self.subTest(task=task):
                self.assertEqual([line for line in lines if line.startswith(task + " ")],
                                 [f"{task} round {r} of {rounds}" for r in range(1, rounds + 1)])
        self.assertEqual(lines[10:], ["report: 9 rounds, all done"])

    def test_it_ended_with_status_0_and_gave_the_pc_back(self):
        self.assertEqual((self.result["exit_code"], self.result["exit_kind"]), (0, 0))
        self.assertEqual(run_dosbox.pc_not_given_back(self.result), [])


if __name__ == "__main__":
    unittest.main()
