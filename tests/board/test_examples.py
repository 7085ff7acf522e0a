"""The example programs (examples/) on the board, from their unchanged
sources: each driven through the serial line with the keys it takes, each
key sent once the screen shows the stage the terminal tests' rules
(tests/e2e/example_screens.py) describe, then Escape, which must end it with
status 0. One QEMU run per program.

QUEUE_ELF, MUTEX_ELF, ISR_ELF and FLAGS_ELF name the programs.
"""

import os
import sys
import unittest
from pathlib import Path

import board_qemu

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
import example_screens  # noqa: E402

ESCAPE = b"\x1b"


def holds(rule, *args):
    # A screen still being drawn may show a row's words without its numbers.
    def check(screen):
        try:
            return rule(screen.rows(), *args) == []
        except ValueError:
            return False
    check.__name__ = f"{rule.__name__}{args}"
    return check


def shows(line):
    def check(screen):
        return line in (row.rstrip() for row in screen.rows())
    check.__name__ = line
    return check


class ExampleRun:
    """PROGRAM's variable names the program; STEPS are (condition, keys)."""

    PROGRAM = None
    STEPS = []

    def test_every_stage_shown_and_escape_ends_it(self):
        result = board_qemu.run(os.environ[self.PROGRAM], steps=self.STEPS, limit=30)
        screen = "\n".join(row.rstrip() for row in result.screen.rows())
        reached = len(result.snaps)
        self.assertEqual(reached, len(self.STEPS),
                         f"never showed {self.STEPS[min(reached, len(self.STEPS) - 1)][0].__name__}"
                         f":\n{screen}")
        self.assertEqual(result.status, 0, screen)


class QueueTest(ExampleRun, unittest.TestCase):
    PROGRAM = "QUEUE_ELF"
    STEPS = [(holds(example_screens.queue, 15), ESCAPE)]


class MutexTest(ExampleRun, unittest.TestCase):
    PROGRAM = "MUTEX_ELF"
    STEPS = [(holds(example_screens.mutex), ESCAPE)]


class IsrTest(ExampleRun, unittest.TestCase):
    PROGRAM = "ISR_ELF"
    STEPS = [(holds(example_screens.isr, 20, 0), b"p"),   # the pause refuses 19 or 20
             (holds(example_screens.isr, 40, 15), ESCAPE)]


class FlagsTest(ExampleRun, unittest.TestCase):
    PROGRAM = "FLAGS_ELF"
    STEPS = [(holds(example_screens.flags, "start"), b"d"),
             (holds(example_screens.flags, "warm"), b"s"),
             (holds(example_screens.flags, "running"), b""),
             (holds(example_screens.flags, "done"), b"s"),
             (shows("machine: cycle 2 running, while the door stays shut"), b"d"),
             (holds(example_screens.flags, "stopped"), ESCAPE)]


if __name__ == "__main__":
    unittest.main()
