#!/usr/bin/env python3
"""Times velmora against the tools a user would pick instead, on one DEM.

    bench/compare.py [--size 4000] [--repeat 3] [--only slope] [--memory]
                     [--timeout 600] [--markdown FILE]

Cases live in bench/cases/*.py. For each, prints the median time (and the
range) of velmora and of each peer, and how many times faster velmora is.
Peers run in memory on the same array unless marked "with file I/O"; beside
each of those, the same tool's plain copy of the same raster shows what its
I/O alone costs. A peer whose tool is not installed is reported as such, and
a command or GDAL peer call is stopped after --timeout seconds.

--memory also reports each velmora call's peak resident memory per cell,
measured in a fresh process. --markdown writes the results as the README's
performance table, headed by the commit, date, load and core count.
"""
import argparse
import datetime
import importlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import time
from dataclasses import dataclass, field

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


def calling_velmora(functions):
    """A warm-up for time_call that records the velmora functions called."""
    def warm_up(fn):
        def hook(frame, event, arg):
            if event == "c_call" and getattr(arg, "__module__", None) == "velmora":
                functions.setdefault(arg.__name__)
        sys.setprofile(hook)
        try:
            fn()
        finally:
            sys.setprofile(None)
    return warm_up


@dataclass
class Measure:
    """One timed callable: a Timing, or why there is none."""
    label: str
    timing: harness.Timing | None = None
    status: str = ""
    file_io: bool = False
    plain_copy: "Measure | None" = None

    @property
    def mode(self):
        return "with file I/O" if self.file_io else "in memory"


def measure(label, fn, repeat, timeout, warm_up=None):
    requires = getattr(fn, "requires", None)
    result = Measure(label, file_io=getattr(fn, "file_io", False))
    if requires and shutil.which(requires) is None:
        result.status = "not installed"
        return result
    try:
        result.timing = harness.time_call(fn, repeat, warm_up)
    except ImportError:
        result.status = "not installed"
    except (TimeoutError, subprocess.TimeoutExpired):
        result.status = f"stopped after {timeout:g} s"
    except Exception as error:  # a failing peer is reported, the run goes on
        result.status = f"failed: {type(error).__name__}: {error}"[:200]
    return result


@dataclass
class Row:
    case: harness.Case
    subject: Measure
    functions: list
    memory: float | None
    peers: list = field(default_factory=list)


def milliseconds(t):
    return f"{t * 1e3:9.1f} ms"


def console_line(m, reference=None, mode=True):
    label = f"{m.label} ({m.mode})" if mode else m.label
    if m.timing is None:
        return f"{label}: {m.status}"
    t = m.timing
    line = f"{label:<50} {milliseconds(t.median)} ({t.low * 1e3:.1f}-{t.high * 1e3:.1f})"
    if reference is not None and reference.timing is not None:
        line += f"  ({t.median / reference.timing.median:6.1f}x)"
    if m.plain_copy is not None:
        line += "; beside it " + console_line(m.plain_copy)
    return line


def run_case(c, dem, ctx, args, dem_path, copies):
    (label, fn), *peers = c.make(dem, ctx).items()
    functions = {}
    subject = measure(label, fn, args.repeat, args.timeout,
                      None if c.reference else calling_velmora(functions))
    memory = None
    if args.memory and subject.timing is not None:
        try:
            memory = peak_memory_per_cell(c.name, dem_path)
        except subprocess.CalledProcessError:
            pass
    row = Row(c, subject, list(functions), memory)
    line = f"{c.group:>12} {c.name:<40} {console_line(subject, mode=False)}"
    if memory is not None:
        line += f"  {memory:5.1f} B/cell"
    print(line + (f"  [{c.note}]" if c.note else ""), flush=True)
    for peer_label, peer_fn in peers:
        peer = measure(peer_label, peer_fn, args.repeat, args.timeout)
        copy = getattr(peer_fn, "plain_copy", None)
        if copy is not None and peer.timing is not None:
            copy_label, copy_fn = copy
            if copy_label not in copies:  # one tool's copy of one raster costs the same in every case
                copies[copy_label] = measure(copy_label, copy_fn, args.repeat, args.timeout)
                copies[copy_label].file_io = True
            peer.plain_copy = copies[copy_label]
        row.peers.append(peer)
        print(f"{'':>54}{console_line(peer, subject)}", flush=True)
    return row


def short_time(t):
    """Times as the README gives them: 0.52 ms, 9.5 ms, 34 ms, 1.5 s, 137 s."""
    if t < 0.01:
        return f"{t * 1e3:.2g} ms" if t < 0.001 else f"{t * 1e3:.1f} ms"
    if t < 1:
        return f"{t * 1e3:.0f} ms"
    return f"{t:.1f} s" if t < 100 else f"{t:.0f} s"


