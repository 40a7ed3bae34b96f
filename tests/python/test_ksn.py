"""ksn_compute: the worked example, the raw-value rules, the window walks
(main stem, loops), the refusals, and the steepness of a steady-state profile."""
import math

import numpy as np
import pytest
import velmora

u8 = lambda rows: np.array(rows, np.uint8)  # noqa: E731
f64 = lambda rows: np.array(rows, np.float64)  # noqa: E731
NAN = math.nan

# The worked 1 x 4 channel flowing east, cell size 1000 m: A = 1, 2, 3, 4 km^2.
CHANNEL = (np.ones((1, 4), np.uint8), u8([[1, 1, 1, 0]]), f64([[0, 1, 2, 3]]),
           f64([[30, 20, 15, 0]]))
RAW = [5.011872336272724, 3.4232096865311217, 12.325252457728428, NAN]


@pytest.mark.parametrize("segment, expected", [
    (500.0, RAW),  # half window shorter than a step: the raw values (the outlet has none)
    # half window of exactly one step: the step is inside
    (2000.0, [4.217541011401923, 6.920111493510757, 7.874231072129775, 12.325252457728428]),
    # one window over everything
    (1e9, [sum(RAW[:3]) / 3] * 4),
])
def test_worked_example(segment, expected):
    out = velmora.ksn_compute(*CHANNEL, 0.45, segment, 1000.0)
    np.testing.assert_allclose(out[0], expected, rtol=1e-15)


def raw_values(stream, fdir, acc, dem, cell):
    return velmora.ksn_compute(stream, fdir, acc, dem, 0.45, cell * 0.5, cell)[0]


def test_raw_value_rules():
    stream, fdir, acc, dem = CHANNEL
    # uphill to the receiver counts as flat
    assert raw_values(stream, fdir, acc, f64([[10, 20, 15, 0]]), 1000.0)[0] == 0.0
    # a NaN elevation at a cell or at its receiver: no raw value
    out = raw_values(stream, fdir, acc, f64([[30, NAN, 15, 0]]), 1000.0)
    assert np.isnan(out[:2]).all() and out[2] == RAW[2]
    # with cell size 1 a cell needs a count of at least 999999 of its own
    out = raw_values(stream, fdir, f64([[999998, 999999, NAN, 0]]), dem, 1.0)
    assert math.isnan(out[0]) and out[1] == 1e6 ** 0.45 * 5.0 and math.isnan(out[2])


def test_window_average_reaches_cells_without_a_raw_value():
    stream, fdir, _, dem = CHANNEL
    acc = f64([[5e6, 0, 0, 0]])  # only the westernmost cell has enough area
    out = velmora.ksn_compute(stream, fdir, acc, dem, 0.45, 2.5, 1.0)
    expected = (5e6 + 1) ** 0.45 * 10.0
    np.testing.assert_array_equal(out[0], [expected, expected, NAN, NAN])


@pytest.mark.parametrize("counts, stem", [
    ([5e6, 7e6], (2, 0)),   # the larger upstream count is the main stem
    ([7e6, 5e6], (0, 0)),
    ([6e6, 6e6], (0, 0)),   # equal counts: the first donor in raster order
    ([NAN, 5e6], (2, 0)),   # a NaN count never wins
])
def test_upstream_walk_follows_the_main_stem(counts, stem):
    # (0, 0) and (2, 0) both drain into (1, 1), which drains east to (1, 2)
    stream = u8([[1, 0, 0], [0, 1, 1], [1, 0, 0]])
    fdir = u8([[8, 0, 0], [0, 1, 0], [2, 0, 0]])
    acc = f64([[counts[0], 0, 0], [0, 2e7, 2e7], [counts[1], 0, 0]])
    dem = f64([[30, 0, 0], [0, 10, 0], [50, 0, 0]])
    raw = velmora.ksn_compute(stream, fdir, acc, dem, 0.45, 0.1, 1.0)
    # half a window of one diagonal step: the confluence, its receiver (an
    # outlet, without a raw value) and one donor
    out = velmora.ksn_compute(stream, fdir, acc, dem, 0.45, 2 * math.sqrt(2), 1.0)
    assert out[1, 1] == (raw[1, 1] + raw[stem]) / 2


