"""Remote COG reads over the loopback server against rasterio (GDAL /vsicurl/),
on a float32 Deflate + floating-point-predictor COG of the DEM in 512 tiles.
The reader's batch rules (one batch of 16 tiles held at once, at most 6
requests in flight) are fixed by design and bound its memory; rasterio's
ALL_CPUS row has no such bound."""
import os
import pathlib
import subprocess
import sys
import tempfile

import numpy as np
import velmora

from harness import case

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "python"))

_served = {}


def served_cog(dem, compress="DEFLATE"):
    """URL of the DEM as a COG (float32, floating-point predictor, 512 tiles)
    on a loopback server started for this run."""
    if compress not in _served:
        from loopback import LoopbackServer
        from osgeo import gdal
        gdal.UseExceptions()
        root = tempfile.mkdtemp(prefix="velmora-bench-cog-")
        src = os.path.join(root, "src.tif")
        rows, cols = dem.shape
        ds = gdal.GetDriverByName("GTiff").Create(src, cols, rows, 1, gdal.GDT_Float32)
        ds.SetGeoTransform((500000, 30, 0, 4000000, 0, -30))
        ds.GetRasterBand(1).WriteArray(dem.astype(np.float32))
        ds = None
        for codec in ("DEFLATE", "LZW"):
            subprocess.run(["gdal_translate", "-q", "-of", "COG", "-co", f"COMPRESS={codec}",
                            "-co", "PREDICTOR=3", "-co", "BLOCKSIZE=512", src,
                            os.path.join(root, f"dem_{codec}.tif")], check=True)
        server = LoopbackServer(root)
        _served["server"] = server
        _served.update({codec: server.url(f"dem_{codec}.tif") for codec in ("DEFLATE", "LZW")})
    return _served[compress]


def rasterio_read(url, threads, window=None):
    import rasterio
    with rasterio.Env(GDAL_NUM_THREADS=threads, GDAL_DISABLE_READDIR_ON_OPEN="EMPTY_DIR"):
        with rasterio.open(url) as src:
            return src.read(1, window=window)


BATCH_RULES = ("reader's batch rules fixed by design: one batch of 16 tiles held at once, "
               "at most 6 requests in flight")


@case("cog_fetch_full", group="cloud", note=BATCH_RULES)
def cog_fetch_full(dem, ctx):
    url = served_cog(dem)
    return {
        "velmora": lambda: velmora.cog_fetch_full(url),
        "rasterio (1 thread)": lambda: rasterio_read(url, "1"),
        "rasterio (ALL_CPUS)": lambda: rasterio_read(url, "ALL_CPUS"),
    }


@case("cog_fetch 1000x1000 window", group="cloud", note=BATCH_RULES)
def cog_fetch_window(dem, ctx):
    from rasterio.windows import Window
    url = served_cog(dem)
    bbox = (500000 + 700 * 30, 4000000 - 1700 * 30, 500000 + 1700 * 30, 4000000 - 700 * 30)
    return {
        "velmora": lambda: velmora.cog_fetch(url, bbox),
        "rasterio (1 thread)": lambda: rasterio_read(url, "1", Window(700, 700, 1000, 1000)),
    }


@case("cog_fetch_full LZW", group="cloud", note=BATCH_RULES)
def cog_fetch_full_lzw(dem, ctx):
    url = served_cog(dem, "LZW")
    return {
        "velmora": lambda: velmora.cog_fetch_full(url),
        "rasterio (1 thread)": lambda: rasterio_read(url, "1"),
    }
