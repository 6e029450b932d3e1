#!/usr/bin/env python3
"""compare_builds.py - the benchmarks of two builds side by side, as ratios.

  bench/compare_builds.py OLD_CHECKOUT NEW_CHECKOUT PROGRAM...

Runs build/release/bench/PROGRAM of each checkout three times, the two alternating, and
prints per program the geometric mean of the new median time over the old one, with the
benchmarks furthest from 1.
"""
import json
import math
import statistics
import subprocess
import sys


def run(root, program):
    out = subprocess.run([f"{root}/build/release/bench/{program}", "--benchmark_format=json",
                          "--benchmark_min_time=0.05"], cwd=root, capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"{root}: {program} failed: {out.stderr[-300:]}")
    return [b for b in json.loads(out.stdout)["benchmarks"] if b.get("run_type") != "aggregate"]


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    old_root, new_root, programs = sys.argv[1], sys.argv[2], sys.argv[3:]
    for program in programs:
        times = {"old": {}, "new": {}}
        for _ in range(3):
            for side, root in (("old", old_root), ("new", new_root)):
                for b in run(root, program):
                    times[side].setdefault(b["name"], []).append(b["real_time"])
        ratios = sorted((statistics.median(t) / statistics.median(times["old"][name]), name)
                        for name, t in times["new"].items()
                        if statistics.median(times["old"].get(name, [0])) > 0)
        if not ratios:
            print(f"{program}: no benchmark in both builds")
            continue
        mean = math.exp(sum(math.log(r) for r, _ in ratios) / len(ratios))
        print(f"{program}: {len(ratios)} benchmarks, new/old geometric mean {mean:.3f}, "
              f"highest {ratios[-1][0]:.3f} ({ratios[-1][1]}), lowest {ratios[0][0]:.3f} "
              f"({ratios[0][1]})", flush=True)


if __name__ == "__main__":
    main()