def test_loop_walks_count_each_cell_once():
    # a ring of four cells with a tail: every code has a receiver, so no outlet
    stream = np.ones((2, 3), np.uint8)
    fdir = u8([[1, 7, 5], [3, 5, 0]])
    fdir[1, 2] = 5  # the tail (1, 2) drains west into the ring
    acc = np.full((2, 3), 2e6)
    dem = f64([[4, 3, 9], [1, 2, 8]])
    raw = velmora.ksn_compute(stream, fdir, acc, dem, 0.45, 0.5, 1.0)
    # a window far longer than the ring: each cell once, not round and round
    out = velmora.ksn_compute(stream, fdir, acc, dem, 0.45, 1e12, 1.0)
    ring = [(0, 0), (0, 1), (1, 1), (1, 0)]
    assert out[0, 0] == pytest.approx(np.mean([raw[p] for p in ring]), rel=1e-15)
    assert out[1, 2] == pytest.approx(np.mean([raw[p] for p in ring + [(1, 2)]]), rel=1e-15)


@pytest.mark.parametrize("kwargs, text", [
    ({"cell_size": 0.0}, "KsnParams.cell_size_m must be > 0 (got 0)"),
    ({"cell_size": NAN}, "KsnParams.cell_size_m must be > 0 (got NaN)"),
    ({"segment_length_m": 0.0}, "KsnParams.segment_length_m must be > 0 (got 0)"),
    ({"segment_length_m": -500.0}, "KsnParams.segment_length_m must be > 0 (got -500)"),
    ({"segment_length_m": NAN}, "KsnParams.segment_length_m must be > 0 (got NaN)"),
    ({"segment_length_m": math.inf}, "KsnParams.segment_length_m must be finite (got inf)"),
    ({"flow_dir": np.zeros((100, 101), np.uint8)},
     "input raster shapes disagree: (100, 101) vs (100, 100)"),
    ({"dem": np.zeros((100, 101)), "flow_acc": np.zeros((99, 100))},
     "input raster shapes disagree: (99, 100) vs (100, 100)"),
    ({"dem": np.zeros((100, 101))}, "input raster shapes disagree: (100, 101) vs (100, 100)"),
])
def test_refusals(kwargs, text):
    args = {"stream": np.ones((100, 100), np.uint8), "flow_dir": np.zeros((100, 100), np.uint8),
            "flow_acc": np.zeros((100, 100)), "dem": np.zeros((100, 100))}
    args.update(kwargs)
    with pytest.raises(ValueError) as info:
        velmora.ksn_compute(**args)
    assert str(info.value) == text


def test_empty_mask_gives_all_nan():
    out = velmora.ksn_compute(np.zeros((3, 4), np.uint8), np.ones((3, 4), np.uint8),
                              np.ones((3, 4)) * 1e7, np.ones((3, 4)))
    assert out.shape == (3, 4) and np.isnan(out).all()


def test_recovers_the_steepness_of_a_steady_state_profile():
    """Along a channel in steady state z = K * chi, so S * A**theta is
    K * A0**theta everywhere (up to the trapezoid rule over slowly growing
    areas)."""
    n, cell, theta, K = 400, 30.0, 0.45, 0.002
    stream = np.ones((1, n), np.uint8)
    fdir = np.ones((1, n), np.uint8)
    fdir[0, -1] = 0
    acc = (1e4 + 10.0 * np.arange(n))[None, :]  # areas from 9 to 12.6 km^2
    chi = velmora.chi_compute(stream, fdir, acc, theta, cell)
    dem = K * chi
    out = velmora.ksn_compute(stream, fdir, acc, dem, theta, 300.0, cell)
    np.testing.assert_allclose(out[0, :-1], K * 1e6 ** theta, rtol=1e-3)


def test_same_bits_on_one_cpu(tmp_path):
    from conftest import assert_same_bits_on_one_cpu
    rng = np.random.default_rng(4)
    rows, cols = 60, 70
    fdir = rng.integers(0, 10, (rows, cols)).astype(np.uint8)  # loops and all
    path = tmp_path / "net.npz"
    np.savez(path, fdir=fdir)
    acc = rng.random((rows, cols)) * 5e6
    dem = rng.random((rows, cols)) * 100
    stack = np.stack([acc, dem])
    call = ("velmora.ksn_compute(np.ones(d.shape[1:], np.uint8), "
            f"np.load({str(path)!r})['fdir'], d[0], d[1], 0.45, 20000.0, 30.0)")
    assert_same_bits_on_one_cpu(tmp_path, stack, call)
