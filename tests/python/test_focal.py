"""Focal statistics: hand-checked windows, clipping at the edges, gaps,
infinities, scipy's generic_filter over clipped windows, exact rational
moments on ill-conditioned windows, huge radii and the thread count."""
import math
from fractions import Fraction

import numpy as np
import pytest
import velmora
from scipy import ndimage

from conftest import assert_same_bits_on_one_cpu

NAN, INF = np.nan, np.inf
FOCAL = ["focal_mean", "focal_std", "focal_min", "focal_max", "focal_sum", "focal_range",
         "focal_median"]
# The statistic each function computes, nan-aware, over a window's values.
NUMPY = {"focal_mean": np.nanmean, "focal_std": np.nanstd, "focal_min": np.nanmin,
         "focal_max": np.nanmax, "focal_sum": np.nansum, "focal_range": lambda v: np.nanmax(v) - np.nanmin(v),
         "focal_median": np.nanmedian}


def disc(radius):
    d = np.arange(-radius, radius + 1)
    return d[:, None] ** 2 + d[None, :] ** 2 <= radius * radius


def scipy_focal(name, data, radius, circular):
    """The statistic over each window clipped at the edges: scipy pads with NaN
    and the nan-aware statistic leaves the padding out."""
    footprint = disc(radius) if circular else np.ones((2 * radius + 1,) * 2, bool)
    def statistic(values):
        return NAN if np.isnan(values).all() else NUMPY[name](values)
    return ndimage.generic_filter(data, statistic, footprint=footprint, mode="constant", cval=NAN)


# A 3 x 4 grid of 1..12 read row by row.
GRID = np.arange(1.0, 13.0).reshape(3, 4)


@pytest.mark.parametrize("name, circular, cell, expected", [
    # Square, radius 1: the corner (0, 0) sees 1, 2, 5, 6; the edge cell (0, 1)
    # sees 1, 2, 3, 5, 6, 7; the inner cell (1, 1) all of 1, 2, 3, 5, 6, 7, 9, 10, 11.
    ("focal_mean", False, (0, 0), 3.5),
    ("focal_mean", False, (0, 1), 4.0),
    ("focal_mean", False, (1, 1), 6.0),
    ("focal_sum", False, (0, 0), 14.0),
    ("focal_sum", False, (1, 1), 54.0),
    ("focal_min", False, (1, 2), 2.0),
    ("focal_max", False, (1, 2), 12.0),
    ("focal_range", False, (2, 3), 5.0),           # the corner holds 7, 8, 11, 12
    ("focal_median", False, (0, 0), 3.5),          # (2 + 5) / 2
    ("focal_median", False, (0, 1), 4.0),          # (3 + 5) / 2
    ("focal_std", False, (0, 0), math.sqrt(4.25)),  # deviations -2.5, -1.5, 1.5, 2.5
    # Circular, radius 1: the cross of 3, 4 or 5 cells.
    ("focal_mean", True, (0, 0), 8.0 / 3.0),       # 1, 2, 5
    ("focal_sum", True, (0, 1), 1.0 + 2 + 3 + 6),
    ("focal_sum", True, (1, 1), 2.0 + 5 + 6 + 7 + 10),
    ("focal_min", True, (1, 2), 3.0),
    ("focal_max", True, (1, 2), 11.0),
    ("focal_range", True, (0, 3), 8.0 - 3.0),
    ("focal_median", True, (1, 1), 6.0),
    ("focal_std", True, (0, 0), math.sqrt(((1 - 8 / 3) ** 2 + (2 - 8 / 3) ** 2 + (5 - 8 / 3) ** 2) / 3)),
])
def test_hand_checked_windows(name, circular, cell, expected):
    out = getattr(velmora, name)(GRID, 1, circular)
    assert out[cell] == pytest.approx(expected, rel=1e-15)


@pytest.mark.parametrize("circular, radius, expected", [
    # Cells per clipped window, from sums of ones: corner, edge, interior.
    (False, 1, [4, 6, 9]),
    (True, 1, [3, 4, 5]),
    (True, 2, [6, 9, 13]),   # the disc of radius 2 holds 13 offsets, not 25
    (False, 2, [9, 15, 25]),
])
def test_window_sizes_at_corners_edges_and_inside(circular, radius, expected):
    counts = velmora.focal_sum(np.ones((9, 9)), radius, circular)
    assert [counts[0, 0], counts[0, 4], counts[4, 4]] == expected


