"""Patch labelling, moving-window diversity and patch density, landscape
metrics: hand-checked class rasters, scikit-image's labelling (same numbering
by first appearance), NumPy transcriptions of the indices, and the thread count."""
import math

import numpy as np
import pytest
import velmora
from skimage import measure

from conftest import assert_same_bits_on_one_cpu

NAN, INF = np.nan, np.inf
CHECKER = np.indices((6, 7)).sum(axis=0) % 2 + 1.0  # classes 1 and 2


def skimage_labels(classes, connectivity8):
    """skimage labels equal neighbouring values; NaN cells go to a background
    value no class takes, and classes are the rounded values."""
    rounded = np.where(np.isnan(classes), 0, np.sign(classes) * np.floor(np.abs(classes) + 0.5))
    background = rounded.min() - 1
    keyed = np.where(np.isnan(classes), background, rounded)
    labels, n = measure.label(keyed, connectivity=2 if connectivity8 else 1, background=background,
                              return_num=True)
    return labels.astype(np.float64), n


@pytest.mark.parametrize("classes, connectivity8, expected_labels, expected_n", [
    (np.full((3, 4), 7.0), True, np.ones((3, 4)), 1),
    # A U whose arms meet at the bottom: one patch, numbered by its first cell.
    (np.array([[1, 2, 1], [1, 2, 1], [1, 1, 1.]]), True,
     np.array([[1, 2, 1], [1, 2, 1], [1, 1, 1.]]), 2),
    # 0.6 and 1.4 are class 1; 0.4 is class 0, a class like any other.
    (np.array([[0.6, 1.4, 0.4]]), True, np.array([[1, 1, 2.]]), 2),
    (np.array([[0.0, 0.0], [NAN, 0.0]]), True, np.array([[1, 1], [0, 1.]]), 1),
    # A diagonal pair joins only with 8-connectivity.
    (np.array([[5, 1], [1, 5.]]), True, np.array([[1, 2], [2, 1.]]), 2),
    (np.array([[5, 1], [1, 5.]]), False, np.array([[1, 2], [3, 4.]]), 4),
    # NaN separates patches and gets 0; all NaN gives no patch.
    (np.array([[3, NAN, 3.]]), True, np.array([[1, 0, 2.]]), 2),
    (np.full((2, 3), NAN), True, np.zeros((2, 3)), 0),
    # Values beyond the 64-bit range saturate into one class.
    (np.array([[1e19, 1e300, INF]]), False, np.array([[1, 1, 1.]]), 1),
])
def test_hand_checked_patches(classes, connectivity8, expected_labels, expected_n):
    labels, n = velmora.label_patches_compute(classes, connectivity8)
    np.testing.assert_array_equal(labels, expected_labels)
    assert n == expected_n and type(n) is int
    assert labels.dtype == np.float64


@pytest.mark.parametrize("connectivity8, patches", [(False, 42), (True, 2)])
def test_checkerboard(connectivity8, patches):
    assert velmora.label_patches_compute(CHECKER, connectivity8)[1] == patches


@pytest.mark.parametrize("seed, shape, classes, gaps", [
    (1, (150, 77), 3, 0.05),    # many small patches across many row strips
    (2, (300, 64), 2, 0.0),     # patches that wind through every strip
    (3, (40, 1), 2, 0.1), (4, (1, 60), 3, 0.1),
])
@pytest.mark.parametrize("connectivity8", [False, True])
def test_matches_scikit_image(seed, shape, classes, gaps, connectivity8):
    rng = np.random.default_rng(seed)
    data = rng.integers(0, classes, shape) + rng.uniform(-0.49, 0.49, shape)
    if seed == 2:  # long, thin, winding bands
        data = np.round(np.cumsum(rng.normal(size=shape), axis=0) / 3)
    data[rng.random(shape) < gaps] = NAN
    labels, n = velmora.label_patches_compute(data, connectivity8)
    expected, expected_n = skimage_labels(data, connectivity8)
    assert n == expected_n
    np.testing.assert_array_equal(labels, expected)


