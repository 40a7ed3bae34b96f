"""laharz_compute: the worked channel, a step-by-step reference on a real
valley, spreading rules, route ends, sources and refusals."""
import math

import numpy as np
import pytest
import velmora

D8 = {1: (0, 1), 2: (-1, 1), 3: (-1, 0), 4: (-1, -1), 5: (0, -1), 6: (1, -1), 7: (1, 0),
      8: (1, 1)}
TYPES = {"lahar": (0.05, 200.0, 1000.0), "debris-flow": (0.1, 20.0, 0.0),
         "rock-avalanche": (0.2, 20.0, 0.0)}


def side(dem, row, col, pr, pc):
    """Valid in-grid cells (value, r, c) walking away from (row, col)."""
    r, c = row + pr, col + pc
    while 0 <= r < dem.shape[0] and 0 <= c < dem.shape[1] and not np.isnan(dem[r, c]):
        yield dem[r, c], r, c
        r, c = r + pr, c + pc


def cross_area(dem, row, col, pr, pc, z, h, w):
    level, area = z + h, h * w
    for sense in (1, -1):
        for v, _, _ in side(dem, row, col, sense * pr, sense * pc):
            if not (z <= v < level):
                break
            area += (level - v) * w
    return area


def reference(dem, fdir, sources, volume, flow_type, cell, spread_aspect=None):
    """The LAHARZ routing written out cell by cell."""
    a_coef, b_coef, default_aspect = TYPES[flow_type]
    v23 = volume ** 0.6666666666666666
    big_a, big_b = a_coef * v23, b_coef * v23
    aspect = default_aspect if spread_aspect is None else spread_aspect
    spread_w = math.sqrt(big_a * aspect) if aspect > 0 else 0.0
    out = np.where(np.isnan(dem), np.nan, 0.0)
    for row, col in sources:
        visited, wet, area = set(), set(), 0.0

        def mark(r, c, d):
            nonlocal area
            if d > out[r, c]:
                out[r, c] = d
            if (r, c) not in wet:
                wet.add((r, c))
                area += cell * cell

        for _ in range(100000):
            if (row, col) in visited or np.isnan(dem[row, col]):
                break
            visited.add((row, col))
            z, code = dem[row, col], int(fdir[row, col])
            dr, dc = D8.get(code, (0, 0))
            pr, pc = (-dc, dr) if code in D8 else (0, 1)
            w = math.sqrt(pr * pr + pc * pc) * abs(cell)
            h = max(w, 1.0)
            a = cross_area(dem, row, col, pr, pc, z, h, w)
            doublings = 0
            while a < big_a:
                h *= 2
                doublings += 1
                if doublings == 201:
                    break
                a = cross_area(dem, row, col, pr, pc, z, h, w)
            lo, hi = 0.0, h
            for _ in range(50):
                mid = (hi + lo) * 0.5
                if cross_area(dem, row, col, pr, pc, z, mid, w) < big_a:
                    lo = mid
                else:
                    hi = mid
            level = z + (hi + lo) * 0.5
            n = 1
            for sense in (1, -1):
                for v, _, _ in side(dem, row, col, sense * pr, sense * pc):
                    if not (z <= v < level):
                        break
                    n += 1
            if spread_w > n * w:
                mark(row, col, big_a / spread_w)
                half = max(1, math.floor(spread_w / (2 * w) + 0.5))
                for sense in (1, -1):
                    previous, rising = z, False
                    for k, (v, r, c) in enumerate(side(dem, row, col, sense * pr, sense * pc), 1):
                        if k > half or v < z or (v < previous and rising):
                            break
                        rising = rising or v > previous
                        mark(r, c, big_a / spread_w)
                        previous = v
            else:
                if level - z > 0:
                    mark(row, col, level - z)
                for sense in (1, -1):
                    for v, r, c in side(dem, row, col, sense * pr, sense * pc):
                        if not (z <= v < level):
                            break
                        if level - v > 0:
                            mark(r, c, level - v)
            if code not in D8 or area >= big_b:
                break
            row, col = row + dr, col + dc
            if not (0 <= row < dem.shape[0] and 0 <= col < dem.shape[1]):
                break
    return out


def channel():
    """Rows 0 and 2 at 100, row 1 at 0, every cell draining east."""
    dem = np.array([[100.0] * 5, [0.0] * 5, [100.0] * 5])
    return dem, np.ones((3, 5), np.uint8)


