"""concavity_compute: recovery of a known concavity, the bootstrap against a
plain-Python transcription (whose SipHash is the interpreter's own), the basin
filters and the refusals."""
import json
import math
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest
import velmora

from d8_walk import receiver, steepest_descent_codes, upstream_counts

HERE = pathlib.Path(__file__).resolve().parent
NAN = math.nan


def valley_network(seed, rows=24, cols=21, threshold=2):
    """A valley draining north through its middle column, with noise: D8 codes
    by steepest descent, upstream counts by walking every path, channel cells
    where the count reaches `threshold`."""
    rng = np.random.default_rng(seed)
    r, c = np.mgrid[0:rows, 0:cols]
    dem = 0.6 * np.abs(c - cols // 2) + 0.4 * r + rng.random((rows, cols))
    fdir = steepest_descent_codes(dem)
    acc = upstream_counts(fdir)
    stream = (acc >= threshold).astype(np.uint8)
    return stream, fdir, acc


def chi_of(stream, fdir, acc, theta, cell):
    """Chi as concavity integrates it (area = count x cell^2, no trapezoid),
    0 at the outlets; by walking each channel cell down to its outlet."""
    chi = {}

    def value(p):
        if p in chi:
            return chi[p]
        q = receiver(fdir, p)
        if q is None or stream[q] != 1:
            chi[p] = 0.0
        else:
            dx = cell * (math.sqrt(2) if p[0] != q[0] and p[1] != q[1] else 1.0)
            chi[p] = value(q) + dx * (1e6 / (acc[p] * cell * cell)) ** theta
        return chi[p]

    out = np.full(stream.shape, NAN)
    for p in np.ndindex(stream.shape):
        if stream[p] == 1:
            out[p] = value(p)
    return out


def test_recovers_a_known_concavity():
    stream, fdir, acc = valley_network(0)
    basins = velmora.watershed_compute(fdir)
    dem = 100.0 + 0.01 * np.nan_to_num(chi_of(stream, fdir, acc, 0.45, 30.0))
    out = velmora.concavity_compute(stream, fdir, acc, dem, basins, 30.0)
    assert out, "the valley's basin is analysed"
    for basin in out:
        assert list(basin) == ["basin_id", "theta_opt", "theta_ci_low", "theta_ci_high",
                               "n_cells", "rmse"]
        assert basin["theta_opt"] == 0.45
        assert basin["rmse"] < 1e-9
        assert basin["theta_ci_low"] == basin["theta_ci_high"] == 0.45


@pytest.mark.parametrize("seed", [1, 2])
def test_matches_a_plain_transcription_bootstrap_included(seed, tmp_path):
    stream, fdir, acc = valley_network(seed)
    rng = np.random.default_rng(seed)
    basins = velmora.watershed_compute(fdir)
    # noisy enough for resamples to disagree, so the interval is not one value
    dem = (100.0 + 0.01 * np.nan_to_num(chi_of(stream, fdir, acc, 0.55, 10.0))
           + rng.normal(0, 2.0, stream.shape))
    dem[3, 10] = NAN
    path = tmp_path / "basin.npz"
    np.savez(path, stream=stream, fdir=fdir, acc=acc, dem=dem, basins=basins, cell=10.0)
    env = dict(os.environ, PYTHONHASHSEED="0")
    ref = subprocess.run([sys.executable, str(HERE / "concavity_reference.py"), str(path)],
                         capture_output=True, text=True, check=True, env=env, cwd=HERE)
    expected = json.loads(ref.stdout)
    out = velmora.concavity_compute(stream, fdir, acc, dem, basins, 10.0)
    assert expected and len(out) == len(expected)
    assert any(b["theta_ci_low"] < b["theta_ci_high"] for b in expected)
    for got, want in zip(out, expected):
        assert got == pytest.approx(want, rel=1e-12, nan_ok=True)
        # the interval is a pair of candidates, so it must match exactly
        assert (got["theta_ci_low"], got["theta_ci_high"]) == (want["theta_ci_low"],
                                                               want["theta_ci_high"])
    # and it is the same on every run
    assert velmora.concavity_compute(stream, fdir, acc, dem, basins, 10.0) == out


def line_basin(n_cells, basin_value=1.0, dem_of=lambda c: 10.0 + c):
    """A single east-flowing channel of n cells, one basin."""
    c = np.arange(n_cells)
    stream = np.ones((1, n_cells), np.uint8)
    fdir = np.ones((1, n_cells), np.uint8)
    fdir[0, -1] = 0
    acc = (1000.0 + c)[None, :]
    dem = np.array([[dem_of(v) for v in c[::-1]]], float)
    basins = np.full((1, n_cells), basin_value)
    return stream, fdir, acc, dem, basins


def test_basin_filters():
    run = lambda *a: velmora.concavity_compute(*a, cell_size=30.0)  # noqa: E731
    assert run(*line_basin(29)) == []
    assert [b["n_cells"] for b in run(*line_basin(30))] == [30]
    stream, fdir, acc, dem, basins = line_basin(40)
    dem[0, :11] = NAN  # 29 cells left with an elevation
    assert run(stream, fdir, acc, dem, basins) == []
    assert run(*line_basin(40, dem_of=lambda c: 5.0)) == []  # no spread in elevation
    stream, fdir, acc, dem, basins = line_basin(40)
    fdir[0, -1] = 5  # the last two cells point at each other: no outlet
    assert run(stream, fdir, acc, dem, basins) == []
    assert run(*line_basin(40, basin_value=0.4)) == []  # rounds to 0: no basin
    assert run(np.zeros((1, 40), np.uint8), *line_basin(40)[1:]) == []


def test_basin_ids_round_half_away_from_zero_and_sort_signed():
    a = line_basin(35, basin_value=2.5)
    b = line_basin(35, basin_value=-2.5)
    joined = [np.concatenate([x, y]) for x, y in zip(a, b)]
    out = velmora.concavity_compute(*joined, cell_size=30.0)
    assert [d["basin_id"] for d in out] == [-3, 3]


def test_no_fit_reports_nan_not_the_first_candidate():
    stream, fdir, acc, dem, basins = line_basin(35)
    acc[:] = 0.0  # every area is 0: chi only at the outlet
    [basin] = velmora.concavity_compute(stream, fdir, acc, dem, basins, 30.0)
    assert basin["rmse"] == math.inf and basin["n_cells"] == 35
    assert all(math.isnan(basin[k]) for k in ("theta_opt", "theta_ci_low", "theta_ci_high"))


@pytest.mark.parametrize("kwargs, text", [
    ({"cell_size": 0.0}, "ConcavityParams.cell_size_m must be > 0 (got 0)"),
    ({"cell_size": NAN}, "ConcavityParams.cell_size_m must be > 0 (got NaN)"),
    ({"cell_size": -1.0}, "ConcavityParams.cell_size_m must be > 0 (got -1)"),
    ({"dem": np.zeros((200, 301))}, "raster shape mismatch: (200, 301) vs (200, 300)"),
    ({"basins": np.zeros((2, 300))}, "raster shape mismatch: (2, 300) vs (200, 300)"),
])
def test_refusals(kwargs, text):
    args = {"stream": np.ones((200, 300), np.uint8), "flow_dir": np.zeros((200, 300), np.uint8),
            "flow_acc": np.zeros((200, 300)), "dem": np.zeros((200, 300)),
            "basins": np.zeros((200, 300))}
    args.update(kwargs)
    with pytest.raises(ValueError) as info:
        velmora.concavity_compute(**args)
    assert str(info.value) == text


def test_same_result_on_one_cpu(tmp_path):
    from conftest import run_on_one_cpu
    stream, fdir, acc = valley_network(1)
    rng = np.random.default_rng(1)
    basins = velmora.watershed_compute(fdir)
    dem = 100.0 + rng.normal(0, 2.0, stream.shape) + 0.3 * np.indices(stream.shape)[0]
    path = tmp_path / "basin.npz"
    np.savez(path, stream=stream, fdir=fdir, acc=acc, dem=dem, basins=basins)
    code = (f"import numpy as np, velmora\nd = np.load({str(path)!r})\n"
            "print(repr(velmora.concavity_compute(d['stream'], d['fdir'], d['acc'], d['dem'], "
            "d['basins'], 10.0)))")
    out = velmora.concavity_compute(stream, fdir, acc, dem, basins, 10.0)
    assert run_on_one_cpu(code).strip() == repr(out)
