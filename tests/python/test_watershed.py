"""watershed_compute: basins numbered in outlet order, the pour point rules,
cycles and out-of-range codes, and a cross-check against a plain walk."""
import numpy as np
import pytest
import velmora

from d8_walk import random_codes, receiver, serpentine_cycle, steepest_descent_codes

u8 = lambda rows: np.array(rows, np.uint8)  # noqa: E731


@pytest.mark.parametrize("fdir, pour, expected", [
    # every cell its own outlet: 1..N in raster order
    (np.zeros((2, 3), np.uint8), {}, [[1, 2, 3], [4, 5, 6]]),
    (u8([[1, 1, 0]]), {}, [[1, 1, 1]]),
    (u8([[1, 1, 0]]), {"pour_row": 0, "pour_col": 0}, [[1, 1, 1]]),  # (0, 0) = every basin
    (u8([[1, 1, 0]]), {"pour_col": 1}, [[1, 1, 0]]),
    # outlets in raster order, not cells in order of appearance: (0, 0) drains
    # south to the second outlet
    (u8([[7, 0], [0, 0]]), {}, [[2, 1], [2, 3]]),
    # a pour point whose own code leads on still gets 1; cells below it 0
    (u8([[1, 1, 1, 0]]), {"pour_col": 1}, [[1, 1, 0, 0]]),
    # codes 9..255 and steps off the grid make outlets
    (u8([[1, 9, 5], [3, 255, 7]]), {}, [[1, 1, 1], [1, 2, 3]]),
    # a pair pointing at each other, with a donor: no outlet, all 0
    (u8([[1, 5, 5], [0, 3, 0]]), {}, [[0, 0, 0], [1, 0, 2]]),
    # a pour point on a cycle labels the cycle and what drains into it
    (u8([[1, 5, 5]]), {"pour_row": 0, "pour_col": 1}, [[1, 1, 1]]),
])
def test_labels(fdir, pour, expected):
    np.testing.assert_array_equal(velmora.watershed_compute(fdir, **pour), expected)


def test_result_is_float64_and_independent_of_cell_size():
    fdir = random_codes(9, 11, seed=1)
    labels = velmora.watershed_compute(fdir)
    assert labels.dtype == np.float64
    np.testing.assert_array_equal(velmora.watershed_compute(fdir, cell_size=30.0), labels)


@pytest.mark.parametrize("pour_row, pour_col", [(3, 0), (0, 4), (100, 100)])
def test_pour_point_outside_the_grid_is_refused(pour_row, pour_col):
    with pytest.raises(ValueError) as info:
        velmora.watershed_compute(np.zeros((3, 4), np.uint8), 1.0, pour_row, pour_col)
    text = str(info.value)
    assert f"({pour_row}, {pour_col})" in text and "3 rows and 4 columns" in text


def test_negative_pour_point_fails_in_conversion():
    with pytest.raises(OverflowError):
        velmora.watershed_compute(np.zeros((3, 4), np.uint8), 1.0, -1, 2)


def test_one_big_cycle_drains_nowhere():
    np.testing.assert_array_equal(velmora.watershed_compute(serpentine_cycle(40, 31)), 0)


def reference_labels(fdir, pour=None):
    """Walks every cell's path (at most N steps) to its end in plain Python."""
    rows, cols = fdir.shape
    cells = [(r, c) for r in range(rows) for c in range(cols)]
    outlets = [cell for cell in cells if receiver(fdir, cell) is None]
    label_of = {cell: i + 1 for i, cell in enumerate(outlets)}
    labels = np.zeros(fdir.shape)
    for start in cells:
        cell = start
        for _ in range(rows * cols + 1):
            if pour is not None and cell == pour:
                labels[start] = 1
                break
            nxt = receiver(fdir, cell)
            if nxt is None:
                labels[start] = 0 if pour is not None else label_of[cell]
                break
            cell = nxt
    return labels


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_matches_a_plain_walk(seed):
    rng = np.random.default_rng(seed)
    grids = [random_codes(13, 17, seed), steepest_descent_codes(rng.normal(size=(13, 17)))]
    for fdir in grids:
        np.testing.assert_array_equal(velmora.watershed_compute(fdir), reference_labels(fdir))
        r, c = int(rng.integers(0, 13)), int(rng.integers(1, 17))
        np.testing.assert_array_equal(velmora.watershed_compute(fdir, 1.0, r, c),
                                      reference_labels(fdir, (r, c)))
