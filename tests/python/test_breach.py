"""breach_fill: the worked rows, level areas, blocks walled in by NaN, the
drainage of its output, and the plain step-by-step form (whose cell min-heap
settles ties) on terraced grids, closed level floors and the real DEM."""
import numpy as np
import pytest
import velmora

import hydrology_reference as reference
from conftest import assert_same_bits_on_one_cpu
from d8_walk import receiver


def grid(text):
    return np.array([[float(v) for v in row.split()] for row in text.split("/")])


def with_cell(dem, cell, value):
    dem = dem.copy()
    dem[cell] = value
    return dem


@pytest.mark.parametrize("dem, expected", [
    # The centre's straight neighbours tie at cost 10; north leaves the heap
    # first, is lowered to halfway, and the final flood lifts the centre above it.
    (grid("10 10 10 / 10 0 10 / 10 10 10"),
     with_cell(grid("10 5 10 / 10 0 10 / 10 10 10"), (1, 1), 5 + 1e-5)),
    # The 5 reaches the lower 3 through the 10 (cost 5), which drops a third of
    # the way from the pit to the outlet.
    (grid("20 20 20 20 20 / 20 5 10 3 0 / 20 20 20 20 20"),
     with_cell(grid("20 20 20 20 20 / 20 5 10 3 0 / 20 20 20 20 20"), (1, 2),
               5 + (1 / 3) * (3 - 5))),
    # No pits and no interior: unchanged, invalid cells included.
    (grid("1 nan / 3 4"), grid("1 nan / 3 4")),
    (np.full((3, 3), np.nan), np.full((3, 3), np.nan)),
])
def test_worked_grids(dem, expected):
    np.testing.assert_array_equal(velmora.breach_fill(dem), expected)


def test_the_worked_row_holds_thirteen_thirds():
    row = velmora.breach_fill(grid("20 20 20 20 20 / 20 5 10 3 0 / 20 20 20 20 20"))[1]
    np.testing.assert_allclose(row, [20, 5, 13 / 3, 3, 0], rtol=1e-15)


def test_level_area_is_cut_towards_a_lower_outlet():
    dem = np.full((6, 7), 9.0)
    dem[1:5, 1:6] = 5.0
    dem[5, 3] = 2.0  # the outlet, on the border
    breached = velmora.breach_fill(dem)
    np.testing.assert_array_equal(breached, reference.breach(dem))
    # every search of this area finds the lower outlet: the literal form agrees
    np.testing.assert_array_equal(breached, reference.breach(dem, settle_level_areas=False))
    flat = breached[1:5, 1:6]
    assert (flat <= 5.0).all() and (flat < 5.0).any()  # lowered, never raised
    assert (breached[dem == 9.0] == 9.0).all()


def test_block_walled_in_by_nan_is_breached_inside_and_never_flooded():
    dem = np.full((9, 9), np.nan)
    dem[1:8, 1:8] = 10.0
    dem[2:7, 2:7] = 8.0
    dem[3, 3], dem[5, 5] = 2.0, 5.0  # the lowest pit, and a pit above it
    breached = velmora.breach_fill(dem)
    np.testing.assert_array_equal(breached, reference.breach(dem))
    assert breached[3, 3] == 2.0  # finds no outlet: left as it is
    assert breached[4, 4] < 8.0   # on the cut from the 5 down to the 2
    valid = ~np.isnan(dem)
    assert (breached[valid] <= dem[valid]).all() and np.isnan(breached[~valid]).all()


def test_output_drains_everywhere():
    rng = np.random.default_rng(8)
    dem = np.cumsum(np.cumsum(rng.normal(size=(90, 80)), axis=0), axis=1)
    breached = velmora.breach_fill(dem)
    padded = np.pad(breached, 1, constant_values=np.inf)
    lowest = np.min([padded[1 + dr:91 + dr, 1 + dc:81 + dc]
                     for dr, dc, _ in reference.ROW_MAJOR], axis=0)
    assert (lowest[1:-1, 1:-1] < breached[1:-1, 1:-1]).all()  # no pit is left


@pytest.mark.parametrize("seed, shape, axis, nan_share", [
    (1, (16, 19), 0, 0.0), (2, (22, 14), 1, 0.06), (3, (3, 11), 0, 0.0),
    (4, (27, 25), 0, 0.02), (5, (30, 31), 1, 0.0),
])
def test_matches_the_step_by_step_form_on_terraced_grids(seed, shape, axis, nan_share):
    rng = np.random.default_rng(seed)
    dem = np.round(np.cumsum(rng.normal(size=shape), axis=axis) / 3)
    dem[rng.random(shape) < nan_share] = np.nan
    np.testing.assert_array_equal(velmora.breach_fill(dem), reference.breach(dem))


@pytest.mark.parametrize("seed", [11, 12, 13, 14])
def test_matches_the_step_by_step_form_on_coasts(seed):
    # A sea at one level reaching the border needs no search from its pits;
    # lower cells beside it, and channels later cut through it, make it search.
    rng = np.random.default_rng(seed)
    dem = np.round(np.cumsum(rng.normal(size=(24, 21)), axis=0) / 2)
    dem[:, :10] = np.minimum(dem[:, :10], 0.0)
    dem[rng.random(dem.shape) < 0.03] -= 1
    np.testing.assert_array_equal(velmora.breach_fill(dem), reference.breach(dem))


def drains_to_the_border(surface):
    """Whether every interior cell's D8 path (of the surface itself, flats
    resolved) reaches the border without climbing."""
    codes = velmora.flow_direction_d8(surface)
    rows, cols = surface.shape
    for start in np.ndindex(rows - 2, cols - 2):
        cell = (start[0] + 1, start[1] + 1)
        for _ in range(rows * cols):
            if cell[0] in (0, rows - 1) or cell[1] in (0, cols - 1):
                break
            nxt = receiver(codes, cell)
            if nxt is None or surface[nxt] > surface[cell]:
                return False
            cell = nxt
        else:
            return False
    return True


def closed_floors():
    """Level floors lower than every way out: a lake at the bottom of a bowl,
    and a floor below everything in a rough random surface."""
    r, c = np.mgrid[0:44, 0:46]
    bowl = np.hypot(r - 21.5, c - 22.5)
    bowl[12:32, 13:33] = 0.0
    yield "bowl", bowl
    rng = np.random.default_rng(21)
    rough = np.cumsum(np.cumsum(rng.normal(size=(40, 42)), axis=0), axis=1) / 4
    rough[14:26, 15:29] = rough.min() - 1.0
    yield "rough", rough


@pytest.mark.parametrize("name, dem", list(closed_floors()))
def test_closed_level_floor_is_searched_once_and_drains(name, dem):
    breached = velmora.breach_fill(dem)
    np.testing.assert_array_equal(breached, reference.breach(dem))
    assert drains_to_the_border(breached)
    # the literal form would carve again from every pit of the floor
    assert not np.array_equal(breached, reference.breach(dem, settle_level_areas=False))


def test_same_bits_on_one_cpu(tmp_path):
    _, dem = list(closed_floors())[1]
    assert_same_bits_on_one_cpu(tmp_path, dem, "velmora.breach_fill(d)")


def test_real_dem_matches_the_step_by_step_form(olinda):
    dem, _, _ = olinda
    np.testing.assert_array_equal(velmora.breach_fill(dem), reference.breach(dem))
