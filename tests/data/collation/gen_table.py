#!/usr/bin/env python3
"""Prints the 256-entry weight table of collate_posix.cpp from order.tsv.

Usage: gen_table.py [order.tsv] > table.inc

The output is pasted between the "generated" markers of
src/platform/collate_posix.cpp; nothing reads order.tsv at build time.
"""
import os
import sys


def parse(path):
    rows = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            col = line.rstrip("\n").split("\t")
            byte = int(col[0], 16)
            kind, prim, diac, case, low = col[2], col[3], col[4], col[5], col[6]
            uni = col[7]
            if kind == "ignore":
                entry = "kIgnored"
            elif kind == "low":
                entry = f"low(0x{int(low, 16):02x})"
            elif kind == "normal":
                units = list(zip(prim.split("+"), diac.split("+"), case.split("+")))
                args = ", ".join(
                    f"0x{int(p, 16):04x}, 0x{int(d, 16):02x}, 0x{int(c, 16):02x}"
                    for p, d, c in units)
                if len(units) == 1:
                    entry = f"one({args})"
                elif len(units) == 2:
                    entry = f"two({args})"
                else:
                    sys.exit(f"byte {byte:02x}: {len(units)} units")
            else:
                sys.exit(f"byte {byte:02x}: unknown kind {kind}")
            rows[byte] = (entry, uni)
    missing = [b for b in range(1, 256) if b not in rows]
    if missing:
        sys.exit(f"order.tsv lacks bytes {missing}")
    return rows


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "order.tsv")
    rows = parse(path)
    # Byte 0 ends a name and is never looked up; it gets the ignorable entry.
    rows[0] = ("kIgnored", "U+0000")
    for b in range(256):
        entry, uni = rows[b]
        print(f"    {entry + ',':<47}// {b:02x} {uni}")


if __name__ == "__main__":
    main()
