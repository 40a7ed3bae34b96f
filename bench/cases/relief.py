"""Shaded relief: the plain composite against GDAL's colour relief and hillshade
(in memory) + a NumPy blend, cast shadows against SAGA's shadow tool."""
import os

import numpy as np
import velmora

from harness import Saga, case

TERRAIN = [(0, "34 139 34"), (0.25, "144 190 60"), (0.5, "220 200 80"), (0.75, "180 120 60"),
           (1, "255 255 255")]


def gdal_relief(dem, ctx):
    """What a user pipes together from GDAL: coloured DEM, hillshade, blend."""
    from osgeo import gdal
    colours = os.path.join(ctx.folder, "terrain.txt")
    lo, hi = float(dem.min()), float(dem.max())
    with open(colours, "w") as f:
        f.writelines(f"{lo + p * (hi - lo)!r} {rgb}\n" for p, rgb in TERRAIN)

    def run():
        src = ctx.mem_dataset(dem)
        rgb = ctx.gdal_call(gdal.DEMProcessing, "", src, "color-relief", format="MEM",
                            colorFilename=colours)
        shade = ctx.gdal_call(gdal.DEMProcessing, "", src, "hillshade", format="MEM")
        colour = rgb.ReadAsArray().astype(np.float64)
        grey = shade.ReadAsArray().astype(np.float64)
        factor = (grey / 255.0) * 0.6 + 0.4
        out = np.empty(dem.shape + (4,), np.uint8)
        out[..., :3] = np.clip(np.rint(np.moveaxis(colour, 0, -1) * factor[..., None]), 0, 255)
        out[..., 3] = 255
        return out
    return run


@case("relief_compute (no shadows)", group="relief")
def relief_plain(dem, ctx):
    return {"velmora": lambda: velmora.relief_compute(dem, ctx.cell_size, shadows=False),
            "GDAL DEMProcessing color-relief + hillshade + NumPy": gdal_relief(dem, ctx)}


@case("relief_compute (default: shadows)", group="relief")
def relief_default(dem, ctx):
    return {"velmora": lambda: velmora.relief_compute(dem, ctx.cell_size),
            "SAGA ta_lighting 0 -METHOD 3": Saga(ctx).command(
                "ta_lighting", 0, dem_option="ELEVATION", SHADE="shadow.sdat", METHOD=3,
                AZIMUTH=315, DECLINATION=45)}


@case("relief_compute (shadows + ambient)", group="relief")
def relief_ambient(dem, ctx):
    return {"velmora": lambda: velmora.relief_compute(dem, ctx.cell_size, ambient=True)}
