"""TPI, TRI and DEV: the worked 3 x 3 window, NaN and border rules, exact
rational references, scipy's uniform filter and gdaldem."""
import math
from fractions import Fraction

import numpy as np
import pytest
import velmora
from scipy import ndimage

from conftest import gdaldem, run_on_one_cpu

NAN = np.nan
# Centre 10, neighbours 1..8 read row by row.
WORKED = np.array([[1, 2, 3], [4, 10, 5], [6, 7, 8]], float)


def only_centre(value):
    out = np.full((3, 3), NAN)
    out[1, 1] = value
    return out


@pytest.mark.parametrize("fn, dem, expected", [
    (lambda d: velmora.tpi_compute(d, 1.0, 1), WORKED, only_centre(5.5)),      # 10 - 36/8
    (lambda d: velmora.tri_compute(d), WORKED, only_centre(math.sqrt(284 / 8))),  # ~5.958188
    (lambda d: velmora.dev_compute(d, 1.0, 1), WORKED, only_centre(5.5 / math.sqrt(5.25))),  # ~2.400397
    # Two NaN neighbours are left out of the mean of the other six (4 each).
    (lambda d: velmora.tpi_compute(d, 1.0, 1),
     np.array([[NAN, 4, 4], [4, 10, NAN], [4, 4, 4]]), only_centre(6.0)),
    # Only NaN neighbours: nothing to compare with.
    (lambda d: velmora.tpi_compute(d, 1.0, 1), np.where(WORKED == 10, 10, NAN), only_centre(NAN)),
    (lambda d: velmora.tri_compute(d), np.where(WORKED == 10, 10, NAN), only_centre(NAN)),
    # One valid neighbour: TPI and TRI have a value, DEV needs two.
    (lambda d: velmora.tpi_compute(d, 1.0, 1),
     np.where((WORKED == 10) | (WORKED == 3), WORKED, NAN), only_centre(7.0)),
    (lambda d: velmora.tri_compute(d),
     np.where((WORKED == 10) | (WORKED == 3), WORKED, NAN), only_centre(7.0)),
    (lambda d: velmora.dev_compute(d, 1.0, 1),
     np.where((WORKED == 10) | (WORKED == 3), WORKED, NAN), only_centre(NAN)),
    # Equal neighbours: DEV 0 whatever the centre (0.1 leaves rounding noise in S2/n - m^2).
    (lambda d: velmora.dev_compute(d, 1.0, 1), np.where(WORKED == 10, 7.0, 0.1), only_centre(0.0)),
    (lambda d: velmora.dev_compute(d, 1.0, 1), np.where(WORKED == 10, 0.1, 1e8 + 0.3),
     only_centre(0.0)),
    # A NaN centre stays NaN.
    (lambda d: velmora.tpi_compute(d, 1.0, 1), np.where(WORKED == 10, NAN, WORKED),
     only_centre(NAN)),
])
def test_worked_windows(fn, dem, expected):
    np.testing.assert_allclose(fn(dem), expected, rtol=1e-15, equal_nan=True)


@pytest.mark.parametrize("shape, radius", [
    ((10, 10), 0),        # no neighbours
    ((6, 30), 3),         # fewer than 2R + 1 rows
    ((3, 20), 5),
    ((1, 9), 1), ((9, 1), 1),
    ((5, 5), 2**63),      # a radius beyond any grid
])
def test_windows_that_do_not_fit_give_nan(shape, radius):
    dem = np.arange(np.prod(shape), dtype=float).reshape(shape)
    for fn in (velmora.tpi_compute, velmora.dev_compute):
        assert np.isnan(fn(dem, 1.0, radius)).all()


@pytest.mark.parametrize("shape", [(0, 5), (5, 0), (0, 0), (1, 1), (2, 7)])
def test_empty_and_tiny_grids(shape):
    dem = np.ones(shape)
    for result in (velmora.tpi_compute(dem), velmora.tri_compute(dem), velmora.dev_compute(dem)):
        assert result.shape == shape and np.isnan(result).all()