@pytest.mark.parametrize("shape", [(0, 5), (5, 0), (0, 0)])
def test_empty_raster_is_refused(shape):
    with pytest.raises(ValueError, match="^Empty raster$"):
        velmora.label_patches_compute(np.zeros(shape))


def numpy_diversity(classes, radius):
    """Shannon, Simpson and patch density over each clipped window, literally:
    class counts in ascending class order, patches by scikit-image's
    4-connected labelling of the window alone."""
    rows, cols = classes.shape
    shannon, simpson, density = (np.full(classes.shape, NAN) for _ in range(3))
    for r in range(rows):
        for c in range(cols):
            window = classes[max(r - radius, 0):r + radius + 1, max(c - radius, 0):c + radius + 1]
            values = window[~np.isnan(window)]
            if values.size == 0:
                continue
            rounded = np.sign(values) * np.floor(np.abs(values) + 0.5)
            _, counts = np.unique(rounded, return_counts=True)
            h, s = 0.0, 0.0
            for k in counts:
                p = k / values.size
                h = h - math.log(p) * p
                s = s + p * p
            shannon[r, c], simpson[r, c] = h, 1.0 - s
            whole = np.sign(window) * np.floor(np.abs(window) + 0.5)
            density[r, c] = skimage_labels(whole, False)[1] / values.size
    return shannon, simpson, density


@pytest.mark.parametrize("radius", [1, 2, 3])
def test_indices_match_a_numpy_transcription(radius):
    rng = np.random.default_rng(radius)
    classes = rng.integers(0, 4, (19, 23)) + rng.uniform(-0.45, 0.45, (19, 23))
    classes[rng.random(classes.shape) < 0.1] = NAN
    classes[2:6, 3:9] = NAN  # a gap wider than some windows
    shannon, simpson, density = numpy_diversity(classes, radius)
    np.testing.assert_allclose(velmora.shannon_diversity_compute(classes, radius), shannon,
                               rtol=1e-14, atol=1e-15)
    np.testing.assert_allclose(velmora.simpson_diversity_compute(classes, radius), simpson,
                               rtol=1e-14, atol=1e-15)
    np.testing.assert_array_equal(velmora.patch_density_compute(classes, radius), density)


@pytest.mark.parametrize("classes, radius, cell, shannon, simpson, density", [
    # One class: no diversity; one patch over the window's cells.
    (np.full((5, 5), 2.0), 1, (2, 2), 0.0, 0.0, 1 / 9),
    (np.full((5, 5), 2.0), 1, (0, 0), 0.0, 0.0, 1 / 4),
    # Checkerboard, interior: 5 and 4 cells of two classes, nine 1-cell patches.
    (CHECKER, 1, (2, 2), -(5 / 9 * math.log(5 / 9) + 4 / 9 * math.log(4 / 9)), 40 / 81, 1.0),
    # Four equally frequent classes.
    (np.array([[1, 2], [3, 4.]]), 1, (0, 0), math.log(4), 0.75, 1.0),
    # 0.4 and -0.4 are class 0; 2.5 is class 3 and -2.5 class -3.
    (np.array([[0.4, -0.4]]), 1, (0, 0), 0.0, 0.0, 0.5),
    (np.array([[2.5, 3.0, -2.5, -3.0]]), 3, (0, 0), math.log(2), 0.5, 0.5),
])
def test_hand_checked_windows(classes, radius, cell, shannon, simpson, density):
    assert velmora.shannon_diversity_compute(classes, radius)[cell] == pytest.approx(shannon, abs=1e-15)
    assert velmora.simpson_diversity_compute(classes, radius)[cell] == pytest.approx(simpson, abs=1e-15)
    assert velmora.patch_density_compute(classes, radius)[cell] == pytest.approx(density, rel=1e-15)


