"""Local terrain derivatives against GDAL's DEM processing (in memory) and
vectorised NumPy, with NumPy's plain copy of the DEM as the yardstick of a
3x3 stencil."""
import numpy as np
import velmora

from harness import case


def window(dem):
    """The nine shifted views z1..z9 of each cell's 3x3 window (edges padded)."""
    z = np.pad(dem, 1, mode="edge")
    return [z[i:i + dem.shape[0], j:j + dem.shape[1]] for i in range(3) for j in range(3)]


def numpy_horn_gradient(dem, cell):
    nw, n, ne, w, _, e, sw, s, se = window(dem)
    dzdx = ((ne + 2 * e + se) - (nw + 2 * w + sw)) / (8 * cell)
    dzdy = ((sw + 2 * s + se) - (nw + 2 * n + ne)) / (8 * cell)
    return dzdx, dzdy


def numpy_evans_young(dem, cell):
    z1, z2, z3, z4, z5, z6, z7, z8, z9 = window(dem)
    p = (z3 + z6 + z9 - z1 - z4 - z7) / (6 * cell)
    q = (z1 + z2 + z3 - z7 - z8 - z9) / (6 * cell)
    r = (z1 + z3 + z4 + z6 + z7 + z9 - 2 * (z2 + z5 + z8)) / (3 * cell * cell)
    t = (z1 + z2 + z3 + z7 + z8 + z9 - 2 * (z4 + z5 + z6)) / (3 * cell * cell)
    s = (z3 + z7 - z1 - z9) / (4 * cell * cell)
    return p, q, r, s, t


def numpy_slope(dem, cell):
    dzdx, dzdy = numpy_horn_gradient(dem, cell)
    return np.degrees(np.arctan(np.sqrt(dzdx * dzdx + dzdy * dzdy)))


def numpy_aspect(dem, cell):
    dzdx, dzdy = numpy_horn_gradient(dem, cell)
    return np.degrees(np.arctan2(-dzdx, dzdy)) % 360.0


def numpy_hillshade(dem, cell, azimuth=315.0, altitude=45.0):
    p, q = numpy_horn_gradient(dem, cell)
    a, z = np.radians(450.0 - azimuth), np.radians(90.0 - altitude)
    b = (np.cos(z) + np.sin(z) * (np.sin(a) * q - np.cos(a) * p)) / np.sqrt(1 + p * p + q * q)
    return np.round(255 * np.clip(b, 0, 1))


def numpy_profile_curvature(dem, cell):
    p, q, r, s, t = numpy_evans_young(dem, cell)
    g = p * p + q * q
    with np.errstate(divide="ignore", invalid="ignore"):
        k = -(p * p * r + 2 * p * q * s + q * q * t) / (g * (1 + g) ** 1.5)
    return np.where(g < 1e-20, 0.0, k)


def numpy_mean_curvature(dem, cell):
    p, q, r, s, t = numpy_evans_young(dem, cell)
    g = p * p + q * q
    return -((1 + q * q) * r - 2 * p * q * s + (1 + p * p) * t) / (2 * (1 + g) ** 1.5)


def numpy_shape_index(dem, cell):
    z1, z2, z3, z4, z5, z6, z7, z8, z9 = window(dem)
    r = (z4 + z6 - 2 * z5) / cell ** 2
    t = (z2 + z8 - 2 * z5) / cell ** 2
    s = (z3 + z7 - z1 - z9) / (4 * cell ** 2)
    m, d = (r + t) / 2, np.sqrt(((r - t) / 2) ** 2 + s * s)
    with np.errstate(divide="ignore", invalid="ignore"):
        return 2 / np.pi * np.arctan((2 * m) / (2 * d))


def numpy_slope_uncertainty(dem, cell, rmse=1.0):
    p, q, *_ = numpy_evans_young(dem, cell)
    g = p * p + q * q
    return np.where(g < 1e-30, np.arctan(np.sqrt(2 * rmse ** 2 / (9 * cell * cell))),
                    rmse / (np.sqrt(6) * cell * (1 + g)))


@case("NumPy z.copy() of the DEM", group="terrain", reference=True,
      note="the floor a 3x3 stencil can reach: one read and one write of every cell")
def plain_copy(dem, ctx):
    return {"NumPy z.copy()": dem.copy}


@case("slope", group="terrain")
def slope(dem, ctx):
    return {
        "velmora": lambda: velmora.slope(dem, ctx.cell_size),
        "GDAL DEMProcessing slope": ctx.gdaldem("slope"),
        "NumPy Horn": lambda: numpy_slope(dem, ctx.cell_size),
    }


@case("aspect", group="terrain")
def aspect(dem, ctx):
    return {
        "velmora": lambda: velmora.aspect_degrees(dem, ctx.cell_size),
        "GDAL DEMProcessing aspect": ctx.gdaldem("aspect"),
        "NumPy Horn": lambda: numpy_aspect(dem, ctx.cell_size),
    }


@case("northness", group="terrain")
def northness(dem, ctx):
    return {
        "velmora": lambda: velmora.northness_compute(dem, ctx.cell_size),
        "NumPy Horn": lambda: np.cos(np.radians(numpy_aspect(dem, ctx.cell_size))),
    }


@case("hillshade", group="terrain")
def hillshade(dem, ctx):
    return {
        "velmora": lambda: velmora.hillshade_compute(dem, ctx.cell_size),
        "GDAL DEMProcessing hillshade": ctx.gdaldem("hillshade"),
        "NumPy Horn": lambda: numpy_hillshade(dem, ctx.cell_size),
    }


@case("multidirectional hillshade", group="terrain")
def multidirectional_hillshade(dem, ctx):
    return {
        "velmora": lambda: velmora.multidirectional_hillshade(dem, ctx.cell_size),
        "GDAL DEMProcessing hillshade multidirectional": ctx.gdaldem(
            "hillshade", multiDirectional=True),
    }


@case("curvature (profile)", group="terrain")
def profile_curvature(dem, ctx):
    return {
        "velmora": lambda: velmora.curvature_compute(dem, ctx.cell_size, "profile"),
        "NumPy Evans-Young": lambda: numpy_profile_curvature(dem, ctx.cell_size),
    }


@case("accumulation zones", group="terrain")
def accumulation_zones(dem, ctx):
    return {"velmora": lambda: velmora.accumulation_zones_compute(dem, ctx.cell_size)}


@case("advanced curvature (mean_h)", group="terrain")
def mean_curvature(dem, ctx):
    return {
        "velmora": lambda: velmora.advanced_curvature(dem, ctx.cell_size, "mean_h"),
        "NumPy Evans-Young": lambda: numpy_mean_curvature(dem, ctx.cell_size),
    }


@case("advanced curvature (ring_kr)", group="terrain")
def ring_curvature(dem, ctx):
    return {"velmora": lambda: velmora.advanced_curvature(dem, ctx.cell_size, "ring_kr")}


@case("shape index", group="terrain")
def shape_index(dem, ctx):
    return {
        "velmora": lambda: velmora.shape_index_compute(dem, ctx.cell_size),
        "NumPy Zevenbergen-Thorne": lambda: numpy_shape_index(dem, ctx.cell_size),
    }


@case("curvedness", group="terrain")
def curvedness(dem, ctx):
    return {"velmora": lambda: velmora.curvedness_compute(dem, ctx.cell_size)}


@case("slope uncertainty", group="terrain")
def slope_uncertainty(dem, ctx):
    return {
        "velmora": lambda: velmora.uncertainty_slope(dem, ctx.cell_size, 1.0),
        "NumPy closed form": lambda: numpy_slope_uncertainty(dem, ctx.cell_size),
    }
