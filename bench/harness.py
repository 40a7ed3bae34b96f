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
        """A float64 GeoTIFF of `array` on the DEM's grid, for the CLI peers."""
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


class Grass:
    """GRASS run as a user runs it from a script: `grass LOCATION --exec`, on a
    location holding the bench DEM as `dem` and any further `rasters` (name ->
    array), set up once by the first (untimed) call."""

    def __init__(self, ctx, rasters=None):
        self.ctx = ctx
        self.rasters = rasters or {}
        self.mapset = None

    @staticmethod
    def available():
        return shutil.which("grass") is not None

    def _run(self, *args):
        subprocess.run(["grass", self.mapset, "--exec", *args, "--quiet"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _setup(self):
        root = os.path.join(self.ctx._tmp.name, "grass")
        if not os.path.exists(os.path.join(root, "bench")):
            subprocess.run(["grass", "-c", "EPSG:32725", "-e", os.path.join(root, "bench")],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.mapset = os.path.join(root, "bench", "PERMANENT")
        self._run("r.in.gdal", f"input={self.ctx.dem_tif()}", "output=dem", "-o", "--overwrite")
        for name, array in self.rasters.items():
            path = self.ctx.write_tif(name, array)
            self._run("r.in.gdal", f"input={path}", f"output={name}", "-o", "--overwrite")
            os.remove(path)
        self._run("g.region", "raster=dem")

    def command(self, *args):
        def run():
            if self.mapset is None:
                self._setup()
            self._run(*args, "--overwrite")
        return run


def time_call(fn, repeat):
    """Median wall time of `repeat` calls after one warm-up call."""
    fn()
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)
