#!/usr/bin/env python3
"""craft.py - files for the datx CLI cases, made byte by byte.

  write IDX DAT NAME CONTENT [NAME CONTENT...]  index entries in the order given
        (not sorted), codec "0000"; NAME and CONTENT take \\xNN for a byte
        and are code page 1252 bytes. DAT equal to IDX writes one file.
  set IDX POSITION FIELD VALUE   change one field of an entry (name, codec,
        offset, packed, unpacked) or of the header (POSITION "header":
        headerSize, count)
  poke FILE OFFSET HEXBYTES      overwrite bytes of a file
  tree DIR COUNT                 COUNT small files in nested folders
  wav FILE SAMPLES [channels=1 bits=16 rate=22050 format=1]   a tone
  wavclose A B TOLERANCE         B's samples within TOLERANCE of A's (after the
                                 first 32), and exactly as many
  limit BYTES CMD...             runs CMD unable to make a file longer than BYTES
  kill SECONDS CMD...            runs CMD and kills it (SIGKILL) after SECONDS;
                                 exit 0 when it was killed, 10 when it ended first
  time CMD...                    runs CMD to its end and prints its wall time in
                                 seconds, started and timed as kill times it
  stop SIGNAL DIR CMD...         runs CMD, sends it SIGNAL (INT, TERM, ...) once DIR
                                 holds something, and prints how CMD ended
"""
import math
import os
import re
import resource
import signal
import struct
import subprocess
import sys
import time

FIELDS = {"codec": (64, "4s"), "offset": (68, "<i"), "unpacked": (72, "<I"), "packed": (76, "<I")}


def raw(text):
    """Code page 1252 bytes of 'text', with \\xNN standing for the byte NN."""
    out = re.sub(r"\\x([0-9a-fA-F]{2})", lambda m: chr(int(m.group(1), 16)), text)
    return b"".join(bytes([ord(c)]) if ord(c) < 256 else c.encode("cp1252") for c in out)


def write(idx, dat, pairs):
    names = [raw(n) for n in pairs[0::2]]
    contents = [raw(c) for c in pairs[1::2]]
    single = idx == dat
    table = 32 + 80 * len(names)
    offset = table if single else 0
    entries, data = b"", b""
    for n, c in zip(names, contents):
        entries += n.ljust(64, b"\0")[:64] + b"0000" + struct.pack("<iII", offset, len(c), len(c))
        data += c
        offset += len(c)
    header = struct.pack("<i16si4sI", 32, b"", len(names), b"", 0)
    with open(idx, "wb") as f:
        f.write(header + entries + (data if single else b""))
    if not single:
        with open(dat, "wb") as f:
            f.write(data)


def set_field(idx, position, field, value):
    with open(idx, "r+b") as f:
        if position == "header":
            f.seek({"headerSize": 0, "count": 20}[field])
            f.write(struct.pack("<i", int(value)))
            return
        base = 32 + 80 * int(position)
        if field == "name":
            f.seek(base)
            f.write(raw(value).ljust(64, b"\0")[:64])
            return
        at, fmt = FIELDS[field]
        f.seek(base + at)
        f.write(value.encode("latin-1") if fmt == "4s" else struct.pack(fmt, int(value)))


def poke(path, offset, hexbytes):
    with open(path, "r+b") as f:
        f.seek(int(offset))
        f.write(bytes.fromhex(hexbytes))


def tree(root, count):
    for i in range(int(count)):
        folder = os.path.join(root, "set%d" % (i % 7), "group%d" % (i % 3))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "item%03d.txt" % i), "w") as f:
            f.write(("line %d of item %d\n" % (i, i)) * (1 + i % 40))


def wav(path, samples, channels=1, bits=16, rate=22050, fmt=1):
    n = int(samples)
    channels, bits, rate, fmt = int(channels), int(bits), int(rate), int(fmt)
    frames = []
    for i in range(n):
        v = math.sin(2 * math.pi * 440 * i / rate) * 0.5
        for _ in range(channels):
            if bits == 16:
                frames.append(struct.pack("<h", int(v * 32767)))
            else:
                frames.append(struct.pack("<B", int(128 + v * 127)))
    data = b"".join(frames)
    block = channels * bits // 8
    fmt_chunk = struct.pack("<HHIIHH", fmt, channels, rate, rate * block, block, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt_chunk + b"data" + \
        struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def pcm_of(path):
    with open(path, "rb") as f:
        b = f.read()
    at = 12
    while at + 8 <= len(b):
        tag, size = b[at:at + 4], struct.unpack("<I", b[at + 4:at + 8])[0]
        if tag == b"data":
            d = b[at + 8:at + 8 + size]
            return struct.unpack("<%dh" % (len(d) // 2), d[:len(d) // 2 * 2])
        at += 8 + size + (size & 1)
    raise SystemExit("%s: no data chunk" % path)


def wavclose(a, b, tolerance):
    x, y = pcm_of(a), pcm_of(b)
    if len(y) != len(x):
        raise SystemExit("%s holds %d samples, want %d" % (b, len(y), len(x)))
    # The coder starts from a step of 7 and needs a few samples to catch up.
    worst = max((abs(p - q) for p, q in zip(x[32:], y[32:])), default=0)
    if worst > int(tolerance):
        raise SystemExit("samples differ by up to %d (tolerance %s)" % (worst, tolerance))


def limit(size, cmd):
    def cap():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (int(size), int(size)))
    return subprocess.run(cmd, preexec_fn=cap).returncode


def kill(seconds, cmd):
    """0 when CMD was killed, 10 when it finished first."""
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        p.wait(timeout=float(seconds))
        return 10
    except subprocess.TimeoutExpired:
        p.send_signal(signal.SIGKILL)
        p.wait()
        return 0


def time_run(cmd):
    """CMD's wall time from the start of its process to its end; 1 when CMD fails."""
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started = time.monotonic()  # where kill's timeout starts too
    rc = p.wait()
    print("%.6f" % (time.monotonic() - started))
    return 0 if rc == 0 else 1


def stop(name, folder, cmd):
    """CMD stopped by SIGNAL mid-run: after DIR has an entry, while CMD still runs."""
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while not os.listdir(folder) and p.poll() is None and time.monotonic() < deadline:
        time.sleep(0.001)
    time.sleep(0.02)  # into the work, past the folder's making
    if p.poll() is not None:
        print("ended before the signal, exit %d" % p.returncode)
        return 1
    p.send_signal(getattr(signal, "SIG" + name))
    rc = p.wait()
    print("killed by SIG%s" % signal.Signals(-rc).name[3:] if rc < 0 else "exit %d" % rc)
    return 0


def main(argv):
    op, args = argv[0], argv[1:]
    if op == "write":
        write(args[0], args[1], args[2:])
    elif op == "set":
        set_field(*args)
    elif op == "poke":
        poke(*args)
    elif op == "tree":
        tree(*args)
    elif op == "wav":
        opts = dict(a.split("=") for a in args[2:])
        wav(args[0], args[1], **{"fmt" if k == "format" else k: v for k, v in opts.items()})
    elif op == "wavclose":
        wavclose(*args)
    elif op == "limit":
        return limit(args[0], args[1:])
    elif op == "kill":
        return kill(args[0], args[1:])
    elif op == "time":
        return time_run(args)
    elif op == "stop":
        return stop(args[0], args[1], args[2:])
    else:
        raise SystemExit(__doc__)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
