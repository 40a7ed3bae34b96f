"""Literal step-by-step versions of the multiple-direction and facet
accumulations in plain Python, the independent reference for their tests.
Python floats are IEEE doubles and math.pow/atan2/sqrt are the C library's,
so on small grids the results can be compared bit for bit."""
import math

SQRT2 = 1.4142135623730951
# D8 code order: east, then counter-clockwise; (row offset, column offset).
OFFSETS = [(0, 1), (-1, 1), (-1, 0), (-1, -1), (0, -1), (1, -1), (1, 0), (1, 1)]
DISTANCE = [1.0, SQRT2] * 4
CONTOUR = [0.5, 0.354] * 4
# facet j = neighbours j (upper bound) and j + 1 (lower bound)
SECTORS = [(5.497787143782138, 6.283185307179586), (4.71238898038469, 5.497787143782138),
           (3.9269908169872414, 4.71238898038469), (3.141592653589793, 3.9269908169872414),
           (2.356194490192345, 3.141592653589793), (1.5707963267948966, 2.356194490192345),
           (0.7853981633974483, 1.5707963267948966), (0.0, 0.7853981633974483)]


def _neighbours(dem, r, c):
    rows, cols = dem.shape
    out = []
    for dr, dc in OFFSETS:
        rr, cc = r + dr, c + dc
        inside = 0 <= rr < rows and 0 <= cc < cols
        out.append(float(dem[rr, cc]) if inside else math.nan)
    return out


def _route(dem, weigh, share, nan_to_zero):
    rows, cols = dem.shape
    cells = [(r, c, float(dem[r, c])) for r in range(rows) for c in range(cols)
             if not math.isnan(dem[r, c])]
    cells.sort(key=lambda cell: -cell[2])  # Python's sort is stable
    acc = [[0.0 if math.isnan(dem[r, c]) else 1.0 for c in range(cols)] for r in range(rows)]
    for r, c, z in cells:
        flow = acc[r][c]
        weights, total = weigh(z, _neighbours(dem, r, c))
        if not total > 0:
            continue
        for k, (dr, dc) in enumerate(OFFSETS):
            if weights[k] > 0:
                acc[r + dr][c + dc] += share(weights[k], total, flow)
    for r in range(rows):
        for c in range(cols):
            if math.isnan(dem[r, c]):
                continue
            a = acc[r][c] - 1.0
            if a < 0 or (nan_to_zero and math.isnan(a)):
                a = 0.0
            acc[r][c] = a
    return acc


def _tangents(z, zk, cell):
    return [(z - zk[k]) / (DISTANCE[k] * cell) if z - zk[k] > 0 else None for k in range(8)]


def mfd(dem, cell, exponent):
    cell = abs(cell)
    def weigh(z, zk):
        weights, total = [0.0] * 8, 0.0
        for k, t in enumerate(_tangents(z, zk, cell)):
            if t is not None:
                weights[k] = math.pow((CONTOUR[k] * cell) * t, exponent)
                total += weights[k]
        return weights, total
    return _route(dem, weigh, lambda w, total, a: (w / total) * a, nan_to_zero=False)


def adaptive_mfd(dem, cell, convergence):
    cell = abs(cell)
    def weigh(z, zk):
        t = _tangents(z, zk, cell)
        steepest = max([x for x in t if x is not None], default=0.0)
        product = steepest * convergence
        q = 0.5 if math.isnan(product) else min(max(product, 0.5), 20.0)
        weights, total = [0.0] * 8, 0.0
        for k in range(8):
            if t[k] is not None and t[k] > 0:
                weights[k] = math.pow(t[k] * (CONTOUR[k] * cell), q)
                total += weights[k]
        return weights, total
    return _route(dem, weigh, lambda w, total, a: (w / total) * a, nan_to_zero=True)


def facets(dem, cell):
    cell = abs(cell)
    def weigh(z0, zk):
        weights, total = [0.0] * 8, 0.0
        for j in range(8):
            i = (j + 1) % 8
            if math.isnan(zk[j]) or math.isnan(zk[i]):
                continue
            xj, yj = OFFSETS[j][1] * cell, OFFSETS[j][0] * cell
            xi, yi = OFFSETS[i][1] * cell, OFFSETS[i][0] * cell
            det = xj * yi - yj * xi
            if abs(det) < 1e-15:
                continue
            dzj, dzi = zk[j] - z0, zk[i] - z0
            gx = (yi * dzj - yj * dzi) / det
            gy = (xj * dzi - xi * dzj) / det
            s = math.sqrt(gx * gx + gy * gy)
            if s < 1e-8:
                continue
            theta = math.atan2(-gy, -gx)
            if theta < 0:
                theta += 6.283185307179586
            lower, upper = SECTORS[j]
            if theta < lower:
                theta += 6.283185307179586
            if not lower <= theta <= upper:
                continue
            t = (theta - lower) / (upper - lower)
            weights[j] += s * t          # the neighbour nearer the descent gets more
            weights[i] += s * (1.0 - t)
            total += s
        if total == 0:
            for k in range(8):
                drop = z0 - zk[k]
                if drop > 1e-8:
                    weights[k] = drop / (DISTANCE[k] * cell)
                    total += weights[k]
        return weights, total
    return _route(dem, weigh, lambda w, total, a: (w * a) / total, nan_to_zero=True)