def test_worked_channel():
    dem, fdir = channel()
    debris = velmora.laharz_compute(dem, fdir, [(1, 0)], 1000.0, "debris-flow")
    np.testing.assert_allclose(debris[1], 10.0, atol=1e-12)
    assert not debris[[0, 2]].any()
    lahar = velmora.laharz_compute(dem, fdir, [(1, 0)], 1000.0, "lahar")
    np.testing.assert_allclose(lahar, 0.07071067811865475, rtol=1e-15)


def valley(n=36, seed=2):
    """A rough valley falling to the east, its D8 codes from velmora."""
    rng = np.random.default_rng(seed)
    r, c = np.indices((n, n + 6))
    dem = 3.0 * np.abs(r - n / 2) + (n + 6 - c) * 1.5 + rng.uniform(0, 2.0, r.shape)
    fdir = velmora.flow_direction_d8(velmora.fill_depressions(dem, 10.0), 10.0)
    return dem, fdir


@pytest.mark.parametrize("volume, flow_type, cell, aspect", [
    (2e4, "debris-flow", 10.0, None),
    (5e5, "lahar", 10.0, None),
    (3e5, "rock-avalanche", -10.0, None),
    (4e4, "debris-flow", 5.0, 40.0),
    (1e6, "lahar", 10.0, 0.0),
])
def test_matches_step_by_step_reference(volume, flow_type, cell, aspect):
    dem, fdir = valley()
    dem[3, 30] = np.nan
    sources = [(18, 1), (10, 3), (25, 2)]
    got = velmora.laharz_compute(dem, fdir, sources, volume, flow_type, cell, aspect)
    expected = reference(dem, fdir, sources, volume, flow_type, cell, aspect)
    np.testing.assert_array_equal(got, expected)
    assert (got > 0).any() and np.isnan(got[3, 30])


@pytest.mark.parametrize("name, same_as", [
    ("LAHAR", "lahar"), ("Debris", "debris-flow"), ("DEBRIS-Flow", "debris-flow"),
    ("rock", "rock-avalanche"), ("Rock-Avalanche", "rock-avalanche"),
])
def test_flow_type_names(name, same_as):
    dem, fdir = valley(20)
    a = velmora.laharz_compute(dem, fdir, [(10, 0)], 1e4, name, 10.0)
    b = velmora.laharz_compute(dem, fdir, [(10, 0)], 1e4, same_as, 10.0)
    np.testing.assert_array_equal(a, b)


def test_unknown_flow_type_is_refused_in_lower_case():
    dem, fdir = channel()
    with pytest.raises(ValueError, match=r"^unknown flow type 'mudflow' \(use lahar \| "
                                         r"debris-flow \| rock-avalanche\)$"):
        velmora.laharz_compute(dem, fdir, [(1, 0)], 1000.0, "MudFlow")


def test_source_without_outflow_and_looping_paths():
    dem, fdir = channel()
    fdir[1, 0] = 0  # the cross-section runs along the row, then the route ends
    out = velmora.laharz_compute(dem, fdir, [(1, 0)], 1000.0, "debris")
    # A = 10 over the five cells of the row: depth 2 (bisected to ~1e-15).
    np.testing.assert_allclose(out[1], 2.0, atol=1e-12)
    assert not out[[0, 2]].any()
    fdir = np.full((3, 5), 1, np.uint8)
    fdir[1, 2] = 5  # (1, 1) -> (1, 2) -> (1, 1): the loop ends the route
    np.testing.assert_array_equal(
        velmora.laharz_compute(dem, fdir, [(1, 0)], 1000.0, "debris"),
        reference(dem, fdir, [(1, 0)], 1000.0, "debris-flow", 1.0))
    assert not velmora.laharz_compute(dem, fdir, [(1, 0)], 1000.0, "debris")[1, 3:].any()


def test_two_sources_keep_the_larger_depth():
    dem, fdir = valley(24)
    one = velmora.laharz_compute(dem, fdir, [(12, 0)], 1e4, "debris", 10.0)
    two = velmora.laharz_compute(dem, fdir, [(9, 2)], 1e5, "debris", 10.0)
    both = velmora.laharz_compute(dem, fdir, [(12, 0), (9, 2)], 1e4, "debris", 10.0)
    np.testing.assert_array_equal(
        both, np.maximum(one, velmora.laharz_compute(dem, fdir, [(9, 2)], 1e4, "debris", 10.0)))
    assert (two > 0).sum() > (one > 0).sum()


