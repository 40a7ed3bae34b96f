"""flow_direction_d8: worked flat-resolution grids, the steepest-descent edge
cases, a vectorised NumPy steepest descent on tie-free terrain, the plain
step-by-step form on terraced grids, and thread-count independence."""
import numpy as np
import pytest
import velmora

import hydrology_reference as reference
from conftest import run_on_one_cpu

nan, inf = np.nan, np.inf


def grid(text):
    return np.array([[float(v) for v in row.split()] for row in text.split("/")])


@pytest.mark.parametrize("dem, codes", [
    # The bottom row of the flat drains through the 4; the rows above it are
    # resolved to flow south.
    ("9 9 9 9 9 / 9 5 5 5 9 / 9 5 5 5 9 / 9 5 5 5 9 / 9 9 4 9 9",
     "8 7 7 7 6 / 1 7 7 7 5 / 1 7 7 7 5 / 1 8 7 6 5 / 2 1 0 5 4"),
    # The flat touches the west edge: its border cell is the low edge and keeps 0.
    ("9 9 9 9 9 9 / 5 5 5 5 5 9 / 9 5 5 5 5 9 / 9 9 9 9 9 9",
     "7 7 7 7 7 6 / 0 5 5 5 5 5 / 1 4 5 5 5 5 / 2 3 3 3 3 4"),
    # A single-cell pit keeps 0 and all its neighbours point at it.
    ("9 9 9 / 9 1 9 / 9 9 9", "8 7 6 / 1 0 5 / 2 3 4"),
    # Equal slopes east and west: the lower code (east) wins.
    ("9 9 9 / 4 5 4 / 9 9 9", "7 7 7 / 0 1 0 / 3 3 3"),
    # A NaN cell acts like the grid edge: the flat drains towards it and its
    # last cell keeps 0.
    ("9 9 9 9 9 / 9 5 5 5 nan / 9 9 9 9 9", "8 7 7 7 6 / 1 1 1 0 0 / 2 3 3 3 4"),
    # Infinite elevations are valid; NaN cells get 0.
    ("inf 1 nan", "1 0 0"),
    ("nan nan / nan nan", "0 0 / 0 0"),
])
def test_worked_grids(dem, codes):
    np.testing.assert_array_equal(velmora.flow_direction_d8(grid(dem)), grid(codes))


def test_closed_flat_keeps_zero_and_an_outlet_drains_the_whole_flat():
    dem = np.full((8, 7), 9.0)
    dem[1:6, 1:6] = 5.0
    codes = velmora.flow_direction_d8(dem)
    assert (codes[1:6, 1:6] == 0).all()  # nothing at or below 5 drains it

    dem[6, 3], dem[7, 3] = 5.0, 4.0  # an outlet at the flat's height, draining south
    codes = velmora.flow_direction_d8(dem)
    for r in range(1, 6):
        for c in range(1, 6):
            *_, end = reference.downstream(codes, r, c)
            assert end == (7, 3), (r, c)


@pytest.mark.parametrize("shape", [(0, 4), (4, 0), (0, 0)])
def test_empty_grids(shape):
    codes = velmora.flow_direction_d8(np.zeros(shape))
    assert codes.shape == shape and codes.dtype == np.uint8


def numpy_steepest_descent(dem, cell):
    """Code of the largest positive drop per distance, first code on ties."""
    rows, cols = dem.shape
    padded = np.pad(dem, 1, constant_values=np.nan)
    best = np.zeros(dem.shape)
    codes = np.zeros(dem.shape, np.uint8)
    for code in range(1, 9):
        dr, dc, dist = reference.D8[code]
        neighbour = padded[1 + dr:1 + dr + rows, 1 + dc:1 + dc + cols]
        with np.errstate(invalid="ignore"):
            slope = (dem - neighbour) / (dist * cell)
            steeper = slope > best
        best = np.where(steeper, slope, best)
        codes[steeper] = code
    return codes


def test_matches_numpy_steepest_descent_on_tie_free_terrain():
    rng = np.random.default_rng(11)
    dem = np.cumsum(rng.normal(size=(180, 150)), axis=1) + rng.normal(size=(180, 150))
    dem[rng.random(dem.shape) < 0.02] = np.nan
    np.testing.assert_array_equal(velmora.flow_direction_d8(dem, 30.0),
                                  numpy_steepest_descent(dem, 30.0))


def terraced(seed, shape, nan_share=0.0):
    rng = np.random.default_rng(seed)
    dem = np.round(np.cumsum(rng.normal(size=shape), axis=0) / 3)
    dem[rng.random(shape) < nan_share] = np.nan
    return dem


@pytest.mark.parametrize("seed, shape, nan_share, cell", [
    (1, (24, 31), 0.0, 1.0), (2, (30, 18), 0.05, 30.0), (3, (1, 12), 0.0, 1.0),
    (4, (12, 2), 0.1, 0.5), (5, (33, 29), 0.02, -10.0),
])
def test_matches_the_step_by_step_form_on_terraced_grids(seed, shape, nan_share, cell):
    dem = terraced(seed, shape, nan_share)
    np.testing.assert_array_equal(velmora.flow_direction_d8(dem, cell),
                                  reference.d8_codes(dem, cell))


def test_same_codes_on_one_thread_and_on_all(tmp_path):
    dem = terraced(9, (400, 301), 0.01)
    path = tmp_path / "dem.npy"
    np.save(path, dem)
    code = (f"import numpy as np, velmora\n"
            f"print(velmora.flow_direction_d8(np.load({str(path)!r}), 10.0).tobytes().hex())")
    assert run_on_one_cpu(code).strip() == velmora.flow_direction_d8(dem, 10.0).tobytes().hex()


@pytest.mark.parametrize("cell, text", [
    (0.0, "0.0"), (-0.0, "-0.0"), (np.nan, "NaN"), (np.inf, "inf"), (-np.inf, "-inf"),
])
def test_meaningless_cell_size_is_refused(cell, text):
    with pytest.raises(ValueError) as info:
        velmora.flow_direction_d8(np.arange(12.0).reshape(3, 4), cell)
    assert str(info.value) == f"Invalid parameter: cell_size = {text} (must be finite and non-zero)"


def test_negative_cell_size_routes_like_its_magnitude():
    dem = np.random.default_rng(2).normal(size=(9, 8))
    np.testing.assert_array_equal(velmora.flow_direction_d8(dem, -30.0),
                                  velmora.flow_direction_d8(dem, 30.0))
