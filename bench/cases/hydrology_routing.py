"""Flow routing beyond D8: MFD accumulation against GRASS r.watershed,
D-infinity and the D8 readers (watersheds, flow path length) against
vectorised NumPy."""
import numpy as np
import velmora

from harness import Grass, case, d8_of

# code -> (row offset, column offset)
D8_OFFSETS = {1: (0, 1), 2: (-1, 1), 3: (-1, 0), 4: (-1, -1),
              5: (0, -1), 6: (1, -1), 7: (1, 0), 8: (1, 1)}


# D-infinity facets: straight neighbour, diagonal neighbour (as D8 codes), base
# angle and sense.
DINF_FACETS = [(1, 2, 0.0, 1), (3, 2, np.pi / 2, -1), (3, 4, np.pi / 2, 1), (5, 4, np.pi, -1),
               (5, 6, np.pi, 1), (7, 6, 1.5 * np.pi, -1), (7, 8, 1.5 * np.pi, 1),
               (1, 8, 2 * np.pi, -1)]


def numpy_dinf(dem, cell):
    """The facet method on whole arrays, one facet at a time."""
    z = np.pad(dem, 1, constant_values=np.nan)
    rows, cols = dem.shape
    nb = {code: z[1 + dr:1 + dr + rows, 1 + dc:1 + dc + cols]
          for code, (dr, dc) in D8_OFFSETS.items()}
    best = np.zeros(dem.shape)
    angle = np.full(dem.shape, -1.0)
    with np.errstate(invalid="ignore"):
        for e1, e2, base, sense in DINF_FACETS:
            s1 = (dem - nb[e1]) / cell
            s2 = (nb[e1] - nb[e2]) / cell
            r = np.arctan2(s2, s1)
            s = np.where(r < 0, s1, np.where(r > np.pi / 4, (dem - nb[e2]) / (cell * np.sqrt(2)),
                                             np.sqrt(s1 * s1 + s2 * s2)))
            better = s > best
            best[better] = s[better]
            angle[better] = (base + sense * np.clip(r, 0, np.pi / 4))[better] % (2 * np.pi)
        edge = np.isnan(np.stack(list(nb.values()))).any(axis=0)
        for code, (dr, dc) in D8_OFFSETS.items():
            s = (dem - nb[code]) / (cell * np.hypot(dr, dc))
            better = edge & (angle < 0) & (s > best)
            best[better] = s[better]
            angle[better] = (code - 1) * np.pi / 4
    angle[np.isnan(dem)] = np.nan
    return angle


def receivers(fdir):
    """Linear index of each cell's receiver, the cell itself for an outlet,
    and the length of the step to it (0 for an outlet)."""
    rows, cols = fdir.shape
    r, c = np.divmod(np.arange(fdir.size), cols)
    target = np.arange(fdir.size)
    step = np.zeros(fdir.size)
    codes = fdir.ravel()
    for code, (dr, dc) in D8_OFFSETS.items():
        rr, cc = r + dr, c + dc
        ok = (codes == code) & (rr >= 0) & (rr < rows) & (cc >= 0) & (cc < cols)
        target[ok] = rr[ok] * cols + cc[ok]
        step[ok] = np.hypot(dr, dc)
    return target, step


def numpy_watershed(fdir):
    """Pointer doubling: every cell jumps to its outlet in log2(path) rounds."""
    target, _ = receivers(fdir)
    outlets = target == np.arange(fdir.size)
    while True:
        nxt = target[target]
        if np.array_equal(nxt, target):
            break
        target = nxt
    label = np.zeros(fdir.size)
    label[outlets] = np.arange(1, outlets.sum() + 1)
    return label[target].reshape(fdir.shape)


def numpy_flow_path_length(fdir):
    """Pointer doubling, adding the lengths of the jumped-over stretches."""
    target, length = receivers(fdir)
    while True:
        nxt = target[target]
        if np.array_equal(nxt, target):
            break
        length = length + length[target]
        target = nxt
    return length.reshape(fdir.shape)


@case("flow_accumulation_mfd_compute", group="hydrology")
def mfd(dem, ctx):
    return {"velmora": lambda: velmora.flow_accumulation_mfd_compute(dem, ctx.cell_size),
            "GRASS r.watershed (MFD)": Grass(ctx).command(
                "r.watershed", "elevation=dem", "accumulation=acc")}


@case("flow_accumulation_adaptive_mfd", group="hydrology")
def adaptive_mfd(dem, ctx):
    return {"velmora": lambda: velmora.flow_accumulation_adaptive_mfd(dem, ctx.cell_size)}


@case("flow_accumulation_tfga_compute", group="hydrology")
def tfga(dem, ctx):
    return {"velmora": lambda: velmora.flow_accumulation_tfga_compute(dem, ctx.cell_size)}


@case("flow_direction_dinf", group="hydrology")
def dinf(dem, ctx):
    return {"velmora": lambda: velmora.flow_direction_dinf(dem, ctx.cell_size),
            "NumPy facets": lambda: numpy_dinf(dem, ctx.cell_size)}


@case("watershed_compute", group="hydrology")
def watershed(dem, ctx):
    fdir = d8_of(dem, ctx)
    return {"velmora": lambda: velmora.watershed_compute(fdir, ctx.cell_size),
            "NumPy pointer doubling": lambda: numpy_watershed(fdir)}


@case("flow_path_length_compute", group="hydrology")
def flow_path_length(dem, ctx):
    fdir = d8_of(dem, ctx)
    return {"velmora": lambda: velmora.flow_path_length_compute(fdir, ctx.cell_size),
            "NumPy pointer doubling": lambda: numpy_flow_path_length(fdir)}


@case("strahler_order_compute", group="hydrology")
def strahler(dem, ctx):
    fdir = d8_of(dem, ctx)
    mask = np.ones_like(fdir)
    return {"velmora": lambda: velmora.strahler_order_compute(fdir, mask, ctx.cell_size)}
