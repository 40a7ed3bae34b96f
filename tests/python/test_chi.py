"""chi_compute and the stream graph under it: the worked examples, what makes
an outlet, loops, NaN spread, the error texts, and chi against a plain-Python
transcription on a synthetic network."""
import math

import numpy as np
import pytest
import velmora

from d8_walk import receiver, steepest_descent_codes, upstream_counts

u8 = lambda rows: np.array(rows, np.uint8)  # noqa: E731
f64 = lambda rows: np.array(rows, np.float64)  # noqa: E731
NAN = math.nan


@pytest.mark.parametrize("stream, fdir, acc, theta, cell, expected", [
    # worked example: A = 1, 2, 3 west to east
    (u8([[1, 1, 1]]), u8([[1, 1, 0]]), f64([[0, 1, 2]]), 0.5, 1.0,
     [[1495.7819157813606, 642.2285251880867, 0.0]]),
    # a diagonal step of 14.142135623730951 m
    (u8([[1, 0], [0, 1]]), u8([[8, 0], [0, 0]]), f64([[0, 0], [0, 1]]), 0.45, 10.0,
     [[772.7582205116238, NAN], [NAN, 0.0]]),
    # no channel cell (255 is not a channel): all NaN
    (u8([[0, 255], [2, 0]]), u8([[1, 1], [1, 1]]), f64([[5, 5], [5, 5]]), 0.45, 1.0,
     [[NAN, NAN], [NAN, NAN]]),
    # outlets are 0 whatever their count: a lone cell, code 3 on the top row,
    # a receiver that is no channel cell, codes 0 and 9
    (u8([[1, 0, 1, 1, 0, 1, 1]]), u8([[0, 0, 3, 1, 0, 0, 9]]), f64([[NAN, 0, -5, 1, 0, 2, 3]]),
     0.45, 1.0, [[0.0, NAN, 0.0, 0.0, NAN, 0.0, 0.0]]),
    # two cells pointing at each other, and a donor: never reached
    (u8([[1, 1, 1]]), u8([[1, 5, 5]]), f64([[1, 1, 1]]), 0.45, 1.0, [[NAN, NAN, NAN]]),
    # a NaN count (or one of -1 or less) at an outlet: 0 there, NaN upstream;
    # inside the channel: NaN from there up
    (u8([[1, 1, 1]]), u8([[1, 1, 0]]), f64([[0, 1, NAN]]), 0.45, 1.0, [[NAN, NAN, 0.0]]),
    (u8([[1, 1, 1]]), u8([[1, 1, 0]]), f64([[0, -1, 5]]), 0.45, 1.0, [[NAN, NAN, 0.0]]),
])
def test_worked_cases(stream, fdir, acc, theta, cell, expected):
    np.testing.assert_array_equal(velmora.chi_compute(stream, fdir, acc, theta, cell), expected)


def test_confluence_feeds_each_donor_from_the_same_receiver():
    # (0, 0) and (2, 0) both drain into (1, 1), which drains east to (1, 2).
    stream = u8([[1, 0, 0], [0, 1, 1], [1, 0, 0]])
    fdir = u8([[8, 0, 0], [0, 1, 0], [2, 0, 0]])
    acc = f64([[0, 0, 0], [0, 2, 3], [0, 0, 0]])
    chi = velmora.chi_compute(stream, fdir, acc, 0.0, 2.0)  # theta 0: chi is distance
    np.testing.assert_array_equal(chi[[0, 2], 0], [2.0 + 2.0 * math.sqrt(2.0)] * 2)
    assert chi[1, 1] == 2.0 and chi[1, 2] == 0.0


@pytest.mark.parametrize("kwargs, text", [
    ({"cell_size": 0.0}, "ChiParams.cell_size_m must be > 0 (got 0)"),
    ({"cell_size": -2.5}, "ChiParams.cell_size_m must be > 0 (got -2.5)"),
    ({"cell_size": -0.0}, "ChiParams.cell_size_m must be > 0 (got -0)"),
    ({"cell_size": NAN}, "ChiParams.cell_size_m must be > 0 (got NaN)"),
    # the count raster is compared first, even when flow_dir differs too
    ({"flow_acc": np.zeros((3, 5)), "flow_dir": np.zeros((3, 5), np.uint8)},
     "flow_acc shape (3, 5) does not match stream shape (3, 4)"),
    ({"flow_dir": np.zeros((3, 5), np.uint8)},
     "stream and flow_dir rasters disagree on shape: stream is (3, 4), flow_dir is (3, 5)"),
])
def test_refusals(kwargs, text):
    args = {"stream": np.ones((3, 4), np.uint8), "flow_dir": np.zeros((3, 4), np.uint8),
            "flow_acc": np.zeros((3, 4))}
    args.update(kwargs)
    with pytest.raises(ValueError) as info:
        velmora.chi_compute(**args)
    assert str(info.value) == text


@pytest.mark.parametrize("shape", [(0, 0), (0, 5), (4, 0)])
def test_empty_grids(shape):
    out = velmora.chi_compute(np.ones(shape, np.uint8), np.ones(shape, np.uint8), np.ones(shape))
    assert out.shape == shape and out.dtype == np.float64


def synthetic_network(seed, rows=40, cols=50):
    """Steepest-descent codes of a random tilted surface, its upstream counts
    by walking every path, and a stream mask of the cells with a count of at
    least 3."""
    rng = np.random.default_rng(seed)
    r, c = np.mgrid[0:rows, 0:cols]
    dem = 0.3 * r + 0.2 * c + rng.random((rows, cols)) * 3
    fdir = steepest_descent_codes(dem)
    acc = upstream_counts(fdir)
    stream = (acc >= 3).astype(np.uint8)
    return stream, fdir, acc, dem


def reference_chi(stream, fdir, acc, theta, cell):
    """The transform as written: from each outlet upstream, the trapezoid of
    t = (A0 / A) ** theta over each step, NaN from an unusable area upward."""
    chi = np.full(stream.shape, NAN)
    area = lambda p: (acc[p] + 1.0) * cell * cell  # noqa: E731
    usable = lambda a: math.isfinite(a) and a > 0  # noqa: E731
    t = lambda a: (1e6 / a) ** theta  # noqa: E731

    def channel_receiver(p):
        q = receiver(fdir, p)
        return q if q is not None and stream[q] == 1 else None

    def value(p):
        if not math.isnan(chi[p]) or stream[p] != 1:
            return chi[p]
        q = channel_receiver(p)
        if q is None:
            chi[p] = 0.0
            return 0.0
        cu = value(q)
        au, av = area(q), area(p)
        if math.isfinite(cu) and usable(au) and usable(av):
            dx = cell * (math.sqrt(2) if p[0] != q[0] and p[1] != q[1] else 1.0)
            chi[p] = (dx * (t(av) + t(au))) * 0.5 + cu
        return chi[p]

    for p in np.ndindex(stream.shape):
        value(p)
    return chi


@pytest.mark.parametrize("seed, theta, cell", [(0, 0.45, 30.0), (1, 0.3, 1.0), (2, 0.6, 12.5)])
def test_matches_a_plain_transcription(seed, theta, cell):
    stream, fdir, acc, _ = synthetic_network(seed)
    acc[5, 7] = NAN  # cuts whatever lies above it, if it is a channel cell
    expected = reference_chi(stream, fdir, acc, theta, cell)
    np.testing.assert_array_equal(velmora.chi_compute(stream, fdir, acc, theta, cell), expected)
