"""Radar tools: decibel conversions, water masks and the Lee speckle filters,
against closed forms, SciPy window statistics and a cell-by-cell
transcription of the refined filter."""
import math

import numpy as np
import pytest
import velmora
from scipy import ndimage

from conftest import assert_same_bits_on_one_cpu

NAN, INF = np.nan, np.inf


def row(*values):
    return np.array([values], dtype=float)


@pytest.mark.parametrize("linear, db", [
    (1.0, 0.0), (10.0, 10.0), (100.0, 20.0), (0.5, 10 * math.log10(0.5)),
    (0.0, NAN), (-0.0, NAN), (-1.0, NAN), (NAN, NAN), (INF, INF),
])
def test_linear_to_db(linear, db):
    np.testing.assert_array_equal(velmora.sar_linear_to_db(row(linear)), row(db))


@pytest.mark.parametrize("db, linear", [
    (0.0, 1.0), (10.0, 10.0), (-10.0, 0.1), (20.0, 100.0), (-INF, 0.0), (INF, INF), (NAN, NAN),
])
def test_db_to_linear(db, linear):
    np.testing.assert_array_equal(velmora.sar_db_to_linear(row(db)), row(linear))


def test_decibels_round_trip():
    power = np.random.default_rng(1).lognormal(size=(40, 30))
    back = velmora.sar_db_to_linear(velmora.sar_linear_to_db(power))
    np.testing.assert_allclose(back, power, rtol=1e-14)


@pytest.mark.parametrize("values, threshold, water_above, expected", [
    ((-20, -15, -10, NAN), -15.0, False, (1, 0, 0, 255)),
    ((0.3, 0.2, 0.1, NAN), 0.2, True, (1, 0, 0, 255)),
    ((-INF, INF, 0.0), 0.0, False, (1, 0, 0)),
    ((-5.0, 5.0, NAN), NAN, False, (0, 0, 255)),  # a NaN threshold finds no water
    ((-5.0, 5.0, NAN), NAN, True, (0, 0, 255)),
])
def test_water_mask(values, threshold, water_above, expected):
    mask = velmora.sar_water_mask(row(*values), threshold, water_above=water_above)
    assert mask.dtype == np.uint8
    np.testing.assert_array_equal(mask, np.array([expected], dtype=np.uint8))


def test_water_mask_argument_errors():
    with pytest.raises(TypeError):
        velmora.sar_water_mask(row(1.0))
    with pytest.raises(TypeError, match="argument 'water_above'"):
        velmora.sar_water_mask(row(1.0), 0.0, water_above=1)


@pytest.mark.parametrize("call", [
    lambda a, cell: velmora.sar_linear_to_db(a, cell),
    lambda a, cell: velmora.sar_db_to_linear(a, cell),
    lambda a, cell: velmora.sar_water_mask(a, 0.5, False, cell),
    lambda a, cell: velmora.sar_lee_filter(a, 3, 2.0, cell),
    lambda a, cell: velmora.sar_lee_filter(a, 3, 2.0, cell, True),
])
def test_cell_size_changes_nothing_and_empty_shapes_stay_empty(call):
    a = np.random.default_rng(5).random((7, 6))
    reference = call(a, 1.0)
    for cell in (0.0, -5.0, NAN):
        np.testing.assert_array_equal(call(a, cell), reference)
    for shape in ((0, 4), (4, 0), (0, 0)):
        out = call(np.zeros(shape), 1.0)
        assert out.shape == shape and out.dtype == reference.dtype


# --- Lee filters -----------------------------------------------------------

def lee_weighting(values, z, looks):
    """Window statistics and weighting of the Lee filters, from a NumPy array of
    the window's valid values."""
    n = len(values)
    mean = values.sum() / n
    if n < 2 or mean == 0:
        return mean
    var = max((values * values).sum() / n - mean * mean, 0.0)
    ci2, cu2 = var / (mean * mean), 1.0 / looks
    w = 0.0 if ci2 <= cu2 else 1.0 - cu2 / ci2
    return mean + (z - mean) * w


def scipy_lee(image, window, looks):
    """Classic Lee from scipy's generic_filter: NaN padding outside the image
    reproduces windows cut off at the edges."""
    centre = window * window // 2

    def cell(values):
        if np.isnan(values[centre]):
            return NAN
        return lee_weighting(values[~np.isnan(values)], values[centre], looks)
    return ndimage.generic_filter(image, cell, size=window, mode="constant", cval=NAN)


