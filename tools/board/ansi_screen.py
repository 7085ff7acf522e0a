"""The board's screen as a terminal shows it: the ANSI stream that the
board's platform writes on UART0 (cursor addressing, colours, clearing)
decoded into 25 rows of 80 cells with the PC's colour attributes.

    python3 tools/board/ansi_screen.py < OUTPUT    prints the screen's text

A program that clears its screen on its way out (PC_DOSReturn does) leaves
a blank one: then the screen as it was before that last clear is printed,
under a line that says so.
"""

import re
import sys

ROWS, COLS = 25, 80
# ANSI colour numbers in the PC's order (ANSI red 1 is the PC's 4).
PC_COLOR = [0, 4, 2, 6, 1, 5, 3, 7]
SEQUENCE = re.compile(rb"\x1b\[([0-9;?]*)([A-Za-z])")


class Screen:
    def __init__(self):
        self.text = [[" "] * COLS for _ in range(ROWS)]
        self.attrs = [[0x07] * COLS for _ in range(ROWS)]
        self.row = self.col = 0
        self.attr = 0x07
        self.rest = b""
        self.plain = bytearray()  # what was not an escape sequence
        self.before_clear = None  # the text as the last wipe found it
        self.wiping = False       # blanks written over text since the last text

    def feed(self, data):
        data = self.rest + data
        self.rest = b""
        i = 0
        while i < len(data):
            byte = data[i]
            if byte == 0x1B:
                match = SEQUENCE.match(data, i)
                if match is None:
                    if len(data) - i < 16:
                        self.rest = data[i:]
                        return
                    i += 1
                    continue
                self._sequence(match.group(1).decode(), match.group(2).decode())
                i = match.end()
                continue
            self.plain.append(byte)
            if byte == 0x0D:
                self.col = 0
            elif byte == 0x0A:
                self.row = min(self.row + 1, ROWS - 1)
            elif byte >= 0x20:
                if self.col < COLS:
                    self._wipe_check(self.text[self.row][self.col], chr(byte))
                    self.text[self.row][self.col] = chr(byte)
                    self.attrs[self.row][self.col] = self.attr
                    self.col += 1
            i += 1

    def _sequence(self, params, final):
        if final == "H":
            parts = [int(p) if p else 1 for p in params.split(";")] if params else [1, 1]
            parts += [1] * (2 - len(parts))
            self.row = min(max(parts[0] - 1, 0), ROWS - 1)
            self.col = min(max(parts[1] - 1, 0), COLS - 1)
        elif final == "J" and params == "2":
            self._wipe_check("x", " ")
            for y in range(ROWS):
                self.text[y] = [" "] * COLS
                self.attrs[y] = [self.attr] * COLS
        elif final == "m":
            for p in (int(p) if p else 0 for p in params.split(";")):
                if p == 0:
                    self.attr = 0x07
                elif 30 <= p <= 37:
                    self.attr = (self.attr & 0xF0) | PC_COLOR[p - 30]
                elif 90 <= p <= 97:
                    self.attr = (self.attr & 0xF0) | 0x08 | PC_COLOR[p - 90]
                elif 40 <= p <= 47:
                    self.attr = (self.attr & 0x8F) | PC_COLOR[p - 40] << 4

    # The screen as the first blank written over text since the last text
    # found it: what a clear on the way out (cell by cell or at once) wiped.
    def _wipe_check(self, old, new):
        if new != " ":
            self.wiping = False
        elif old != " " and not self.wiping:
            self.before_clear = self.rows()
            self.wiping = True

    def rows(self):
        return ["".join(row) for row in self.text]


def main():
    screen = Screen()
    screen.feed(sys.stdin.buffer.read())
    rows = screen.rows()
    if not any(row.strip() for row in rows) and screen.before_clear is not None and any(
            row.strip() for row in screen.before_clear):
        print("(the screen before the program cleared it at its end)")
        rows = screen.before_clear
    for row in rows:
        print(row.rstrip())


if __name__ == "__main__":
    main()
