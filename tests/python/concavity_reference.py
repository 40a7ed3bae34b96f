"""A plain-Python transcription of basin concavity, the independent reference
of the tests: chi per candidate from each basin's outlets, a least-squares line
per candidate, and 200 bootstrap resamples whose indices come from SipHash-1-3
under a zero key -- which is exactly the interpreter's own hash of a bytes
object when PYTHONHASHSEED is 0, so run this module under that setting.

    PYTHONHASHSEED=0 python concavity_reference.py in.npz  -> JSON on stdout
"""
import json
import math
import os
import struct
import sys
from collections import deque

import numpy as np

from d8_walk import receiver

CANDIDATES = [float(f"0.{v:02d}") for v in range(10, 95, 5)]


def bootstrap_index(basin, b, i, n):
    assert os.environ.get("PYTHONHASHSEED") == "0"
    h = hash(struct.pack("<QiQQ", 42, basin, b, i)) % 2 ** 64
    return h % n


def fit_rmse(chi, z, indices):
    points = [(chi[j], z[j]) for j in indices if math.isfinite(chi[j]) and math.isfinite(z[j])]
    n = len(points)
    if n < 3:
        return math.inf
    sx = sz = 0.0
    for x, y in points:
        sx += x
        sz += y
    mx, mz = sx / n, sz / n
    sxy = sxx = 0.0
    for x, y in points:
        sxy += (x - mx) * (y - mz)
        sxx += (x - mx) * (x - mx)
    if sxx < 1e-12:
        return math.inf
    b = sxy / sxx
    a = mz - b * mx
    ss = 0.0
    for x, y in points:
        r = y - (a + b * x)
        ss += r * r
    return math.sqrt(ss / n)


def grid_search(chi_lists, z, indices):
    best, best_rmse = CANDIDATES[0], math.inf
    for theta, chi in zip(CANDIDATES, chi_lists):
        rmse = fit_rmse(chi, z, indices)
        if rmse < best_rmse:
            best, best_rmse = theta, rmse
    return best, best_rmse


def concavity(stream, fdir, acc, dem, basins, cell):
    channel = [p for p in np.ndindex(stream.shape) if stream[p] == 1]
    is_channel = {p for p in channel}

    def downstream(p):
        q = receiver(fdir, p)
        return q if q in is_channel else None

    donors = {p: [] for p in channel}
    for p in channel:  # raster order, so donor lists are ascending
        q = downstream(p)
        if q is not None:
            donors[q].append(p)

    results = []
    for basin in sorted({int(basins[p]) for p in channel} - {0}):
        cells = [p for p in channel if basins[p] == basin]
        if len(cells) < 30:
            continue
        members = set(cells)
        outlets = [p for p in cells if downstream(p) not in members]
        if not outlets:
            continue
        valid = [p for p in cells if math.isfinite(dem[p])]
        z = [float(dem[p]) for p in valid]
        if len(z) < 30:
            continue
        mean = sum(z) / len(z)
        if sum((e - mean) * (e - mean) for e in z) / len(z) < 1e-6:
            continue
        chi_lists = []
        for theta in CANDIDATES:
            chi = {p: 0.0 for p in outlets}
            queue = deque(outlets)
            while queue:
                c = queue.popleft()
                for u in donors[c]:
                    if u not in members:
                        continue
                    dx = cell * (math.sqrt(2) if u[0] != c[0] and u[1] != c[1] else 1.0)
                    a = acc[u] * (cell * cell)
                    ok = math.isfinite(chi[c]) and math.isfinite(a) and a > 0
                    chi[u] = chi[c] + dx * (1e6 / a) ** theta if ok else math.nan
                    queue.append(u)
            chi_lists.append([chi.get(p, math.nan) for p in valid])
        n = len(z)
        theta, rmse = grid_search(chi_lists, z, range(n))
        low = high = math.nan
        if math.isfinite(rmse):
            estimates = []
            for b in range(200):
                drawn = [bootstrap_index(basin, b, i, n) for i in range(n)]
                t, r = grid_search(chi_lists, z, drawn)
                estimates.append(t if math.isfinite(r) else math.nan)
            if not any(math.isnan(t) for t in estimates):
                estimates.sort()
                low, high = estimates[5], estimates[194]
        else:
            theta = math.nan
        results.append({"basin_id": basin, "theta_opt": theta, "theta_ci_low": low,
                        "theta_ci_high": high, "n_cells": n, "rmse": rmse})
    return results


if __name__ == "__main__":
    data = np.load(sys.argv[1])
    out = concavity(*(data[k] for k in ("stream", "fdir", "acc", "dem", "basins")),
                    float(data["cell"]))
    print(json.dumps(out))
