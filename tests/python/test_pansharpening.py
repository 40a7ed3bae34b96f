"""Pansharpening: method selection and errors, Brovey against its formula and
GDAL's weighted Brovey, Gram-Schmidt and PCA against NumPy transcriptions
(PCA's components from numpy.linalg.eigh), and the degenerate inputs."""
import pathlib
import subprocess

import numpy as np
import pytest
import velmora

from conftest import assert_same_bits_on_one_cpu
from outside_tools import tool

NAN, INF = np.nan, np.inf
LANDSAT = pathlib.Path(__file__).resolve().parents[1] / "data" / "L7_ETMs_crop.tif"
METHODS = ("brovey", "gram_schmidt", "pca")


def stack(rows=6, cols=7, bands=3, seed=0):
    """Positive, positively correlated bands and a pan that shares their
    brightness plus detail of its own."""
    rng = np.random.default_rng(seed)
    brightness = 1.0 + rng.random((rows, cols))
    ms = np.stack([brightness * (0.5 + 0.3 * k) + 0.2 * rng.random((rows, cols))
                   for k in range(bands)])
    pan = brightness + 0.1 * rng.standard_normal((rows, cols))
    return pan, ms


def numpy_brovey(pan, ms):
    total = np.zeros_like(pan)
    for band in ms:  # band order, from 0.0
        total = total + band
    mean = total * (1.0 / len(ms))
    with np.errstate(divide="ignore", invalid="ignore"):
        out = ms * (pan / mean)
    bad = ~np.isfinite(pan) | ~np.isfinite(ms).all(axis=0) | ~(mean > 0)
    out[:, bad] = NAN
    return out


def numpy_gram_schmidt(pan, ms):
    """The method written with NumPy reductions (their own summation order)."""
    n = len(ms)
    ok = np.isfinite(pan) & np.isfinite(ms).all(axis=0)
    b = ms[:, ok]
    p = pan[ok]
    mu = b.mean(axis=1)
    s = b.sum(axis=0) / n
    g = [s - s.mean()]
    c = {}
    for j in range(1, n + 1):
        centred = b[j - 1] - mu[j - 1]
        for l in range(j):
            c[j, l] = (centred * g[l]).sum() / max((g[l] ** 2).sum(), 1e-30)
        gj = centred.copy()
        for l in range(j):
            gj = gj - c[j, l] * g[l]
        g.append(gj)
    gain = max(g[0].std(), 1e-12) / max(p.std(), 1e-12)
    matched = (p - p.mean()) * gain
    out = np.full(ms.shape, NAN)
    for j in range(1, n + 1):
        o = c[j, 0] * matched + g[j]
        for l in range(1, j):
            o = o + c[j, l] * g[l]
        out[j - 1][ok] = o + mu[j - 1]
    return out


def numpy_pca(pan, ms):
    """PCA substitution with LAPACK's eigenvectors; the first one signed to
    weigh the bands positively, as the Jacobi rotations leave it for
    positively correlated bands (the other components' signs cancel)."""
    ok = np.isfinite(pan) & np.isfinite(ms).all(axis=0)
    b = ms[:, ok]
    p = pan[ok]
    mu = b.mean(axis=1)
    centred = b - mu[:, None]
    cov = centred @ centred.T / ok.sum()
    w, v = np.linalg.eigh(cov)
    e = v[:, ::-1]
    if e[:, 0].sum() < 0:
        e[:, 0] = -e[:, 0]
    pcs = e.T @ centred
    gain = max(pcs[0].std(), 1e-12) / max(p.std(), 1e-12)
    pcs[0] = (p - p.mean()) * gain
    out = np.full(ms.shape, NAN)
    out[:, ok] = e @ pcs + mu[:, None]
    return out


@pytest.mark.parametrize("method, same_as", [
    ("BROVEY", "brovey"), ("Gs", "gram_schmidt"), ("GRAM_SCHMIDT", "gs"), ("PCA", "pca"),
    ("Pca", "pca"),
])
def test_method_names_ignore_case(method, same_as):
    pan, ms = stack()
    np.testing.assert_array_equal(velmora.pansharpen_compute(pan, ms, method=method),
                                  velmora.pansharpen_compute(pan, ms, method=same_as))


