"""Plain, step-by-step forms of the D8, filling and breaching rules, written for
clarity rather than speed, to check the library's fast forms against on small
grids. Grids are 2-D float arrays; NaN marks invalid cells (no nodata value)."""
import math

import numpy as np

SQRT2 = 1.4142135623730951
# (row offset, column offset, distance) by D8 code 1..8: east, then counter-clockwise.
D8 = [None, (0, 1, 1.0), (-1, 1, SQRT2), (-1, 0, 1.0), (-1, -1, SQRT2),
      (0, -1, 1.0), (1, -1, SQRT2), (1, 0, 1.0), (1, 1, SQRT2)]
# North-west, north, north-east, west, east, south-west, south, south-east.
ROW_MAJOR = [(-1, -1, SQRT2), (-1, 0, 1.0), (-1, 1, SQRT2), (0, -1, 1.0),
             (0, 1, 1.0), (1, -1, SQRT2), (1, 0, 1.0), (1, 1, SQRT2)]
MARKER = object()


def valid(z):
    return not math.isnan(z)


class CellHeap:
    """Binary min-heap on key alone with the fixed push and pop rules."""

    def __init__(self):
        self.a = []

    def __len__(self):
        return len(self.a)

    def push(self, key, cell):
        self.a.append((key, cell))
        self._rise(len(self.a) - 1)

    def pop(self):
        a = self.a
        result = a[0]
        last = a.pop()
        if not a:
            return result
        hole, n = 0, len(a)
        while 2 * hole + 2 < n:
            left, right = 2 * hole + 1, 2 * hole + 2
            child = right if a[right][0] <= a[left][0] else left
            a[hole] = a[child]
            hole = child
        if 2 * hole + 1 == n - 1:
            a[hole] = a[2 * hole + 1]
            hole = 2 * hole + 1
        a[hole] = last
        self._rise(hole)
        return result

    def _rise(self, i):
        a = self.a
        while i > 0 and a[(i - 1) // 2][0] > a[i][0]:
            a[i], a[(i - 1) // 2] = a[(i - 1) // 2], a[i]
            i = (i - 1) // 2


def neighbours(shape, r, c, order):
    rows, cols = shape
    for k, step in enumerate(order):
        if step is None:
            continue
        dr, dc, dist = step
        nr, nc = r + dr, c + dc
        if 0 <= nr < rows and 0 <= nc < cols:
            yield k, nr, nc, dist


def d8_codes(dem, cell_size=1.0):
    """Steepest descent, then flat resolution with FIFO queues and level markers."""
    rows, cols = dem.shape
    codes = np.zeros(dem.shape, np.uint8)
    for r in range(rows):
        for c in range(cols):
            z = dem[r, c]
            if not valid(z):
                continue
            best = 0.0
            for k in range(1, 9):
                dr, dc, dist = D8[k]
                nr, nc = r + dr, c + dc
                if not (0 <= nr < rows and 0 <= nc < cols) or not valid(dem[nr, nc]):
                    continue
                s = (z - dem[nr, nc]) / (dist * abs(cell_size))
                if s > best:
                    best, codes[r, c] = s, k
    if rows and cols:
        resolve_flats(dem, codes)
    return codes


def fifo_with_level_marker(seeds, take):
    """A FIFO of cells with a marker between breadth-first levels; take(r, c,
    level) handles a cell and returns the cells to append."""
    queue, level = list(seeds) + [MARKER], 1
    while queue:
        entry = queue.pop(0)
        if entry is MARKER:
            if not queue:
                break
            level += 1
            queue.append(MARKER)
            continue
        queue.extend(take(*entry, level))


def resolve_flats(dem, codes):
    rows, cols = dem.shape
    snapshot = codes.copy()
    low, high = [], []
    for r in range(rows):
        for c in range(cols):
            z = dem[r, c]
            if snapshot[r, c] != 0 or not valid(z):
                continue
            touches_edge = has_equal = has_higher = False
            is_low = False
            for k in range(1, 9):
                dr, dc, _ = D8[k]
                nr, nc = r + dr, c + dc
                if not (0 <= nr < rows and 0 <= nc < cols) or not valid(dem[nr, nc]):
                    touches_edge = True
                    continue
                if dem[nr, nc] == z and snapshot[nr, nc] != 0:
                    is_low = True
                    break
                has_equal |= dem[nr, nc] == z
                has_higher |= dem[nr, nc] > z
            if is_low or (touches_edge and has_equal):
                low.append((r, c))
            elif has_higher:
                high.append((r, c))
    if not low:
        return
    labels = np.zeros(dem.shape, np.int64)
    count = 0
    for (r, c) in low:
        if labels[r, c]:
            continue
        count += 1
        labels[r, c] = count
        z0 = dem[r, c]
        queue = [(r, c)]
        while queue:
            cr, cc = queue.pop(0)
            for _, nr, nc, _ in neighbours(dem.shape, cr, cc, D8):
                if labels[nr, nc] == 0 and snapshot[nr, nc] == 0 and dem[nr, nc] == z0:
                    labels[nr, nc] = count
                    queue.append((nr, nc))
    high = [(r, c) for (r, c) in high if labels[r, c]]
    mask = np.zeros(dem.shape, np.int64)
    height = [0] * (count + 1)

    def away_from_higher(r, c, level):
        if mask[r, c] != 0:
            return []
        mask[r, c] = level
        height[labels[r, c]] = level
        return [(nr, nc) for _, nr, nc, _ in neighbours(dem.shape, r, c, D8)
                if labels[nr, nc] == labels[r, c] and snapshot[nr, nc] == 0 and mask[nr, nc] == 0]

    def towards_lower(r, c, level):
        m = mask[r, c]
        if m > 0:
            return []
        mask[r, c] = 2 * level + height[labels[r, c]] + m if m < 0 else 2 * level
        return [(nr, nc) for _, nr, nc, _ in neighbours(dem.shape, r, c, D8)
                if labels[nr, nc] == labels[r, c] and mask[nr, nc] <= 0]

    fifo_with_level_marker(high, away_from_higher)
    mask[labels != 0] *= -1
    fifo_with_level_marker(low, towards_lower)
    for r in range(rows):
        for c in range(cols):
            label = labels[r, c]
            if not label:
                continue
            best, code = 0.0, 0
            for k, nr, nc, dist in neighbours(dem.shape, r, c, D8):
                if not valid(dem[nr, nc]):
                    continue
                if labels[nr, nc] == label:
                    mk = mask[nr, nc]
                elif dem[nr, nc] == dem[r, c] and snapshot[nr, nc] != 0:
                    mk = 0
                else:
                    continue
                g = float(mask[r, c] - mk) / dist
                if g > best:
                    best, code = g, k
            if code:
                codes[r, c] = code


def downstream(fdir, r, c):
    """The cells that the D8 codes lead to from (r, c), in order, until a code
    outside 1..8, the grid edge, or as many steps as the grid has cells."""
    rows, cols = fdir.shape
    for _ in range(fdir.size):
        code = fdir[r, c]
        if not 1 <= code <= 8:
            return
        r, c = r + D8[code][0], c + D8[code][1]
        if not (0 <= r < rows and 0 <= c < cols):
            return
        yield r, c


def is_outlet_cell(dem, r, c):
    rows, cols = dem.shape
    if r in (0, rows - 1) or c in (0, cols - 1):
        return True
    return any(not valid(dem[nr, nc]) for _, nr, nc, _ in neighbours(dem.shape, r, c, ROW_MAJOR))


def fill_sweeps(dem, cell_size=1.0):
    """The iterative fill: alternate forward and backward sweeps until stable."""
    H = 8.988465674311579e307
    rows, cols = dem.shape
    w = np.where(np.isnan(dem), np.nan, H)
    for r in range(rows):
        for c in range(cols):
            if valid(dem[r, c]) and is_outlet_cell(dem, r, c):
                w[r, c] = dem[r, c]
    if rows < 3 or cols < 3:
        return w
    eps = abs(cell_size) * 1e-5
    interior_r, interior_c = range(1, rows - 1), range(1, cols - 1)
    changed = True
    while changed:
        changed = False
        for order_r, order_c in ((interior_r, interior_c),
                                 (interior_r[::-1], interior_c[::-1])):
            for r in order_r:
                for c in order_c:
                    z = dem[r, c]
                    if not valid(z) or not w[r, c] > z:
                        continue
                    for dr, dc, dist in ROW_MAJOR:
                        wn = w[r + dr, c + dc]
                        if math.isnan(wn) or wn >= H:
                            continue
                        t = wn + dist * eps
                        if z >= t:
                            w[r, c] = z
                            changed = True
                            break
                        if w[r, c] > t:
                            w[r, c] = t
                            changed = True
    return w


def flood(surface, closed, seeds, epsilon):
    heap = CellHeap()
    for (r, c) in seeds:
        heap.push(surface[r, c], (r, c))
    while len(heap):
        w, (r, c) = heap.pop()
        for _, nr, nc, _ in neighbours(surface.shape, r, c, ROW_MAJOR):
            if closed[nr, nc]:
                continue
            closed[nr, nc] = True
            if not math.isnan(surface[nr, nc]):
                surface[nr, nc] = max(w + epsilon, surface[nr, nc])
                heap.push(surface[nr, nc], (nr, nc))


def priority_flood(dem, epsilon):
    out = dem.copy()
    closed = np.isnan(dem)
    seeds = []
    for r in range(dem.shape[0]):
        for c in range(dem.shape[1]):
            if valid(dem[r, c]) and is_outlet_cell(dem, r, c):
                closed[r, c] = True
                seeds.append((r, c))
    flood(out, closed, seeds, epsilon)
    return out


def level_area(dem, start):
    """The 8-connected cells of `start`'s elevation, as a frozenset."""
    level, area, todo = dem[start], {start}, [start]
    while todo:
        r, c = todo.pop()
        for _, nr, nc, _ in neighbours(dem.shape, r, c, ROW_MAJOR):
            if dem[nr, nc] == level and (nr, nc) not in area:
                area.add((nr, nc))
                todo.append((nr, nc))
    return frozenset(area)


def breach(dem, settle_level_areas=True):
    """Breaching as the steps say. With `settle_level_areas`, a pit's level
    area (on the DEM before anything changes) is settled once a search from it
    ends without an outlet lower than the pit, and its later pits are skipped;
    without it, the literal form searches every pit."""
    rows, cols = dem.shape
    s = dem.copy()
    pits = []
    if rows >= 3 and cols >= 3:
        for r in range(1, rows - 1):
            for c in range(1, cols - 1):
                if valid(s[r, c]) and not any(
                        s[nr, nc] < s[r, c] for _, nr, nc, _ in neighbours(s.shape, r, c, ROW_MAJOR)):
                    pits.append((r, c))
    area_of, settled = {}, set()
    for pit in pits:
        if pit not in area_of:
            area = level_area(dem, pit)
            area_of.update((cell, area) for cell in area)
    for pit in pits:
        if settle_level_areas and area_of[pit] in settled:
            continue
        zp = s[pit]
        cost = np.full(s.shape, np.finfo(float).max)
        prev = {}
        visited = np.zeros(s.shape, bool)
        heap = CellHeap()
        cost[pit] = 0.0
        heap.push(0.0, pit)
        outlet = None
        while len(heap):
            key, (r, c) = heap.pop()
            if visited[r, c]:
                continue
            visited[r, c] = True
            if (r, c) != pit and (r in (0, rows - 1) or c in (0, cols - 1) or s[r, c] < zp):
                outlet = (r, c)
                break
            for _, nr, nc, dist in neighbours(s.shape, r, c, ROW_MAJOR):
                if visited[nr, nc] or not valid(s[nr, nc]):
                    continue
                cand = key + max(s[nr, nc] - zp, 0.0) * dist
                if cost[nr, nc] > cand:
                    cost[nr, nc] = cand
                    prev[(nr, nc)] = (r, c)
                    heap.push(cand, (nr, nc))
        if outlet is None or not s[outlet] < zp:
            settled.add(area_of[pit])
        if outlet is None:
            continue
        path = []
        cell = outlet
        while cell != pit:
            path.append(cell)
            cell = prev[cell]
        path.reverse()
        zo = s[outlet]
        n = len(path)
        for k, cell in enumerate(path, start=1):
            t = zp + (k / (n + 1)) * (zo - zp)
            if s[cell] > t and s[cell] - t <= np.finfo(float).max:
                s[cell] = t
    closed = np.isnan(s)
    seeds = []
    for r in range(rows):
        for c in range(cols):
            if not closed[r, c] and (r in (0, rows - 1) or c in (0, cols - 1)):
                closed[r, c] = True
                seeds.append((r, c))
    flood(s, closed, seeds, 1e-5)
    return s
