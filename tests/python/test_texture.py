"""GLCM texture features against scikit-image's graycomatrix and a literal
per-cell reference; Sobel and Laplacian against scipy.ndimage; the worked
cases, the refusals and thread-count independence."""
import numpy as np
import pytest
import velmora
from scipy import ndimage

from conftest import assert_same_bits_on_one_cpu

NAN, INF = np.nan, np.inf
FEATURES = ("energy", "contrast", "homogeneity", "correlation", "entropy", "dissimilarity")


def grey_levels(data, levels=32):
    """(v - min) / (max - min) x 31, rounded half away from zero."""
    finite = np.isfinite(data)
    lo, hi = data[finite].min(), data[finite].max()
    x = np.where(finite, (data - lo) / (hi - lo) * (levels - 1), 0.0)
    whole = np.floor(x)
    return np.clip(whole + (x - whole >= 0.5), 0, levels - 1).astype(int), finite


def features_of(counts):
    """The six features of a co-occurrence count matrix."""
    p = counts / counts.sum()
    i, j = np.indices(p.shape)
    mi, mj = (i * p).sum(), (j * p).sum()
    si, sj = np.sqrt(((i - mi) ** 2 * p).sum()), np.sqrt(((j - mj) ** 2 * p).sum())
    nz = p[p > 0]
    return {
        "energy": (p ** 2).sum(),
        "contrast": ((i - j) ** 2 * p).sum(),
        "homogeneity": (p / (1 + np.abs(i - j))).sum(),
        "correlation": 0.0 if si < 1e-15 or sj < 1e-15 else ((i - mi) * (j - mj) * p).sum() / (si * sj),
        "entropy": -(nz * np.log(nz)).sum(),
        "dissimilarity": (np.abs(i - j) * p).sum(),
    }


def glcm_reference(data, radius, distance, feature):
    """Every cell's matrix built from scratch: window cells inside the raster,
    partners anywhere inside it, both finite, counted in both orders."""
    g, finite = grey_levels(data)
    rows, cols = data.shape
    offsets = [(0, distance), (-distance, distance), (-distance, 0), (-distance, -distance)]
    out = np.full(data.shape, NAN)
    for r in range(rows):
        for c in range(cols):
            counts = np.zeros((32, 32))
            for a in range(max(0, r - radius), min(rows, r + radius + 1)):
                for b in range(max(0, c - radius), min(cols, c + radius + 1)):
                    for dr, dc in offsets:
                        pa, pb = a + dr, b + dc
                        if 0 <= pa < rows and 0 <= pb < cols and finite[a, b] and finite[pa, pb]:
                            counts[g[a, b], g[pa, pb]] += 1
                            counts[g[pa, pb], g[a, b]] += 1
            if counts.sum() > 0:
                out[r, c] = features_of(counts)[feature]
    return out


def test_glcm_checkerboard():
    board = (np.indices((9, 9)).sum(axis=0) % 2).astype(float)
    contrast = velmora.haralick_glcm_compute(board, 1, 1, "contrast")
    # East and north partners always differ, diagonal ones never: half the
    # pairs sit at (0, 31) and (31, 0), where windows and partners fit.
    np.testing.assert_allclose(contrast[2:-1, 2:-2], 0.5 * 31 ** 2, rtol=1e-15)
    np.testing.assert_allclose(velmora.haralick_glcm_compute(board, 1, 1, "dissimilarity")[4, 4],
                               0.5 * 31, rtol=1e-15)


@pytest.mark.parametrize("distance", [1, 2, 3])
def test_glcm_whole_raster_window_matches_scikit_image(distance):
    skimage_feature = pytest.importorskip("skimage.feature")
    rng = np.random.default_rng(distance)
    data = rng.normal(0, 1, (9, 11))
    g, _ = grey_levels(data)
    # With a radius beyond the raster every window is the whole raster, and
    # every partner lies in it: the matrix is scikit-image's over the four
    # directions, symmetric. Its diagonal partners lie d cells away in rows
    # and columns at the distance d sqrt(2).
    p = skimage_feature.graycomatrix(g.astype(np.uint8), [distance, distance * np.sqrt(2)],
                                     [0, np.pi / 4, np.pi / 2, 3 * np.pi / 4],
                                     levels=32, symmetric=True)
    counts = p[:, :, 0, 0] + p[:, :, 0, 2] + p[:, :, 1, 1] + p[:, :, 1, 3]
    expected = features_of(counts.astype(float))
    for feature in FEATURES:
        result = velmora.haralick_glcm_compute(data, 20, distance, feature)
        np.testing.assert_allclose(result, expected[feature], rtol=1e-12, err_msg=feature)