def exact_tpi_dev(dem, radius):
    """TPI and DEV from exact rational sums over each window (DEV's square
    root taken of its exact square, rounded once)."""
    rows, cols = dem.shape
    tpi, dev = np.full(dem.shape, NAN), np.full(dem.shape, NAN)
    for r in range(radius, rows - radius):
        for c in range(radius, cols - radius):
            if math.isnan(dem[r, c]):
                continue
            window = dem[r - radius:r + radius + 1, c - radius:c + radius + 1].ravel().tolist()
            del window[len(window) // 2]
            values = [Fraction(v) for v in window if not math.isnan(v)]
            n = len(values)
            if n == 0:
                continue
            mean = sum(values) / n
            tpi[r, c] = float(Fraction(dem[r, c]) - mean)
            if n >= 2:
                variance = sum((v - mean) ** 2 for v in values) / n
                offset = Fraction(dem[r, c]) - mean
                dev[r, c] = (0.0 if variance < Fraction(1e-20) else
                             math.copysign(math.sqrt(float(offset**2 / variance)), offset))
    return tpi, dev


@pytest.mark.parametrize("radius", [1, 2, 4])
def test_running_sums_match_exact_window_sums(radius):
    """The sliding double-double sums give TPI within 1 ulp and DEV within 4
    ulps of the exactly computed values, on rough terrain with gaps and flats."""
    rng = np.random.default_rng(radius)
    dem = 1000 + 50 * np.cumsum(rng.normal(size=(28, 37)), axis=1)
    dem[rng.random(dem.shape) < 0.1] = NAN
    dem[4:9, 6:15] = 1234.5  # a flat: DEV exactly 0 inside
    tpi, dev = velmora.tpi_compute(dem, 1.0, radius), velmora.dev_compute(dem, 1.0, radius)
    exact_tpi, exact_dev = exact_tpi_dev(dem, radius)
    for ours, exact, ulps in ((tpi, exact_tpi, 1), (dev, exact_dev, 4)):
        assert (np.isnan(ours) == np.isnan(exact)).all()
        ok = ~np.isnan(exact)
        assert (np.abs(ours[ok] - exact[ok]) <= ulps * np.spacing(np.abs(exact[ok]))).all()
    assert (dev[4 + radius:9 - radius, 6 + radius:15 - radius] == 0).all()


def test_tilted_plane_gives_zero():
    r, c = np.mgrid[0:40, 0:50].astype(float)
    dem = 0.37 * r - 1.9 * c + 500.0
    for radius in (1, 5):
        inner = (slice(radius, -radius), slice(radius, -radius))
        assert np.abs(velmora.tpi_compute(dem, 1.0, radius)[inner]).max() < 1e-12
        assert np.abs(velmora.dev_compute(dem, 1.0, radius)[inner]).max() < 1e-9


def test_infinite_elevations_follow_the_plain_formulas():
    dem = np.full((5, 5), 3.0)
    dem[2, 2] = np.inf
    tpi, dev = velmora.tpi_compute(dem, 1.0, 1), velmora.dev_compute(dem, 1.0, 1)
    assert tpi[1, 1] == -np.inf and tpi[2, 2] == np.inf
    assert np.isnan(dev[1, 1]) and dev[2, 2] == 0.0  # neighbours of the peak are all 3
    # Windows away from the infinity are unaffected by it having slid through.
    dem = np.tile(np.arange(12.0), (12, 1)) ** 1.5
    dem[6, 3] = -np.inf
    clean = np.tile(np.arange(12.0), (12, 1)) ** 1.5
    far = (slice(1, 11), slice(5, 11))
    np.testing.assert_array_equal(velmora.tpi_compute(dem, 1.0, 1)[far],
                                  velmora.tpi_compute(clean, 1.0, 1)[far])


@pytest.mark.parametrize("radius", [1, 3, 10])
def test_tpi_matches_uniform_filter(radius):
    """N/(N-1) (z - uniform mean over the (2R+1)^2 window) is TPI."""
    rng = np.random.default_rng(7)
    dem = np.cumsum(np.cumsum(rng.normal(size=(60, 70)), axis=0), axis=1) + 300
    n = (2 * radius + 1) ** 2
    reference = n / (n - 1) * (dem - ndimage.uniform_filter(dem, 2 * radius + 1))
    inner = (slice(radius, -radius), slice(radius, -radius))
    ours = velmora.tpi_compute(dem, 5.0, radius)
    np.testing.assert_allclose(ours[inner], reference[inner], rtol=0, atol=1e-9)


def test_tpi_and_tri_match_gdaldem(olinda, tmp_path):
    dem, cell, _ = olinda
    inner = (slice(1, -1), slice(1, -1))
    tpi = velmora.tpi_compute(dem, cell, 1)
    np.testing.assert_allclose(tpi[inner], gdaldem("TPI", dem, cell, tmp_path)[inner], atol=1e-4)
    # Riley's TRI is the root of the summed squares; ours is their root mean.
    riley = gdaldem("TRI", dem, cell, tmp_path, "-alg", "Riley")
    np.testing.assert_allclose(velmora.tri_compute(dem, cell)[inner], riley[inner] / math.sqrt(8),
                               atol=1e-4)
    assert np.isnan(tpi[0]).all() and np.isnan(tpi[:, -1]).all()


def test_same_bits_on_one_thread_and_on_all(tmp_path):
    """The running sums restart in blocks of rows fixed by the radius alone."""
    rng = np.random.default_rng(11)
    dem = np.cumsum(rng.normal(size=(301, 173)), axis=0)
    dem[rng.random(dem.shape) < 0.02] = NAN
    path = tmp_path / "dem.npy"
    np.save(path, dem)
    calls = ("velmora.tpi_compute(d, 1.0, 4), velmora.dev_compute(d, 1.0, 6), "
             "velmora.tri_compute(d), velmora.vrm_compute(d, 1.0, 3), "
             "velmora.geomorphons_compute(d, 1.0, 1.0, 6), velmora.gaussian_smoothing_compute(d, 1.0, 2.0)")
    code = (f"import numpy as np, velmora\nd = np.load({str(path)!r})\n"
            f"print(''.join(a.tobytes().hex() for a in ({calls})))")
    here = "".join(a.tobytes().hex() for a in eval(calls, {"velmora": velmora, "d": dem}))
    assert run_on_one_cpu(code).strip() == here
