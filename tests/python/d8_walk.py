"""A plain-Python reading of D8 direction codes, written from the code table
alone, as the independent reference for the D8 readers' tests."""
import math

import numpy as np

# code -> (row offset, column offset); rows grow southward.
OFFSETS = {1: (0, 1), 2: (-1, 1), 3: (-1, 0), 4: (-1, -1),
           5: (0, -1), 6: (1, -1), 7: (1, 0), 8: (1, 1)}
CODE = {offset: code for code, offset in OFFSETS.items()}


def receiver(codes, cell):
    """The cell that `cell` drains to, or None (codes 0 and 9..255, or a step
    off the grid)."""
    code = int(codes[cell])
    if code not in OFFSETS:
        return None
    dr, dc = OFFSETS[code]
    r, c = cell[0] + dr, cell[1] + dc
    if 0 <= r < codes.shape[0] and 0 <= c < codes.shape[1]:
        return r, c
    return None


def step_length(codes, cell):
    dr, dc = OFFSETS[int(codes[cell])]
    return math.sqrt(2.0) if dr and dc else 1.0


def steepest_descent_codes(dem):
    """D8 codes towards each cell's lowest strictly lower neighbour (0 where
    there is none): a cycle-free direction raster with long paths."""
    rows, cols = dem.shape
    codes = np.zeros(dem.shape, np.uint8)
    for r in range(rows):
        for c in range(cols):
            best, best_code = dem[r, c], 0
            for code, (dr, dc) in OFFSETS.items():
                if 0 <= r + dr < rows and 0 <= c + dc < cols and dem[r + dr, c + dc] < best:
                    best, best_code = dem[r + dr, c + dc], code
            codes[r, c] = best_code
    return codes


def random_codes(rows, cols, seed):
    """Codes 0..12 plus a few 200s: outlets, off-grid steps, out-of-range
    codes and many cycles."""
    rng = np.random.default_rng(seed)
    codes = rng.integers(0, 13, (rows, cols)).astype(np.uint8)
    codes[rng.random((rows, cols)) < 0.03] = 200
    return codes


def serpentine_cycle(rows, cols):
    """One cycle through every cell of a grid with an even number of rows, all
    straight steps: east and west along the rows (column 0 left out), down at
    the row ends, and back north along column 0."""
    assert rows % 2 == 0
    codes = np.zeros((rows, cols), np.uint8)
    for r in range(rows):
        codes[r, 1:] = 1 if r % 2 == 0 else 5
        codes[r, cols - 1 if r % 2 == 0 else 1] = 7
    codes[rows - 1, 1] = 5
    codes[1:, 0] = 3
    codes[0, 0] = 1
    return codes


def upstream_counts(codes):
    """How many cells drain into each cell, by walking every path (codes must
    hold no cycle)."""
    counts = np.zeros(codes.shape)
    for start in np.ndindex(codes.shape):
        cell = receiver(codes, start)
        while cell is not None:
            counts[cell] += 1
            cell = receiver(codes, cell)
    return counts
