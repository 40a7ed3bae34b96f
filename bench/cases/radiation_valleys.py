"""Radiation, exposure and valley analyses: cost distance against GRASS
r.cost, valley depth against scikit-image's reconstruction; the others have
no peer a user would run on a NumPy array."""
import numpy as np
import velmora

from harness import Grass, case


def cost_surface(dem, ctx):
    """A friction surface from the bench DEM: 1 plus the slope in degrees."""
    if not hasattr(ctx, "_cost"):
        ctx._cost = 1.0 + np.nan_to_num(velmora.slope(dem, ctx.cell_size))
    return ctx._cost


def skimage_valley_depth(dem):
    from skimage.morphology import reconstruction
    inverted = dem.max() - dem
    seed = inverted.copy()
    seed[1:-1, 1:-1] = inverted.max()
    return reconstruction(seed, inverted, method="erosion") - inverted


@case("solar_radiation_compute", group="radiation")
def solar(dem, ctx):
    return {"velmora": lambda: velmora.solar_radiation_compute(dem, ctx.cell_size, 45.0, 172)}


@case("wind_exposure_compute", group="radiation")
def wind(dem, ctx):
    return {"velmora": lambda: velmora.wind_exposure_compute(dem, ctx.cell_size)}


@case("mrvbf_compute", group="valleys")
def mrvbf(dem, ctx):
    return {"velmora": lambda: velmora.mrvbf_compute(dem, ctx.cell_size)}


@case("valley_depth_compute", group="valleys")
def valley_depth(dem, ctx):
    return {"velmora": lambda: velmora.valley_depth_compute(dem, ctx.cell_size),
            "scikit-image reconstruction": lambda: skimage_valley_depth(dem)}


@case("cost_distance_compute", group="valleys")
def cost_distance(dem, ctx):
    cost = cost_surface(dem, ctx)
    row, col = dem.shape[0] // 3, dem.shape[1] // 2
    x, y = (col + 0.5) * ctx.cell_size, -(row + 0.5) * ctx.cell_size
    return {"velmora": lambda: velmora.cost_distance_compute(cost, ctx.cell_size, row, col),
            "GRASS r.cost": Grass(ctx, {"cost": cost}).command(
                "r.cost", "input=cost", "output=acc", f"start_coordinates={x},{y}",
                copy_of="cost")}


@case("excess_topography_compute", group="valleys")
def excess_topography(dem, ctx):
    return {"velmora": lambda: velmora.excess_topography_compute(dem, 30.0, ctx.cell_size)}