@pytest.mark.parametrize("name", FOCAL)
@pytest.mark.parametrize("circular", [False, True])
@pytest.mark.parametrize("radius", [1, 2, 3])
def test_matches_scipy_over_clipped_windows_with_gaps(name, circular, radius):
    rng = np.random.default_rng(radius)
    data = rng.normal(500.0, 40.0, (17, 23))
    data[rng.random(data.shape) < 0.15] = NAN
    data[3:8, 4:9] = NAN  # a hole larger than some windows
    expected = scipy_focal(name, data, radius, circular)
    got = getattr(velmora, name)(data, radius, circular)
    if name in ("focal_min", "focal_max", "focal_range", "focal_median"):
        np.testing.assert_array_equal(got, expected)  # no rounding involved
    else:
        np.testing.assert_allclose(got, expected, rtol=1e-12, atol=1e-9)


@pytest.mark.parametrize("circular", [False, True])
def test_gaps(circular):
    data = np.full((5, 5), NAN)
    data[2, 2] = 7.25  # an isolated valid cell
    out = {name: getattr(velmora, name)(data, 1, circular) for name in FOCAL}
    for name in ("focal_mean", "focal_min", "focal_max", "focal_sum", "focal_median"):
        assert out[name][2, 2] == 7.25
        assert out[name][2, 1] == 7.25  # a NaN centre with a valid neighbour has a value
    assert out["focal_range"][2, 2] == 0.0 and out["focal_std"][2, 2] == 0.0
    assert np.isnan(out["focal_mean"][0, 0])  # no valid cell in the window
    for name in FOCAL:
        assert np.isnan(getattr(velmora, name)(np.full((4, 6), NAN), 2, circular)).all()


@pytest.mark.parametrize("circular", [False, True])
def test_infinities_are_values(circular):
    """An infinity is a value in both window shapes: extremes keep it, moments
    give what plain arithmetic gives, and windows without it are unaffected."""
    data = np.arange(25.0).reshape(5, 5)
    data[2, 2] = INF
    # The windows of (2, 1): 5, 6, 7 / 10, 11, inf / 15, 16, 17, or the cross 6, 10, 11, inf, 16.
    assert velmora.focal_max(data, 1, circular)[2, 1] == INF
    assert velmora.focal_min(data, 1, circular)[2, 1] == (6.0 if circular else 5.0)
    assert velmora.focal_range(data, 1, circular)[2, 1] == INF
    assert velmora.focal_median(data, 1, circular)[2, 1] == 11.0
    assert velmora.focal_mean(data, 1, circular)[2, 1] == INF
    assert velmora.focal_sum(data, 1, circular)[2, 1] == INF
    assert np.isnan(velmora.focal_std(data, 1, circular)[2, 1])  # inf - inf in the deviations
    assert velmora.focal_mean(data, 1, circular)[0, 4] == (
        (3 + 4 + 9) / 3 if circular else (3 + 4 + 8 + 9) / 4)
    data[0, 0] = -INF
    assert np.isnan(velmora.focal_mean(data, 4, circular)[2, 2])  # inf + -inf
    assert (velmora.focal_min(np.full((3, 3), INF), 1, circular) == INF).all()
    assert (velmora.focal_max(np.full((3, 3), -INF), 1, circular) == -INF).all()


def exact_moments(data, radius):
    """Mean and population standard deviation of each clipped square window,
    from exact rational sums (the square root taken of the exact variance)."""
    rows, cols = data.shape
    mean, std = np.full(data.shape, NAN), np.full(data.shape, NAN)
    for r in range(rows):
        for c in range(cols):
            window = data[max(r - radius, 0):r + radius + 1, max(c - radius, 0):c + radius + 1]
            values = [Fraction(v) for v in window.ravel() if not math.isnan(v)]
            if not values:
                continue
            m = sum(values) / len(values)
            variance = sum((v - m) ** 2 for v in values) / len(values)
            mean[r, c] = float(m)
            std[r, c] = math.sqrt(variance.numerator / variance.denominator) if variance else 0.0
    return mean, std


