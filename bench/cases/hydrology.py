"""Depression filling, breaching and D8 routing against scikit-image and NumPy.

scikit-image's reconstruction by erosion, seeded with the DEM on the border and
its maximum inside, is the textbook way to fill depressions level from Python;
it gives exactly priority_flood_flat_compute's result. The NumPy D8 is a
vectorised steepest descent without flat resolution, the least a user would
write. Breaching is set against velmora's own priority flood, whose time it
should stay within a small factor of.
"""
import numpy as np
import velmora

from harness import case

SQRT2 = 1.4142135623730951
D8_STEPS = [(0, 1, 1.0), (-1, 1, SQRT2), (-1, 0, 1.0), (-1, -1, SQRT2),
            (0, -1, 1.0), (1, -1, SQRT2), (1, 0, 1.0), (1, 1, SQRT2)]


def numpy_d8(dem, cell):
    rows, cols = dem.shape
    padded = np.pad(dem, 1, constant_values=np.nan)
    best = np.zeros(dem.shape)
    codes = np.zeros(dem.shape, np.uint8)
    for code, (dr, dc, dist) in enumerate(D8_STEPS, start=1):
        with np.errstate(invalid="ignore"):
            slope = (dem - padded[1 + dr:1 + dr + rows, 1 + dc:1 + dc + cols]) / (dist * cell)
            steeper = slope > best
        best = np.where(steeper, slope, best)
        codes[steeper] = code
    return codes


def reconstruction_fill(dem):
    from skimage.morphology import reconstruction
    seed = dem.copy()
    seed[1:-1, 1:-1] = dem.max()
    return reconstruction(seed, dem, method="erosion")


def flat_lake(n=1000, level=10.0):
    """A level lake of n x n cells in a higher rim, draining through one low
    border cell: every lake cell is a pit."""
    dem = np.full((n + 2, n + 2), level + 2.0)
    dem[1:-1, 1:-1] = level
    dem[(n + 2) // 2, -1] = 0.0
    return dem


@case("flow_direction_d8", group="hydrology")
def flow_direction_d8(dem, ctx):
    return {
        "velmora": lambda: velmora.flow_direction_d8(dem, ctx.cell_size),
        "NumPy steepest descent (no flats)": lambda: numpy_d8(dem, ctx.cell_size),
    }


@case("flow_accumulation_d8", group="hydrology")
def flow_accumulation_d8(dem, ctx):
    fdir = velmora.flow_direction_d8(velmora.priority_flood_fill(dem), ctx.cell_size)
    return {"velmora": lambda: velmora.flow_accumulation_d8(fdir, ctx.cell_size)}


for name in ["priority_flood_fill", "priority_flood_flat_compute", "fill_depressions"]:
    def filling(dem, ctx, fill=getattr(velmora, name)):
        return {"velmora": lambda: fill(dem, ctx.cell_size),
                "skimage reconstruction fill": lambda: reconstruction_fill(dem)}
    case(name, group="hydrology")(filling)


@case("breach_fill", group="hydrology")
def breach_fill(dem, ctx):
    return {
        "velmora": lambda: velmora.breach_fill(dem, ctx.cell_size),
        "velmora priority_flood_fill": lambda: velmora.priority_flood_fill(dem, ctx.cell_size),
    }


@case("breach_fill flat lake 1000x1000", group="hydrology")
def breach_flat_lake(dem, ctx):
    lake = flat_lake()
    return {
        "velmora": lambda: velmora.breach_fill(lake, ctx.cell_size),
        "velmora priority_flood_fill": lambda: velmora.priority_flood_fill(lake, ctx.cell_size),
    }


def bowl_lake(n=1000, lake=200):
    """A bowl whose bottom is a level lake lower than every way out: a closed
    floor whose first search settles it."""
    r, c = np.mgrid[0:n, 0:n]
    bowl = np.hypot(r - n / 2 + 0.5, c - n / 2 + 0.5)
    lo = (n - lake) // 2
    bowl[lo:lo + lake, lo:lo + lake] = 0.0
    return bowl


@case("breach_fill bowl lake 1000x1000", group="hydrology")
def breach_bowl_lake(dem, ctx):
    bowl = bowl_lake()
    return {
        "velmora": lambda: velmora.breach_fill(bowl, ctx.cell_size),
        "velmora priority_flood_fill": lambda: velmora.priority_flood_fill(bowl, ctx.cell_size),
    }


@case("breach_fill closed floor", group="hydrology")
def breach_closed_floor(dem, ctx):
    """The bench DEM with a level floor of an eighth of its side below every
    border cell."""
    floor = dem.copy()
    n, side = dem.shape[0], dem.shape[0] // 8
    border = np.concatenate([dem[0], dem[-1], dem[:, 0], dem[:, -1]])
    lo = (n - side) // 2
    floor[lo:lo + side, lo:lo + side] = border.min() - 1.0
    return {
        "velmora": lambda: velmora.breach_fill(floor, ctx.cell_size),
        "velmora priority_flood_fill": lambda: velmora.priority_flood_fill(floor, ctx.cell_size),
    }


def coast(dem, share=0.3):
    """The DEM with the low ground that reaches the border turned into a sea,
    one level area of millions of cells, every one of them a pit."""
    from scipy.ndimage import label
    coast = dem - np.quantile(dem, share)
    areas, _ = label(coast < 0, structure=np.ones((3, 3)))
    edge = np.unique(np.concatenate([areas[0], areas[-1], areas[:, 0], areas[:, -1]]))
    coast[np.isin(areas, edge[edge > 0])] = 0.0
    return coast


@case("breach_fill coastal", group="hydrology")
def breach_coast(dem, ctx):
    coast_dem = coast(dem)
    return {
        "velmora": lambda: velmora.breach_fill(coast_dem, ctx.cell_size),
        "velmora priority_flood_fill": lambda: velmora.priority_flood_fill(coast_dem, ctx.cell_size),
    }


# The chains from a DEM: fill, D8, accumulation, then their own last steps.
for name, extra in [("stream_network_compute", (1000.0,)), ("twi_compute", ()),
                    ("hand_compute", (1000.0,))]:
    def chain(dem, ctx, run=getattr(velmora, name), extra=extra):
        return {"velmora": lambda: run(dem, ctx.cell_size, *extra)}
    case(name, group="hydrology")(chain)