def test_spreading_rules():
    dem, fdir = channel()
    # A debris flow never spreads by default; with an aspect of 1000 it does.
    assert not velmora.laharz_compute(dem, fdir, [(1, 0)], 1000.0, "debris")[0].any()
    assert velmora.laharz_compute(dem, fdir, [(1, 0)], 1000.0, "debris", 1.0, 1000.0)[0].all()
    # An aspect of 0, negative or NaN turns a lahar's spreading off.
    for aspect in (0.0, -3.0, np.nan):
        out = velmora.laharz_compute(dem, fdir, [(1, 0)], 1000.0, "lahar", 1.0, aspect)
        assert not out[[0, 2]].any()
    # Spreading stops below the bed and past a crest; above the water it goes on.
    dem = np.array([[5.0] * 4, [9.0] * 4, [3.0] * 4, [0.0] * 4, [4.0] * 4, [-1.0] * 4,
                    [8.0] * 4])
    fdir = np.ones(dem.shape, np.uint8)
    out = velmora.laharz_compute(dem, fdir, [(3, 0)], 1000.0, "lahar")
    wet_rows = sorted(set(np.nonzero(out)[0]))
    assert wet_rows == [1, 2, 3, 4]  # row 0 is past the crest at row 1; row 5 is below the bed


def test_nan_cells_and_unreached_cells():
    dem, fdir = valley(20)
    dem[0, 0] = np.nan
    out = velmora.laharz_compute(dem, fdir, [(10, 0)], 1e3, "debris", 10.0)
    assert np.isnan(out[0, 0]) and np.isnan(out).sum() == 1
    assert (out == 0).sum() > out.size // 2


@pytest.mark.parametrize("kwargs, message", [
    (dict(volume_m3=0.0), "volume_m3 must be positive"),
    (dict(volume_m3=-5.0), "volume_m3 must be positive"),
    (dict(volume_m3=np.nan), "volume_m3 must be positive"),
    (dict(volume_m3=np.inf), "volume_m3 must be positive"),
    (dict(cell_size=0.0), "cell size must be positive"),
    (dict(cell_size=np.nan), "cell size must be positive"),
    (dict(cell_size=np.inf), "cell size must be positive"),
    (dict(sources=[]), "at least one source is required"),
    (dict(sources=[(5, 12)]), r"source \(5, 12\) is outside the 10x10 grid"),
    (dict(sources=[(1, 1), (3, 4)]), r"source \(3, 4\) falls on a nodata cell"),
    (dict(flow_dir=np.ones((10, 9), np.uint8)),
     r"Raster size mismatch: expected \(10, 10\), got \(10, 9\)"),
    (dict(spread_aspect=np.inf),
     r"Invalid parameter: spread_aspect = inf \(must be finite; 0, a negative value or NaN "
     r"turn spreading off\)"),
])
def test_refusals(kwargs, message):
    dem = np.zeros((10, 10))
    dem[3, 4] = np.nan
    args = dict(dem=dem, flow_dir=np.ones((10, 10), np.uint8), sources=[(1, 1)],
                volume_m3=1000.0)
    args.update(kwargs)
    with pytest.raises(ValueError, match=f"^{message}$"):
        velmora.laharz_compute(**args)


def test_negative_cell_size_is_its_magnitude():
    dem, fdir = valley(20)
    np.testing.assert_array_equal(
        velmora.laharz_compute(dem, fdir, [(10, 0)], 1e4, "lahar", -10.0),
        velmora.laharz_compute(dem, fdir, [(10, 0)], 1e4, "lahar", 10.0))


def test_sources_at_the_grid_edge():
    dem, fdir = channel()
    out = velmora.laharz_compute(dem, fdir, [(1, 4)], 1000.0, "debris")
    assert out[1, 4] == pytest.approx(10.0, abs=1e-12) and not out[:, :4].any()
    corner = velmora.laharz_compute(dem, fdir, [(0, 4)], 1000.0, "debris")
    assert corner[0, 4] > 0 and np.isfinite(corner).all()
