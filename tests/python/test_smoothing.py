"""Gaussian and feature-preserving smoothing: kernels, renormalisation at
edges and gaps, scipy's gaussian_filter, and a literal feature-preserving pass."""
import math
import time

import numpy as np
import pytest
import velmora
from scipy import ndimage

NAN = np.nan


def impulse_response(sigma, n=31):
    row = np.zeros((1, n))
    row[0, n // 2] = 1.0
    return velmora.gaussian_smoothing_compute(row, 1.0, sigma)[0]


def normalised(weights, n=31):
    out = np.zeros(n)
    half = len(weights) // 2
    out[n // 2 - half:n // 2 + half + 1] = np.array(weights) / np.sum(weights)
    return out


@pytest.mark.parametrize("sigma, weights", [
    (1.0, [math.exp(-(k - 3) ** 2 / 2) for k in range(7)]),      # r = 3
    (0.0, [math.exp(-2), 1, math.exp(-2)]),                      # r = 1, acts as 0.5
    (-4.0, [math.exp(-2), 1, math.exp(-2)]),
    (0.2, [math.exp(-1 / 0.08), 1, math.exp(-1 / 0.08)]),         # r = ceil(0.6) = 1, s = 0.2
    (2.0, [math.exp(-(k - 6) ** 2 / 8) for k in range(13)]),      # r = 6
])
def test_kernels(sigma, weights):
    np.testing.assert_allclose(impulse_response(sigma), normalised(weights), rtol=1e-14, atol=1e-300)


@pytest.mark.parametrize("sigma", [1.0, 1.5, 2.5])
def test_matches_scipy_renormalised_at_the_edges(sigma):
    rng = np.random.default_rng(int(sigma * 10))
    dem = np.cumsum(rng.normal(size=(37, 52)), axis=1) + 100
    def blur(a):
        return ndimage.gaussian_filter(a, sigma, mode="constant", cval=0.0, truncate=3.0)
    expected = blur(dem) / blur(np.ones_like(dem))
    np.testing.assert_allclose(velmora.gaussian_smoothing_compute(dem, 30.0, sigma), expected,
                               rtol=1e-13)


def test_gaps_stay_nan_and_neighbours_renormalise():
    row = np.array([[1.0, 2.0, NAN, 8.0, 16.0, 32.0]])
    w = math.exp(-0.5)  # sigma 1 weights at distance 1, 2, 3: exp(-d^2 / 2)
    w2, w3 = math.exp(-2), math.exp(-4.5)
    expected = [
        (1 + 2 * w + 8 * w3) / (1 + w + w3),
        (2 + 1 * w + 8 * w2 + 16 * w3) / (1 + w + w2 + w3),
        NAN,
        (8 + 16 * w + 2 * w2 + 32 * w2 + 1 * w3) / (1 + w + 2 * w2 + w3),
        (16 + 8 * w + 32 * w + 2 * w3) / (1 + 2 * w + w3),
        (32 + 16 * w + 8 * w2) / (1 + w + w2),
    ]
    result = velmora.gaussian_smoothing_compute(row)
    np.testing.assert_allclose(result[0], expected, rtol=1e-14)
    column = velmora.gaussian_smoothing_compute(row.T.copy())
    np.testing.assert_allclose(column[:, 0], expected, rtol=1e-14)


def test_gap_free_stretches_give_the_same_bits_as_cell_by_cell():
    """A NaN in a corner sends its row and the rows near it down the
    cell-by-cell path; cells whose windows miss it must not change at all."""
    dem = np.random.default_rng(8).normal(size=(30, 41))
    holed = dem.copy()
    holed[0, 0] = NAN
    for sigma in (1.0, 2.2):
        reach = math.ceil(3 * sigma)
        np.testing.assert_array_equal(velmora.gaussian_smoothing_compute(holed, 1.0, sigma)[:, reach + 1:],
                                      velmora.gaussian_smoothing_compute(dem, 1.0, sigma)[:, reach + 1:])


def test_constant_stays_constant_and_cell_size_does_not_matter():
    dem = np.full((9, 13), 3.7)
    np.testing.assert_allclose(velmora.gaussian_smoothing_compute(dem, 1.0, 2.0), dem, rtol=1e-15)
    rough = np.random.default_rng(1).normal(size=(9, 13))
    np.testing.assert_array_equal(velmora.gaussian_smoothing_compute(rough, 1.0, 1.3),
                                  velmora.gaussian_smoothing_compute(rough, NAN, 1.3))


def test_nan_sigma_gives_nan_and_huge_sigma_the_mean():
    dem = np.random.default_rng(2).normal(size=(40, 30))
    assert np.isnan(velmora.gaussian_smoothing_compute(dem, 1.0, NAN)).all()
    start = time.perf_counter()
    for sigma in (np.inf, 1e300, 6e18):  # the radius saturates; only in-grid weights are made
        np.testing.assert_allclose(velmora.gaussian_smoothing_compute(dem, 1.0, sigma), dem.mean(),
                                   rtol=0, atol=1e-14)
    assert time.perf_counter() - start < 5


@pytest.mark.parametrize("shape", [(0, 4), (4, 0), (1, 1), (1, 6)])
def test_tiny_grids(shape):
    dem = np.arange(float(np.prod(shape))).reshape(shape)
    assert velmora.gaussian_smoothing_compute(dem).shape == shape


# Feature-preserving smoothing


def literal_feature_preserving(z, cell, iterations, threshold):
    """The smoothing as stated, cell by cell."""
    z = z.copy()
    rows, cols = z.shape
    t = threshold * 0.017453292519943295
    interior = lambda r, c: 1 <= r <= rows - 2 and 1 <= c <= cols - 2

    def normal(g, r, c):
        if not interior(r, c):
            return np.array([0.0, 0.0, 1.0])
        gx = (g[r, c + 1] - g[r, c - 1]) / (2 * cell)
        gy = (g[r + 1, c] - g[r - 1, c]) / (2 * cell)
        m = math.sqrt(gy * gy + gx * gx + 1)
        return np.array([-gx / m, -gy / m, 1 / m])

    for _ in range(iterations):
        new = z.copy()
        for r in range(1, rows - 1):
            for c in range(1, cols - 1):
                if math.isnan(z[r, c]):
                    continue
                own = normal(z, r, c)
                total, acc = 0.0, np.zeros(3)
                for dr in range(-2, 3):
                    for dc in range(-2, 3):
                        rr, cc = r + dr, c + dc
                        if not interior(rr, cc) or math.isnan(z[rr, cc]):
                            continue
                        n = normal(z, rr, cc)
                        angle = math.acos(min(1.0, max(-1.0, float(n @ own)))) if not np.isnan(n @ own) else NAN
                        if angle > t:
                            continue
                        with np.errstate(invalid="ignore"):
                            w = math.exp(-(dr * dr + dc * dc) / 8) * math.exp(-angle * angle / (2 * t * t)) if t else NAN
                        acc = acc + n * w
                        total += w
                length = math.sqrt(acc @ acc)
                n = acc / length if total > 0 and length > 2.220446049250313e-16 else own
                s, k = 0.0, 0
                for dr in (-1, 0, 1):
                    for dc in (-1, 0, 1):
                        if (dr or dc) and not math.isnan(z[r + dr, c + dc]):
                            s += n[0] * (dc * cell) + n[1] * (dr * cell) + n[2] * (z[r + dr, c + dc] - z[r, c])
                            k += 1
                new[r, c] = z[r, c] + s / k if k else z[r, c]
        z = new
    return z


@pytest.mark.parametrize("iterations, threshold, cell", [(1, 15.0, 1.0), (3, 15.0, 10.0), (2, 40.0, 1.0)])
def test_feature_preserving_matches_literal_rules(iterations, threshold, cell):
    rng = np.random.default_rng(iterations)
    r, c = np.mgrid[0:10, 0:12].astype(float)
    dem = np.minimum(3 * c, 30 - 2 * c) * cell / 10 + rng.normal(0, 0.2, (10, 12))  # a ridge with noise
    dem[6, 3] = NAN
    ours = velmora.feature_preserving_smoothing_compute(dem, cell, iterations, threshold)
    np.testing.assert_allclose(ours, literal_feature_preserving(dem, cell, iterations, threshold),
                               rtol=1e-13, atol=1e-13, equal_nan=True)


def test_feature_preserving_keeps_planes_and_borders():
    r, c = np.mgrid[0:12, 0:14].astype(float)
    plane = 0.3 * c - 0.7 * r + 5
    np.testing.assert_allclose(velmora.feature_preserving_smoothing_compute(plane, 2.0, 4), plane,
                               rtol=0, atol=1e-12)
    rough = np.random.default_rng(5).normal(size=(12, 14))
    result = velmora.feature_preserving_smoothing_compute(rough, 1.0, 2)
    border = np.ones(rough.shape, bool)
    border[1:-1, 1:-1] = False
    np.testing.assert_array_equal(result[border], rough[border])


def test_feature_preserving_nan_spreads_one_axis_step_per_iteration():
    dem = np.random.default_rng(6).normal(size=(11, 11))
    dem[5, 5] = NAN
    r, c = np.mgrid[0:11, 0:11]
    for iterations in (1, 2):
        result = velmora.feature_preserving_smoothing_compute(dem, 1.0, iterations)
        np.testing.assert_array_equal(np.isnan(result), abs(r - 5) + abs(c - 5) <= iterations)


@pytest.mark.parametrize("shape", [(2, 9), (9, 2), (0, 3), (1, 1)])
def test_feature_preserving_small_grids_are_unchanged(shape):
    dem = np.random.default_rng(0).normal(size=shape)
    np.testing.assert_array_equal(velmora.feature_preserving_smoothing_compute(dem, 1.0, 5), dem)


def test_feature_preserving_refuses_zero_iterations_and_settles_early():
    with pytest.raises(ValueError, match="^Algorithm error: Iterations must be > 0$"):
        velmora.feature_preserving_smoothing_compute(np.zeros((4, 4)), 1.0, 0)
    # A flat DEM is a fixed point: an absurd iteration count returns at once.
    flat = np.full((50, 50), 2.0)
    np.testing.assert_array_equal(velmora.feature_preserving_smoothing_compute(flat, 1.0, 2**62), flat)