@pytest.mark.parametrize("method, shown", [
    ("XYZ", "xyz"), (" pca", " pca"), ("gram-schmidt", "gram-schmidt"), ("", ""),
    ("BROVEY ", "brovey "), ("ÉTÉ", "été"),
])
def test_unknown_methods_are_refused_before_any_shape_check(method, shown):
    with pytest.raises(ValueError) as e:
        velmora.pansharpen_compute(np.ones((4, 5)), np.ones((3, 4, 6)), method=method)
    assert str(e.value) == (f"unknown pansharpening method '{shown}' "
                            "(expected: brovey, gram_schmidt, pca)")


@pytest.mark.parametrize("method", METHODS)
def test_shape_mismatch_and_empty_stacks(method):
    with pytest.raises(ValueError) as e:
        velmora.pansharpen_compute(np.ones((4, 5)), np.ones((3, 4, 6)), method=method)
    assert str(e.value) == ("Shape mismatch (input raster 1 vs raster 0): "
                            "expected (4, 5) (rows, cols), got (4, 6)")
    message = {"brovey": "Brovey needs at least one MS band",
               "gram_schmidt": "Gram-Schmidt needs at least one MS band",
               "pca": "PCA pansharpening needs at least one MS band"}[method]
    with pytest.raises(ValueError) as e:
        velmora.pansharpen_compute(np.ones((4, 5)), np.ones((0, 4, 5)), method=method)
    assert str(e.value) == f"Algorithm error: {message}"


def test_argument_errors():
    with pytest.raises(TypeError, match="argument 'ms'"):
        velmora.pansharpen_compute(np.ones((2, 2)), np.ones((2, 2)))
    with pytest.raises(TypeError, match="argument 'pan'"):
        velmora.pansharpen_compute(np.ones((1, 2, 2)), np.ones((1, 2, 2)))
    with pytest.raises(TypeError, match="argument 'method'"):
        velmora.pansharpen_compute(np.ones((2, 2)), np.ones((1, 2, 2)), method=None)
    with pytest.raises(ValueError, match="^array must be contiguous C-order$"):
        velmora.pansharpen_compute(np.ones((2, 4))[:, ::2], np.ones((1, 2, 2)), method="nope")


def test_brovey_equals_its_formula():
    pan, ms = stack(9, 11, 4)
    pan[0, 0], ms[1, 2, 3], ms[3, 4, 4], pan[5, 5] = NAN, INF, NAN, -INF
    ms[:, 6, 6] = [-1.0, 0.5, 0.25, 0.25]      # mean exactly 0
    ms[:, 7, 7] = [-3.0, 0.5, 0.25, 0.25]      # mean negative
    ms[:, 8, 8] = [1e-300, 0.0, 0.0, 0.0]      # tiny positive mean: used as it is
    out = velmora.pansharpen_compute(pan, ms)
    np.testing.assert_array_equal(out, numpy_brovey(pan, ms))
    assert np.isnan(out[:, [0, 2, 4, 5, 6, 7], [0, 3, 4, 5, 6, 7]]).all()
    assert np.isfinite(out[:, 8, 8]).all() and np.isfinite(out[:, 1, 1]).all()


def test_brovey_with_one_band_gives_pan():
    pan, ms = stack(5, 5, 1)
    ms[0, 0, 0] = -0.5
    out = velmora.pansharpen_compute(pan, ms)
    np.testing.assert_allclose(out[0].ravel()[1:], pan.ravel()[1:], rtol=1e-15)
    assert np.isnan(out[0, 0, 0])


