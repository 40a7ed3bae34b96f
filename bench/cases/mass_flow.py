"""Mass-flow hazards from 10 sources: LAHARZ (no peer runs on a NumPy array)
and the energy cone against the same cones in NumPy."""
import numpy as np
import velmora

from harness import case, d8_of


def channel_sources(dem, ctx, count=10):
    """Cells spread over the DEM's channels (1000+ upstream cells), chosen
    once per run (untimed)."""
    if not hasattr(ctx, "_sources"):
        upstream = velmora.flow_accumulation_d8(d8_of(dem, ctx))
        cells = np.flatnonzero(upstream.ravel() >= 1000)
        picks = cells[np.linspace(0, cells.size - 1, count).astype(int)]
        ctx._sources = [tuple(int(v) for v in divmod(i, dem.shape[1])) for i in picks]
    return ctx._sources


def numpy_energy_cone(dem, sources, angle, collapse, cell):
    rows, cols = np.indices(dem.shape)
    t = np.tan(np.radians(angle))
    best = np.zeros(dem.shape)
    for r, c in sources:
        h = dem[r, c] + collapse - np.hypot(rows - r, cols - c) * cell * t - dem
        np.maximum(best, h, out=best)
    return best


@case("laharz_compute", group="mass_flow")
def laharz(dem, ctx):
    fdir, sources = d8_of(dem, ctx), channel_sources(dem, ctx)
    return {"velmora": lambda: velmora.laharz_compute(dem, fdir, sources, 1e7, "lahar",
                                                      ctx.cell_size)}


@case("energy_cone_compute", group="mass_flow")
def energy_cone(dem, ctx):
    sources = channel_sources(dem, ctx)
    return {"velmora": lambda: velmora.energy_cone_compute(dem, sources, 10.0, 50.0,
                                                           ctx.cell_size),
            "NumPy cones": lambda: numpy_energy_cone(dem, sources, 10.0, 50.0, ctx.cell_size)}
