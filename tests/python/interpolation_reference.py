"""Literal transcriptions of the interpolation methods, one cell at a time in
plain Python: every sample scanned in list order, every list sorted with
Python's stable sort. Slow, so used on small grids only; the library's spatial
index and vectorised loops must give the same numbers."""
import math

import numpy as np

DBL_MAX = 1.7976931348623157e308


def centres(rows, cols, cell):
    """Cell centres of the north-up grid whose lower-left corner is the origin."""
    for r in range(rows):
        for c in range(cols):
            yield r, c, (c + 0.5) * cell, rows * cell - (r + 0.5) * cell


def idw(points, values, rows, cols, cell, power=2.0):
    out = np.full((rows, cols), np.nan)
    for r, c, x, y in centres(rows, cols, cell):
        w_sum = s_sum = 0.0
        for (px, py), v in zip(points, values[:, 0]):
            d2 = (x - px) ** 2 + (y - py) ** 2
            if d2 < 1e-20:
                out[r, c] = v
                break
            with np.errstate(all="ignore"):
                w = 1.0 / np.float64(math.sqrt(d2)) ** power
            w_sum += w
            s_sum += v * w
        else:
            if w_sum > 0:
                out[r, c] = s_sum / w_sum
    return out


def nearest(points, values, rows, cols, cell):
    out = np.full((rows, cols), np.nan)
    for r, c, x, y in centres(rows, cols, cell):
        best, value = DBL_MAX, math.nan
        for (px, py), v in zip(points, values[:, 0]):
            d2 = (px - x) ** 2 + (py - y) ** 2
            if d2 < best:
                best, value = d2, v
        out[r, c] = value
    return out


def natural(points, values, rows, cols, cell, neighbors=20, subgrid=11):
    n = len(points)
    k = min(n, neighbors)
    side = subgrid | 1
    out = np.full((rows, cols), np.nan)
    for r, c, x, y in centres(rows, cols, cell):
        ranked = sorted(range(n), key=lambda j: (points[j, 1] - y) ** 2 + (points[j, 0] - x) ** 2)
        d2 = [(points[j, 1] - y) ** 2 + (points[j, 0] - x) ** 2 for j in ranked[:k]]
        nbrs = ranked[:k]
        if d2[0] < 1e-20:
            out[r, c] = values[nbrs[0], 0]
            continue
        h = 0.6 * math.sqrt(d2[-1])
        delta = (h + h) / float(side - 1)
        if delta < 1e-15:
            out[r, c] = values[nbrs[0], 0]
            continue
        stolen = [0] * k
        total = 0
        for a in range(side):
            ya = (y - h) + a * delta
            for b in range(side):
                xb = (x - h) + b * delta
                owner, best = 0, DBL_MAX
                for j, idx in enumerate(nbrs):
                    dd = (points[idx, 0] - xb) ** 2 + (points[idx, 1] - ya) ** 2
                    if dd < best:
                        owner, best = j, dd
                if best > (xb - x) ** 2 + (ya - y) ** 2:
                    stolen[owner] += 1
                    total += 1
        if total == 0:
            out[r, c] = values[nbrs[0], 0]
            continue
        w_sum = s_sum = 0.0
        for j, idx in enumerate(nbrs):
            if stolen[j]:
                w = stolen[j] / total
                w_sum += w
                s_sum += w * values[idx, 0]
        out[r, c] = s_sum / w_sum
    return out


# Variogram and kriging.

def curve(model, nugget, psill, rng, h):
    if h < 1e-15:
        return 0.0
    if model == 0:
        if h >= rng:
            return nugget + psill
        t = h / rng
        return nugget + psill * (t * 1.5 + ((t * -0.5) * t) * t)
    if model == 1:
        return nugget + psill * (1.0 - math.exp((h * -3.0) / rng))
    return nugget + psill * (1.0 - math.exp(((h * -3.0) * h) / (rng * rng)))


def empirical_variogram(points, values, n_lags=15, tolerance=1.0, max_lag=None):
    n = len(points)
    if max_lag is None:
        largest = 0.0
        for i in range(n):
            for j in range(i + 1, n):
                d = math.sqrt((points[i, 0] - points[j, 0]) ** 2 + (points[i, 1] - points[j, 1]) ** 2)
                if d > largest:
                    largest = d
        max_lag = largest / 2.0
    w = max_lag / n_lags
    lags = [(k + 0.5) * w for k in range(n_lags)]
    sums, counts = [0.0] * n_lags, [0] * n_lags
    for i in range(n):
        for j in range(i + 1, n):
            d = math.sqrt((points[i, 0] - points[j, 0]) ** 2 + (points[i, 1] - points[j, 1]) ** 2)
            t = d / w - 0.5
            whole = math.floor(abs(t))  # rounded half away from zero
            b = int(whole + (1 if abs(t) - whole >= 0.5 else 0)) * (1 if t >= 0 else -1)
            if not 0 <= b < n_lags or not abs(d - lags[b]) <= (tolerance * w) * 0.5:
                continue
            sums[b] += (values[i, 0] - values[j, 0]) ** 2
            counts[b] += 1
    semi = [s / (2.0 * m) if m else math.nan for s, m in zip(sums, counts)]
    return lags, semi, counts


