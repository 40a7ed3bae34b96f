"""Terrain indices against GDAL's DEM processing (in memory) and scipy.ndimage
formulations."""
import numpy as np
import velmora
from scipy import ndimage

from harness import case


def scipy_tpi(dem, radius):
    """z minus the mean of the window without its centre, from the box mean."""
    n = (2 * radius + 1) ** 2
    return n / (n - 1) * (dem - ndimage.uniform_filter(dem, 2 * radius + 1))


def scipy_dev(dem, radius):
    """(z - mean) / std of the neighbours, from box means of z and z^2."""
    size, n = 2 * radius + 1, (2 * radius + 1) ** 2
    total = n * ndimage.uniform_filter(dem, size) - dem
    squares = n * ndimage.uniform_filter(dem * dem, size) - dem * dem
    mean = total / (n - 1)
    return (dem - mean) / np.sqrt(squares / (n - 1) - mean * mean)


def scipy_renormalised_gaussian(dem, sigma):
    def blur(a):
        return ndimage.gaussian_filter(a, sigma, mode="constant", cval=0.0, truncate=3.0)
    return blur(dem) / blur(np.ones_like(dem))


@case("tpi radius 1", group="indices")
def tpi_1(dem, ctx):
    return {"velmora": lambda: velmora.tpi_compute(dem, ctx.cell_size, 1),
            "GDAL DEMProcessing TPI": ctx.gdaldem("TPI"),
            "scipy uniform_filter": lambda: scipy_tpi(dem, 1)}


def register_radius_cases(index, peer, radii):
    for radius in radii:
        def make(dem, ctx, radius=radius):
            ours = getattr(velmora, f"{index}_compute")
            return {"velmora": lambda: ours(dem, ctx.cell_size, radius),
                    "scipy uniform_filter": lambda: peer(dem, radius)}
        case(f"{index} radius {radius}", group="indices")(make)


register_radius_cases("tpi", scipy_tpi, (3, 10))


@case("tri", group="indices")
def tri(dem, ctx):
    return {"velmora": lambda: velmora.tri_compute(dem, ctx.cell_size),
            "GDAL DEMProcessing TRI Riley": ctx.gdaldem("TRI", alg="Riley")}


register_radius_cases("dev", scipy_dev, (3, 10))


for sigma in (1.0, 5.0):
    def gaussian(dem, ctx, sigma=sigma):
        return {"velmora": lambda: velmora.gaussian_smoothing_compute(dem, ctx.cell_size, sigma),
                "scipy gaussian_filter": lambda: ndimage.gaussian_filter(dem, sigma, truncate=3.0),
                "scipy renormalised": lambda: scipy_renormalised_gaussian(dem, sigma)}
    case(f"gaussian smoothing sigma {sigma:g}", group="indices")(gaussian)


@case("geomorphons radius 10", group="indices")
def geomorphons(dem, ctx):
    return {"velmora": lambda: velmora.geomorphons_compute(dem, ctx.cell_size)}


@case("vrm radius 1", group="indices")
def vrm(dem, ctx):
    return {"velmora": lambda: velmora.vrm_compute(dem, ctx.cell_size, 1)}


@case("convergence index radius 1", group="indices")
def convergence(dem, ctx):
    return {"velmora": lambda: velmora.convergence_index_compute(dem, ctx.cell_size, 1)}


@case("surface area ratio", group="indices")
def surface_area_ratio(dem, ctx):
    return {"velmora": lambda: velmora.surface_area_ratio_compute(dem, ctx.cell_size)}


@case("landform classification", group="indices")
def landforms(dem, ctx):
    return {"velmora": lambda: velmora.landform_classification_compute(dem, ctx.cell_size)}


@case("feature-preserving smoothing", group="indices")
def feature_preserving(dem, ctx):
    return {"velmora": lambda: velmora.feature_preserving_smoothing_compute(dem, ctx.cell_size)}


@case("log transform", group="indices")
def log_transform(dem, ctx):
    return {"velmora": lambda: velmora.log_transform_compute(dem),
            "NumPy": lambda: np.sign(dem) * np.log(np.abs(dem) + 1.0)}


@case("contour lines", group="indices")
def contours(dem, ctx):
    return {"velmora": lambda: velmora.contour_lines_compute(dem, ctx.cell_size, 50.0)}
