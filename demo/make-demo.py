#!/usr/bin/env python3
"""make-demo.py - makes the shipped demo archive from sources made here.

  demo/make-demo.py --datx build/release/tools/datx/datx [--out demo]

Writes the sources into OUT/src (an 8-bit and a 24-bit BMP, a short tone as
a 16-bit mono WAV, a text, a little noise that no compression shrinks, and a
few hundred small level files in folders),
then packs them with `datx pack` (every file but the sound, --codec=auto) and
adds the tone with `datx add --codec=adpcm`. Every byte of the sources is
computed from this script alone, so the archive is the same on every machine
and tests/cli/check_demo.cmake can check that the committed one is current.
"""
import argparse
import math
import os
import shlex
import shutil
import struct
import subprocess
import sys

README = """This is the demo archive of datlib.

It holds two BMP images (art\\sprites8.bmp, 256 colours, and art\\photo24.bmp,
24-bit), a short chime stored as ADPCM sound (sounds\\chime.wav), this text, a
little noise kept as it is (bin\\noise.bin), and the levels of a small game: a
few hundred maps and scripts in folders.

Try:
  datx list demo/demo.idx
  datx info demo/demo.idx art/sprites8.bmp
  datx extract demo/demo.idx -C out
"""


def bmp8(width, height):
    palette = b"".join(bytes((i, (i * 3) % 256, 255 - i, 0)) for i in range(256))
    stride = (width + 3) & ~3
    rows = []
    for y in range(height):
        row = bytes(((x // 8) ^ (y // 8)) * 37 % 256 if (x - 32) ** 2 + (y - 32) ** 2 > 300
                    else (x + y) % 256 for x in range(width))
        rows.append(row + b"\0" * (stride - width))
    bits = b"".join(rows)
    offset = 14 + 40 + len(palette)
    return (b"BM" + struct.pack("<IHHI", offset + len(bits), 0, 0, offset) +
            struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(bits), 2835, 2835, 256, 0) +
            palette + bits)


def bmp24(width, height):
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(height):
        row = b"".join(bytes((int(127 + 127 * math.sin(x / 7.0)) & 255, (x * 4) & 255,
                              (y * 5) & 255)) for x in range(width))
        rows.append(row + b"\0" * (stride - width * 3))
    bits = b"".join(rows)
    offset = 14 + 40
    return (b"BM" + struct.pack("<IHHI", offset + len(bits), 0, 0, offset) +
            struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(bits), 2835, 2835, 0, 0) +
            bits)


def chime(rate=22050, seconds=0.6):
    n = int(rate * seconds)
    samples = []
    for i in range(n):
        t = i / rate
        v = sum(math.sin(2 * math.pi * f * t) / k for k, f in enumerate((523.25, 659.25, 783.99), 1))
        samples.append(int(9000 * v * math.exp(-4 * t)))
    data = struct.pack("<%dh" % n, *samples)
    fmt = struct.pack("<HHIIHH", 1, 1, rate, rate * 2, 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def level(world, number):
    # A small map: walls, floor and a few things, from a fixed generator.
    seed = world * 1000 + number
    lines = ["; world %d, level %d" % (world, number)]
    for y in range(12):
        row = ""
        for x in range(24):
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            edge = x in (0, 23) or y in (0, 11)
            row += "#" if edge else ".#$@+"[(seed >> 16) % 23 % 5] if (seed >> 8) % 7 == 0 else "."
        lines.append(row)
    return "\n".join(lines) + "\n"


def script(world, number):
    return ("on enter\n  show \"World %d-%d\"\n  music \"world%d\"\nend\n"
            "on exit\n  save %d\nend\n" % (world, number, world, world * 100 + number))


def noise(size, seed=1):
    out = bytearray()
    for _ in range(size):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(seed >> 16 & 0xFF)
    return bytes(out)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("ascii"))


def make_sources(src):
    write(os.path.join(src, "main", "art", "sprites8.bmp"), bmp8(64, 64))
    write(os.path.join(src, "main", "art", "photo24.bmp"), bmp24(80, 60))
    write(os.path.join(src, "main", "docs", "about.txt"), README)
    write(os.path.join(src, "main", "bin", "noise.bin"), noise(2048))
    for world in range(1, 7):
        for number in range(1, 26):
            base = os.path.join(src, "main", "levels", "world%d" % world)
            write(os.path.join(base, "level%02d.map" % number), level(world, number))
            write(os.path.join(base, "level%02d.scr" % number), script(world, number))
    write(os.path.join(src, "sounds", "chime.wav"), chime())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--datx", required=True, help="the datx program, after any runner (wine)")
    ap.add_argument("--out", default=os.path.dirname(os.path.abspath(__file__)))
    a = ap.parse_args()
    src = os.path.join(a.out, "src")
    shutil.rmtree(src, ignore_errors=True)
    make_sources(src)
    index = os.path.join(a.out, "demo.idx")
    datx = shlex.split(a.datx)
    try:
        subprocess.run(datx + ["pack", index, os.path.join(src, "main"), "--force"], check=True)
        subprocess.run(datx + ["add", index, os.path.join(src, "sounds"), "--prefix", "sounds",
                        "--codec=adpcm"], check=True)
    finally:
        shutil.rmtree(src, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