def fit(lags, semi, counts, model):
    usable = [(h, g, float(m)) for h, g, m in zip(lags, semi, counts) if not math.isnan(g) and m > 0]
    assert len(usable) >= 3
    g_max = max([0.0] + [g for _, g, _ in usable])
    H = usable[-1][0]
    best = (0.0, g_max, H, DBL_MAX)
    for i in range(11):
        nugget = (i * g_max) / 20
        for s in range(1, 11):
            sill = (s * g_max) / 10
            if nugget >= sill:
                continue
            for t in range(1, 21):
                rng = (t * (2 * H)) / 20
                e = 0.0
                for h, g, m in usable:
                    res = g - curve(model, nugget, sill - nugget, rng, h)
                    e += (m * res) * res
                if e < best[3]:
                    best = (nugget, sill, rng, e)
    return best


def fit_best(lags, semi, counts):
    fits = [(fit(lags, semi, counts, m), m) for m in range(3)]
    best = fits[0]
    for f in fits[1:]:
        if f[0][3] < best[0][3]:
            best = f
    (nugget, sill, rng, _), model = best
    return model, nugget, sill - nugget, rng


def solve(a, b):
    a = [row[:] for row in a]
    b = b[:]
    m = len(b)
    for c in range(m):
        p, best = c, abs(a[c][c])
        for r in range(c + 1, m):
            if abs(a[r][c]) > best:
                p, best = r, abs(a[r][c])
        if best < 1e-14:
            return None
        a[p], a[c] = a[c], a[p]
        b[p], b[c] = b[c], b[p]
        for r in range(c + 1, m):
            f = a[r][c] / a[c][c]
            a[r][c] = 0.0
            for j in range(c + 1, m):
                a[r][j] = a[r][j] - a[c][j] * f
            b[r] = b[r] - f * b[c]
    x = [0.0] * m
    for r in range(m - 1, -1, -1):
        s = b[r]
        for j in range(r + 1, m):
            s -= a[r][j] * x[j]
        x[r] = s / a[r][r]
    return x


def merge(points, values):
    n = len(points)
    taken = [False] * n
    merged = []
    for i in range(n):
        if taken[i]:
            continue
        group = [i]
        taken[i] = True
        for j in range(i + 1, n):
            if not taken[j] and (points[j, 0] - points[i, 0]) ** 2 + (points[j, 1] - points[i, 1]) ** 2 <= 1e-12:
                group.append(j)
                taken[j] = True
        share = 1.0 / len(group)
        mx = my = mv = 0.0
        for g in group:
            mx += points[g, 0] * share
            my += points[g, 1] * share
            mv += values[g, 0] * share
        merged.append((mx, my, mv))
    return merged


def kriging(points, values, rows, cols, cell, max_points=16, variogram=None, variance=False):
    """(estimate, variance, fallback count); the variogram is fitted as the
    Python function does unless given as (model, nugget, partial sill, range)."""
    model, nugget, psill, rng = variogram or fit_best(*empirical_variogram(points, values))
    g = lambda h: curve(model, nugget, psill, rng, h)  # noqa: E731
    merged = merge(points, values)
    est = np.full((rows, cols), np.nan)
    var = np.full((rows, cols), np.nan)
    fallbacks = 0
    for r, c, x, y in centres(rows, cols, cell):
        cands = sorted(((math.sqrt((sx - x) ** 2 + (sy - y) ** 2), i) for i, (sx, sy, _) in enumerate(merged)),
                       key=lambda t: t[0])[:max_points]
        if cands[0][0] < 1e-12:
            est[r, c], var[r, c] = merged[cands[0][1]][2], 0.0
            continue
        k = len(cands)
        a = [[0.0] * (k + 1) for _ in range(k + 1)]
        for i in range(k):
            for j in range(k):
                if i != j:
                    pi, pj = merged[cands[i][1]], merged[cands[j][1]]
                    a[i][j] = g(math.sqrt((pi[0] - pj[0]) ** 2 + (pi[1] - pj[1]) ** 2))
            a[i][k] = a[k][i] = 1.0
        b = [g(d) for d, _ in cands] + [1.0]
        x_ = solve(a, b)
        if x_ is None:
            fallbacks += 1
            ws = [1.0 / (d * d) for d, _ in cands]
            est[r, c] = sum(w * merged[i][2] for w, (_, i) in zip(ws, cands)) / sum(ws)
            continue
        e = 0.0
        for i in range(k):
            e += x_[i] * merged[cands[i][1]][2]
        est[r, c] = e
        v = x_[k]
        for i in range(k):
            v += x_[i] * g(cands[i][0])
        var[r, c] = max(v, 0.0)
    return est, var, fallbacks