def ratio(peer, subject):
    r = peer / subject
    return f"{r:.1f}x" if r < 10 else f"{r:.0f}x"


def function_cell(row):
    c = row.case
    if c.reference:
        cell = f"reference: {c.name}"
    elif row.functions:
        names = " + ".join(f"`{f}`" for f in row.functions)
        if c.name.startswith(row.functions[0]):
            cell = f"{names} {c.name[len(row.functions[0]):].strip()}".strip()
        else:
            cell = f"{names} — {c.name}"
    else:
        cell = c.name
    return f"{cell} ({c.note})" if c.note else cell


def peer_cell(m):
    if m.timing is None:
        return f"{m.label} ({m.mode}): {m.status}"
    cell = f"{m.label} ({m.mode}) {short_time(m.timing.median)}"
    if m.plain_copy is not None:
        copy = m.plain_copy
        figure = short_time(copy.timing.median) if copy.timing else copy.status
        cell += f" [{copy.label} {figure}]"
    return cell


def write_markdown(path, rows, args):
    try:
        commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=HERE,
                                capture_output=True, text=True).stdout.strip() or "unknown"
    except FileNotFoundError:
        commit = "unknown"
    load = " / ".join(f"{x:.1f}" for x in os.getloadavg())
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    lines = [
        f"Commit {commit}, {now}; load average {load} (1/5/15 min); "
        f"{os.cpu_count()} cores, {len(os.sched_getaffinity(0))} in this process's affinity mask. "
        f"DEM {args.size} x {args.size} float64, cell {harness.CELL_SIZE:g} m; median of "
        f"{args.repeat} runs after one warm-up (a call whose first run exceeds "
        f"{harness.SLOW_CALL_SECONDS:g} s is timed once, by that run), end to end from Python "
        "(input copy and result included). Each peer is marked \"in memory\" (fed from the same NumPy array, GDAL "
        "through MEM datasets, result read back) or \"with file I/O\" (a command on files; "
        "beside it in brackets, the same tool's plain copy of the same raster).",
        "",
        "| function | velmora | peer | speed-up | peak memory |",
        "|---|---|---|---|---|",
    ]
    for row in rows:
        s = row.subject
        ours = short_time(s.timing.median) if s.timing else s.status
        peers = "; ".join(peer_cell(p) for p in row.peers)
        speedups = "; ".join(ratio(p.timing.median, s.timing.median)
                             for p in row.peers if p.timing and s.timing)
        memory = f"{row.memory:.3g} B/cell" if row.memory is not None else ""
        lines.append(f"| {function_cell(row)} | {ours} | {peers} | {speedups} | {memory} |")
    pathlib.Path(path).write_text("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", type=int, default=4000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--only", default="", help="run cases whose name or group contains this")
    parser.add_argument("--memory", action="store_true")
    parser.add_argument("--timeout", type=float, default=600.0,
                        help="seconds after which a command or GDAL peer call is stopped")
    parser.add_argument("--markdown", metavar="FILE", help="write the README's table here")
    args = parser.parse_args()

    cases = [c for c in load_cases() if args.only in c.name or args.only in c.group]
    dem = harness.fractal_dem(args.size)
    ctx = harness.Context(dem, timeout=args.timeout)
    dem_path = ctx.save_npy()
    print(f"DEM {args.size}x{args.size} float64, cell {harness.CELL_SIZE} m; "
          f"median (min-max) of {args.repeat} runs")
    rows, copies, spent = [], {}, {}
    start = time.perf_counter()
    for c in cases:
        t0 = time.perf_counter()
        try:
            rows.append(run_case(c, dem, ctx, args, dem_path, copies))
        except ImportError as error:  # a case whose setup needs a missing module
            print(f"{c.group:>12} {c.name:<40} not installed: {error}", flush=True)
        spent[c.name] = time.perf_counter() - t0
        if spent[c.name] > 60:
            print(f"{'':>54}(this case took {spent[c.name] / 60:.1f} min)", flush=True)
    total = time.perf_counter() - start
    slowest = sorted(spent.items(), key=lambda kv: -kv[1])[:5]
    print(f"run took {total / 60:.1f} min; slowest cases: "
          + ", ".join(f"{name} {t:.0f} s" for name, t in slowest))
    if args.markdown:
        write_markdown(args.markdown, rows, args)
        print(f"table written to {args.markdown}")


if __name__ == "__main__":
    main()
