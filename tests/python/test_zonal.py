"""Zonal statistics: names, zone rounding, hand-checked zones, ties, alignment,
NumPy per zone on random rasters, and the thread count."""
import math

import numpy as np
import pytest
import velmora

from conftest import assert_same_bits_on_one_cpu

NAN, INF = np.nan, np.inf
STATISTICS = ["mean", "std", "min", "max", "range", "sum", "count", "median", "majority",
              "minority", "variety"]


def zonal(values, zones, statistic):
    return velmora.zonal_statistics_compute(np.asarray(values, float), np.asarray(zones, float),
                                            statistic=statistic)


def one_zone(values, statistic):
    """The statistic of `values` as a single zone (one row of zone 1)."""
    return zonal([values], [[1.0] * len(values)], statistic)[0, 0]


@pytest.mark.parametrize("values, statistic, expected", [
    ([1, 2, 3, 4], "mean", 2.5),
    ([1, 2, 3, 4], "std", math.sqrt(1.25)),
    ([1, 2, 3, 4], "median", 2.5),
    ([1, 2, 3, 4], "range", 3.0),
    ([1, 2, 3, 4], "variety", 4.0),
    ([4, 1, 3], "min", 1.0),
    ([4, 1, 3], "max", 4.0),
    ([4, 1, 3], "sum", 8.0),
    ([4, 1, 3], "count", 3.0),
    ([5, 5, 7], "majority", 5.0),
    ([5, 5, 7], "minority", 7.0),
    ([5, 5, 7], "median", 5.0),
    # Ties go to the smallest value.
    ([2, 1, 2, 1], "majority", 1.0),
    ([3, 2, 1], "minority", 1.0),
    ([0.0, -0.0], "variety", 2.0),   # told apart by their bits
    # One value v: std and range 0, variety 1.
    ([6.5], "std", 0.0), ([6.5], "range", 0.0), ([6.5], "variety", 1.0), ([6.5], "minority", 6.5),
    # An infinite value counts.
    ([INF], "sum", INF), ([INF], "mean", INF), ([INF], "std", NAN), ([INF], "range", NAN),
    ([1, INF], "max", INF),
])
def test_hand_checked_zones(values, statistic, expected):
    got = one_zone(values, statistic)
    if math.isnan(expected):
        assert math.isnan(got)
    else:
        assert got == pytest.approx(expected, rel=1e-15)


def test_zero_ties_follow_the_sign():
    assert math.copysign(1, one_zone([0.0, -0.0], "majority")) == -1  # -0.0 sorts first
    assert math.copysign(1, one_zone([0.0, -0.0, 0.0], "majority")) == 1


@pytest.mark.parametrize("name, statistic", [
    ("MEAN", "mean"), ("Std", "std"), ("StdDev", "std"), ("stddev", "std"), ("VARIETY", "variety"),
])
def test_names_are_case_insensitive(name, statistic):
    values = [[1.0, 5.0, 2.0]]
    np.testing.assert_array_equal(zonal(values, [[1, 1, 1]], name), zonal(values, [[1, 1, 1]], statistic))


@pytest.mark.parametrize("name, quoted", [("stdev", "stdev"), ("Foo", "foo"), ("ÄVG", "ävg"),
                                          ("mean ", "mean "), ("mode", "mode")])
def test_unknown_names(name, quoted):
    with pytest.raises(ValueError) as info:
        zonal([[1.0]], [[1.0]], name)
    assert str(info.value) == (
        f"unknown zonal statistic '{quoted}' (expected one of: mean, stddev, min, max, range, "
        "sum, count, median, majority, minority, variety)")


def test_zone_values_round_half_away_from_zero():
    values = np.array([[10.0, 20.0, 30.0, 40.0, 50.0]])
    zones = np.array([[2.5, 3.0, -2.5, 0.4, NAN]])  # zones 3, 3, -3, none, none
    np.testing.assert_array_equal(zonal(values, zones, "sum"), [[30.0, 30.0, 30.0, NAN, NAN]])
    np.testing.assert_array_equal(zonal(values, zones, "count"), [[2.0, 2.0, 1.0, NAN, NAN]])


def test_nan_values():
    values = np.array([[1.0, NAN, 3.0, NAN, NAN]])
    zones = np.array([[7.0, 7.0, 7.0, 8.0, 8.0]])  # zone 8 holds only NaN values
    for statistic in STATISTICS:
        out = zonal(values, zones, statistic)
        assert out[0, 0] == out[0, 1] == out[0, 2]  # the NaN cell gets zone 7's statistic
        assert np.isnan(out[0, 3:]).all()          # no statistic without values, count included
    assert zonal(values, zones, "count")[0, 1] == 2.0


def numpy_statistic(values, statistic):
    if statistic == "count":
        return float(values.size)
    if statistic in ("majority", "minority", "variety"):
        bits, counts = np.unique(values.view(np.uint64), return_counts=True)
        if statistic == "variety":
            return float(bits.size)
        keep = counts == (counts.max() if statistic == "majority" else counts.min())
        return float(np.min(bits[keep].view(np.float64)))  # the smallest of the tied values
    return {"mean": np.mean, "std": np.std, "min": np.min, "max": np.max, "sum": np.sum,
            "median": np.median, "range": np.ptp}[statistic](values)


@pytest.mark.parametrize("statistic", STATISTICS)
def test_matches_numpy_per_zone(statistic):
    rng = np.random.default_rng(STATISTICS.index(statistic))
    values = np.round(rng.normal(50, 10, (37, 41)), 1)  # rounded: repeated values
    values[rng.random(values.shape) < 0.1] = NAN
    zones = rng.integers(-3, 9, values.shape).astype(float)
    zones[0, :] = 1000000  # a far identifier
    out = zonal(values, zones, statistic)
    for z in np.unique(zones):
        cells = zones == z
        present = values[cells & ~np.isnan(values)]
        if z == 0 or present.size == 0:
            assert np.isnan(out[cells]).all()
        else:
            np.testing.assert_allclose(out[cells], numpy_statistic(present, statistic), rtol=1e-12)


def test_alignment_and_shapes():
    with pytest.raises(ValueError, match=r"^Raster size mismatch: expected \(3, 4\), got \(4, 3\)$"):
        velmora.zonal_statistics_compute(np.ones((3, 4)), np.ones((4, 3)))
    for shape in [(0, 4), (4, 0), (0, 0)]:
        assert velmora.zonal_statistics_compute(np.ones(shape), np.ones(shape)).shape == shape
    with pytest.raises(TypeError, match="argument 'statistic'"):
        velmora.zonal_statistics_compute(np.ones((2, 2)), np.ones((2, 2)), 1.0, 3)
    assert velmora.zonal_statistics_compute.__text_signature__ == (
        '(values, zones, cell_size=1.0, statistic="mean")')


def test_same_bits_on_one_cpu(tmp_path):
    rng = np.random.default_rng(1)
    values = rng.normal(size=(120, 80))
    values[rng.random(values.shape) < 0.05] = NAN
    assert_same_bits_on_one_cpu(
        tmp_path, values,
        *[f"velmora.zonal_statistics_compute(d, np.floor(np.abs(d) * 3), statistic={s!r})"
          for s in STATISTICS])