def transcribed_refined_lee(image, window, looks):
    """The refined filter written out cell by cell: keys per split, first scan,
    choice of split and side, second scan."""
    rows, cols = image.shape
    half = window // 2
    out = np.full(image.shape, NAN)
    for r in range(rows):
        for c in range(cols):
            z = image[r, c]
            if math.isnan(z):
                continue
            cells = [(i - r, j - c, image[i, j])
                     for i in range(max(0, r - half), min(rows, r + half + 1))
                     for j in range(max(0, c - half), min(cols, c + half + 1))
                     if not math.isnan(image[i, j])]
            keys = lambda dr, dc: (dr, dc, dr + dc, dr - dc)  # noqa: E731
            neg = [[0, 0.0] for _ in range(4)]
            pos = [[0, 0.0] for _ in range(4)]
            for dr, dc, v in cells:
                for k, key in enumerate(keys(dr, dc)):
                    side = neg[k] if key < 0 else pos[k] if key > 0 else None
                    if side is not None:
                        side[0] += 1
                        side[1] += v
            best, split, positive = -1.0, None, True
            for k in range(4):
                if neg[k][0] == 0 or pos[k][0] == 0:
                    continue
                mn, mp = neg[k][1] / neg[k][0], pos[k][1] / pos[k][0]
                if abs(mp - mn) > best:
                    best, split, positive = abs(mp - mn), k, abs(z - mn) >= abs(z - mp)
            chosen = [v for dr, dc, v in cells
                      if split is None or keys(dr, dc)[split] == 0
                      or (keys(dr, dc)[split] > 0) == positive]
            n, s, q = 0, 0.0, 0.0
            for v in chosen:
                n, s, q = n + 1, s + v, q + v * v
            mean = s / n
            if n < 2 or mean == 0:
                out[r, c] = mean
                continue
            var = q / n - mean * mean
            var = var if var >= 0 else 0.0
            ci2, cu2 = var / (mean * mean), 1.0 / looks
            w = 0.0 if ci2 <= cu2 else 1.0 - cu2 / ci2
            out[r, c] = mean + (z - mean) * w
    return out


def speckled(rows, cols, seed, holes=0.08):
    """Gamma speckle on two flat regions with an edge, with some NaN holes."""
    rng = np.random.default_rng(seed)
    truth = np.where(np.add.outer(np.arange(rows), np.arange(cols)) < (rows + cols) / 2, 0.2, 1.0)
    image = truth * rng.gamma(2.0, 0.5, size=(rows, cols))
    image[rng.random(image.shape) < holes] = NAN
    return image


def test_worked_example():
    image = np.tile([1.0, 1.0, 9.0], (3, 1))
    np.testing.assert_array_equal(velmora.sar_lee_filter(image, 3, 1.0),
                                  np.tile([1.0, 3.5208333333333326, 5.0], (3, 1)))
    np.testing.assert_array_equal(velmora.sar_lee_filter(image, 3, 1.0, refined=True),
                                  np.tile([1.0, 1.0, 6.333333333333333], (3, 1)))


@pytest.mark.parametrize("shape, window, looks, seed", [
    ((13, 17), 3, 1.0, 0), ((13, 17), 5, 4.0, 1), ((9, 8), 7, 2.0, 2),
    ((1, 12), 3, 1.0, 3), ((12, 1), 5, 1.0, 4), ((4, 5), 11, 1.0, 5),
])
def test_classic_lee_matches_scipy_window_statistics(shape, window, looks, seed):
    image = speckled(*shape, seed)
    np.testing.assert_allclose(velmora.sar_lee_filter(image, window, looks),
                               scipy_lee(image, window, looks), rtol=1e-12, atol=1e-15)


@pytest.mark.parametrize("shape, window, looks, seed", [
    ((13, 17), 3, 1.0, 0), ((13, 17), 5, 4.0, 1), ((9, 8), 7, 2.0, 2),
    ((1, 12), 3, 1.0, 3), ((12, 1), 5, 1.0, 4), ((4, 5), 11, 1.0, 5),
])
def test_refined_lee_matches_cell_by_cell_transcription(shape, window, looks, seed):
    image = speckled(*shape, seed)
    np.testing.assert_array_equal(velmora.sar_lee_filter(image, window, looks, refined=True),
                                  transcribed_refined_lee(image, window, looks))


