"""DEMO.COM left running in DOSBox for over a minute, then Escape: the
program ends with status 0 and gives vector 0x08 back; the DOS clock kept
the host's time over the run, within a second, and got exactly one tick for
each of its periods of timer counts; and the screen at the snapshot is
exactly what the demonstration's rules give for the number of half-second
steps MyTask has made by then (not one screen written down). The tasks'
stack use at the snapshot is measured as OSTaskStkChk measures it, and
printed.

DEMO_COM names the program, DEMO_ELF its ELF image, NM the symbol lister,
DOS_PROGRAMS the folder with RUNNER.COM and HELLO.COM. When PROGRESS_FD
names an open file descriptor (scripts/test.sh gives it its own output), the
minute says there every ten seconds how much of it is left: what a test
prints itself shows only once it has ended.
"""

import contextlib
import os
import threading
import time
import unittest
from pathlib import Path

import run_dosbox

PROGRAMS = Path(os.environ.get("DOS_PROGRAMS", "."))
DEMO = Path(os.environ.get("DEMO_COM", "DEMO.COM"))
DEMO_ELF = Path(os.environ.get("DEMO_ELF", "demo.elf"))
NM = os.environ.get("NM", "nm")

DOS_TICKS_PER_SECOND = 1193180 / 65536
DOS_PERIOD, KERNEL_PERIOD = 65536, 5966   # timer counts
DOS_RATE_FLOOR = 62800          # pit0_max at 18.2 Hz reads above this
WHITE = 0x0F

SNAP = 1100      # DOS ticks: 60.4 s
ESCAPE = 1110    # 61.0 s
LIMIT = 120

# The demonstration's rules (its tasks and its tick display).
COLUMNS, ROWS = 80, 25
LAST_COL, ROW_STEP = 50, 2
CALIBRATION = 1.01              # s: OSStatInit's 2 + 200 ticks
STEP = 0.5                      # s: MyTask's period
YOU_STEPS = 5                   # YouTask's 2.5 s in MyTask steps
DISPLAY_AT, DISPLAY_STEP = 4 * COLUMNS, 6
FIRST_DISPLAY = range(695, 711)  # the tick count first shown
DIGITS = set(" -0123456789")
# The stacks measured, each 512 words: the demonstration's two tasks, then
# the kernel's idle and statistics tasks.
STACKS = ("MyTaskStk", "YouTaskStk", "OSTaskIdleStk", "OSTaskStatStk")
STACK_WORDS = 512
FRAME_BYTES = 34        # a task's first frame: what it uses before it runs


@contextlib.contextmanager
def progress(name, what, seconds):
    """Around a run of `what` for about `seconds`: a line every ten seconds on PROGRESS_FD."""
    try:
        out = os.fdopen(int(os.environ["PROGRESS_FD"]), "w", buffering=1, closefd=False)
    except (KeyError, ValueError, OSError):
        yield
        return
    end = time.monotonic() + seconds
    stop = threading.Event()

    def tell():
        while not stop.wait(10) and end - time.monotonic() >= 1:
            out.write(f"   {name}: {end - time.monotonic():.0f} s left\n")

    out.write(f"   {name}: {what}, {seconds:.0f} s\n")
    teller = threading.Thread(target=tell, daemon=True)
    teller.start()
    try:
        yield
    finally:
        stop.set()
        teller.join()


def expected_screen(steps):
    """The cells the demonstration has written after MyTask's first `steps`
    steps: {linear cell: letter, or (display number, position in it)}."""
    cells = {}
    x = y = 0
    you_due, you_delayed, shown = 0, False, 0

    def put(letter):
        nonlocal x, y
        if x > LAST_COL:
            x, y = 0, y + ROW_STEP
            if y > ROWS - 1:
                y = 0
        cells[y * COLUMNS + x] = letter
        x += 1

    for step in range(steps):
        # The tick on which YouTask's own delay runs out shows the tick count.
        if you_delayed and you_due == step:
            at = DISPLAY_AT + (DISPLAY_STEP * shown) % 256
            for i in range(5):
                cells[at + i] = (shown, i)
            shown += 1
        if x > LAST_COL:    # MyTask's wrap, before its wake-up test
            x, y = 0, y + ROW_STEP
            if y > ROWS - 1:
                y = 0
        if y > 1:           # MyTask wakes YouTask
            you_due, you_delayed = step, False
        put("M")
        if you_due <= step:  # YouTask runs once MyTask delays
            put("Y")
            you_due, you_delayed = step + YOU_STEPS, True
    return cells


