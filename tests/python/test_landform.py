"""Landform classification: the worked cases, the border, and an independent
NumPy/scipy classification of a real DEM."""
import numpy as np
import pytest
import velmora
from scipy import ndimage

NAN = np.nan


def centre_block(value):
    """25 x 25, NaN except the 5 x 5 block 10..14 holding `value`."""
    out = np.full((25, 25), NAN)
    out[10:15, 10:15] = value
    return out


cols = np.tile(np.arange(25.0), (25, 1))


@pytest.mark.parametrize("dem, cell, expected", [
    (np.full((25, 25), 3.0), 1.0, centre_block(6)),   # flat: both positions middle, gentle
    (0.2 * cols, 1.0, centre_block(7)),               # ~11.3 degrees: steep middle
    (0.1 * cols, 1.0, centre_block(6)),               # ~5.7 degrees
    (0.1 * cols, 0.5, centre_block(7)),               # the same plane on smaller cells is steeper
])
def test_worked_cases(dem, cell, expected):
    np.testing.assert_array_equal(velmora.landform_classification_compute(dem, cell), expected)


def test_single_spike_is_class_1():
    dem = np.zeros((25, 25))
    dem[12, 12] = 100.0
    result = velmora.landform_classification_compute(dem)
    assert result[12, 12] == 1.0
    assert np.isnan(result[:10]).all() and np.isnan(result[:, 15:]).all()


@pytest.mark.parametrize("shape", [(20, 40), (40, 20), (0, 30), (30, 0), (1, 1)])
def test_grids_narrower_than_21_cells_are_nan(shape):
    result = velmora.landform_classification_compute(np.ones(shape))
    assert result.shape == shape and np.isnan(result).all()


def numpy_landforms(dem, cell):
    def tpi(radius):
        n = (2 * radius + 1) ** 2
        out = n / (n - 1) * (dem - ndimage.uniform_filter(dem, 2 * radius + 1))
        out[:radius], out[-radius:], out[:, :radius], out[:, -radius:] = NAN, NAN, NAN, NAN
        return out

    def z_score(t):
        v = t[~np.isnan(t)]
        return (t - v.mean()) / v.std()

    z = np.pad(dem, 1, mode="edge")
    dzdx = ((z[:-2, 2:] + 2 * z[1:-1, 2:] + z[2:, 2:]) - (z[:-2, :-2] + 2 * z[1:-1, :-2] + z[2:, :-2])) / (8 * cell)
    dzdy = ((z[2:, :-2] + 2 * z[2:, 1:-1] + z[2:, 2:]) - (z[:-2, :-2] + 2 * z[:-2, 1:-1] + z[:-2, 2:])) / (8 * cell)
    steep = np.degrees(np.arctan(np.hypot(dzdx, dzdy))) >= 6
    small, large = z_score(tpi(3)), z_score(tpi(10))
    hi_s, lo_s, hi_l, lo_l = small > 1, small < -1, large > 1, large < -1
    mid_s, mid_l = ~hi_s & ~lo_s, ~hi_l & ~lo_l
    classes = np.select(
        [hi_s & hi_l, hi_s & mid_l, hi_s & lo_l, mid_s & hi_l & steep, mid_s & hi_l,
         mid_s & mid_l & ~steep, mid_s & mid_l, mid_s & lo_l, lo_s & hi_l, lo_s & mid_l, lo_s & lo_l],
        [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11], NAN)
    classes[np.isnan(large)] = NAN
    return classes


def test_matches_numpy_classification_of_a_real_dem(olinda):
    dem, cell, _ = olinda
    ours = velmora.landform_classification_compute(dem, cell)
    theirs = numpy_landforms(dem, cell)
    np.testing.assert_array_equal(ours, theirs)
    assert len(np.unique(ours[~np.isnan(ours)])) >= 6