@pytest.mark.parametrize("radius, distance", [(1, 1), (2, 1), (1, 2), (3, 0)])
def test_glcm_matches_the_literal_reference(radius, distance):
    rng = np.random.default_rng(10 * radius + distance)
    data = np.round(rng.normal(0, 3, (10, 12)), 1)
    data[rng.random(data.shape) < 0.1] = NAN
    data[4, 5] = INF
    for feature in FEATURES:
        np.testing.assert_allclose(velmora.haralick_glcm_compute(data, radius, distance, feature),
                                   glcm_reference(data, radius, distance, feature),
                                   rtol=1e-12, atol=1e-15, equal_nan=True, err_msg=feature)


def test_glcm_window_cases():
    data = np.zeros((8, 8))
    data[7, 7] = 1.0
    data[5, 2] = NAN
    # One grey level in every pair: contrast, dissimilarity, entropy and
    # correlation 0, energy and homogeneity 1.
    expected = {"contrast": 0, "dissimilarity": 0, "entropy": 0, "correlation": 0,
                "energy": 1, "homogeneity": 1}
    for feature, value in expected.items():
        assert velmora.haralick_glcm_compute(data, 1, 1, feature)[1, 1] == value, feature
    # A NaN centre among finite cells still gets a feature.
    assert np.isfinite(velmora.haralick_glcm_compute(data, 1, 1)[5, 2])
    # Distance 0 pairs each cell with itself.
    rng = np.random.default_rng(1)
    noisy = rng.normal(size=(6, 7))
    for feature in ("contrast", "dissimilarity"):
        assert (velmora.haralick_glcm_compute(noisy, 2, 0, feature) == 0).all()
    # Partners beyond the raster: no pair anywhere.
    assert np.isnan(velmora.haralick_glcm_compute(noisy, 1, 7)).all()
    assert np.isnan(velmora.haralick_glcm_compute(noisy, 2, 2**64 - 1)).all()
    # A window of NaN cells only, or pairs that all have a NaN member.
    lonely = np.full((7, 7), NAN)
    lonely[0, 0], lonely[0, 6] = 1.0, 2.0
    result = velmora.haralick_glcm_compute(lonely, 1, 1)
    assert np.isnan(result[3, 3]) and np.isnan(result[0, 0])
    # Synonyms.
    for a, b in (("asm", "energy"), ("idm", "homogeneity")):
        np.testing.assert_array_equal(velmora.haralick_glcm_compute(noisy, 1, 1, a),
                                      velmora.haralick_glcm_compute(noisy, 1, 1, b))
    # A huge radius is the whole raster.
    np.testing.assert_array_equal(velmora.haralick_glcm_compute(noisy, 2**64 - 1, 1),
                                  velmora.haralick_glcm_compute(noisy, 7, 1))


def test_glcm_range_beyond_the_largest_double():
    # max - min overflows: grey levels come out as for the same values scaled down.
    rng = np.random.default_rng(4)
    small = rng.uniform(-1, 1, (8, 9))
    small[0, 0], small[0, 1] = -1.0, 1.0
    for feature in FEATURES:
        np.testing.assert_array_equal(
            velmora.haralick_glcm_compute(small * 1.7e308, 2, 1, feature),
            velmora.haralick_glcm_compute(small, 2, 1, feature), err_msg=feature)


