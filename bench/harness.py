"""Shared machinery of the peer benchmarks: the test DEM, timing, and peers.

A benchmark module in bench/cases/ registers cases with @case; each case gets
the DEM and returns {label: callable}. The first label is velmora's; every
other is a peer a user would pick instead, timed on the same array in the same
run, and reported as a ratio to velmora.
"""
import os
import shutil
import statistics
import subprocess
import tempfile
import time
from dataclasses import dataclass, field
from typing import Callable

import numpy as np

CELL_SIZE = 30.0


@dataclass
class Case:
    name: str
    group: str
    make: Callable  # make(dem, ctx) -> {label: callable}


CASES: list[Case] = []


def case(name, group):
    def register(make):
        CASES.append(Case(name, group, make))
        return make
    return register


def fractal_dem(n, seed=42, beta=3.2, relief=1500.0):
    """Deterministic fractal terrain by spectral synthesis (power ~ f^-beta)."""
    rng = np.random.default_rng(seed)
    fy = np.fft.fftfreq(n)[:, None]
    fx = np.fft.rfftfreq(n)[None, :]
    f = np.sqrt(fx * fx + fy * fy)
    f[0, 0] = 1.0
    amplitude = f ** (-beta / 2.0)
    amplitude[0, 0] = 0.0
    phase = rng.uniform(0, 2 * np.pi, amplitude.shape)
    z = np.fft.irfft2(amplitude * np.exp(1j * phase), s=(n, n))
    z -= z.min()
    z *= relief / z.max()
    return np.ascontiguousarray(z, dtype=np.float64)


@dataclass
class Context:
    """Per-run helpers shared by the cases: a GeoTIFF of the DEM for GDAL."""
    dem: np.ndarray
    cell_size: float = CELL_SIZE
    _tmp: tempfile.TemporaryDirectory = field(default_factory=tempfile.TemporaryDirectory)
    _tif: str | None = None

    def dem_tif(self):
        if self._tif is None:
            self._tif = self.write_tif("dem", self.dem)
        return self._tif

    def write_tif(self, name, array):
        """A float64 GeoTIFF of `array` on the DEM's grid."""
        from osgeo import gdal
        gdal.UseExceptions()
        path = os.path.join(self._tmp.name, f"{name}.tif")
        rows, cols = array.shape
        ds = gdal.GetDriverByName("GTiff").Create(path, cols, rows, 1, gdal.GDT_Float64)
        ds.SetGeoTransform((0, self.cell_size, 0, 0, 0, -self.cell_size))
        ds.GetRasterBand(1).WriteArray(array)
        ds = None
        return path

    def save_npy(self):
        path = os.path.join(self._tmp.name, "dem.npy")
        np.save(path, self.dem)
        return path

    def gdaldem(self, mode, *options):
        """gdaldem as a user runs it: the CLI on a GeoTIFF of the DEM."""
        out = os.path.join(self._tmp.name, f"gdaldem_{mode}.tif")

        def run():
            src = self.dem_tif()  # written once, by the untimed warm-up call
            subprocess.run(["gdaldem", mode, src, out, "-q", *options], check=True)
        return run


def single_run(fn):
    """Marks a peer so slow that one call, without a warm-up, is all it gets."""
    fn.single_run = True
    return fn


class Grass:
    """GRASS run as a user runs it from a script: `grass LOCATION --exec`, on a
    location holding the bench DEM as `dem` and any further `rasters` (name ->
    array on the DEM's grid), set up once, untimed."""

    def __init__(self, ctx, rasters=None):
        self.ctx = ctx
        self.rasters = rasters or {}
        self.mapset = None

    def available(self):
        return shutil.which("grass") is not None

    def _run(self, *args):
        subprocess.run(["grass", self.mapset, "--exec", *args, "--quiet"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _setup(self):
        root = tempfile.mkdtemp(prefix="grass", dir=self.ctx._tmp.name)
        subprocess.run(["grass", "-c", "EPSG:32725", "-e", os.path.join(root, "bench")],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.mapset = os.path.join(root, "bench", "PERMANENT")
        self._run("r.in.gdal", f"input={self.ctx.dem_tif()}", "output=dem", "-o")
        for name, array in self.rasters.items():
            self._run("r.in.gdal", f"input={self.ctx.write_tif(name, array)}", f"output={name}",
                      "-o")
        self._run("g.region", "raster=dem")

    def command(self, *args):
        def run():
            if self.mapset is None:
                self._setup()  # by the untimed warm-up call
            self._run(*args, "--overwrite")
        return run


def d8_of(dem, ctx):
    """D8 codes of the filled bench DEM, made once per run (untimed)."""
    if not hasattr(ctx, "_d8"):
        import velmora
        filled = velmora.fill_depressions(dem, ctx.cell_size)
        ctx._d8 = velmora.flow_direction_d8(filled, ctx.cell_size)
    return ctx._d8


class Saga:
    """SAGA run as a user runs it: `saga_cmd LIBRARY TOOL -OPTION value`, on a
    GeoTIFF of the bench DEM, writing SAGA grids to the run's scratch folder."""

    def __init__(self, ctx):
        self.ctx = ctx

    def available(self):
        return shutil.which("saga_cmd") is not None

    def command(self, library, tool, dem_option="DEM", **options):
        def run():
            args = ["saga_cmd", "-f=q", library, str(tool), f"-{dem_option}", self.ctx.dem_tif()]
            for key, value in options.items():
                if isinstance(value, str) and value.endswith(".sdat"):
                    value = os.path.join(self.ctx._tmp.name, value)
                args += [f"-{key}", str(value)]
            subprocess.run(args, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        return run


def time_call(fn, repeat):
    """Median wall time of `repeat` calls after one warm-up call (one call for
    peers marked with single_run)."""
    if getattr(fn, "single_run", False):
        t0 = time.perf_counter()
        fn()
        return time.perf_counter() - t0
    fn()
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)
