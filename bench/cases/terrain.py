"""Local terrain derivatives against gdaldem and vectorised NumPy."""
import numpy as np
import velmora

from harness import case


def numpy_horn_gradient(dem, cell):
    z = np.pad(dem, 1, mode="edge")
    nw, n, ne = z[:-2, :-2], z[:-2, 1:-1], z[:-2, 2:]
    w, e = z[1:-1, :-2], z[1:-1, 2:]
    sw, s, se = z[2:, :-2], z[2:, 1:-1], z[2:, 2:]
    dzdx = ((ne + 2 * e + se) - (nw + 2 * w + sw)) / (8 * cell)
    dzdy = ((sw + 2 * s + se) - (nw + 2 * n + ne)) / (8 * cell)
    return dzdx, dzdy


def numpy_slope(dem, cell):
    dzdx, dzdy = numpy_horn_gradient(dem, cell)
    return np.degrees(np.arctan(np.sqrt(dzdx * dzdx + dzdy * dzdy)))


@case("slope", group="terrain")
def slope(dem, ctx):
    return {
        "velmora": lambda: velmora.slope(dem, ctx.cell_size),
        "gdaldem slope": ctx.gdaldem("slope"),
        "NumPy Horn": lambda: numpy_slope(dem, ctx.cell_size),
    }
