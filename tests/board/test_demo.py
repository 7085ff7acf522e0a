"""The demonstration on the board, from its unchanged source: its screen
read back through the serial line when the tick display first shows (the
letters and the tick count, as the DOS test reads DEMO.COM's), a key that
is not Escape with no visible effect, then Escape, which ends the program
with status 0 and the screen blank in white on black.

DEMO_ELF names the program.
"""

import os
import re
import unittest

import board_qemu

WHITE = 0x0F
TICKS_PER_SECOND = 200


def tick_shown(screen):
    return re.match(r"^ *\d+$", screen.rows()[4][:5]) is not None


def two_rounds_of_you(screen):
    return screen.rows()[0].count("Y") >= 2


class DemoTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.result = board_qemu.run(os.environ.get("DEMO_ELF", "demo.elf"),
                                    steps=[(tick_shown, b"a"), (two_rounds_of_you, b"\x1b")])
        if len(cls.result.snaps) != 2:
            raise AssertionError(f"the screen never got there:\n" + "\n".join(
                r.rstrip() for r in cls.result.screen.rows()))
        cls.snap = cls.result.snaps[0]

    def test_letters_on_row_0(self):
        row = self.snap["text"][0].rstrip()
        self.assertRegex(row, r"^MY(MMMMMY)*M{0,5}$")
        seconds = int(self.snap["text"][4][:5]) / TICKS_PER_SECOND
        self.assertAlmostEqual(row.count("M"), (seconds - 1.0) / 0.5 + 1, delta=1.5, msg=row)
        self.assertEqual(self.snap["attrs"][0][:len(row)], [WHITE] * len(row))

    def test_tick_display_on_row_4(self):
        # YouTask's first 500-tick delay, begun after the 1 s calibration,
        # runs out at about tick 700.
        self.assertIn(int(self.snap["text"][4][:5]), range(695, 711))
        self.assertEqual(self.snap["attrs"][4][:5], [WHITE] * 5)

    def test_nothing_else_on_the_screen(self):
        for y, row in enumerate(self.result.snaps[1]["text"]):
            if y == 0:
                continue
            rest = row[5:] if y == 4 else row
            with self.subTest(row=y):
                self.assertEqual(rest.strip(), "", "the key 'a' must have no visible effect")

    def test_escape_ends_it_with_the_screen_blank(self):
        self.assertEqual(self.result.status, 0)
        self.assertEqual(self.result.screen.rows(), [" " * 80] * 25)
        self.assertEqual(self.result.screen.attrs, [[WHITE] * 80] * 25)


if __name__ == "__main__":
    unittest.main()
