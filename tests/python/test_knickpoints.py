"""knickpoints_compute: the worked profile with its planted step, the segment
rules (length, NaN, confluences, an outlet that is a confluence), refusals."""
import math

import numpy as np
import pytest
import velmora

NAN = math.nan


def worked_profile(drop_above):
    """The 1 x 20 channel flowing east with a step between columns 9 and 10:
    elevation 0.5 * (19 - c), plus `drop_above` in columns 0 to 9."""
    c = np.arange(20)
    stream = np.ones((1, 20), np.uint8)
    fdir = np.ones((1, 20), np.uint8)
    fdir[0, 19] = 0
    acc = (999981.0 + c)[None, :]
    dem = np.where(c <= 9, 0.5 * (19 - c) + drop_above, 0.5 * (19 - c))[None, :].astype(float)
    return stream, fdir, acc, dem


def knick(col, elevation, magnitude, chi, polarity, row=0):
    return {"row": row, "col": col, "elevation_m": elevation, "magnitude_m": magnitude,
            "chi": pytest.approx(chi, abs=1e-6), "polarity": polarity}


@pytest.mark.parametrize("drop_above, expected", [
    (20.0, [knick(10, 4.5, 22.0, 11.330347, "concave"), knick(9, 25.0, 22.0, 12.589277, "convex")]),
    (7.5, []),  # both positions curve enough, but the drop is 9.5 m
    (8.5, [knick(10, 4.5, 10.5, 11.330347, "concave"), knick(9, 13.5, 10.5, 12.589277, "convex")]),
])
def test_worked_example(drop_above, expected):
    out = velmora.knickpoints_compute(*worked_profile(drop_above), theta_ref=0.45, cell_size=10.0)
    assert out == expected
    assert all(list(d) == ["row", "col", "elevation_m", "magnitude_m", "chi", "polarity"]
               for d in out)


def test_segments_that_cannot_hold_a_knickpoint():
    stream, fdir, acc, dem = worked_profile(20.0)
    run = lambda *a: velmora.knickpoints_compute(*a, 0.45, 10.0)  # noqa: E731
    assert run(np.zeros_like(stream), fdir, acc, dem) == []
    # one NaN elevation, or a NaN count that makes chi NaN from there up,
    # anywhere in the segment removes it
    for col in (0, 15):
        bad = dem.copy()
        bad[0, col] = NAN
        assert run(stream, fdir, acc, bad) == []
    bad = acc.copy()
    bad[0, 18] = NAN
    assert run(stream, fdir, bad, dem) == []
    # an outlet at column 7 leaves two segments of 8 and 12 cells: too short
    cut = fdir.copy()
    cut[0, 7] = 0
    assert run(stream, cut, acc, dem) == []


def two_tributaries(outlet_row_codes):
    """Two copies of the worked profile in rows 0 and 2 (columns 0 to 19)
    meeting at (1, 20) through diagonal steps; `outlet_row_codes` sets row 1
    (channel cells from column 20 on)."""
    stream, fdir, acc, dem = worked_profile(20.0)
    cols = 20 + len(outlet_row_codes)
    s = np.zeros((3, cols), np.uint8)
    f = np.zeros((3, cols), np.uint8)
    a = np.zeros((3, cols))
    z = np.zeros((3, cols))
    for row, last in ((0, 8), (2, 2)):
        s[row, :20], f[row, :20], a[row, :20], z[row, :20] = stream, fdir, acc, dem
        f[row, 19] = last
    s[1, 20:] = 1
    f[1, 20:] = outlet_row_codes
    a[1, 20:] = 2e6
    z[1, 20:] = -1.0
    return s, f, a, z


def test_an_outlet_that_is_a_confluence_still_has_its_tributaries_analysed():
    out = velmora.knickpoints_compute(*two_tributaries([0]), 0.45, 10.0)
    assert [(d["row"], d["col"], d["polarity"]) for d in out] == [
        (0, 10, "concave"), (0, 9, "convex"), (2, 10, "concave"), (2, 9, "convex")]


def test_a_confluence_inside_the_network_starts_a_segment_at_each_donor():
    out = velmora.knickpoints_compute(*two_tributaries([1, 0]), 0.45, 10.0)
    assert [(d["row"], d["col"]) for d in out] == [(0, 10), (0, 9), (2, 10), (2, 9)]


@pytest.mark.parametrize("kwargs, text", [
    ({"cell_size": 0.0}, "KnickpointParams.cell_size_m must be > 0 (got 0)"),
    ({"cell_size": NAN}, "KnickpointParams.cell_size_m must be > 0 (got NaN)"),
    ({"flow_dir": np.zeros((50, 60), np.uint8)},
     "input raster shapes disagree: (50, 60) vs (50, 61)"),
    ({"dem": np.zeros((51, 61))}, "input raster shapes disagree: (51, 61) vs (50, 61)"),
])
def test_refusals(kwargs, text):
    args = {"stream": np.ones((50, 61), np.uint8), "flow_dir": np.zeros((50, 61), np.uint8),
            "flow_acc": np.zeros((50, 61)), "dem": np.zeros((50, 61))}
    args.update(kwargs)
    with pytest.raises(ValueError) as info:
        velmora.knickpoints_compute(**args)
    assert str(info.value) == text
