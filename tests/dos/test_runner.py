"""The DOS runtime, the platform and the DOSBox runner, checked by running
the test programs in DOSBox. Each class is one DOSBox run (one CTest test);
KeyTest and ResultTest need no DOSBox.

The programs are found in the folder named by DOS_PROGRAMS (the build
folder of tests/dos), the runner there as RUNNER.COM.
"""

import datetime
import os
import re
import unittest
from pathlib import Path

import run_dosbox

PROGRAMS = Path(os.environ.get("DOS_PROGRAMS", "."))

DOS_RATE_FLOOR = 62800          # pit0_max at 18.2 Hz reads above this
RATE_200HZ = range(5900, 5967)  # and at 200 Hz (reload 5966) in here


def run(program, **options):
    outcome = run_dosbox.run(PROGRAMS / program, runner=PROGRAMS / "RUNNER.COM", **options)
    if not outcome["ok"]:
        raise AssertionError(f"{program}: {outcome['error']}\n{outcome['log']}")
    return outcome


def screen_text(snap):
    return "\n".join(row.rstrip() for row in snap["screen"]["text"])


class KeyTest(unittest.TestCase):
    def test_key_words(self):
        table = {
            "esc": 0x011B, "ESC": 0x011B, "enter": 0x1C0D, "space": 0x3920,
            "a": 0x1E61, "A": 0x1E41, "z": 0x2C7A, "1": 0x0231, "0": 0x0B30,
            "!": 0x0221, "/": 0x352F, "f1": 0x3B00, "f10": 0x4400,
            "up": 0x4800, "0x4D00": 0x4D00, 0x1234: 0x1234,
        }
        for key, word in table.items():
            with self.subTest(key=key):
                self.assertEqual(run_dosbox.key_word(key), word)

    def test_unknown_keys_are_refused(self):
        for key in ("", "escape", "0x", "\u00e9"):
            with self.subTest(key=key):
                with self.assertRaises(ValueError):
                    run_dosbox.key_word(key)


class ResultTest(unittest.TestCase):
    def test_a_result_without_its_end_is_incomplete(self):
        self.assertIsNone(run_dosbox.parse_result("runner=1\r\nexit_code=0\r\n"))

    def test_screen_rows_stay_exact(self):
        rows = []
        for row in range(25):
            rows.append(f"exit.chars.{row:02d}=" + ("00" if row == 0 else "41") * 80)
            rows.append(f"exit.attrs.{row:02d}=" + "1E" * 80)
        fields = ["snaps=0", "exit_code=3", "vect08.before=F000:FEA5",
                  *(f"exit.{key}=1" for key in ("wanted", "tick", "bios_ticks", "pit0_max",
                                                 "vect08", "vect80", "vect81")),
                  *rows, "end=1"]
        result = run_dosbox.parse_result("\r\n".join(fields))
        self.assertEqual(result["exit_code"], 3)
        self.assertEqual(result["vect08.before"], "F000:FEA5")
        self.assertEqual(result["exit"]["screen"]["text"][0], "\x00" * 80)
        self.assertEqual(result["exit"]["screen"]["text"][1], "A" * 80)
        self.assertEqual(result["exit"]["screen"]["attrs"][24], [0x1E] * 80)


class HelloTest(unittest.TestCase):
    """Text memory, keyboard, clock, vectors and exit status through the
    platform functions."""

    @classmethod
    def setUpClass(cls):
        cls.started = datetime.datetime.now()
        cls.outcome = run("HELLO.COM", keys=[(5, "a"), (10, "B"), (18, "esc")], snaps=[14])
        cls.ended = datetime.datetime.now()
        cls.result = cls.outcome["result"]
        cls.snap = cls.result["snaps"][0]

    def test_exit_status_is_the_programs(self):
        self.assertEqual((self.result["exit_code"], self.result["exit_kind"]), (3, 0))

    def test_greeting_with_its_attribute(self):
        screen = self.snap["screen"]
        self.assertEqual(screen["text"][0][:15], "HELLO FROM DOS ")
        self.assertEqual(screen["attrs"][0][:14], [0x1E] * 14)
        self.assertNotEqual(screen["attrs"][0][14], 0x1E)

    def test_keys_are_read_in_order_and_escape_ends(self):
        self.assertEqual(self.result["keys_sent"], 3)
        match = re.match(r"KEYS (\S+) POLLS (\d+)", self.snap["screen"]["text"][4])
        self.assertIsNotNone(match, screen_text(self.snap))
        self.assertEqual(match[1], "aB")
        self.assertGreater(int(match[2]), 0, "the key test never reported 'no key'")
        self.assertGreaterEqual(self.result["ticks"], 18)

    def test_date_and_time_are_the_hosts(self):
        shown = datetime.datetime.strptime(self.snap["screen"]["text"][1][:20],
                                           "%Y-%m-%d  %H:%M:%S")
        slack = datetime.timedelta(seconds=2)
        self.assertTrue(self.started - slack <= shown <= self.ended + slack,
                        f"{shown} not within the run ({self.started} to {self.ended})")

    def test_vector_read_is_the_timer_vector(self):
        self.assertEqual(self.snap["screen"]["text"][2][:16],
                         f"VECT08 {self.result['vect08.before']}")

    def test_vector_written_from_a_function_reaches_it(self):
        match = re.match(r"TRAPS (\d+) VECT80 ([0-9A-F]{4}:[0-9A-F]{4})",
                         self.snap["screen"]["text"][3])
        self.assertIsNotNone(match, screen_text(self.snap))
        self.assertEqual(match[1], "3")
        self.assertEqual(match[2], self.snap["vect80"])
        self.assertEqual(match[2], self.result["vect80.after"])
        self.assertNotEqual(match[2], self.result["vect80.before"])

    def test_timer_is_left_as_found(self):
        self.assertEqual(self.result["vect08.after"], self.result["vect08.before"])
        self.assertEqual((self.result["repaired_vect08"], self.result["repaired_pit"]), (0, 0))
        self.assertGreater(self.result["pit0_max.after"], DOS_RATE_FLOOR)
        self.assertEqual(self.result["vect1c.after"], self.result["vect1c.hook"])


