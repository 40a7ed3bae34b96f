"""Point interpolation onto a grid of the DEM's shape, from samples of the DEM
taken at random places, against GDAL's gridding (in memory: the points copied
into an in-memory vector layer, gdal.Grid into a MEM dataset, the result read
back) and scipy.

IDW uses every sample in both tools, with GDAL's double-precision path (its
float SSE/AVX paths off, which would not agree to 1e-12) and, for reference,
its default float path. Nearest neighbour is set against GDAL's nearest and a
scipy k-d tree; natural neighbour, which neither offers, against scipy's
Delaunay-linear griddata, the nearest thing a user would reach for. GDAL's
nearest searches slowly with many points (100k onto 4000 x 4000 ran for
minutes), so that case uses 10k.
"""
import numpy as np
import velmora

from harness import case


def dem_samples(dem, ctx, n, seed=7):
    """n samples of the DEM at random places inside its extent (map units,
    lower-left corner at the origin, as the interpolation grid)."""
    rng = np.random.default_rng(seed)
    rows, cols = dem.shape
    r = rng.integers(0, rows, n)
    c = rng.integers(0, cols, n)
    points = np.column_stack([(c + rng.uniform(0, 1, n)) * ctx.cell_size,
                              (rows - r - rng.uniform(0, 1, n)) * ctx.cell_size])
    return points, dem[r, c][:, None].copy()


def point_layer(points, values):
    """An in-memory vector dataset of 3D points, as gdal.Grid reads them."""
    from osgeo import gdal, ogr
    gdal.UseExceptions()
    ds = gdal.GetDriverByName("Memory").Create("", 0, 0, 0, gdal.GDT_Unknown)
    layer = ds.CreateLayer("points", geom_type=ogr.wkbPoint25D)
    for (x, y), z in zip(points.tolist(), values[:, 0].tolist()):
        feature = ogr.Feature(layer.GetLayerDefn())
        point = ogr.Geometry(ogr.wkbPoint25D)
        point.AddPoint(x, y, z)
        feature.SetGeometryDirectly(point)
        layer.CreateFeature(feature)
    return ds


def gdal_grid(ctx, points, values, algorithm, rows, cols, simd=True):
    """gdal.Grid onto the same cells, in memory."""
    from osgeo import gdal

    def run():
        src = point_layer(points, values)
        gdal.SetConfigOption("GDAL_USE_AVX", None if simd else "NO")
        gdal.SetConfigOption("GDAL_USE_SSE", None if simd else "NO")
        try:
            out = ctx.gdal_call(gdal.Grid, "", src, format="MEM", algorithm=algorithm,
                                width=cols, height=rows, outputType=gdal.GDT_Float64,
                                outputBounds=[0, rows * ctx.cell_size, cols * ctx.cell_size, 0])
        finally:
            gdal.SetConfigOption("GDAL_USE_AVX", None)
            gdal.SetConfigOption("GDAL_USE_SSE", None)
        return out.ReadAsArray()
    return run


def cell_centres(rows, cols, cell):
    ys, xs = np.mgrid[0:rows, 0:cols]
    return np.column_stack([((xs + 0.5) * cell).ravel(), (rows * cell - (ys + 0.5) * cell).ravel()])


@case("idw_interpolation 1000 points", group="interpolation")
def idw(dem, ctx):
    points, values = dem_samples(dem, ctx, 1000)
    rows, cols = dem.shape
    algorithm = "invdist:power=2:smoothing=0"
    return {
        "velmora": lambda: velmora.idw_interpolation(points, values, rows, cols, ctx.cell_size),
        "GDAL Grid invdist (double)": gdal_grid(ctx, points, values, algorithm, rows, cols,
                                                simd=False),
        "GDAL Grid invdist (float AVX)": gdal_grid(ctx, points, values, algorithm, rows, cols),
    }


@case("nearest_neighbor_interpolation 10k points", group="interpolation")
def nearest(dem, ctx):
    from scipy.spatial import cKDTree
    points, values = dem_samples(dem, ctx, 10_000)
    rows, cols = dem.shape

    def scipy_nearest():
        _, i = cKDTree(points).query(cell_centres(rows, cols, ctx.cell_size), workers=-1)
        return values[i, 0].reshape(rows, cols)
    return {
        "velmora": lambda: velmora.nearest_neighbor_interpolation(points, values, rows, cols, ctx.cell_size),
        "GDAL Grid nearest": gdal_grid(ctx, points, values, "nearest", rows, cols),
        "scipy cKDTree query (all cores)": scipy_nearest,
    }


@case("natural_neighbor_interpolation 20k points", group="interpolation")
def natural(dem, ctx):
    from scipy.interpolate import griddata
    points, values = dem_samples(dem, ctx, 20_000)
    rows, cols = dem.shape
    return {
        "velmora": lambda: velmora.natural_neighbor_interpolation(points, values, rows, cols, ctx.cell_size),
        "scipy griddata linear": lambda: griddata(points, values[:, 0],
                                                  cell_centres(rows, cols, ctx.cell_size), "linear"),
    }


@case("ordinary_kriging_interpolation 2000 points", group="interpolation")
def kriging(dem, ctx):
    points, values = dem_samples(dem, ctx, 2000)
    rows, cols = dem.shape
    return {"velmora": lambda: velmora.ordinary_kriging_interpolation(points, values, rows, cols,
                                                                      ctx.cell_size)}


@case("ordinary_kriging_interpolation 100k points 2000x2000", group="interpolation")
def kriging_many(dem, ctx):
    points, values = dem_samples(dem[:2000, :2000], ctx, 100_000)
    return {"velmora": lambda: velmora.ordinary_kriging_interpolation(points, values, 2000, 2000,
                                                                      ctx.cell_size)}
