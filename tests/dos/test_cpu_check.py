"""The processor check at the start of every DOS program (platforms/dos/crt0.S):
what runs before it is 8086 code only, so that an 8086 or a 286 reaches the
message "needs a 386 or later" instead of a 32-bit instruction; and in
DOSBox, on the oldest processor it emulates, the check lets the program run.

DEMO_ELF names the program's ELF image (beside DEMO.COM), OBJDUMP the
disassembler, DOS_PROGRAMS the folder with RUNNER.COM and HELLO.COM.
"""

import os
import re
import subprocess
import unittest
from pathlib import Path

import run_dosbox

PROGRAMS = Path(os.environ.get("DOS_PROGRAMS", "."))
DEMO_ELF = Path(os.environ.get("DEMO_ELF", "demo.elf"))
OBJDUMP = os.environ.get("OBJDUMP", "objdump")

ENTRY = 0x100                  # where DOS starts a .COM program
CHECKED = "DosCpuChecked"      # where the 386 code begins

# The 8086's instructions as objdump names them, without operand size suffixes.
I8086 = set("""
    aaa aad aam aas adc add and call cbw clc cld cli cmc cmp cmps cwd cwtl daa das
    dec div hlt idiv imul in inc int int3 into iret ja jae jb jbe jcxz je jg jge jl
    jle jmp jne jno jnp jns jo jp js lahf lcall lds lea les ljmp lods loop loope
    loopne lret mov movs mul neg nop not or out pop popf push pushf rcl rcr rep repnz
    repz ret rol ror sahf sar sbb scas shl sal shr stc std sti stos sub test wait
    xchg xlat xor
""".split())
SHIFTS = {"rcl", "rcr", "rol", "ror", "sal", "sar", "shl", "shr"}
# Prefixes and the two-byte opcode escape that only the 286 and 386 know:
# operand and address size, FS, GS; 0F is POP CS on an 8086.
NOT_8086_BYTES = {0x66, 0x67, 0x64, 0x65, 0x0F}


def disassembly(elf):
    """[(address, bytes, mnemonic, operands)] of the .text section, and the
    addresses of its symbols."""
    listing = subprocess.run([OBJDUMP, "-d", "-m", "i8086", str(elf)], check=True,
                             capture_output=True, text=True).stdout
    lines, symbols = [], {}
    for line in listing.splitlines():
        label = re.match(r"^([0-9a-f]+) <([^>]+)>:$", line)
        if label:
            symbols[label[2]] = int(label[1], 16)
            continue
        insn = re.match(r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t(\S+)\s*(.*)$", line)
        if insn:
            raw = [int(b, 16) for b in insn[2].split()]
            lines.append((int(insn[1], 16), raw, insn[3], insn[4].split("#")[0].strip()))
    return lines, symbols


def not_8086(raw, mnemonic, operands):
    """Why the instruction is not one an 8086 runs, or None."""
    if raw[0] in NOT_8086_BYTES:
        return f"byte {raw[0]:#04x}"
    base = mnemonic
    if base not in I8086 and base[-1] in "bw" and base[:-1] in I8086:
        base = base[:-1]
    if base not in I8086:
        return "not an 8086 instruction"
    if re.search(r"%e[a-z]{2}|%[fg]s|%cr|%dr", operands):
        return "a 386 register"
    if base == "push" and operands.startswith("$"):
        return "push of an immediate (186)"
    if base in SHIFTS and operands.startswith("$"):
        return "shift by an immediate count (186)"
    if base == "imul" and operands.count(",") == 2:
        return "three-operand multiply (186)"
    return None


class CpuCheckTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lines, cls.symbols = disassembly(DEMO_ELF)

    def test_the_program_starts_with_the_check(self):
        self.assertEqual(self.symbols.get("_start"), ENTRY)
        self.assertIn(CHECKED, self.symbols)
        self.assertGreater(self.symbols[CHECKED], ENTRY)

    def test_everything_before_the_386_code_is_8086_code(self):
        before = [line for line in self.lines if ENTRY <= line[0] < self.symbols[CHECKED]]
        self.assertGreater(len(before), 10, "the check has its instructions")
        for address, raw, mnemonic, operands in before:
            with self.subTest(at=hex(address), insn=f"{mnemonic} {operands}"):
                self.assertIsNone(not_8086(raw, mnemonic, operands))
        # The way out for an older processor: DOS's print and exit calls.
        calls = [operands for _, _, mnemonic, operands in before if mnemonic == "int"]
        self.assertEqual(calls, ["$0x21", "$0x21"])

    def test_the_checker_tells_386_code_apart(self):
        after = [line for line in self.lines if line[0] >= self.symbols[CHECKED]][:3]
        self.assertIsNotNone(not_8086(*after[0][1:]), after[0])
        for insn in (([0x6A, 0x05], "push", "$0x5"), ([0xC1, 0xE0, 0x02], "shl", "$0x2,%ax"),
                     ([0x60], "pusha", ""), ([0x66, 0x50], "push", "%eax")):
            self.assertIsNotNone(not_8086(*insn), insn)
        self.assertIsNone(not_8086([0xD1, 0xE0], "shl", "%ax"))

    def test_a_386_passes_the_check_in_dosbox(self):
        outcome = run_dosbox.run(PROGRAMS / "HELLO.COM", runner=PROGRAMS / "RUNNER.COM",
                                 keys=[(3, "esc")], cputype="386", limit=20)
        self.assertTrue(outcome["ok"], outcome["error"])
        screen = outcome["result"]["exit"]["screen"]["text"]
        self.assertEqual(screen[0][:14], "HELLO FROM DOS")
        self.assertEqual(outcome["result"]["exit_code"], 3)
        self.assertNotIn("needs a 386", "".join(screen))


if __name__ == "__main__":
    unittest.main()
