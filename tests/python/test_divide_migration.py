"""divide_migration_compute: the worked boundaries, ids and signs, medians,
chi, refusals, and the whole result against a plain-Python transcription with
the greedy trace written out (quadratic, fine for small grids)."""
import math

import numpy as np
import pytest
import velmora

NAN = math.nan


def reference(basins, dem, chi, cell, min_length=500.0):
    """The analysis as written: pairs in scan order, grouped by basin pair;
    the greedy nearest-midpoint trace; medians of the finite differences."""
    rows, cols = basins.shape
    ids = np.where(np.isfinite(basins), np.sign(basins) * np.floor(np.abs(basins) + 0.5), 0)
    groups = {}
    for r in range(rows):
        for c in range(cols):
            a = ids[r, c]
            if a == 0:
                continue
            for q in ((r, c + 1), (r + 1, c)):
                if q[0] < rows and q[1] < cols and ids[q] not in (0, a):
                    groups.setdefault((min(a, ids[q]), max(a, ids[q])), []).append(((r, c), q))

    def relief(p):
        window = dem[max(p[0] - 1, 0):p[0] + 2, max(p[1] - 1, 0):p[1] + 2]
        window = window[np.isfinite(window)]
        return window.max() - window.min() if window.size else NAN

    def median(values):
        values = [v for v in values if math.isfinite(v)]
        return float(np.median(values)) if values else NAN

    out = []
    for (a, b), pairs in sorted(groups.items()):
        centre = lambda p: ((p[1] + 0.5) * cell, -(p[0] + 0.5) * cell)  # noqa: E731
        points = [((centre(p)[0] + centre(q)[0]) * 0.5, (centre(p)[1] + centre(q)[1]) * 0.5)
                  for p, q in pairs]
        taken = [False] * len(points)
        taken[0], last, trace, length = True, points[0], 1, 0.0
        while True:
            best, best_d2 = None, math.inf
            for k, p in enumerate(points):
                if not taken[k]:
                    d2 = (p[0] - last[0]) ** 2 + (p[1] - last[1]) ** 2
                    if d2 < best_d2:
                        best, best_d2 = k, d2
            if best is None:
                break
            taken[best], last, trace = True, points[best], trace + 1
            length += math.sqrt(best_d2)
        if trace < 2 or length < min_length:
            continue
        oriented = [(p, q) if ids[p] == a else (q, p) for p, q in pairs]
        out.append({
            "basin_a": int(a), "basin_b": int(b),
            "median_chi_diff": median([chi[p] - chi[q] if math.isfinite(chi[p]) and
                                       math.isfinite(chi[q]) else NAN for p, q in oriented])
            if chi is not None else NAN,
            "median_elev_diff": median([dem[p] - dem[q] for p, q in oriented]),
            "median_relief_diff": median([relief(p) - relief(q) for p, q in oriented]),
            "n_pairs": len(pairs)})
    return out