def test_refined_keeps_an_edge_the_classic_filter_smears():
    image = np.where(np.arange(12)[None, :] < 6, 1.0, 10.0) * np.ones((12, 1))
    classic = velmora.sar_lee_filter(image, 5, 10.0)
    refined = velmora.sar_lee_filter(image, 5, 10.0, refined=True)
    # Away from the corners, where a diagonal split can win, the edge stays sharp.
    np.testing.assert_allclose(refined[2:-2], image[2:-2], rtol=1e-14)
    assert classic[6, 5] > 1.3 and classic[6, 6] < 9.3


@pytest.mark.parametrize("image, expected", [
    ([[1, 2, 3], [4, NAN, 6], [7, 8, 9]], NAN),                   # a NaN centre stays NaN
    ([[NAN, NAN, NAN], [NAN, 4.5, NAN], [NAN, NAN, NAN]], 4.5),   # alone: itself
    ([[0.0] * 3] * 3, 0.0),                                       # zero mean
    ([[2.5] * 3] * 3, 2.5),                                       # no variation: the value
])
def test_lee_centre_rules(image, expected):
    for refined in (False, True):
        got = velmora.sar_lee_filter(np.array(image, dtype=float), 3, 1.0, refined=refined)[1, 1]
        assert got == pytest.approx(expected, rel=1e-15, nan_ok=True)


def test_looks_sets_how_much_of_the_centre_is_kept():
    image = speckled(20, 20, 9, holes=0.0)
    np.testing.assert_allclose(velmora.sar_lee_filter(image, 5, 1e12), image, rtol=1e-9)
    # With one look, windows no more variable than speckle (Ci^2 <= 1) give
    # their mean; checked on the interior, where windows are whole.
    inner = (slice(2, -2), slice(2, -2))
    mean = ndimage.uniform_filter(image, 5)[inner]
    var = ndimage.uniform_filter(image * image, 5)[inner] - mean * mean
    calm = var / mean**2 <= 1.0 - 1e-9
    assert calm.sum() > 50
    one = velmora.sar_lee_filter(image, 5, 1.0)[inner]
    np.testing.assert_allclose(one[calm], mean[calm], rtol=1e-12)


def test_windows_wider_than_the_raster_cover_it():
    image = speckled(6, 9, 12)
    covering = velmora.sar_lee_filter(image, 19, 1.0)
    for window in (2**20 + 1, 2**64 - 1):
        for refined in (False, True):
            np.testing.assert_array_equal(
                velmora.sar_lee_filter(image, window, 1.0, refined=refined),
                velmora.sar_lee_filter(image, 19, 1.0, refined=refined))
    np.testing.assert_array_equal(covering, velmora.sar_lee_filter(image, 17, 1.0))


@pytest.mark.parametrize("window, looks, message", [
    (0, 1.0, "window_size must be an odd number >= 3"),
    (1, 1.0, "window_size must be an odd number >= 3"),
    (2, 1.0, "window_size must be an odd number >= 3"),
    (4, 0.0, "window_size must be an odd number >= 3"),  # the window is checked first
    (8, 1.0, "window_size must be an odd number >= 3"),
    (3, 0.0, "looks (ENL) must be positive"),
    (5, -1.0, "looks (ENL) must be positive"),
    (3, NAN, "looks (ENL) must be positive"),
])
def test_lee_parameter_errors(window, looks, message):
    for refined in (False, True):
        for shape in ((4, 4), (0, 3)):
            with pytest.raises(ValueError) as e:
                velmora.sar_lee_filter(np.ones(shape), window, looks, refined=refined)
            assert str(e.value) == message


def test_lee_argument_errors():
    with pytest.raises(OverflowError):
        velmora.sar_lee_filter(np.ones((3, 3)), -3)
    with pytest.raises(TypeError, match="argument 'window_size'"):
        velmora.sar_lee_filter(np.ones((3, 3)), 3.0)
    with pytest.raises(TypeError, match="argument 'refined'"):
        velmora.sar_lee_filter(np.ones((3, 3)), refined="yes")
    with pytest.raises(ValueError, match="^array must be contiguous C-order$"):
        velmora.sar_lee_filter(np.ones((6, 6))[::2])


def test_same_bits_on_one_cpu(tmp_path):
    image = speckled(260, 190, 21)
    assert_same_bits_on_one_cpu(tmp_path, image,
                                "velmora.sar_lee_filter(d, 7, 2.0)",
                                "velmora.sar_lee_filter(d, 5, 1.0, refined=True)",
                                "velmora.sar_linear_to_db(d)",
                                "velmora.sar_water_mask(d, 0.5)")