@pytest.mark.parametrize("radius", [1, 3])
def test_moments_are_exact_to_rounding_on_high_flat_terrain(radius):
    """A terraced DEM a few thousand metres up, with centimetre steps and flats:
    the mean is correctly rounded and the standard deviation within 2 ulps,
    exactly 0 on the flats (shifted prefix sums lose most digits here)."""
    rng = np.random.default_rng(7)
    dem = 3000.0 + np.round(np.cumsum(rng.normal(0, 0.004, (23, 31)), axis=1), 2)
    dem[10:17, 5:20] = 3000.37  # a flat
    dem[rng.random(dem.shape) < 0.05] = NAN
    exact_mean, exact_std = exact_moments(dem, radius)
    mean, std = velmora.focal_mean(dem, radius), velmora.focal_std(dem, radius)
    np.testing.assert_array_equal(mean, exact_mean)
    ok = ~np.isnan(exact_std)
    assert (np.abs(std[ok] - exact_std[ok]) <= 2 * np.spacing(exact_std[ok])).all()
    assert (std[10 + radius:17 - radius, 5 + radius:20 - radius] == 0.0).all()


def test_windows_depend_on_their_own_cells_only():
    """Values that passed through neighbouring windows leave no trace: zeros
    beside huge values sum to exactly 0 (no residue of sliding sums)."""
    data = np.zeros((40, 700))
    data[:, :350] = 1e15 + np.arange(350) * 0.125
    data[7, 100] = 1e300
    out = velmora.focal_sum(data, 2)
    assert (out[:, 353:] == 0.0).all()
    assert (velmora.focal_std(data, 2)[:, 353:] == 0.0).all()


@pytest.mark.parametrize("name", FOCAL)
@pytest.mark.parametrize("circular", [False, True])
def test_radius_beyond_the_grid_is_the_whole_grid(name, circular):
    data = np.random.default_rng(3).normal(size=(6, 11))
    huge = getattr(velmora, name)(data, 2**64 - 1, circular)
    np.testing.assert_array_equal(huge, getattr(velmora, name)(data, 40, circular))
    if not circular:  # every square window covers everything once R >= max(rows, cols) - 1
        np.testing.assert_allclose(huge, huge[0, 0], rtol=1e-15)


@pytest.mark.parametrize("name", FOCAL)
@pytest.mark.parametrize("shape", [(0, 4), (4, 0), (0, 0), (1, 1), (1, 7), (7, 1)])
def test_empty_and_thin_grids(name, shape):
    data = np.arange(float(np.prod(shape))).reshape(shape)
    for circular in (False, True):
        out = getattr(velmora, name)(data, 2, circular)
        assert out.shape == shape
        if data.size:
            assert not np.isnan(out).any()


@pytest.mark.parametrize("call, error, text", [
    (lambda: velmora.focal_mean(GRID, 0), ValueError, "Algorithm error: Focal radius must be > 0"),
    (lambda: velmora.focal_median(GRID, 0, True), ValueError,
     "Algorithm error: Focal radius must be > 0"),
    (lambda: velmora.focal_std(GRID, -1), OverflowError, None),
    (lambda: velmora.focal_max(GRID, 1.5), TypeError, "argument 'radius'"),
    (lambda: velmora.focal_min(GRID, 1, 1), TypeError, "argument 'circular'"),
    (lambda: velmora.focal_sum(GRID.astype(np.float32)), TypeError, "argument 'data'"),
    (lambda: velmora.focal_range(data=GRID, radius=1, circular=False, extra=1), TypeError,
     "unexpected keyword argument 'extra'"),
])
def test_argument_errors(call, error, text):
    with pytest.raises(error) as info:
        call()
    if text:
        assert text in str(info.value)


def test_signatures_and_docstrings():
    for name in FOCAL:
        assert getattr(velmora, name).__text_signature__ == "(data, radius=1, circular=False)"
    assert velmora.focal_std.__doc__ == "Focal standard deviation."
    assert velmora.focal_range.__doc__ == "Focal range (max - min)."


def test_same_bits_on_one_cpu(tmp_path):
    rng = np.random.default_rng(11)
    dem = np.cumsum(rng.normal(size=(150, 130)), axis=0) + 1000
    dem[rng.random(dem.shape) < 0.02] = NAN
    dem[40, 40] = INF
    calls = [f"velmora.{name}(d, {radius}, {circular})" for name in FOCAL
             for radius, circular in ((1, False), (9, False), (4, True))]
    assert_same_bits_on_one_cpu(tmp_path, dem, *calls)
