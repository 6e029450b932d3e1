#!/usr/bin/env python3
"""Generates name pairs that tie at the first level and differ later.

Usage: gen_collide.py SEED COUNT > pairs.txt

Prints COUNT distinct lines "hexA<TAB>hexB" for the oracle (run.sh --label).
Both names of a pair are spellings of one base string: accented, case and
superscript variants, ligatures for their two letters, ^ and its twin, the
undefined bytes, with hyphens, apostrophes, dashes, 0xAD and control
characters sprinkled in, so that most pairs are decided by diacritic, case
or low weights; in a third of the pairs both spell the letters alike and
differ only in the low bytes; a few get one near-tying byte or one letter
more or less. Some names get a head that takes them past the 64-byte field
of an index entry.
"""
import random
import sys

# Spellings of one primary (or of two, for the ligatures): every rendering
# of a base string ties with every other at the first level.
VARIANTS = {
    "a": [b"a", b"A", b"\xe1", b"\xc1", b"\xe0", b"\xe2", b"\xe4", b"\xe3", b"\xe5", b"\xaa"],
    "e": [b"e", b"E", b"\xe9", b"\xc9", b"\xe8", b"\xea", b"\xeb"],
    "o": [b"o", b"O", b"\xf6", b"\xd6", b"\xf3", b"\xf2", b"\xf8", b"\xd8", b"\xba"],
    "s": [b"s", b"S", b"\x8a", b"\x9a"],
    "t": [b"t", b"T"],
    "h": [b"h", b"H"],
    "y": [b"y", b"Y", b"\xfd", b"\xdd", b"\xff", b"\x9f"],
    "d": [b"d", b"D", b"\xd0", b"\xf0"],
    "f": [b"f", b"F", b"\x83"],
    "1": [b"1", b"\xb9"],
    "2": [b"2", b"\xb2"],
    "3": [b"3", b"\xb3"],
    "^": [b"^", b"\x88"],
    "?": [b"\x81", b"\x8d", b"\x8f", b"\x90", b"\x9d"],
    "x": [b"x", b"X"],
}
LIGATURES = [("ae", [b"\xe6", b"\xc6"]), ("oe", [b"\x9c", b"\x8c"]), ("ss", [b"\xdf"]),
             ("th", [b"\xfe", b"\xde"])]
BASE = "aeosthydf123^?x" + "aeosth" * 2
# Near misses at the first level: bytes next to the classes above.
NEAR = b"\x99u\xbc\xbd\xbe0 \t\xa0~\x98_zZ\x8e\x9eiI\xed"
LOWS = b"-'\x96\x97\xad\x01\x08\x0e\x1f\x7f"


def render(rng, base, pick):
    """One spelling of base: variants and ligatures drawn by pick, low and
    ignorable bytes by rng."""
    out = bytearray()
    i = 0
    while i < len(base):
        if rng.random() < 0.15:
            out += bytes([rng.choice(LOWS)])
        lig = [alts for spelled, alts in LIGATURES if base.startswith(spelled, i)]
        if lig and pick.random() < 0.5:
            out += pick.choice(lig[0])
            i += 2
            continue
        out += pick.choice(VARIANTS[base[i]])
        i += 1
    if rng.random() < 0.15:
        out += bytes([rng.choice(LOWS)])
    return bytes(out)


def make_pair(rng):
    base = "".join(rng.choice(BASE) for _ in range(rng.randint(0, 10)))
    if rng.random() < 0.33:  # the same letters, other low bytes
        seed = rng.random()
        a, b = render(rng, base, random.Random(seed)), render(rng, base, random.Random(seed))
    else:
        a, b = render(rng, base, rng), render(rng, base, rng)
    r = rng.random()
    if r < 0.1:  # one byte that nearly ties
        b = bytearray(b)
        b[rng.randrange(len(b) + 1):0] = bytes([rng.choice(NEAR)])
        b = bytes(b)
    elif r < 0.2:  # one base letter more or less
        longer = rng.random() < 0.5
        b = render(rng, base + rng.choice(BASE) if longer else base[:-1], rng)
    elif r < 0.35:  # a shared head around the 64-byte mark of an index entry
        head = bytes(rng.choice(b"abcdefghij_\\.") for _ in range(rng.randint(52, 62)))
        a, b = head + a, head + b
    return a, b


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: gen_collide.py SEED COUNT")
    rng = random.Random(int(sys.argv[1]))
    count = int(sys.argv[2])
    seen = set()
    while len(seen) < count:
        a, b = make_pair(rng)
        if rng.random() < 0.5:
            a, b = b, a
        line = a.hex() + "\t" + b.hex()
        if line in seen:
            continue
        seen.add(line)
        sys.stdout.write(line + "\n")


if __name__ == "__main__":
    main()
