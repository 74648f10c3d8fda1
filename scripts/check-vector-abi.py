#!/usr/bin/env python3
"""Finds calls that pass a 256- or 512-bit vector between functions built
for different instruction sets.

A function built with AVX passes and returns such a vector (or a struct
holding just one) in a ymm/zmm register; one built without AVX passes it
on the stack and returns it through a hidden pointer. When a function
with target("avx2") calls a helper without that attribute, each side
follows its own convention, so the helper reads garbage (and may write
through a stray pointer). Optimised builds usually hide this by inlining
the helper; an unoptimised build does not.

It also reports a helper built without AVX that takes or gives such a
vector from a function built without AVX that an AVX function calls
(directly or through others): optimisation may inline the middle
function into the AVX one and leave the helper a call.

Reads linked programs or libraries built unoptimised with debug
information (-O0 -g): the debug information gives each function's
parameter and return types, the disassembly which functions use VEX or
EVEX instructions (and 512-bit registers) and whom they call. A function
built for AVX that does no floating-point or vector work shows none and
counts as built without it. Prints each such call and exits 1 if there
is one (2 where a file cannot be read or has no debug information).

Usage: check-vector-abi.py PROGRAM...
"""

import re
import subprocess
import sys

DIE = re.compile(r"^\s*<(\d+)><([0-9a-f]+)>: Abbrev Number: (\d+)(?: \((\w+)\))?")
ATTR = re.compile(r"^\s*<[0-9a-f]+>\s+(DW_AT_\w+)\s*:\s*(.*)$")
REF = re.compile(r"<0x([0-9a-f]+)>")
FUNC = re.compile(r"^([0-9a-f]+) <(.+)>:$")
INSN = re.compile(r"^\s+([0-9a-f]+):\t(\S+)\s*(.*)$")
CALL_TARGET = re.compile(r"^([0-9a-f]+) <[^+>]+>$")

QUALIFIERS = {
    "DW_TAG_typedef",
    "DW_TAG_const_type",
    "DW_TAG_volatile_type",
    "DW_TAG_restrict_type",
}


KEPT_TAGS = QUALIFIERS | {
    "DW_TAG_subprogram",
    "DW_TAG_formal_parameter",
    "DW_TAG_array_type",
    "DW_TAG_subrange_type",
    "DW_TAG_structure_type",
    "DW_TAG_class_type",
    "DW_TAG_union_type",
    "DW_TAG_member",
    "DW_TAG_base_type",
}
KEPT_ATTRS = {
    "DW_AT_type",
    "DW_AT_low_pc",
    "DW_AT_specification",
    "DW_AT_abstract_origin",
    "DW_AT_byte_size",
    "DW_AT_GNU_vector",
    "DW_AT_upper_bound",
    "DW_AT_count",
    "DW_AT_external",
}


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(2)


class Die:
    __slots__ = ("tag", "attrs", "children")

    def __init__(self, tag):
        self.tag = tag
        self.attrs = {}
        self.children = []


def read_dies(path):
    """The entries that describe functions and types (only those: the
    debug information of a large library is big)."""
    proc = subprocess.Popen(
        ["readelf", "--debug-dump=info", "-W", path],
        stdout=subprocess.PIPE,
        text=True,
        errors="replace",
    )
    dies = {}
    stack = []
    current = None
    for line in proc.stdout:
        if line.startswith(" <") and "Abbrev Number" in line:
            m = DIE.match(line)
            if not m:
                continue
            depth, number, tag = int(m[1]), m[3], m[4]
            del stack[depth:]
            if number == "0":
                current = None
                continue
            if tag in KEPT_TAGS:
                current = Die(tag)
                dies[int(m[2], 16)] = current
                if stack and stack[-1] is not None:
                    stack[-1].children.append(current)
            else:
                current = None
            stack.append(current)
            continue
        if current is None:
            continue
        m = ATTR.match(line)
        if m and m[1] in KEPT_ATTRS:
            current.attrs[m[1]] = m[2]
    if proc.wait() != 0:
        fail(f"readelf failed on {path}")
    return dies


def ref(dies, die, attr):
    value = die.attrs.get(attr)
    if value is None:
        return None
    m = REF.search(value)
    return dies.get(int(m[1], 16)) if m else None


def byte_size(dies, die, depth=0):
    if die is None or depth > 20:
        return 0
    if "DW_AT_byte_size" in die.attrs:
        try:
            return int(die.attrs["DW_AT_byte_size"].split()[-1], 0)
        except ValueError:
            return 0
    if die.tag in QUALIFIERS:
        return byte_size(dies, ref(dies, die, "DW_AT_type"), depth + 1)
    if die.tag == "DW_TAG_array_type":
        count = 1
        for c in die.children:
            if c.tag == "DW_TAG_subrange_type":
                if "DW_AT_upper_bound" in c.attrs:
                    count *= int(c.attrs["DW_AT_upper_bound"].split()[-1], 0) + 1
                elif "DW_AT_count" in c.attrs:
                    count *= int(c.attrs["DW_AT_count"].split()[-1], 0)
        return count * byte_size(dies, ref(dies, die, "DW_AT_type"), depth + 1)
    return 0