def mismatch(screen, cells):
    """Where screen differs from cells, in words; None when it matches."""
    numbers = {}
    for at in range(COLUMNS * ROWS):
        row, col = divmod(at, COLUMNS)
        char, attr = screen["text"][row][col], screen["attrs"][row][col]
        want = cells.get(at)
        if want is None:
            if char != " ":
                return f"row {row} column {col}: {char!r} where nothing was written"
            continue
        if attr != WHITE:
            return f"row {row} column {col}: attribute {attr:#04x}"
        if isinstance(want, str):
            if char != want:
                return f"row {row} column {col}: {char!r}, expected {want!r}"
        elif char not in DIGITS:
            return f"row {row} column {col}: {char!r} inside a tick count"
        else:
            numbers.setdefault(want[0], {})[want[1]] = char
    whole = {k: int("".join(v[i] for i in range(5))) for k, v in numbers.items() if len(v) == 5}
    for k, value in whole.items():
        if k == 0 and value not in FIRST_DISPLAY:
            return f"first tick count {value}"
        if k + 1 in whole and whole[k + 1] - value != 500:
            return f"tick counts {value} and {whole[k + 1]} are not 500 apart"
    return None


class RulesTest(unittest.TestCase):
    """The expected screen itself, against the demonstration's examples."""

    def text(self, cells, row):
        return "".join(cells.get(row * COLUMNS + col, " ") if isinstance(
            cells.get(row * COLUMNS + col, " "), str) else "#" for col in range(COLUMNS)).rstrip()

    def test_row_0_has_five_m_between_two_y_and_the_first_tick_count(self):
        cells = expected_screen(6)
        self.assertEqual(self.text(cells, 0), "MYMMMMMY")
        self.assertEqual(self.text(cells, 4), "#####")

    def test_the_52nd_letter_starts_row_2_and_then_m_and_y_alternate(self):
        for steps in range(40, 50):
            cells = expected_screen(steps)
            if len([v for v in cells.values() if isinstance(v, str)]) >= 56:
                break
        self.assertEqual(len(self.text(cells, 0)), LAST_COL + 1)
        self.assertRegex(self.text(cells, 0), r"^MY(MMMMMY)*M{0,5}$")
        self.assertRegex(self.text(cells, 2), r"^[MY]{4,}$")
        self.assertNotRegex(self.text(cells, 2), r"MM|YY")

    def test_a_wrong_screen_is_told_apart(self):
        blank = {"text": [" " * COLUMNS] * ROWS, "attrs": [[WHITE] * COLUMNS] * ROWS}
        self.assertIn("row 0 column 0", mismatch(blank, expected_screen(1)))
        self.assertIsNone(mismatch(blank, {}))
        screen = {"text": ["MY".ljust(COLUMNS)] + [" " * COLUMNS] * (ROWS - 1),
                  "attrs": [[WHITE] * COLUMNS] * ROWS}
        self.assertIsNone(mismatch(screen, expected_screen(1)))
        self.assertIsNotNone(mismatch(screen, expected_screen(2)))


class SoakTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # What DOSBox and the runner take around a program that ends at once.
        quick = run_dosbox.run(PROGRAMS / "HELLO.COM", runner=PROGRAMS / "RUNNER.COM",
                               keys=[(1, "esc")], limit=20)
        if not quick["ok"]:
            raise AssertionError(f"HELLO.COM: {quick['error']}\n{quick['log']}")
        cls.overhead = quick["elapsed"] - quick["result"]["bios_ticks"] / DOS_TICKS_PER_SECOND
        cls.symbols = run_dosbox.symbols(DEMO_ELF, NM)
        with progress("dos.soak", "DEMO.COM in DOSBox", ESCAPE / DOS_TICKS_PER_SECOND):
            outcome = run_dosbox.run(DEMO, runner=PROGRAMS / "RUNNER.COM",
                                     keys=[(ESCAPE, "esc")], snaps=[SNAP], limit=LIMIT,
                                     peeks=[(cls.symbols["OSTime"], 4)],
                                     stacks=[(cls.symbols[name], STACK_WORDS) for name in STACKS])
        if not outcome["ok"]:
            raise AssertionError(f"DEMO.COM: {outcome['error']}\n{outcome['log']}")
        cls.outcome = outcome
        cls.result = outcome["result"]
        cls.snap = cls.result["snaps"][0]

    def test_ran_for_over_a_minute_and_escape_ended_it(self):
        result = self.result
        self.assertGreaterEqual(result["ticks"] / DOS_TICKS_PER_SECOND, 60)
        self.assertEqual((result["exit_code"], result["exit_kind"]), (0, 0))
        self.assertEqual(result["keys_sent"], 1)

    def test_vector_08_and_the_timer_given_back(self):
        result = self.result
        self.assertEqual(result["vect08.after"], result["vect08.before"])
        self.assertEqual(result["repaired_vect08"], 0)
        self.assertGreater(result["pit0_max.after"], DOS_RATE_FLOOR)
        self.assertEqual(self.result["exit"]["screen"]["text"], [" " * COLUMNS] * ROWS)

    def test_dos_clock_kept_the_hosts_time(self):
        dos_seconds = self.result["bios_ticks"] / DOS_TICKS_PER_SECOND
        host_seconds = self.outcome["elapsed"] - self.overhead
        self.assertLessEqual(abs(dos_seconds - host_seconds), 1.0,
                             f"DOS clock {dos_seconds:.2f} s, host {host_seconds:.2f} s")
        # DOS's handler kept the BIOS count on each tick it got.
        self.assertEqual(self.result["bios_ticks"], self.result["ticks"])

    def test_dos_got_a_tick_for_each_of_its_periods(self):
        # The takeover and the snapshot are both taken in a tick that the
        # kernel passed on to DOS, before the kernel counts it in OSTime:
        # the first at kernel tick 1, the n-th at the first kernel tick at
        # or after n - 1 DOS periods of timer counts.
        takeover = self.result["takeover"]
        self.assertEqual(int.from_bytes(takeover["peek"][0], "little"), 0)
        n = self.snap["bios_ticks"] - takeover["bios_ticks"] + 1
        kernel_tick = int.from_bytes(self.snap["peek"][0], "little") + 1
        self.assertGreater(n, 1000)
        self.assertEqual(kernel_tick, 1 + -(-(n - 1) * DOS_PERIOD // KERNEL_PERIOD),
                         f"DOS's tick {n}; every 11th kernel tick would make it {1 + 11 * (n - 1)}")

    def test_screen_follows_the_rules_for_the_steps_made(self):
        screen = self.snap["screen"]
        seconds = self.snap["tick"] / DOS_TICKS_PER_SECOND
        estimate = int((seconds - CALIBRATION) / STEP) + 1
        found = {}
        for steps in range(estimate - 3, estimate + 4):
            found[steps] = mismatch(screen, expected_screen(steps))
            if found[steps] is None:
                break
        else:
            rows = "\n".join(screen["text"])
            self.fail(f"at {seconds:.2f} s (about {estimate} steps) the screen matches no "
                      f"number of steps near it: {found}\n{rows}")
        self.assertIn(steps, range(estimate - 2, estimate + 3))
        # The run went past the first row and through the tick display.
        self.assertGreater(steps, 100)
        self.assertIn("MYMYMY", screen["text"][2])

    def test_stack_use(self):
        # Bytes used: the stack's size less its zero words from the bottom.
        used = {name: 2 * (STACK_WORDS - free) for name, free in zip(STACKS, self.snap["stack"])}
        print(f"\nstack use after {self.snap['tick'] / DOS_TICKS_PER_SECOND:.0f} s, bytes of "
              f"{2 * STACK_WORDS}: " + ", ".join(f"{name} {n}" for name, n in used.items()))
        for name, n in used.items():
            with self.subTest(stack=name):
                self.assertGreater(n, FRAME_BYTES, "the task ran")
                self.assertLess(n, STACK_WORDS, "half of it left for a real DOS's handlers")


if __name__ == "__main__":
    unittest.main()
