"""melton_ruggedness_compute: the worked cases and a per-basin NumPy reference."""
import math

import numpy as np
import pytest
import velmora

NAN = math.nan


@pytest.mark.parametrize("ids, dem, cell, expected", [
    # 4 cells of 5 m spanning 10 to 30 m: area 100, relief 20, ratio 2
    ([[1, 1], [1, 1]], [[10, 20], [30, 15]], 5.0,
     [{"watershed_id": 1, "area_cells": 4, "area_m2": 100.0, "min_elevation": 10.0,
       "max_elevation": 30.0, "relief": 20.0, "melton_ratio": 2.0}]),
    # one cell: no relief
    ([[0, 7]], [[1, 4]], 1.0,
     [{"watershed_id": 7, "area_cells": 1, "area_m2": 1.0, "min_elevation": 4.0,
       "max_elevation": 4.0, "relief": 0.0, "melton_ratio": 0.0}]),
    # 1.5 and 2.4 are both basin 2; -1 and 0.4 are no basin; NaN cells do not count
    ([[1.5, 2.4, -1, 0.4, 2]], [[3, 5, 100, 100, NAN]], 2.0,
     [{"watershed_id": 2, "area_cells": 2, "area_m2": 8.0, "min_elevation": 3.0,
       "max_elevation": 5.0, "relief": 2.0, "melton_ratio": 2.0 / math.sqrt(8.0)}]),
    ([[-2, 0]], [[1, 2]], 1.0, []),
    ([[3, 3]], [[NAN, NAN]], 1.0, []),
])
def test_worked_cases(ids, dem, cell, expected):
    assert velmora.melton_ruggedness_compute(np.array(ids, float), np.array(dem, float),
                                             cell) == expected


def test_against_numpy_per_basin():
    rng = np.random.default_rng(3)
    ids = rng.integers(-2, 9, (50, 60)).astype(float)
    dem = rng.normal(500, 80, (50, 60))
    dem[rng.random(dem.shape) < 0.1] = NAN
    out = velmora.melton_ruggedness_compute(ids, dem, 30.0)
    assert [d["watershed_id"] for d in out] == list(range(1, 9))  # ascending ids
    for d in out:
        z = dem[(ids == d["watershed_id"]) & ~np.isnan(dem)]
        assert d["area_cells"] == z.size and d["area_m2"] == z.size * 900.0
        assert (d["min_elevation"], d["max_elevation"]) == (z.min(), z.max())
        assert d["melton_ratio"] == (z.max() - z.min()) / math.sqrt(z.size * 900.0)


@pytest.mark.parametrize("cell", [0.0, -1.0, NAN])
def test_cell_size_must_be_positive(cell):
    with pytest.raises(ValueError, match="^Cell size must be positive$"):
        velmora.melton_ruggedness_compute(np.ones((2, 2)), np.ones((2, 2)), cell)


def test_shapes_must_agree_even_without_basins():
    with pytest.raises(ValueError) as info:
        velmora.melton_ruggedness_compute(np.zeros((2, 3)), np.zeros((3, 2)))
    assert str(info.value) == "Raster size mismatch: expected (2, 3), got (3, 2)"