def wide_by_value(dies, die, depth=0):
    """The size of a vector of more than 16 bytes (32 or 64), or of a
    struct or union passed as one (its only member is such a vector);
    0 for any other type."""
    if die is None or depth > 20:
        return 0
    if die.tag in QUALIFIERS:
        return wide_by_value(dies, ref(dies, die, "DW_AT_type"), depth + 1)
    if die.tag == "DW_TAG_array_type" and "DW_AT_GNU_vector" in die.attrs:
        size = byte_size(dies, die)
        return size if size > 16 else 0
    if die.tag in ("DW_TAG_structure_type", "DW_TAG_class_type", "DW_TAG_union_type"):
        members = [
            c for c in die.children if c.tag == "DW_TAG_member" and "DW_AT_external" not in c.attrs
        ]
        size = byte_size(dies, die)
        if size not in (32, 64) or not members:
            return 0
        if die.tag != "DW_TAG_union_type" and len(members) != 1:
            return 0
        inner = [wide_by_value(dies, ref(dies, c, "DW_AT_type"), depth + 1) for c in members]
        return size if all(x == size for x in inner) else 0
    return 0


def signatures(dies):
    """Entry address -> the largest vector size (32 or 64) among the
    parameters and the result of the function there that AVX or AVX-512
    passes in a register; 0 where there is none."""
    out = {}
    for die in list(dies.values()):
        if die.tag != "DW_TAG_subprogram" or "DW_AT_low_pc" not in die.attrs:
            continue
        try:
            entry = int(die.attrs["DW_AT_low_pc"].split()[-1], 16)
        except ValueError:
            continue
        chain = [die]
        while len(chain) < 6:
            nxt = ref(dies, chain[-1], "DW_AT_specification") or ref(
                dies, chain[-1], "DW_AT_abstract_origin"
            )
            if nxt is None:
                break
            chain.append(nxt)
        wide = 0
        for d in chain:
            wide = max(wide, wide_by_value(dies, ref(dies, d, "DW_AT_type")))
            for c in d.children:
                if c.tag != "DW_TAG_formal_parameter":
                    continue
                t = ref(dies, c, "DW_AT_type")
                origin = ref(dies, c, "DW_AT_abstract_origin")
                if t is None and origin is not None:
                    t = ref(dies, origin, "DW_AT_type")
                wide = max(wide, wide_by_value(dies, t))
        out[entry] = max(out.get(entry, 0), wide)
    return out


class Function:
    __slots__ = ("name", "vex", "zmm", "calls")

    def __init__(self, name):
        self.name = name
        self.vex = False  # built with AVX: VEX or EVEX instructions
        self.zmm = False  # built with AVX-512: 512-bit registers
        self.calls = []


def functions(path):
    """Entry address -> Function, from the disassembly."""
    proc = subprocess.Popen(
        ["objdump", "-d", "-w", "--no-show-raw-insn", path],
        stdout=subprocess.PIPE,
        text=True,
        errors="replace",
    )
    funcs = {}
    current = None
    for line in proc.stdout:
        m = FUNC.match(line)
        if m:
            current = funcs.setdefault(int(m[1], 16), Function(m[2]))
            continue
        if current is None:
            continue
        m = INSN.match(line)
        if not m:
            continue
        mnemonic, operands = m[2], m[3]
        if mnemonic.startswith("v") or "%ymm" in operands:
            current.vex = True
        if "%zmm" in operands:
            current.vex = current.zmm = True
        if mnemonic.startswith("call") or mnemonic.startswith("jmp"):
            t = CALL_TARGET.match(operands)
            if t:
                current.calls.append(int(t[1], 16))
    if proc.wait() != 0:
        fail(f"objdump failed on {path}")
    return funcs


def demangle(names):
    out = subprocess.run(
        ["c++filt"], input="\n".join(names), capture_output=True, text=True
    ).stdout.splitlines()
    return dict(zip(names, out)) if len(out) == len(names) else {n: n for n in names}


def reached_from(funcs, on):
    """The functions built without the instruction set (`on` false) that a
    function built with it calls, directly or through others built
    without it: each with one such caller. Optimisation may inline any of
    them into that caller, which then makes their calls itself."""
    reached = {}
    todo = []
    for entry, f in funcs.items():
        if on(f):
            for target in f.calls:
                g = funcs.get(target)
                if g is not None and not on(g) and target not in reached:
                    reached[target] = f.name
                    todo.append(target)
    while todo:
        entry = todo.pop()
        for target in funcs[entry].calls:
            g = funcs.get(target)
            if g is not None and not on(g) and target not in reached:
                reached[target] = reached[entry]
                todo.append(target)
    return reached


def check(path):
    wide = signatures(read_dies(path))
    if not wide:
        fail(f"{path}: no debug information about functions (build with -g)")
    funcs = functions(path)
    faults = set()
    for size, isa, on in ((32, "AVX", lambda f: f.vex), (64, "AVX-512", lambda f: f.zmm)):
        # A 256-bit vector travels in a register where AVX is on, a 512-bit
        # one where AVX-512 is.
        reached = reached_from(funcs, on)
        for entry, caller in funcs.items():
            for target in caller.calls:
                callee = funcs.get(target)
                if callee is None or target == entry or wide.get(target, 0) != size:
                    continue
                if on(caller) != on(callee):
                    side = f"with {isa}" if on(caller) else f"without {isa}"
                    faults.add((caller.name, side, callee.name, None))
                elif not on(caller) and entry in reached:
                    faults.add((caller.name, f"without {isa}", callee.name, reached[entry]))
    names = demangle(sorted({n for f in faults for n in f if n}))
    for caller, side, callee, root in sorted(faults):
        print(f"{path}: {names[caller]} ({side})\n    calls {names[callee]}")
        if root:
            print(f"    and may be inlined into {names[root]}")
    return len(faults)


def main(paths):
    if not paths:
        print(__doc__)
        return 2
    faults = sum(check(p) for p in paths)
    if faults:
        print(f"{faults} call(s) pass a 256/512-bit vector across an instruction-set boundary")
        return 1
    print(f"no vector passed across an instruction-set boundary in {len(paths)} file(s)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
