"""twi_compute: the closed form on a 45-degree plane, the minimum slope on flat
ground, NaN borders and windows, tiny grids, and the sign of the cell size."""
import math

import numpy as np
import pytest
import velmora


def east_rising_plane(rows, cols, rise):
    return np.tile(np.arange(cols) * rise, (rows, 1))


def test_plane_at_45_degrees():
    # Every cell drains west and collects the cols-1-c cells east of it, so
    # a = (cols - c) * cell, and tan(45 degrees) is 1.
    cell, rows, cols = 10.0, 5, 7
    twi = velmora.twi_compute(east_rising_plane(rows, cols, cell), cell)
    expected = np.array([math.log((cols - c) * cell) for c in range(cols)])
    np.testing.assert_allclose(twi[1:-1, 1:-1], np.tile(expected[1:-1], (rows - 2, 1)), rtol=1e-14)
    assert twi[2, cols - 2] == pytest.approx(math.log(20.0))  # a cell with one donor


def test_flat_ground_uses_the_minimum_slope():
    dem = np.full((6, 6), 3.0)
    twi = velmora.twi_compute(dem, 2.0)
    counts = velmora.flow_accumulation_d8(
        velmora.flow_direction_d8(velmora.fill_depressions(dem, 2.0), 2.0))
    expected = np.log((counts + 1.0) * 2.0 / math.tan(0.001))
    np.testing.assert_allclose(twi[1:-1, 1:-1], expected[1:-1, 1:-1], rtol=1e-14)
    assert np.isfinite(twi[1:-1, 1:-1]).all()


def test_nan_where_the_slope_window_is_incomplete():
    dem = east_rising_plane(7, 7, 1.0) + np.random.default_rng(1).random((7, 7))
    dem[3, 3] = np.nan
    twi = velmora.twi_compute(dem, 1.0)
    expected_nan = np.ones((7, 7), bool)
    expected_nan[1:-1, 1:-1] = False
    expected_nan[2:5, 2:5] = True  # the NaN cell and every window holding it
    np.testing.assert_array_equal(np.isnan(twi), expected_nan)


@pytest.mark.parametrize("shape", [(2, 5), (5, 2), (1, 1), (0, 4), (4, 0)])
def test_grids_too_small_for_a_slope(shape):
    twi = velmora.twi_compute(np.ones(shape))
    assert twi.shape == shape and np.isnan(twi).all()


def test_sign_of_the_cell_size_does_not_matter():
    dem = np.cumsum(np.random.default_rng(2).normal(size=(30, 20)), axis=1)
    np.testing.assert_array_equal(velmora.twi_compute(dem, -25.0), velmora.twi_compute(dem, 25.0))
