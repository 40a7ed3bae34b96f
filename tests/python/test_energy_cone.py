"""energy_cone_compute: cones against their closed form, several sources,
source cells given as any sequence of pairs, refusals."""
import math

import numpy as np
import pytest
import velmora

from conftest import assert_same_bits_on_one_cpu


def cone_heights(dem, sources, angle, collapse, cell):
    """max(0, apex - distance * |cell| * tan(angle) - z) over the sources."""
    rows, cols = np.indices(dem.shape)
    t = math.tan(angle * 0.017453292519943295)
    best = np.zeros(dem.shape)
    for r, c in sources:
        apex = dem[r, c] + collapse
        h = apex - np.sqrt((rows - r) ** 2.0 + (cols - c) ** 2.0) * abs(cell) * t - dem
        best = np.where(h > best, h, best)
    return np.where(np.isnan(dem), np.nan, best)


def terrain(shape=(30, 40), seed=1):
    rng = np.random.default_rng(seed)
    return np.cumsum(np.cumsum(rng.normal(size=shape), axis=0), axis=1) * 3.0


@pytest.mark.parametrize("sources, angle, collapse, cell", [
    ([(15, 20)], 10.0, 0.0, 10.0),
    ([(0, 0)], 25.0, 40.0, 5.0),            # a source in the corner
    ([(3, 39), (29, 1)], 6.0, 15.0, 30.0),  # two cones: the higher surface counts
    ([(12, 12), (12, 12)], 89.9, 100.0, 1.0),
    ([(7, 33)], 15.0, -20.0, -8.0),         # a lowered apex; the cell size's magnitude
])
def test_matches_the_cone_formula(sources, angle, collapse, cell):
    dem = terrain()
    dem[20, 5] = np.nan
    got = velmora.energy_cone_compute(dem, sources, angle, collapse, cell)
    np.testing.assert_array_equal(got, cone_heights(dem, sources, angle, collapse, cell))
    assert np.isnan(got[20, 5]) and np.isnan(got).sum() == 1


@pytest.mark.parametrize("collapse, expected", [(12.5, 12.5), (0.0, 0.0), (-3.0, 0.0)])
def test_source_cell_gets_the_collapse_height(collapse, expected):
    out = velmora.energy_cone_compute(terrain(), [(10, 10)], 10.0, collapse, 10.0)
    assert out[10, 10] == expected


def test_two_sources_take_the_larger_height_not_the_sum():
    dem = np.zeros((1, 11))
    one = velmora.energy_cone_compute(dem, [(0, 4)], 45.0, 3.0)
    two = velmora.energy_cone_compute(dem, [(0, 6)], 45.0, 3.0)
    both = velmora.energy_cone_compute(dem, [(0, 4), (0, 6)], 45.0, 3.0)
    np.testing.assert_array_equal(both, np.maximum(one, two))
    assert both[0, 5] == pytest.approx(2.0, abs=1e-15)


@pytest.mark.parametrize("sources", [
    [(2, 3)], ((2, 3),), [[2, 3]], np.array([[2, 3]]), [(np.int64(2), np.uint8(3))],
])
def test_sources_as_any_sequence_of_pairs(sources):
    dem = terrain((5, 6))
    np.testing.assert_array_equal(velmora.energy_cone_compute(dem, sources),
                                  velmora.energy_cone_compute(dem, [(2, 3)]))


@pytest.mark.parametrize("sources, error, message", [
    (5, TypeError, "argument 'sources': 'int' object cannot be converted to "
                   "'sequence of (row, col) tuples'"),
    ("ab", TypeError, "argument 'sources': 'str' object cannot be converted to "
                      "'sequence of (row, col) tuples'"),
    ([(1, 2, 3)], TypeError, "argument 'sources': 'tuple' object cannot be converted to "
                             "'(row, col) tuple'"),
    ([7], TypeError, "argument 'sources': 'int' object cannot be converted to "
                     "'(row, col) tuple'"),
    ([(1.0, 2)], TypeError, "argument 'sources': 'float' object cannot be interpreted as an "
                            "integer"),
    ([(-1, 2)], OverflowError, "can't convert negative value to size_t"),
])
def test_malformed_sources(sources, error, message):
    with pytest.raises(error) as caught:
        velmora.energy_cone_compute(np.zeros((3, 3)), sources)
    assert str(caught.value) == message


@pytest.mark.parametrize("args, message", [
    (dict(sources=[], cone_angle_degrees=0.0), "at least one source is required"),
    (dict(cone_angle_degrees=0.0), r"cone_angle_degrees must be in the open interval \(0, 90\)"),
    (dict(cone_angle_degrees=90.0), r"cone_angle_degrees must be in the open interval \(0, 90\)"),
    (dict(cone_angle_degrees=-4.0), r"cone_angle_degrees must be in the open interval \(0, 90\)"),
    (dict(cone_angle_degrees=np.nan), r"cone_angle_degrees must be in the open interval \(0, 90\)"),
    (dict(cell_size=0.0), "cell size must be positive"),
    (dict(cell_size=np.nan), "cell size must be positive"),
    (dict(cell_size=np.inf), "cell size must be positive"),
    (dict(collapse_height=np.nan), r"Invalid parameter: collapse_height = NaN \(must be finite\)"),
    (dict(collapse_height=-np.inf), r"Invalid parameter: collapse_height = -inf \(must be finite\)"),
    (dict(sources=[(1, 1), (2, 9)]), r"source \(2, 9\) is outside the 4x5 grid"),
    (dict(sources=[(3, 4)]), r"source \(3, 4\) falls on a nodata cell"),
])
def test_refusals(args, message):
    dem = np.zeros((4, 5))
    dem[3, 4] = np.nan
    call = dict(dem=dem, sources=[(1, 1)])
    call.update(args)
    with pytest.raises(ValueError, match=f"^{message}$"):
        velmora.energy_cone_compute(**call)


def test_empty_grid_has_no_cell_for_a_source():
    with pytest.raises(ValueError, match=r"^source \(0, 0\) is outside the 0x3 grid$"):
        velmora.energy_cone_compute(np.zeros((0, 3)), [(0, 0)])


def test_same_bits_on_one_cpu(tmp_path):
    assert_same_bits_on_one_cpu(tmp_path, terrain((70, 80)),
                                "velmora.energy_cone_compute(d, [(5, 5), (60, 70)], 8.0, 20.0, 10.0)")
