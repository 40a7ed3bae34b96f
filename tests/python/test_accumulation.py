"""flow_accumulation_d8 and stream_network_compute: hand-checked code grids,
cycles and off-grid codes, a path-following count on real routing, thread-count
independence, and the stream thresholds."""
import numpy as np
import pytest
import velmora

import hydrology_reference as reference
from conftest import run_on_one_cpu


def codes(text):
    return np.array([[int(v) for v in row.split()] for row in text.split("/")], np.uint8)


def grid(text):
    return np.array([[float(v) for v in row.split()] for row in text.split("/")])


@pytest.mark.parametrize("fdir, expected", [
    ("1 1 0", "0 1 2"),
    ("0 0 0 / 0 0 0", "0 0 0 / 0 0 0"),
    ("9 200 255 / 1 5 0", "0 0 0 / 0 0 0"),  # values above 8 pass nothing on
    ("3 5 / 3 0", "2 0 / 0 0"),              # north off the top row: the count stays
    ("8 7 6 / 1 0 5 / 2 3 4", "0 0 0 / 0 8 0 / 0 0 0"),  # everything into a sink
    ("1 5 5 / 0 0 0", "0 1 0 / 0 0 0"),      # a cycle keeps what comes from outside it
    ("7 / 7 / 7 / 0", "0 / 1 / 2 / 3"),
])
def test_hand_checked_grids(fdir, expected):
    np.testing.assert_array_equal(velmora.flow_accumulation_d8(codes(fdir)), grid(expected))


def path_counts(fdir):
    """Follows every cell's receivers and counts each cell passed."""
    rows, cols = fdir.shape
    counts = np.zeros(fdir.shape)
    for r in range(rows):
        for c in range(cols):
            cr, cc = r, c
            for _ in range(fdir.size):
                code = fdir[cr, cc]
                if not 1 <= code <= 8:
                    break
                dr, dc, _ = reference.D8[code]
                cr, cc = cr + dr, cc + dc
                if not (0 <= cr < rows and 0 <= cc < cols):
                    break
                counts[cr, cc] += 1
    return counts


def routed(seed, shape):
    rng = np.random.default_rng(seed)
    dem = np.cumsum(np.cumsum(rng.normal(size=shape), axis=0), axis=1)
    return velmora.flow_direction_d8(velmora.fill_depressions(dem))


def test_matches_following_every_path():
    fdir = routed(4, (50, 60))
    counts = velmora.flow_accumulation_d8(fdir)
    np.testing.assert_array_equal(counts, path_counts(fdir))
    assert counts.max() > 100  # long paths were followed
    np.testing.assert_array_equal(velmora.flow_accumulation_d8(fdir, 30.0), counts)
    np.testing.assert_array_equal(velmora.flow_accumulation_d8(fdir, np.nan), counts)


def test_same_counts_on_one_thread_and_on_all(tmp_path):
    fdir = routed(5, (400, 350))
    path = tmp_path / "fdir.npy"
    np.save(path, fdir)
    code = (f"import numpy as np, velmora\n"
            f"print(velmora.flow_accumulation_d8(np.load({str(path)!r})).tobytes().hex())")
    assert run_on_one_cpu(code).strip() == velmora.flow_accumulation_d8(fdir).tobytes().hex()


def east_rising_plane(rows=3, cols=5):
    """Every cell drains west, so a cell collects the cells east of it."""
    return np.tile(np.arange(cols) * 10.0, (rows, 1))


@pytest.mark.parametrize("threshold, expected_row", [
    (2.0, [1, 1, 1, 0, 0]),   # counts 4 3 2 1 0
    (1.0, [1, 1, 1, 1, 0]),   # every cell with a donor
    (0.0, [1, 1, 1, 1, 1]),
    (-5.0, [1, 1, 1, 1, 1]),
    (np.nan, [0, 0, 0, 0, 0]),
])
def test_stream_thresholds(threshold, expected_row):
    mask = velmora.stream_network_compute(east_rising_plane(), 10.0, threshold)
    assert mask.dtype == np.uint8
    np.testing.assert_array_equal(mask, np.tile(expected_row, (3, 1)))


def test_stream_mask_follows_the_routing_chain():
    rng = np.random.default_rng(6)
    dem = np.cumsum(np.cumsum(rng.normal(size=(70, 64)), axis=0), axis=1)
    counts = velmora.flow_accumulation_d8(
        velmora.flow_direction_d8(velmora.fill_depressions(dem, 5.0), 5.0))
    np.testing.assert_array_equal(velmora.stream_network_compute(dem, 5.0, 25.0),
                                  (counts >= 25.0).astype(np.uint8))
