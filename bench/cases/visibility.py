"""Visibility: viewsheds against GDAL's viewshed (in memory) and GRASS
r.viewshed, sky view factor and openness against SAGA's lighting tools."""
import velmora

from harness import Grass, Saga, case


def centre(dem, ctx):
    """The central cell and its map coordinates (the GeoTIFF's origin is 0, 0)."""
    row, col = dem.shape[0] // 2, dem.shape[1] // 2
    return row, col, (col + 0.5) * ctx.cell_size, -(row + 0.5) * ctx.cell_size


@case("viewshed_compute (centre)", group="visibility")
def viewshed(dem, ctx):
    row, col, x, y = centre(dem, ctx)

    def gdal_viewshed():
        """gdal_viewshed -cc 0 (no curvature) as a call: MEM in, MEM out."""
        from osgeo import gdal
        src = ctx.mem_dataset(dem)
        out = ctx.gdal_call(gdal.ViewshedGenerate, src.GetRasterBand(1), "MEM", "", [], x, y,
                            1.8, 0.0, 255, 0, 0, -1, 0.0, gdal.GVM_Edge, 0.0)
        return out.ReadAsArray()
    return {"velmora": lambda: velmora.viewshed_compute(dem, ctx.cell_size, row, col),
            "GDAL ViewshedGenerate (curvature 0)": gdal_viewshed,
            "GRASS r.viewshed -b": Grass(ctx).command(
                "r.viewshed", "-b", "input=dem", "output=vs", f"coordinates={x},{y}",
                "observer_elevation=1.8", "target_elevation=0")}


@case("viewshed_xdraw_compute (centre)", group="visibility")
def viewshed_xdraw(dem, ctx):
    row, col, _, _ = centre(dem, ctx)
    return {"velmora": lambda: velmora.viewshed_xdraw_compute(dem, ctx.cell_size, row, col)}


@case("horizon_angle_map_compute 100 cells", group="visibility")
def horizon(dem, ctx):
    return {"velmora": lambda: velmora.horizon_angle_map_compute(dem, ctx.cell_size, 45.0, 100)}


@case("sky_view_factor_compute 16 dirs r 10", group="visibility")
def sky_view(dem, ctx):
    return {"velmora": lambda: velmora.sky_view_factor_compute(dem, ctx.cell_size, 16, 10),
            "SAGA ta_lighting 3 (r 10)": Saga(ctx).command(
                "ta_lighting", 3, SVF="svf.sdat", VISIBLE="vis.sdat", RADIUS=10 * ctx.cell_size,
                NDIRS=16, METHOD=0)}


@case("openness_positive 8 dirs r 10", group="visibility")
def openness(dem, ctx):
    return {"velmora": lambda: velmora.openness_positive(dem, ctx.cell_size, 8, 10),
            "SAGA ta_lighting 5 (both, r 10)": Saga(ctx).command(
                "ta_lighting", 5, POS="pos.sdat", NEG="neg.sdat", RADIUS=10 * ctx.cell_size,
                NDIRS=8, METHOD=1)}


@case("openness_negative 8 dirs r 10", group="visibility")
def openness_negative(dem, ctx):
    return {"velmora": lambda: velmora.openness_negative(dem, ctx.cell_size, 8, 10)}
