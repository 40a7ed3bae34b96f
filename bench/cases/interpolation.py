"""Point interpolation onto a grid of the DEM's shape, from samples of the DEM
taken at random places, against gdal_grid (as a user runs it: the CLI over a
CSV of the points) and scipy.

IDW uses every sample in both tools, with GDAL's double-precision path (its
float SSE/AVX paths off, which would not agree to 1e-12) and, for reference,
its default float path. Nearest neighbour is set against gdal_grid -a nearest
and a scipy k-d tree; natural neighbour, which neither offers, against scipy's
Delaunay-linear griddata, the nearest thing a user would reach for. gdal_grid
-a nearest searches slowly with many points (100k onto 4000 x 4000 ran for
minutes), so that case uses 10k.
"""
import os
import subprocess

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


def gdal_grid(ctx, points, values, algorithm, rows, cols, *config):
    """gdal_grid over a CSV of the points, onto the same cells."""
    name = f"pts{len(points)}"
    csv = os.path.join(ctx._tmp.name, f"{name}.csv")
    vrt = os.path.join(ctx._tmp.name, f"{name}.vrt")
    out = os.path.join(ctx._tmp.name, f"{name}_{algorithm.split(':')[0]}.tif")
    if not os.path.exists(vrt):
        np.savetxt(csv, np.column_stack([points, values]), delimiter=",", header="x,y,z",
                   comments="", fmt="%.17g")
        with open(vrt, "w") as f:
            f.write(f'<OGRVRTDataSource><OGRVRTLayer name="{name}"><SrcDataSource>{csv}</SrcDataSource>'
                    '<GeometryType>wkbPoint</GeometryType><GeometryField encoding="PointFromColumns" '
                    'x="x" y="y" z="z"/></OGRVRTLayer></OGRVRTDataSource>')
    extent = ["-txe", "0", str(cols * ctx.cell_size), "-tye", str(rows * ctx.cell_size), "0"]
    return lambda: subprocess.run(
        ["gdal_grid", "-q", *config, "-a", algorithm, *extent, "-outsize", str(cols), str(rows),
         "-ot", "Float64", "-of", "GTiff", "-l", name, vrt, out], check=True)


def cell_centres(rows, cols, cell):
    ys, xs = np.mgrid[0:rows, 0:cols]
    return np.column_stack([((xs + 0.5) * cell).ravel(), (rows * cell - (ys + 0.5) * cell).ravel()])


@case("idw_interpolation 1000 points", group="interpolation")
def idw(dem, ctx):
    points, values = dem_samples(dem, ctx, 1000)
    rows, cols = dem.shape
    no_simd = ["--config", "GDAL_USE_AVX", "NO", "--config", "GDAL_USE_SSE", "NO"]
    return {
        "velmora": lambda: velmora.idw_interpolation(points, values, rows, cols, ctx.cell_size),
        "gdal_grid invdist (double)": gdal_grid(ctx, points, values, "invdist:power=2:smoothing=0",
                                                rows, cols, *no_simd),
        "gdal_grid invdist (float AVX)": gdal_grid(ctx, points, values, "invdist:power=2:smoothing=0",
                                                   rows, cols),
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
        "gdal_grid nearest": gdal_grid(ctx, points, values, "nearest", rows, cols),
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