@pytest.mark.parametrize("call, message", [
    (lambda: velmora.haralick_glcm_compute(np.ones((5, 5)), 0), "Algorithm error: GLCM radius must be > 0"),
    (lambda: velmora.haralick_glcm_compute(np.full((5, 5), 3.0)),
     "Algorithm error: Raster has no value range for GLCM"),
    (lambda: velmora.haralick_glcm_compute(np.full((5, 5), NAN)),
     "Algorithm error: Raster has no value range for GLCM"),
    (lambda: velmora.haralick_glcm_compute(np.zeros((0, 4))),
     "Algorithm error: Raster has no value range for GLCM"),
    (lambda: velmora.haralick_glcm_compute(np.arange(4.0).reshape(2, 2), texture="ASM"),
     "Unknown texture type: ASM"),
    (lambda: velmora.haralick_glcm_compute(np.ones((2, 2)), 0, texture="x\0y"),
     "Unknown texture type: x\0y"),
    (lambda: velmora.sobel_edge_compute(np.ones((2, 5))), "Algorithm error: Sobel requires at least 3x3 raster"),
    (lambda: velmora.sobel_edge_compute(np.ones((5, 2))), "Algorithm error: Sobel requires at least 3x3 raster"),
    (lambda: velmora.laplacian_compute(np.ones((0, 0))),
     "Algorithm error: Laplacian requires at least 3x3 raster"),
    (lambda: velmora.laplacian_compute(np.ones((2, 5))),
     "Algorithm error: Laplacian requires at least 3x3 raster"),
])
def test_refusals(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == message


def centre_only(value):
    out = np.full((3, 3), NAN)
    out[1, 1] = value
    return out


@pytest.mark.parametrize("fn, data, expected", [
    # A vertical step: gy is 0 throughout.
    (velmora.sobel_edge_compute, np.tile([0, 0, 10, 10, 10.0], (4, 1)),
     np.array([[NAN] * 5, [NAN, 40, 40, 0, NAN], [NAN, 40, 40, 0, NAN], [NAN] * 5])),
    # NaN neighbours read as 0, and the centre is not read.
    (velmora.sobel_edge_compute, np.full((3, 3), NAN), centre_only(0.0)),
    (velmora.sobel_edge_compute, np.array([[NAN, 1, 1], [1, NAN, 1], [1, 1, 1.0]]),
     centre_only(np.sqrt(2.0))),
    (velmora.laplacian_compute, np.array([[1, 1, 1], [1, 0, 1], [1, 1, 1.0]]), centre_only(4.0)),
    (velmora.laplacian_compute, np.array([[1, NAN, 1], [1, 0, 1], [1, 1, 1.0]]), centre_only(NAN)),
    # Corners take no part in the Laplacian.
    (velmora.laplacian_compute, np.array([[NAN, 1, NAN], [1, 0, 1], [NAN, 1, NAN]]),
     centre_only(4.0)),
    (velmora.laplacian_compute, np.full((4, 4), 2.5),
     np.array([[NAN] * 4, [NAN, 0, 0, NAN], [NAN, 0, 0, NAN], [NAN] * 4])),
    (velmora.sobel_edge_compute, np.full((4, 4), 2.5),
     np.array([[NAN] * 4, [NAN, 0, 0, NAN], [NAN, 0, 0, NAN], [NAN] * 4])),
])
def test_edge_worked_cases(fn, data, expected):
    np.testing.assert_array_equal(fn(data), expected)


def test_edges_match_scipy_in_the_interior(olinda):
    dem = olinda[0].copy()
    rng = np.random.default_rng(2)
    dem[rng.random(dem.shape) < 0.02] = NAN
    zeroed = np.where(np.isnan(dem), 0.0, dem)
    gx, gy = ndimage.sobel(zeroed, axis=1), ndimage.sobel(zeroed, axis=0)
    sobel = velmora.sobel_edge_compute(dem)
    np.testing.assert_allclose(sobel[1:-1, 1:-1], np.sqrt(gx * gx + gy * gy)[1:-1, 1:-1],
                               rtol=1e-13, atol=1e-12)
    laplacian = velmora.laplacian_compute(dem)
    np.testing.assert_allclose(laplacian[1:-1, 1:-1], ndimage.laplace(dem)[1:-1, 1:-1],
                               rtol=1e-13, atol=1e-12, equal_nan=True)
    for result in (sobel, laplacian):
        assert np.isnan(result[[0, -1], :]).all() and np.isnan(result[:, [0, -1]]).all()


def test_same_bits_on_one_cpu(tmp_path, olinda):
    dem = olinda[0].copy()
    dem[30:40, 50:52] = NAN
    assert_same_bits_on_one_cpu(tmp_path, dem, "velmora.haralick_glcm_compute(d, 3, 1, 'entropy')",
                                "velmora.haralick_glcm_compute(d, 2, 2, 'correlation')",
                                "velmora.sobel_edge_compute(d)", "velmora.laplacian_compute(d)")
