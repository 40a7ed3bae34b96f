"""flow_path_length_compute: lengths in cells along D8 paths, outlets and
off-grid steps, and the cut after rows x cols + 1 steps on cycles, against a
literal step-by-step walk."""
import math

import numpy as np
import pytest
import velmora

from d8_walk import random_codes, receiver, serpentine_cycle, step_length

u8 = lambda rows: np.array(rows, np.uint8)  # noqa: E731
SQRT2 = math.sqrt(2.0)


@pytest.mark.parametrize("fdir, expected", [
    (u8([[1, 1, 0]]), [[2, 1, 0]]),
    (u8([[8, 0, 0], [0, 8, 0], [0, 0, 0]]), [[2 * SQRT2, 0, 0], [0, SQRT2, 0], [0, 0, 0]]),
    (u8([[5, 0]]), [[0, 0]]),                 # first step leaves the grid
    (u8([[1, 9, 0], [2, 255, 0]]), [[1, 0, 0], [SQRT2, 0, 0]]),  # 9..255 end a path
    (u8([[1, 5]]), [[3, 3]]),                 # a cycle: rows x cols + 1 steps
    (u8([[1, 5, 0], [0, 0, 0], [0, 0, 0]]), [[10, 10, 0], [0, 0, 0], [0, 0, 0]]),
    (u8([[8, 0], [0, 4]]), [[5 * SQRT2, 0], [0, 5 * SQRT2]]),
])
def test_lengths(fdir, expected):
    np.testing.assert_allclose(velmora.flow_path_length_compute(fdir), expected,
                               rtol=1e-15, atol=0)


def test_long_cycle_and_long_path_are_measured_whole():
    # One cycle through all 10^4 cells: every walk is cut after N + 1 unit steps.
    fdir = serpentine_cycle(100, 100)
    np.testing.assert_array_equal(velmora.flow_path_length_compute(fdir), 100 * 100 + 1)
    # Opened at (0, 0): one path through every cell, N - 1 steps long at its head.
    fdir[0, 0] = 0
    lengths = velmora.flow_path_length_compute(fdir)
    assert lengths[0, 1] == 100 * 100 - 1 and lengths[0, 0] == 0
    assert sorted(lengths.ravel()) == list(range(100 * 100))


def literal_walk(fdir):
    """Walks at most N + 1 steps from every cell, adding step lengths."""
    rows, cols = fdir.shape
    out = np.zeros(fdir.shape)
    for r in range(rows):
        for c in range(cols):
            cell, total = (r, c), 0.0
            for _ in range(rows * cols + 1):
                nxt = receiver(fdir, cell)
                if nxt is None:
                    break
                total += step_length(fdir, cell)
                cell = nxt
            out[r, c] = total
    return out


@pytest.mark.parametrize("seed", [0, 1, 2, 3])
def test_matches_a_literal_walk_with_cycles_and_stray_codes(seed):
    fdir = random_codes(11, 14, seed)
    result = velmora.flow_path_length_compute(fdir, 25.0)
    np.testing.assert_allclose(result, literal_walk(fdir), rtol=1e-12, atol=0)
