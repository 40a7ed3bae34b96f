"""mrvbf_compute: the worked flat and plane grids, a step-by-step reference on
rough terrain with NaN holes, small and empty grids."""
import numpy as np
import pytest
import velmora

from conftest import assert_same_bits_on_one_cpu


def horn_slope_percent(z, cell):
    s = np.full(z.shape, np.nan)
    if min(z.shape) < 3:
        return s
    n = {(dr, dc): z[1 + dr:z.shape[0] - 1 + dr, 1 + dc:z.shape[1] - 1 + dc]
         for dr in (-1, 0, 1) for dc in (-1, 0, 1)}
    p = ((n[-1, 1] + 2 * n[0, 1] + n[1, 1]) - (n[-1, -1] + 2 * n[0, -1] + n[1, -1])) / (8 * cell)
    q = ((n[1, -1] + 2 * n[1, 0] + n[1, 1]) - (n[-1, -1] + 2 * n[-1, 0] + n[-1, 1])) / (8 * cell)
    s[1:-1, 1:-1] = 100 * np.sqrt(p * p + q * q)
    return s


def reference(dem, cell):
    rows, cols = dem.shape
    z = dem.copy()
    valley, ridge = np.zeros(dem.shape), np.zeros(dem.shape)
    for k in range(3):
        t = 16.0 / 2 ** k
        radius = min(min(rows, cols) // 4, 3 * 2 ** k)
        slope = horn_slope_percent(z, abs(cell))
        for r, c in np.ndindex(dem.shape):
            if np.isnan(z[r, c]) or np.isnan(slope[r, c]):
                continue
            window = z[max(0, r - radius):r + radius + 1, max(0, c - radius):c + radius + 1]
            window = window[~np.isnan(window)]
            low = np.count_nonzero(window < z[r, c]) / window.size
            flat = 1 / (1 + (slope[r, c] / t) ** 4)
            v, w = min(flat, 1 - low), min(flat, low)
            if v > 0.5:
                valley[r, c] = max(valley[r, c], v + k + 0.5)
            if w > 0.5:
                ridge[r, c] = max(ridge[r, c], w + k + 0.5)
        smoothed = z.copy()
        for r in range(1, rows - 1):
            for c in range(1, cols - 1):
                window = z[r - 1:r + 2, c - 1:c + 2]
                if (~np.isnan(window)).any():
                    smoothed[r, c] = np.nanmean(window)
        z = smoothed
    return valley, ridge


def test_flat_grid():
    valley, ridge = velmora.mrvbf_compute(np.full((5, 5), 4.0))
    expected = np.zeros((5, 5))
    expected[1:-1, 1:-1] = 3.5
    np.testing.assert_array_equal(valley, expected)
    np.testing.assert_array_equal(ridge, np.zeros((5, 5)))


def test_plane_rising_east():
    # S = 10 %, L = 3/9: step 0 gives v = 2/3, later steps are too steep.
    valley, ridge = velmora.mrvbf_compute(np.tile(np.arange(5) * 0.1, (5, 1)))
    assert valley[1:-1, 1:-1] == pytest.approx(np.full((3, 3), 2 / 3 + 0.5), abs=1e-12)
    assert not valley[[0, -1], :].any() and not valley[:, [0, -1]].any()
    assert not ridge.any()


@pytest.mark.parametrize("shape, cell", [((22, 27), 10.0), ((50, 52), -3.0), ((9, 7), 100.0)])
def test_matches_step_by_step_reference(shape, cell):
    rng = np.random.default_rng(shape[0])
    dem = np.cumsum(np.cumsum(rng.normal(size=shape), axis=0), axis=1)
    dem[rng.random(shape) < 0.03] = np.nan
    valley, ridge = velmora.mrvbf_compute(dem, cell)
    expected_valley, expected_ridge = reference(dem, cell)
    np.testing.assert_allclose(valley, expected_valley, rtol=1e-12, atol=0)
    np.testing.assert_allclose(ridge, expected_ridge, rtol=1e-12, atol=0)
    assert valley.any() and ridge.any()


def test_nan_cells_heal_through_smoothing():
    dem = np.full((9, 9), 5.0)
    dem[4, 4] = np.nan
    valley, _ = velmora.mrvbf_compute(dem)
    assert valley[4, 4] > 2.5  # 0 at the first step, filled by smoothing after
    all_nan = np.full((6, 6), np.nan)
    assert not np.any(velmora.mrvbf_compute(all_nan)[0])


@pytest.mark.parametrize("shape", [(2, 6), (6, 2), (1, 1), (0, 5), (5, 0), (0, 0)])
def test_small_and_empty_grids(shape):
    valley, ridge = velmora.mrvbf_compute(np.ones(shape))
    assert valley.shape == ridge.shape == shape
    assert not valley.any() and not ridge.any()


def test_zero_cell_size_gives_zeros():
    dem = np.random.default_rng(1).normal(size=(8, 8))
    assert not any(a.any() for a in velmora.mrvbf_compute(dem, 0.0))


def test_same_bits_on_one_cpu(tmp_path):
    dem = np.cumsum(np.random.default_rng(2).normal(size=(70, 64)), axis=1)
    assert_same_bits_on_one_cpu(tmp_path, dem, "np.stack(velmora.mrvbf_compute(d, 5.0))")
