"""flow_direction_dinf: closed-form angles on planes, the wrap of 2*pi to 0,
pits, the single-neighbour fallback at edges and invalid cells."""
import math

import numpy as np
import pytest
import velmora

from conftest import assert_same_bits_on_one_cpu

PI = math.pi


def plane(rows, cols, east, north):
    """z falling by `east` per column eastward and `north` per row northward."""
    r, c = np.mgrid[0:rows, 0:cols].astype(float)
    return -east * c + north * r


@pytest.mark.parametrize("east, north, cell, expected", [
    (1, 0, 1.0, 0.0),
    (0, 1, 1.0, PI / 2),
    (1, 1, 1.0, PI / 4),
    (1, -1, 1.0, 7 * PI / 4),              # falls east and south: facet 6 at its diagonal
    (-1, 0, 1.0, PI),
    (0, -3, 30.0, 3 * PI / 2),
    (2, 1, 1.0, math.atan2(1, 2)),         # inside the east/north-east facet
    (1, 2, 10.0, math.atan2(2, 1)),        # inside the north/north-east facet (sense -1)
    (-2, -1, 1.0, PI + math.atan2(1, 2)),  # west and south
])
def test_plane_gives_its_fall_line(east, north, cell, expected):
    angles = velmora.flow_direction_dinf(plane(6, 7, east, north), cell)
    np.testing.assert_allclose(angles[1:-1, 1:-1], expected, rtol=0, atol=1e-14)


def test_top_row_cell_wraps_two_pi_to_zero():
    # East and south-east 1 lower, the rest level: facet 7 gives 2*pi - 0.
    dem = np.array([[5.0, 5.0, 4.0], [5.0, 5.0, 4.0]])
    angle = velmora.flow_direction_dinf(dem)[0, 1]
    assert angle == 0.0 and not math.copysign(1, angle) < 0


@pytest.mark.parametrize("dem, expected", [
    # interior pit and interior level area: all eight neighbours valid -> -1
    (np.array([[9.0, 9, 9], [9, 1, 9], [9, 9, 9]]), -1.0),
    (np.full((3, 3), 4.0), -1.0),
])
def test_centre_without_descent(dem, expected):
    assert velmora.flow_direction_dinf(dem)[1, 1] == expected


def test_one_row_falls_east_until_its_last_cell():
    # No facet is complete in a single row: the fallback picks east, and the
    # last cell has nothing lower.
    angles = velmora.flow_direction_dinf(np.array([[5.0, 4.0, 3.0, 2.0]]))
    np.testing.assert_array_equal(angles, [[0.0, 0.0, 0.0, -1.0]])


def test_fallback_through_invalid_cells_and_nan_output():
    # The only lower neighbour (south-east) belongs to no complete facet, since
    # east and south are NaN: the steepest single neighbour gives 7*pi/4.
    dem = np.array([[5.0, np.nan], [np.nan, 3.0]])
    angles = velmora.flow_direction_dinf(dem)
    assert angles[0, 0] == 7 * PI / 4
    assert np.isnan(angles[0, 1]) and np.isnan(angles[1, 0])
    assert angles[1, 1] == -1.0


def test_border_cell_uses_a_complete_facet_when_it_has_one():
    # Bottom-left corner: facet 1 (north 2 lower, north-east 3 lower) is
    # complete and steeper than facet 0: pi/2 - atan2(1, 2).
    dem = np.array([[1.0, 0.0], [3.0, 3.0]])
    angle = velmora.flow_direction_dinf(dem)[1, 0]
    assert angle == pytest.approx(PI / 2 - math.atan2(1, 2), abs=1e-15)


def test_same_bits_on_one_thread_and_on_all(tmp_path):
    rng = np.random.default_rng(5)
    dem = np.cumsum(rng.normal(size=(200, 131)), axis=1)
    dem[rng.random(dem.shape) < 0.02] = np.nan
    assert_same_bits_on_one_cpu(tmp_path, dem, "velmora.flow_direction_dinf(d, 5.0)")