def test_gaps_and_whole_grid_windows():
    classes = np.array([[1, 2, 2], [NAN, NAN, 1], [3, 3, NAN]])
    for fn in (velmora.shannon_diversity_compute, velmora.simpson_diversity_compute,
               velmora.patch_density_compute):
        assert not np.isnan(fn(classes, 1)[1, 0])  # a NaN centre with valid neighbours
        assert np.isnan(fn(np.full((3, 3), NAN), 1)).all()
        # A radius reaching past the grid: every window is the whole grid.
        whole = fn(classes, 2**64 - 1)
        np.testing.assert_array_equal(whole, np.full(classes.shape, whole[0, 0]))
    # Patch density of the whole grid: its 4-connected patches over its cells.
    assert velmora.patch_density_compute(classes, 10)[0, 0] == 4 / 6


@pytest.mark.parametrize("fn, text", [
    (velmora.shannon_diversity_compute, "Algorithm error: Diversity radius must be > 0"),
    (velmora.simpson_diversity_compute, "Algorithm error: Diversity radius must be > 0"),
    (velmora.patch_density_compute, "Algorithm error: Patch density radius must be > 0"),
])
def test_window_errors_and_shapes(fn, text):
    with pytest.raises(ValueError, match=f"^{text}$"):
        fn(CHECKER, 0)
    with pytest.raises(OverflowError):
        fn(CHECKER, -1)
    with pytest.raises(TypeError, match="argument 'radius'"):
        fn(CHECKER, 2.0)
    assert fn.__text_signature__ == "(classification, radius=3)"
    for shape in [(0, 3), (3, 0), (0, 0)]:
        assert fn(np.zeros(shape)).shape == shape


@pytest.mark.parametrize("classes, expected", [
    (np.full((2, 3), 4.0), (0.0, 0.0, 1, 1, 6.0, 6)),
    (np.array([[1, 2], [3, 4.]]), (math.log(4), 0.75, 4, 4, 4.0, 4)),
    # 0.4 and -0.4 are one class, 2.5 and 3.4 another; NaN cells are not counted.
    (np.array([[0.4, -0.4, 2.5, 3.4], [NAN, 0.4, NAN, 2.5], [0.4, 0.4, 3.4, 3.4]]),
     (math.log(2), 0.5, 2, 2, 10.0, 10)),
])
def test_landscape_metrics(classes, expected):
    got = velmora.landscape_metrics_compute(classes)
    assert [type(v) for v in got] == [float, float, int, int, float, int]
    assert got[2:] == expected[2:]
    assert got[0] == pytest.approx(expected[0], abs=1e-15)
    assert got[1] == pytest.approx(expected[1], abs=1e-15)


def test_landscape_metrics_count_8_connected_patches():
    rng = np.random.default_rng(9)
    classes = rng.integers(0, 3, (60, 45)).astype(float)
    classes[rng.random(classes.shape) < 0.1] = NAN
    assert velmora.landscape_metrics_compute(classes)[2] == velmora.label_patches_compute(classes)[1]
    assert velmora.landscape_metrics_compute(CHECKER)[2] == 2


@pytest.mark.parametrize("classes", [np.full((3, 3), NAN), np.zeros((0, 4)), np.zeros((4, 0))])
def test_landscape_metrics_without_valid_cells(classes):
    with pytest.raises(ValueError, match="^No valid cells in classification$"):
        velmora.landscape_metrics_compute(classes)


def test_same_bits_on_one_cpu(tmp_path):
    rng = np.random.default_rng(4)
    classes = np.round(np.cumsum(rng.normal(size=(200, 90)), axis=1) / 4)
    classes[rng.random(classes.shape) < 0.03] = NAN
    assert_same_bits_on_one_cpu(tmp_path, classes, "velmora.label_patches_compute(d)[0]",
                                "velmora.label_patches_compute(d, False)[0]",
                                "velmora.shannon_diversity_compute(d, 3)",
                                "velmora.simpson_diversity_compute(d, 2)",
                                "velmora.patch_density_compute(d, 2)",
                                "np.array(velmora.landscape_metrics_compute(d))")
