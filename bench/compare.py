#!/usr/bin/env python3
"""Times velmora against the tools a user would pick instead, on one DEM.

    bench/compare.py [--size 4000] [--repeat 3] [--only slope] [--memory]

Cases live in bench/cases/*.py. For each, prints the median time of velmora and
of each peer, and how many times faster velmora is. --memory also reports each
velmora call's peak resident memory per cell, measured in a fresh process.
"""
import argparse
import importlib
import json
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import harness  # noqa: E402


def load_cases():
    for path in sorted((HERE / "cases").glob("*.py")):
        importlib.import_module(f"cases.{path.stem}")
    return harness.CASES


def peak_memory_per_cell(name, dem_path):
    """Peak RSS growth of one velmora call, in bytes per DEM cell (the input
    copy and the result included). Runs in a fresh process whose high-water
    mark is reset first: a child inherits its parent's ru_maxrss across exec."""
    script = f"""
import sys, json
import numpy as np
sys.path.insert(0, {str(HERE)!r})
import harness, compare
cases = {{c.name: c for c in compare.load_cases()}}
dem = np.load({dem_path!r})
ctx = harness.Context(dem)
fn = next(iter(cases[{name!r}].make(dem, ctx).values()))
def high_water_kib():
    with open("/proc/self/status") as status:
        return next(int(l.split()[1]) for l in status if l.startswith("VmHWM:"))
with open("/proc/self/clear_refs", "w") as refs:
    refs.write("5")
before = high_water_kib()
fn()
print(json.dumps((high_water_kib() - before) * 1024 / dem.size))
"""
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", type=int, default=4000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--only", default="", help="run cases whose name or group contains this")
    parser.add_argument("--memory", action="store_true")
    args = parser.parse_args()

    cases = [c for c in load_cases() if args.only in c.name or args.only in c.group]
    dem = harness.fractal_dem(args.size)
    ctx = harness.Context(dem)
    dem_path = ctx.save_npy()
    print(f"DEM {args.size}x{args.size} float64, cell {harness.CELL_SIZE} m; "
          f"median of {args.repeat} runs")
    for c in cases:
        runs = c.make(dem, ctx)
        (label, fn), *peers = runs.items()
        t = harness.time_call(fn, args.repeat)
        line = f"{c.group:>10} {c.name:<34} velmora {t * 1e3:9.1f} ms"
        if args.memory:
            line += f"  {peak_memory_per_cell(c.name, dem_path):5.1f} B/cell"
        print(line)
        for peer, peer_fn in peers:
            tp = harness.time_call(peer_fn, args.repeat)
            print(f"{'':>45} {peer:<28} {tp * 1e3:9.1f} ms  ({tp / t:6.1f}x)")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