def split(rows, west=1.0, east=2.0, cols=4):
    basins = np.full((rows, cols), west)
    basins[:, cols // 2:] = east
    return basins


@pytest.mark.parametrize("rows, kept", [(51, True), (50, False)])
def test_a_divide_of_exactly_500_is_kept(rows, kept):
    out = velmora.divide_migration_compute(split(rows), np.zeros((rows, 4)), np.zeros((rows, 4)),
                                           cell_size=10.0)
    assert [d["n_pairs"] for d in out] == ([51] if kept else [])


def test_ids_order_signs_and_medians():
    rng = np.random.default_rng(0)
    basins = split(60, west=3.0, east=2.0)
    dem = rng.random((60, 4)) * 100
    [d] = velmora.divide_migration_compute(basins, dem, np.zeros((60, 4)), None, 10.0)
    assert list(d) == ["basin_a", "basin_b", "median_chi_diff", "median_elev_diff",
                       "median_relief_diff", "n_pairs"]
    assert (d["basin_a"], d["basin_b"], d["n_pairs"]) == (2, 3, 60)
    assert d["median_elev_diff"] == np.median(dem[:, 2] - dem[:, 1])  # east minus west
    assert math.isnan(d["median_chi_diff"])


def test_chi_differences():
    basins = split(60)
    chi = np.tile([0.0, 5.0, 7.5, 1.0], (60, 1))
    chi[0, 1] = NAN  # one pair drops out
    [d] = velmora.divide_migration_compute(basins, np.zeros((60, 4)), np.zeros((60, 4)), chi, 10.0)
    assert d["median_chi_diff"] == -2.5
    chi[:, 2] = NAN  # NaN on one side of the whole divide
    [d] = velmora.divide_migration_compute(basins, np.zeros((60, 4)), np.zeros((60, 4)), chi, 10.0)
    assert math.isnan(d["median_chi_diff"])


@pytest.mark.parametrize("basins", [np.zeros((60, 60)), np.full((60, 60), 4.0)])
def test_one_id_or_none(basins):
    out = velmora.divide_migration_compute(basins, np.zeros((60, 60)), np.zeros((60, 60)),
                                           cell_size=100.0)
    assert out == []


def test_corner_contacts_make_no_pairs():
    basins = np.zeros((40, 40))
    basins[::2, ::2] = 1.0
    basins[1::2, 1::2] = 2.0  # touching at corners only, everywhere
    assert velmora.divide_migration_compute(basins, np.zeros((40, 40)), np.zeros((40, 40)),
                                            cell_size=1000.0) == []


@pytest.mark.parametrize("kwargs, text", [
    ({"cell_size": 0.0}, "DivideMigrationParams.cell_size_m must be > 0 (got 0)"),
    ({"cell_size": NAN}, "DivideMigrationParams.cell_size_m must be > 0 (got NaN)"),
    ({"dem": np.zeros((5, 7))}, "raster shape mismatch: (5, 7) vs (5, 6)"),
    # the counts are never read, but their shape is checked
    ({"flow_acc": np.zeros((6, 6))}, "raster shape mismatch: (6, 6) vs (5, 6)"),
    ({"chi": np.zeros((5, 5))}, "raster shape mismatch: (5, 5) vs (5, 6)"),
])
def test_refusals(kwargs, text):
    args = {"basins": np.ones((5, 6)), "dem": np.zeros((5, 6)), "flow_acc": np.zeros((5, 6))}
    args.update(kwargs)
    with pytest.raises(ValueError) as info:
        velmora.divide_migration_compute(**args)
    assert str(info.value) == text


def voronoi_basins(seed, rows=36, cols=40, n=7):
    """Basins as nearest-seed regions (ids 1..n, some negative), with holes of 0."""
    rng = np.random.default_rng(seed)
    seeds = rng.random((n, 2)) * (rows, cols)
    r, c = np.mgrid[0:rows, 0:cols]
    d = (r[..., None] - seeds[:, 0]) ** 2 + (c[..., None] - seeds[:, 1]) ** 2
    ids = (np.argmin(d, axis=2) + 1).astype(float)
    ids[ids == 3] = -3.2  # rounds to -3
    ids[rng.random((rows, cols)) < 0.04] = 0.0
    return ids


@pytest.mark.parametrize("seed, cell", [(0, 30.0), (1, 25.0), (2, 17.0), (3, 3.0)])
def test_matches_a_plain_transcription(seed, cell):
    basins = voronoi_basins(seed)
    rng = np.random.default_rng(seed + 10)
    dem = rng.random(basins.shape) * 50
    dem[rng.random(basins.shape) < 0.05] = NAN
    chi = rng.random(basins.shape) * 9
    chi[rng.random(basins.shape) < 0.3] = NAN
    out = velmora.divide_migration_compute(basins, dem, np.zeros(basins.shape), chi, cell)
    expected = reference(basins, dem, chi, cell)
    assert out == [pytest.approx(d, nan_ok=True) for d in expected]


def test_split_divides_jump_between_their_parts():
    """Basins 1 and 2 meet in two stretches 20 rows apart (basin 3 between):
    the trace must jump, and whether it gets to 500 depends on the jump."""
    basins = np.ones((60, 6))
    basins[:, 3:] = 2.0
    basins[20:40, 3:] = 3.0
    for cell in (2.0, 5.0, 6.0, 12.0):
        out = velmora.divide_migration_compute(basins, np.zeros((60, 6)), np.zeros((60, 6)),
                                               None, cell)
        assert out == [pytest.approx(d, nan_ok=True)
                       for d in reference(basins, np.zeros((60, 6)), None, cell)]


def test_divides_too_short_for_any_trace_are_settled_at_once():
    # 2 x 120 x 119 pairs, none more than the grid's diagonal apart: at a cell
    # size of 1e-300 the squared steps underflow to 0, and the trace, which
    # then ties at every step, took seconds (minutes at 300 x 300)
    basins = 1.0 + (np.add.outer(np.arange(120), np.arange(120)) % 2)
    for cell in (1e-300, 1e-9):
        assert velmora.divide_migration_compute(basins, np.zeros((120, 120)),
                                                np.zeros((120, 120)), None, cell) == []


def test_interleaved_checkerboard_is_one_long_divide():
    basins = 1.0 + (np.add.outer(np.arange(200), np.arange(200)) % 2)
    dem = np.zeros((200, 200))
    [d] = velmora.divide_migration_compute(basins, dem, dem, None, 1.0)
    assert (d["basin_a"], d["basin_b"], d["n_pairs"]) == (1, 2, 2 * 200 * 199)