class RuntimeTest(unittest.TestCase):
    """RTTEST.COM's own checks: start-up, formatter, memory functions,
    setjmp/longjmp, far memory and vectors."""

    def test_all_checks_pass(self):
        result = run("RTTEST.COM")["result"]
        screen = screen_text(result["exit"])
        match = re.match(r"RTTEST (\d+)/(\d+)", screen)
        self.assertIsNotNone(match, screen)
        self.assertEqual(result["exit_code"], 0, screen)
        self.assertEqual(match[1], match[2], screen)
        self.assertGreaterEqual(int(match[2]), 40, "fewer checks ran than there are")


class TimerTest(unittest.TestCase):
    """A program that takes the timer over as the kernel does, at 200 Hz
    with every 11th tick passed to DOS through vector 0x81, and gives it
    back: what the runner reports during and after the run."""

    @classmethod
    def setUpClass(cls):
        cls.result = run("TIMER.COM", keys=[(36, "esc")], snaps=[20])["result"]
        cls.snap = cls.result["snaps"][0]

    def test_during_the_run_the_timer_is_the_programs_at_200hz(self):
        self.assertIn(self.snap["pit0_max"], RATE_200HZ)
        self.assertNotEqual(self.snap["vect08"], self.result["vect08.before"])
        self.assertEqual(self.snap["vect81"], self.result["vect08.before"])

    def test_dos_ticks_go_on_at_its_rate(self):
        # Every 11th of the program's ticks is a DOS tick: the runner's count
        # and the BIOS count both go on, at the DOS rate.
        shown = int(re.match(r"TICKS (\d+)", self.snap["screen"]["text"][0])[1])
        self.assertEqual(self.snap["tick"], 20)
        self.assertLessEqual(abs(shown - 11 * self.snap["tick"]), 22, shown)
        self.assertEqual(self.result["bios_ticks"], self.result["ticks"])

    def test_after_the_run_the_timer_is_dos_again(self):
        self.assertEqual(self.result["exit_code"], 0)
        self.assertEqual(self.result["vect08.after"], self.result["vect08.before"])
        self.assertGreater(self.result["pit0_max.after"], DOS_RATE_FLOOR)
        self.assertEqual((self.result["repaired_vect08"], self.result["repaired_pit"]), (0, 0))


class TimerLeakTest(unittest.TestCase):
    """The same program ending without giving the timer back: the runner
    reports it and repairs the PC so that DOSBox still ends normally."""

    @classmethod
    def setUpClass(cls):
        cls.result = run("TIMERBAD.COM", keys=[(12, "esc")], snaps=[8])["result"]

    def test_the_leak_is_reported(self):
        result = self.result
        self.assertEqual(result["exit_code"], 7)
        self.assertNotEqual(result["vect08.after"], result["vect08.before"])
        self.assertEqual(result["vect08.after"], result["snaps"][0]["vect08"])
        self.assertIn(result["pit0_max.after"], RATE_200HZ)
        self.assertEqual((result["repaired_vect08"], result["repaired_pit"]), (1, 1))

    def test_the_runner_repaired_it(self):
        self.assertEqual(self.result["exit"]["vect08"], self.result["vect08.before"])
        self.assertGreater(self.result["exit"]["pit0_max"], DOS_RATE_FLOOR)


class HangTest(unittest.TestCase):
    """A program that never ends is stopped at the time limit."""

    def test_killed_at_the_limit(self):
        outcome = run_dosbox.run(PROGRAMS / "HANG.COM", runner=PROGRAMS / "RUNNER.COM", limit=3)
        self.assertFalse(outcome["ok"])
        self.assertTrue(outcome["timed_out"])
        self.assertIn("did not end within 3 s", outcome["error"])
        self.assertIsNone(outcome["result"])
        self.assertLess(outcome["elapsed"], 6)

    def test_the_plans_stop_ends_it_and_the_result_is_written(self):
        outcome = run("HANG.COM", snaps=[5], stop=10, limit=10)
        result = outcome["result"]
        self.assertGreaterEqual(result["stopped"], 10)
        self.assertEqual(result["exit_code"], 255)
        self.assertEqual(result["vect08.after"], result["vect08.before"])
        self.assertEqual(len(result["snaps"]), 1)


if __name__ == "__main__":
    unittest.main()
