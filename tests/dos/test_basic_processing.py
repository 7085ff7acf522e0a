"""BASICPRO.COM, the host tests' basic-processing program built for DOS: one
task counts in a loop and never calls the kernel, a more urgent one wakes
every half second and writes how far the count got. On the real PC the
timer interrupts the counting task, so the reports come: the screen after
about 3 s holds at least four, each a positive count, and Escape ends the
program with status 0 and the PC given back.

DOS_PROGRAMS names the folder with RUNNER.COM and BASICPRO.COM.
"""

import os
import unittest
from pathlib import Path

import run_dosbox

PROGRAMS = Path(os.environ.get("DOS_PROGRAMS", "."))

SNAP = 55       # DOS ticks: about 3.0 s
ESCAPE = 60
FIRST_ROW = 2
TEXT = "counted in half a second"
TEXT_COL = 11


class BasicProcessingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        outcome = run_dosbox.run(PROGRAMS / "BASICPRO.COM", runner=PROGRAMS / "RUNNER.COM",
                                 keys=[(ESCAPE, "esc")], snaps=[SNAP], limit=20)
        if not outcome["ok"]:
            raise AssertionError(f"BASICPRO.COM: {outcome['error']}\n{outcome['log']}")
        cls.result = outcome["result"]
        cls.rows = cls.result["snaps"][0]["screen"]["text"]

    def test_reports_came_while_the_task_counted(self):
        reports = [row for row in self.rows[FIRST_ROW:] if row[TEXT_COL:].startswith(TEXT)]
        # A report each half second from the first at 0.5 s: five by 3 s, one
        # allowed for where the snapshot falls.
        self.assertGreaterEqual(len(reports), 4, "\n".join(self.rows))
        for row in reports:
            with self.subTest(row=row):
                self.assertGreater(int(row[:TEXT_COL]), 0)

    def test_escape_ended_it_and_gave_the_pc_back(self):
        self.assertEqual((self.result["exit_code"], self.result["exit_kind"]), (0, 0))
        self.assertEqual(run_dosbox.pc_not_given_back(self.result), [])


if __name__ == "__main__":
    unittest.main()
