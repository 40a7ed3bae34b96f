"""wind_exposure_compute: sums of horizon angles on worked grids, a direct
ray-by-ray reference on rough terrain, NaN cells, errors and empty shapes."""
import math

import numpy as np
import pytest
import velmora

from conftest import assert_same_bits_on_one_cpu
from visibility_reference import EPS, round_half_away


def reference(dem, cell_size, directions, max_distance):
    """Cell by cell as defined: step s of a ray lands on the unrounded position
    (r + s dr, c + s dc), each coordinate rounded half away from zero; the
    distance is the length of the unrounded offset."""
    rows, cols = dem.shape
    out = np.full(dem.shape, np.nan)
    for r, c in np.ndindex(dem.shape):
        z = dem[r, c]
        if np.isnan(z):
            continue
        total = 0.0
        for k in range(directions):
            theta = k * 360.0 / directions * 0.017453292519943295
            dr, dc = -math.cos(theta), math.sin(theta)
            best = -math.inf
            for s in range(1, max_distance + 1):
                y, x = r + s * dr, c + s * dc
                i, j = round_half_away(y), round_half_away(x)
                if not (0 <= i < rows and 0 <= j < cols) or np.isnan(dem[i, j]):
                    break
                d = math.sqrt((y - r) ** 2 + (x - c) ** 2) * abs(cell_size)
                if d < EPS:
                    continue
                best = max(best, math.degrees(math.atan((dem[i, j] - z) / d)))
            if best > -math.inf:
                total += best
        out[r, c] = total
    return out


# With 3, 6 and 12 directions, steps such as -cos(120 deg) = 0.4999999999999998
# lie a hair below a half: r + s dr rounds up from some rows and down from
# others, so a ray's offsets differ from cell to cell.
@pytest.mark.parametrize("directions, max_distance, cell_size", [
    (3, 8, 1.0), (6, 8, 2.0), (8, 6, 10.0), (12, 8, 1.0), (16, 9, 2.0), (3, 4, -5.0), (1, 30, 1.0),
])
def test_matches_rays_on_rough_terrain(directions, max_distance, cell_size):
    rng = np.random.default_rng(directions)
    dem = np.cumsum(rng.normal(size=(17, 19)), axis=1) * 5.0
    dem[4, 7] = np.nan
    got = velmora.wind_exposure_compute(dem, cell_size, directions, max_distance)
    np.testing.assert_allclose(got, reference(dem, cell_size, directions, max_distance),
                               rtol=1e-13, atol=1e-12)


def test_flat_peaks_and_pits():
    assert not velmora.wind_exposure_compute(np.full((6, 5), 3.0)).any()  # edges and corners too
    dem = np.zeros((5, 5))
    dem[2, 2] = 1.0
    assert velmora.wind_exposure_compute(dem, 1.0, 8, 2)[2, 2] < 0
    assert velmora.wind_exposure_compute(-dem, 1.0, 8, 2)[2, 2] > 0


def test_worked_rays():
    # One higher neighbour to the north, 1 above at distance 1: 45 degrees;
    # east, south and west see level ground at 0.
    dem = np.zeros((3, 3))
    dem[0, 1] = 1.0
    assert velmora.wind_exposure_compute(dem, 1.0, 4, 1)[1, 1] == pytest.approx(45.0, abs=1e-13)
    assert velmora.wind_exposure_compute(dem, 1.0, 1, 1)[1, 1] == pytest.approx(45.0, abs=1e-13)
    # The north-east ray lands on (r-1, c+1) at steps 1 and 2 (distances 1 and
    # 2) and on (r-2, c+2) at step 3: the nearer sample of the high cell wins.
    dem = np.zeros((5, 5))
    dem[1, 3] = 2.0
    directions_8 = velmora.wind_exposure_compute(dem, 1.0, 8, 3)[2, 2]
    assert directions_8 == pytest.approx(math.degrees(math.atan(2.0)), abs=1e-12)


def test_nan_cells_and_tiny_grids():
    dem = np.zeros((4, 4))
    dem[1, 1] = np.nan
    dem[0, 0] = 50.0  # hidden behind the NaN cell from (2, 2)
    out = velmora.wind_exposure_compute(dem, 1.0, 8, 5)
    assert np.isnan(out[1, 1]) and np.isnan(out).sum() == 1
    assert out[2, 2] == 0.0
    assert velmora.wind_exposure_compute(np.array([[7.0]]))[0, 0] == 0.0
    for shape in [(0, 3), (3, 0), (0, 0)]:
        assert velmora.wind_exposure_compute(np.zeros(shape)).shape == shape


def test_zero_or_degenerate_cell_size_gives_zero():
    dem = np.arange(12.0).reshape(3, 4)
    for cell_size in (0.0, np.nan):
        assert not velmora.wind_exposure_compute(dem, cell_size).any()


def test_errors():
    with pytest.raises(ValueError, match=r"^Algorithm error: Radius must be > 0$"):
        velmora.wind_exposure_compute(np.zeros((3, 3)), 1.0, 0, 0)
    with pytest.raises(ValueError,
                       match=r"^Algorithm error: No directions selected for wind exposure$"):
        velmora.wind_exposure_compute(np.zeros((3, 3)), 1.0, 0, 5)
    with pytest.raises(OverflowError):
        velmora.wind_exposure_compute(np.zeros((3, 3)), 1.0, -1)
    # each direction is a pass over the grid: a fan of 2^64 - 1 must not run for ages
    for directions, grid in ((361, (3, 3)), (2**64 - 1, (1, 1)), (2**40, (0, 4))):
        with pytest.raises(ValueError, match=r"^Invalid parameter: directions = \d+ \(more than "
                                             r"the 360 directions a \d+ x \d+ grid can tell apart\)$"):
            velmora.wind_exposure_compute(np.zeros(grid), 1.0, directions)
    assert velmora.wind_exposure_compute(np.zeros((3, 3)), 1.0, 360).shape == (3, 3)


def test_huge_distance_is_bounded_by_the_grid():
    dem = np.random.default_rng(5).normal(size=(9, 11))
    np.testing.assert_array_equal(velmora.wind_exposure_compute(dem, 1.0, 8, 2**62),
                                  velmora.wind_exposure_compute(dem, 1.0, 8, 20))


def test_same_bits_on_one_cpu(tmp_path):
    dem = np.cumsum(np.random.default_rng(6).normal(size=(80, 90)), axis=0)
    assert_same_bits_on_one_cpu(tmp_path, dem, "velmora.wind_exposure_compute(d, 5.0, 12, 15)")
