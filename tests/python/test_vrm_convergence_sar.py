"""Vector ruggedness, convergence index and surface area ratio: closed forms,
the worked fixtures, border and NaN rules, and a direct NumPy VRM."""
import math

import numpy as np
import pytest
import velmora

NAN = np.nan


def grid(rows, cols):
    return np.mgrid[0:rows, 0:cols].astype(float)


def plane(rows, cols, east, south):
    r, c = grid(rows, cols)
    return east * c + south * r


def numpy_vrm(dem, cell, radius):
    """Unit normals from Horn's gradient, summed over each window, the
    window's cell included, written out directly."""
    rows, cols = dem.shape
    normals = np.full((rows, cols, 3), NAN)
    for r in range(1, rows - 1):
        for c in range(1, cols - 1):
            w = dem[r - 1:r + 2, c - 1:c + 2].copy()
            w[1, 1] = 0.0  # the centre is never read
            if np.isnan(w).any():
                continue
            p = ((w[0, 2] + 2 * w[1, 2] + w[2, 2]) - (w[0, 0] + 2 * w[1, 0] + w[2, 0])) / (8 * cell)
            q = ((w[2, 0] + 2 * w[2, 1] + w[2, 2]) - (w[0, 0] + 2 * w[0, 1] + w[0, 2])) / (8 * cell)
            theta = math.atan(math.hypot(p, q))
            phi = 0.0 if abs(p) < 1e-15 and abs(q) < 1e-15 else math.atan2(-q, -p) % (2 * math.pi)
            normals[r, c] = (math.sin(theta) * math.sin(phi), math.sin(theta) * math.cos(phi),
                             math.cos(theta))
    out = np.full((rows, cols), NAN)
    for r in range(radius + 1, rows - radius - 1):
        for c in range(radius + 1, cols - radius - 1):
            window = normals[r - radius:r + radius + 1, c - radius:c + radius + 1].reshape(-1, 3)
            window = window[~np.isnan(window[:, 0])]
            if len(window):
                out[r, c] = 1 - np.linalg.norm(window.sum(axis=0)) / len(window)
    return out


@pytest.mark.parametrize("radius, cell", [(1, 1.0), (2, 30.0), (0, 1.0)])
def test_vrm_matches_direct_sums(radius, cell):
    rng = np.random.default_rng(radius)
    dem = np.cumsum(np.cumsum(rng.normal(size=(23, 31)), axis=0), axis=1)
    dem[rng.random(dem.shape) < 0.05] = NAN
    np.testing.assert_allclose(velmora.vrm_compute(dem, cell, radius), numpy_vrm(dem, cell, radius),
                               rtol=0, atol=1e-13, equal_nan=True)


def test_vrm_nan_cell_with_valid_surroundings_keeps_its_normal():
    dem = plane(9, 9, 0.5, 0.2) + np.random.default_rng(1).normal(0, 0.05, (9, 9))
    holed = dem.copy()
    holed[4, 4] = NAN
    # The hole keeps its normal while its eight neighbours lose theirs; every
    # window still holds some normal, so no cell of the band becomes NaN.
    result = velmora.vrm_compute(holed)
    assert not np.isnan(result[2:7, 2:7]).any()
    np.testing.assert_allclose(result, numpy_vrm(holed, 1.0, 1), atol=1e-13, equal_nan=True)


@pytest.mark.parametrize("dem", [np.full((9, 11), 4.0), plane(9, 11, 1.5, -0.5)])
@pytest.mark.parametrize("radius", [0, 1, 2])
def test_vrm_of_planes_is_zero(dem, radius):
    result = velmora.vrm_compute(dem, 2.0, radius)
    band = radius + 1
    inner = result[band:-band, band:-band]
    assert inner.size and np.abs(inner).max() < 1e-15
    assert np.isnan(result[:band]).all() and np.isnan(result[:, -band:]).all()


@pytest.mark.parametrize("shape, radius", [((3, 3), 1), ((20, 3), 5), ((3, 20), 5), ((12, 12), 2**62)])
def test_vrm_windows_that_do_not_fit_give_nan(shape, radius):
    assert np.isnan(velmora.vrm_compute(plane(*shape, 1, 2), 1.0, radius)).all()


@pytest.mark.parametrize("shape", [(2, 5), (5, 2), (0, 4), (4, 0)])
def test_vrm_refuses_grids_below_3x3(shape):
    with pytest.raises(ValueError, match="^Algorithm error: DEM must be at least 3\u00d73 for VRM$"):
        velmora.vrm_compute(np.zeros(shape))


r5, c5 = grid(5, 5)
BOWL = (r5 - 2) ** 2 + (c5 - 2) ** 2


@pytest.mark.parametrize("dem, cell, expected", [
    (BOWL, (2, 2), -100.0),          # every slope faces the centre
    (-BOWL, (2, 2), 100.0),          # every slope faces away
    (2 * c5 + r5, (2, 2), 0.0),      # a uniform plane
    (BOWL, (0, 0), 100.0),           # no border band: (1, 1) alone takes part and faces away
])
def test_convergence_fixtures(dem, cell, expected):
    result = velmora.convergence_index_compute(dem, 1.0, 1)
    assert result[cell] == pytest.approx(expected, abs=1e-12)


def test_convergence_flat_is_nan_and_radius_zero_is_refused():
    assert np.isnan(velmora.convergence_index_compute(np.full((6, 6), 3.0))).all()
    with pytest.raises(ValueError, match="^Algorithm error: Radius must be > 0$"):
        velmora.convergence_index_compute(BOWL, 1.0, 0)


def test_convergence_huge_radius_is_clamped_to_the_grid():
    dem = np.cumsum(np.random.default_rng(4).normal(size=(14, 9)), axis=0)
    np.testing.assert_array_equal(velmora.convergence_index_compute(dem, 1.0, 2**60),
                                  velmora.convergence_index_compute(dem, 1.0, 14))


def test_convergence_leaves_out_neighbours_near_nan():
    dem = BOWL.copy()
    dem[0, 0] = NAN  # (1, 1) loses its gradient; the rest still face the centre
    result = velmora.convergence_index_compute(dem, 1.0, 1)
    assert result[2, 2] == pytest.approx(-100.0) and np.isnan(result[0, 0])
    assert velmora.convergence_index_compute(np.zeros((0, 3))).shape == (0, 3)


@pytest.mark.parametrize("dem, cell, expected", [
    (np.full((4, 5), 7.0), 1.0, 1.0),
    (plane(4, 5, 1, 0), 1.0, math.sqrt(2)),      # 45 degrees
    (plane(4, 5, 1, 0), 2.0, math.sqrt(1.25)),
    (plane(4, 5, 3, 4), 5.0, math.sqrt(2)),      # gradient (0.6, 0.8): again 45 degrees
])
def test_surface_area_ratio_of_planes(dem, cell, expected):
    result = velmora.surface_area_ratio_compute(dem, cell)
    np.testing.assert_allclose(result[1:-1, 1:-1], expected, rtol=1e-15)
    assert np.isnan(result[0]).all() and np.isnan(result[:, 0]).all()


def test_surface_area_ratio_needs_all_eight_neighbours():
    dem = plane(5, 5, 1, 1)
    dem[0, 0] = NAN
    result = velmora.surface_area_ratio_compute(dem)
    assert np.isnan(result[1, 1]) and not np.isnan(result[2, 2])
    assert np.isnan(velmora.surface_area_ratio_compute(plane(5, 5, 1, 1), 0.0)).all()