def test_brovey_against_gdal_weighted_brovey(tmp_path):
    """GDAL's pansharpening (weighted Brovey: band times pan over the weighted
    sum of the bands) with equal weights 1/n, on Landsat bands 1-3 and a
    synthetic pan made of them on the same grid."""
    rasterio = pytest.importorskip("rasterio")
    gdal = pytest.importorskip("osgeo.gdal")
    gdal.UseExceptions()
    with rasterio.open(LANDSAT) as src:
        ms = src.read((1, 2, 3)).astype(np.float64)
    pan = 0.2 * ms[0] + 0.3 * ms[1] + 0.5 * ms[2] + np.roll(ms[2], 1, axis=1) * 0.1
    paths = {}
    for name, data in (("pan", pan[None]), ("ms", ms)):
        paths[name] = str(tmp_path / f"{name}.tif")
        ds = gdal.GetDriverByName("GTiff").Create(paths[name], data.shape[2], data.shape[1],
                                                  data.shape[0], gdal.GDT_Float64)
        ds.SetGeoTransform((0, 30.0, 0, 0, 0, -30.0))
        for k, band in enumerate(data):
            ds.GetRasterBand(k + 1).WriteArray(band)
        ds = None
    out_path = str(tmp_path / "gdal.tif")
    weights = [arg for _ in range(3) for arg in ("-w", repr(1 / 3))]
    subprocess.run([tool("gdal_pansharpen.py"), paths["pan"], paths["ms"], out_path, "-q",
                    "-r", "nearest", *weights], check=True)
    ds = gdal.Open(out_path)
    theirs = ds.ReadAsArray().astype(np.float64)
    ds = None
    ours = velmora.pansharpen_compute(pan, ms, cell_size=30.0)
    assert ours.shape == theirs.shape == ms.shape
    assert np.isfinite(ours).all()
    np.testing.assert_allclose(ours, theirs, rtol=1e-12)


def test_gram_schmidt_matches_numpy_transcription():
    pan, ms = stack(12, 10, 4, seed=3)
    pan[2, 3], ms[1, 5, 5], ms[3, 0, 9] = NAN, INF, -INF
    out = velmora.pansharpen_compute(pan, ms, method="gs")
    np.testing.assert_allclose(out, numpy_gram_schmidt(pan, ms), rtol=1e-11, atol=1e-12)
    assert np.isnan(out[:, [2, 5, 0], [3, 5, 9]]).all()
    assert np.isfinite(out).sum() == 4 * (120 - 3)


def test_pca_matches_numpy_eigh_transcription():
    pan, ms = stack(12, 10, 4, seed=4)
    pan[7, 1], ms[2, 3, 3] = NAN, NAN
    out = velmora.pansharpen_compute(pan, ms, method="pca")
    np.testing.assert_allclose(out, numpy_pca(pan, ms), rtol=1e-10, atol=1e-12)
    assert np.isnan(out[:, [7, 3], [1, 3]]).all()


def test_landsat_methods_against_transcriptions():
    rasterio = pytest.importorskip("rasterio")
    with rasterio.open(LANDSAT) as src:
        ms = src.read((1, 2, 3, 4)).astype(np.float64)
    pan = (ms[0] + ms[1] + ms[2]) / 3.0 + np.roll(ms[3], 2, axis=0) * 0.05
    np.testing.assert_allclose(velmora.pansharpen_compute(pan, ms, method="gs"),
                               numpy_gram_schmidt(pan, ms), rtol=1e-9, atol=1e-9)
    np.testing.assert_allclose(velmora.pansharpen_compute(pan, ms, method="pca"),
                               numpy_pca(pan, ms), rtol=1e-9, atol=1e-9)


@pytest.mark.parametrize("method", ("gs", "pca"))
def test_one_band_becomes_pan_moved_to_its_mean_and_spread(method):
    pan, ms = stack(6, 6, 1, seed=5)
    expected = (pan - pan.mean()) * (ms[0].std() / pan.std()) + ms[0].mean()
    out = velmora.pansharpen_compute(pan, ms, method=method)
    np.testing.assert_allclose(out[0], expected, rtol=1e-13)


def test_constant_single_band_stays_constant_under_gram_schmidt():
    pan, _ = stack(5, 5, 1)
    out = velmora.pansharpen_compute(pan, np.full((1, 5, 5), 0.75), method="gs")
    np.testing.assert_allclose(out, 0.75, rtol=1e-15)


