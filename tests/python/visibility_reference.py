"""Literal forms of the visibility measures, cell by cell and step by step as
they are defined, for exact comparison on small grids."""
import math

import numpy as np

EPS = 2.220446049250313e-16


def round_half_away(x):
    """Rounds half away from zero to an int; NaN gives 0."""
    if x != x:
        return 0
    a = abs(x)
    r = math.floor(a)
    if a - r >= 0.5:
        r += 1
    return int(math.copysign(r, x)) if r else 0


def horizon_scan(z, r0, c0, dr, dc, steps, cell, depression=False):
    rows, cols = z.shape
    z0 = z[r0, c0]
    best = 0.0
    for k in range(1, steps + 1):
        row, col = round_half_away(r0 + k * dr), round_half_away(c0 + k * dc)
        if not (0 <= row < rows and 0 <= col < cols):
            break
        v = z[row, col]
        if math.isnan(v):
            break
        x, y = k * dr, k * dc
        d = abs(cell) * math.sqrt(x * x + y * y)
        if d < EPS:
            continue
        rise = z0 - v if depression else v - z0
        with np.errstate(all="ignore"):
            angle = math.atan(rise / d) if d == d else math.nan
        if angle > best:
            best = angle
    return best


def horizon_angle_map(z, cell, degrees, steps):
    theta = degrees * 0.017453292519943295
    dr, dc = -math.cos(theta), math.sin(theta)
    out = np.full(z.shape, np.nan)
    for (r, c), v in np.ndenumerate(z):
        if not math.isnan(v):
            out[r, c] = horizon_scan(z, r, c, dr, dc, steps, cell)
    return out


def fan(n):
    return [(math.cos(i * 6.283185307179586 / n), math.sin(i * 6.283185307179586 / n))
            for i in range(n)]


def fan_measure(z, cell, directions, radius, term, finish, depression=False):
    """finish(sum of term(h) over the fan's directions) per valid cell."""
    out = np.full(z.shape, np.nan)
    for (r, c), v in np.ndenumerate(z):
        if math.isnan(v):
            continue
        total = 0.0
        for dr, dc in fan(directions):
            total = total + term(horizon_scan(z, r, c, dr, dc, radius, cell, depression))
        out[r, c] = finish(total)
    return out


def sky_view_factor(z, cell, directions, radius):
    return fan_measure(z, cell, directions, radius, lambda h: math.sin(h) * math.sin(h),
                       lambda total: 1.0 - total / directions)


def openness(z, cell, directions, radius, positive):
    return fan_measure(z, cell, directions, radius,
                       lambda h: (1.5707963267948966 - max(h, 0.0)) * 57.29577951308232,
                       lambda total: total / directions, depression=not positive)


def _drop(d, curvature, refraction):
    return (1.0 - refraction) * d * d / 12742000.0 if curvature else 0.0


def viewshed(z, cell, orow, ocol, height=1.8, target=0.0, radius=0, curvature=False,
             refraction=0.14286):
    """One ray per perimeter target of the square of half-width R."""
    rows, cols = z.shape
    eye = z[orow, ocol] + height
    R = radius or max(rows, cols)
    out = np.zeros(z.shape, np.uint8)
    out[orow, ocol] = 1
    targets = []
    for c in range(ocol - R, ocol + R + 1):
        targets += [(orow - R, c), (orow + R, c)]
    for r in range(orow - R + 1, orow + R):
        targets += [(r, ocol - R), (r, ocol + R)]
    assert len(targets) == 8 * R
    for tr, tc in targets:
        n = max(abs(tr - orow), abs(tc - ocol))
        step_r, step_c = (tr - orow) / n, (tc - ocol) / n
        max_grad = -math.inf
        for k in range(1, n + 1):
            col, row = round_half_away(ocol + k * step_c), round_half_away(orow + k * step_r)
            if not (0 <= row < rows and 0 <= col < cols) or math.isnan(z[row, col]):
                break
            d = abs(cell) * math.sqrt((row - orow) ** 2 + (col - ocol) ** 2)
            if d < EPS:
                continue
            zs = z[row, col] - _drop(d, curvature, refraction)
            with np.errstate(all="ignore"):
                seen = np.float64(zs + target - eye) / d
                grad = np.float64(zs - eye) / d
            if seen >= max_grad:
                out[row, col] = 1
            if grad > max_grad:
                max_grad = grad
    return out


def viewshed_xdraw(z, cell, orow, ocol, height=1.8, target=0.0, radius=0, curvature=False,
                   refraction=0.14286):
    """Cells in order of squared distance, each interpolating two nearer horizons."""
    rows, cols = z.shape
    eye = z[orow, ocol] + height
    R = float(radius or max(rows, cols))
    out = np.zeros(z.shape, np.uint8)
    out[orow, ocol] = 1
    H = np.full(z.shape, -np.inf)
    visits = []
    for r in range(rows):
        for c in range(cols):
            key = (r - orow) ** 2 + (c - ocol) ** 2
            if key and math.sqrt(key) <= R:
                visits.append((key, r, c))
    visits.sort()

    def h(r, c):
        return H[r, c] if 0 <= r < rows and 0 <= c < cols else -math.inf

    for key, r, c in visits:
        v = z[r, c]
        if math.isnan(v):
            continue
        dr, dc = r - orow, c - ocol
        d = math.sqrt(dr * dr + dc * dc) * abs(cell)
        if d < EPS:
            continue
        zs = v - _drop(d, curvature, refraction)
        sr, sc = (dr > 0) - (dr < 0), (dc > 0) - (dc < 0)
        if abs(dr) >= abs(dc):
            a = h(r - sr, c)
            b = a if dc == 0 else h(r - sr, c - sc)
            t = abs(dc) / abs(dr)
        else:
            a = h(r, c - sc)
            b = a if dr == 0 else h(r - sr, c - sc)
            t = abs(dr) / abs(dc)
        with np.errstate(all="ignore"):
            n = a if t <= 0 else b if t >= 1 else np.float64(b) * t + (1 - t) * np.float64(a)
            seen = np.float64(zs + target - eye) / d
            g = np.float64(zs - eye) / d
        if seen >= n:
            out[r, c] = 1
        H[r, c] = g if math.isnan(n) else n if math.isnan(g) else max(g, n)
    return out
