"""composite over a loopback STAC catalogue against the reference pipeline a
user would write with rasterio and NumPy (each date warped onto the grid by
WarpedVRT over /vsicurl/, scene-class masks, np.nanmedian over the dates, the
same gap fills). Six dates, one item each, two bands at 10 m and scene classes
at 20 m in UTM 33N, made from the benchmark DEM; the grid is size x size."""
import atexit
import math
import os
import pathlib
import shutil
import sys
import tempfile

import numpy as np
import velmora

from harness import case

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "python"))

DATES = 6
_served = {}


def catalogue(dem):
    """(catalogue root URL, WGS84 box, grid, items) of the benchmark catalogue."""
    n = dem.shape[0]
    if n in _served:
        return _served[n]
    import composite_catalogue as cc
    from loopback import LoopbackServer
    # A box near (500000, 4000000) whose grid is n x n cells of 10 m.
    lon0, lat0 = 15.0, 36.13
    deg_x = n * 10.0 / (111320.0 * math.cos(math.radians(lat0)))
    deg_y = n * 10.0 / 110950.0
    bbox = (lon0 - deg_x / 2, lat0 - deg_y / 2, lon0 + deg_x / 2, lat0 + deg_y / 2)
    corners = [cc.utm_north(33, x, y) for x in (bbox[0], bbox[2]) for y in (bbox[1], bbox[3])]
    ox, oy = min(c[0] for c in corners), max(c[1] for c in corners)
    width = math.floor((max(c[0] for c in corners) - ox) / 10 + 0.5)
    height = math.floor((oy - min(c[1] for c in corners)) / 10 + 0.5)
    root = pathlib.Path(tempfile.mkdtemp(prefix="velmora-bench-stac-"))
    atexit.register(shutil.rmtree, root, ignore_errors=True)  # about 150 MB of COGs
    server = LoopbackServer(root)
    pad = 8
    rows, cols = height + 2 * pad, width + 2 * pad
    terrain = np.pad(dem[:min(n, rows), :min(n, cols)], ((0, max(0, rows - n)), (0, max(0, cols - n))),
                     mode="edge")
    items = []
    for d in range(DATES):
        assets = {}
        for k, band in enumerate(("B04", "B08")):
            values = np.clip(terrain * (0.5 + 0.1 * k) + 200.0 * d + 100.0, 1, 65535)
            cc.write_cog(root / f"d{d}_{band}.tif", np.round(values), ox - pad * 10, oy + pad * 10, 10.0,
                         32633, "uint16", blocksize=512)
            assets[band] = f"d{d}_{band}.tif"
        # Clouds where a shifted copy of the terrain is high, shadows where low.
        shifted = np.roll(terrain[::2, ::2], shift=(97 * d, 61 * d), axis=(0, 1))
        scl = np.full(shifted.shape, 4, dtype=np.uint8)
        scl[shifted > np.quantile(shifted, 0.85)] = 8
        scl[shifted < np.quantile(shifted, 0.05)] = 3
        cc.write_cog(root / f"d{d}_SCL.tif", scl, ox - pad * 10, oy + pad * 10, 20.0, 32633, "uint8",
                     blocksize=512)
        assets["SCL"] = f"d{d}_SCL.tif"
        items.append(cc.Item(f"d{d}", f"2023-06-{d + 1:02d}T10:00:00Z", assets, 32633))
    cat = cc.Catalogue(root, items)
    url = cat.serve(server)
    _served[n] = (url, bbox, (ox, oy, width, height, 10.0, 32633), items, server)
    return _served[n]


def reference_pipeline(url, items, grid):
    """What a user writes with rasterio and NumPy for the same composite."""
    import composite_catalogue as cc
    out = {}
    for band in ("B04", "B08"):
        stack = []
        for item in items:
            data = cc.warp(f"/vsicurl/{url}/{item.assets[band]}", grid, "bilinear")
            data[data == 0] = np.nan
            codes = cc.warp(f"/vsicurl/{url}/{item.assets['SCL']}", grid, "nearest")
            data[np.isfinite(codes) & ~cc.keep_scl(codes, data)] = np.nan
            stack.append(data)
        out[band] = cc.reduce_reference(stack, 512)
    return out


def run_composite(dem, budget_gb):
    url, bbox, _, _, _ = catalogue(dem)
    return velmora.composite(url, "sentinel-2-l2a", bbox, ["B04", "B08"],
                             "2023-06-01/2023-06-30", budget_gb=budget_gb)


@case("composite 6 dates x 2 bands", group="composite")
def composite_vs_reference(dem, ctx):
    url, _, grid, items, _ = catalogue(dem)
    os.environ.setdefault("GDAL_DISABLE_READDIR_ON_OPEN", "EMPTY_DIR")
    return {
        "velmora": lambda: run_composite(dem, 16.0),
        "rasterio + NumPy": lambda: reference_pipeline(url, items, grid),
    }


@case("composite budget_gb=4", group="composite")
def composite_budget_4(dem, ctx):
    catalogue(dem)  # made before the call is timed or measured
    return {"velmora": lambda: run_composite(dem, 4.0)}


@case("composite budget_gb=0.5", group="composite")
def composite_budget_half(dem, ctx):
    catalogue(dem)
    return {"velmora": lambda: run_composite(dem, 0.5)}