def test_pca_with_unit_covariance_keeps_the_index_order():
    b1 = np.array([[1.0, -1.0], [1.0, -1.0]])
    b2 = np.array([[1.0, 1.0], [-1.0, -1.0]])
    pan = np.array([[0.0, 1.0], [3.0, 4.0]])
    out = velmora.pansharpen_compute(pan, np.stack([b1, b2]), method="pca")
    np.testing.assert_allclose(out[0], (pan - pan.mean()) / pan.std(), rtol=1e-15)
    np.testing.assert_array_equal(out[1], b2)


def test_pca_with_identical_bands():
    pan, ms = stack(6, 5, 1, seed=8)
    out = velmora.pansharpen_compute(pan, np.concatenate([ms, ms]), method="pca")
    expected = (pan - pan.mean()) * (ms[0].std() / pan.std()) + ms[0].mean()
    np.testing.assert_allclose(out, np.stack([expected, expected]), rtol=1e-12)


@pytest.mark.parametrize("method, message", [
    ("gs", "Algorithm error: Gram-Schmidt: need \u22652 valid pixels"),
    ("pca", "Algorithm error: PCA pansharpening: need \u22652 valid pixels to estimate covariance"),
])
def test_fewer_than_two_usable_pixels(method, message):
    pan, ms = stack(3, 3, 2)
    one = ms.copy()
    one[0].ravel()[1:] = NAN
    for p, m in ((pan, one), (np.full((3, 3), NAN), ms), (pan, np.full((2, 3, 3), INF)),
                 (np.zeros((0, 0)), np.zeros((2, 0, 0)))):
        with pytest.raises(ValueError) as e:
            velmora.pansharpen_compute(p, m, method=method)
        assert str(e.value) == message
    two = ms.copy()
    two[0].ravel()[2:] = NAN
    out = velmora.pansharpen_compute(pan, two, method=method)
    assert np.isfinite(out).sum() == 2 * 2


def test_constant_pan_and_bands_are_absorbed_by_the_floors():
    for method in ("gs", "pca"):
        out = velmora.pansharpen_compute(np.full((3, 4), 2.0), np.full((2, 3, 4), 5.0),
                                         method=method)
        np.testing.assert_array_equal(out, 5.0)


def test_empty_grids_brovey_and_cell_size():
    assert velmora.pansharpen_compute(np.zeros((0, 0)), np.zeros((2, 0, 0))).shape == (2, 0, 0)
    assert velmora.pansharpen_compute(np.zeros((0, 4)), np.zeros((3, 0, 4))).shape == (3, 0, 4)
    pan, ms = stack()
    for method in METHODS:
        reference = velmora.pansharpen_compute(pan, ms, method=method)
        for cell in (30.0, -5.0, 0.0):
            np.testing.assert_array_equal(
                velmora.pansharpen_compute(pan, ms, cell_size=cell, method=method), reference)


def test_strided_stacks_are_read_as_they_are():
    pan, ms = stack(6, 8, 3)
    views = [ms[::-1].copy()[::-1], ms[:, ::-1].copy()[:, ::-1], np.asfortranarray(ms),
             ms.transpose(0, 2, 1).copy().transpose(0, 2, 1)]
    for method in METHODS:
        reference = velmora.pansharpen_compute(pan, np.ascontiguousarray(ms), method=method)
        for view in views:
            np.testing.assert_array_equal(velmora.pansharpen_compute(pan, view, method=method),
                                          reference)


def test_overflowing_covariance_ends_in_an_orderly_way():
    pan, ms = stack(4, 4, 3)
    ms = ms * 1e200
    out = velmora.pansharpen_compute(pan, ms, method="pca")
    assert out.shape == ms.shape


def test_same_bits_on_one_cpu(tmp_path):
    rng = np.random.default_rng(2)
    dem = 1.0 + rng.random((4, 300, 211))
    dem[1, 5, 7] = NAN
    assert_same_bits_on_one_cpu(tmp_path, dem,
                                *(f"velmora.pansharpen_compute(d[0] + d[1], d, method='{m}')"
                                  for m in METHODS))
