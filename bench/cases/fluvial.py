"""Fluvial geomorphology on the bench DEM's own network (D8 of the filled DEM,
channels where at least 1000 cells drain, basins of that network), against
vectorised NumPy where a user would write one; and the divide trace on an
interleaved two-basin checkerboard."""
import numpy as np
import velmora

from harness import case

STREAM_THRESHOLD = 1000.0
D8_OFFSETS = {1: (0, 1), 2: (-1, 1), 3: (-1, 0), 4: (-1, -1),
              5: (0, -1), 6: (1, -1), 7: (1, 0), 8: (1, 1)}


def network(dem, ctx):
    """(stream, D8, counts, basins) of the bench DEM, made once per run (untimed)."""
    if not hasattr(ctx, "_network"):
        filled = velmora.fill_depressions(dem, ctx.cell_size)
        fdir = velmora.flow_direction_d8(filled, ctx.cell_size)
        acc = velmora.flow_accumulation_d8(fdir, ctx.cell_size)
        stream = (acc >= STREAM_THRESHOLD).astype(np.uint8)
        basins = velmora.watershed_compute(fdir)
        ctx._network = stream, fdir, acc, basins
    return ctx._network


def numpy_chi(stream, fdir, acc, theta, cell):
    """Chi level by level from the outlets: each round, every channel cell
    whose receiver got its chi in the last round gets its own."""
    rows, cols = stream.shape
    flat = stream.ravel() == 1
    target = np.full(stream.size, -1)
    step = np.zeros(stream.size)
    r, c = np.divmod(np.arange(stream.size), cols)
    codes = fdir.ravel()
    for code, (dr, dc) in D8_OFFSETS.items():
        rr, cc = r + dr, c + dc
        ok = flat & (codes == code) & (rr >= 0) & (rr < rows) & (cc >= 0) & (cc < cols)
        t = np.where(ok, rr * cols + cc, 0)
        ok &= flat[t]
        target[ok] = t[ok]
        step[ok] = cell * np.hypot(dr, dc)
    area = (acc.ravel() + 1.0) * cell * cell
    with np.errstate(divide="ignore", invalid="ignore"):
        t_of = np.where(np.isfinite(area) & (area > 0), (1e6 / area) ** theta, np.nan)
    chi = np.full(stream.size, np.nan)
    frontier = np.flatnonzero(flat & (target < 0))
    chi[frontier] = 0.0
    donors = np.flatnonzero(target >= 0)
    order = np.argsort(target[donors], kind="stable")
    donors, receivers = donors[order], target[donors[order]]
    while frontier.size:
        lo = np.searchsorted(receivers, frontier, side="left")
        hi = np.searchsorted(receivers, frontier, side="right")
        pick = np.repeat(np.arange(frontier.size), hi - lo)
        idx = np.concatenate([np.arange(a, b) for a, b in zip(lo, hi)]) if pick.size else pick
        v, u = donors[idx], frontier[pick]
        chi[v] = (step[v] * (t_of[v] + t_of[u])) * 0.5 + chi[u]
        frontier = v
    return chi.reshape(stream.shape)


def numpy_melton(ids, dem, cell):
    """Per-basin count, min and max by sorting once."""
    keep = (ids > 0) & ~np.isnan(dem)
    b, z = ids[keep].astype(np.int64), dem[keep]
    order = np.lexsort((z, b))
    b, z = b[order], z[order]
    first = np.flatnonzero(np.r_[True, b[1:] != b[:-1]])
    last = np.r_[first[1:], b.size] - 1
    area = (last - first + 1) * cell * cell
    relief = z[last] - z[first]
    return list(zip(b[first], area, relief / np.sqrt(area)))


@case("chi_compute", group="fluvial")
def chi(dem, ctx):
    stream, fdir, acc, _ = network(dem, ctx)
    return {"velmora": lambda: velmora.chi_compute(stream, fdir, acc, 0.45, ctx.cell_size),
            "NumPy level by level": lambda: numpy_chi(stream, fdir, acc, 0.45, ctx.cell_size)}


@case("ksn_compute", group="fluvial")
def ksn(dem, ctx):
    stream, fdir, acc, _ = network(dem, ctx)
    return {"velmora": lambda: velmora.ksn_compute(stream, fdir, acc, dem, 0.45, 500.0,
                                                   ctx.cell_size)}


@case("knickpoints_compute", group="fluvial")
def knickpoints(dem, ctx):
    stream, fdir, acc, _ = network(dem, ctx)
    return {"velmora": lambda: velmora.knickpoints_compute(stream, fdir, acc, dem, 0.45,
                                                           ctx.cell_size)}


@case("concavity_compute", group="fluvial")
def concavity(dem, ctx):
    stream, fdir, acc, basins = network(dem, ctx)
    return {"velmora": lambda: velmora.concavity_compute(stream, fdir, acc, dem, basins,
                                                         ctx.cell_size)}


@case("divide_migration_compute", group="fluvial")
def divide_migration(dem, ctx):
    stream, fdir, acc, basins = network(dem, ctx)
    return {"velmora": lambda: velmora.divide_migration_compute(basins, dem, acc, None,
                                                                ctx.cell_size)}


@case("divide_migration_compute (checkerboard)", group="fluvial")
def divide_checkerboard(dem, ctx):
    n = dem.shape[0]
    board = 1.0 + (np.add.outer(np.arange(n), np.arange(n)) % 2)
    zeros = np.zeros_like(dem)
    return {"velmora": lambda: velmora.divide_migration_compute(board, dem, zeros, None,
                                                                ctx.cell_size)}


@case("melton_ruggedness_compute", group="fluvial")
def melton(dem, ctx):
    *_, basins = network(dem, ctx)
    return {"velmora": lambda: velmora.melton_ruggedness_compute(basins, dem, ctx.cell_size),
            "NumPy sort by basin": lambda: numpy_melton(basins, dem, ctx.cell_size)}
