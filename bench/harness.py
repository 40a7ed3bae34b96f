"""Shared machinery of the peer benchmarks: the test DEM, timing, and peers.

A benchmark module in bench/cases/ registers cases with @case; each case gets
the DEM and returns {label: callable}. The first label is velmora's; every
other is a peer a user would pick instead, timed on the same array in the same
run, and reported as a ratio to velmora.

Peers run in memory wherever their Python bindings allow it, paying what
velmora pays: the copy of the input array in and the result back out (GDAL
through MEM datasets). A peer that exists only as a command (GRASS, SAGA) is
marked with_file_io and carries that tool's plain copy of the same raster, so
that the table shows what its file I/O alone costs.
"""
import os
import signal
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
    note: str = ""  # printed beside the row
    reference: bool = False  # the first callable is a yardstick, not velmora


CASES: list[Case] = []


def case(name, group, note="", reference=False):
    def register(make):
        CASES.append(Case(name, group, make, note, reference))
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
    """Per-run helpers shared by the cases: a GeoTIFF of the DEM for the
    command-line peers, and the time limit of one peer call."""
    dem: np.ndarray
    cell_size: float = CELL_SIZE
    timeout: float = 600.0
    _tmp: tempfile.TemporaryDirectory = field(default_factory=tempfile.TemporaryDirectory)
    _tif: str | None = None

    @property
    def folder(self):
        return self._tmp.name

    def geotransform(self):
        """The bench grid: origin at the top-left corner (0, 0), square cells."""
        return (0, self.cell_size, 0, 0, 0, -self.cell_size)

    def dem_tif(self):
        if self._tif is None:
            self._tif = self.write_tif("dem", self.dem)
        return self._tif

    def write_tif(self, name, array):
        """A float64 GeoTIFF of `array` on the DEM's grid."""
        from osgeo import gdal
        gdal.UseExceptions()
        path = os.path.join(self.folder, f"{name}.tif")
        rows, cols = array.shape
        ds = gdal.GetDriverByName("GTiff").Create(path, cols, rows, 1, gdal.GDT_Float64)
        ds.SetGeoTransform(self.geotransform())
        ds.GetRasterBand(1).WriteArray(array)
        ds = None
        return path

    def save_npy(self):
        path = os.path.join(self.folder, "dem.npy")
        np.save(path, self.dem)
        return path

    def run(self, args):
        """Runs a command-line peer, quietly, within the time limit. The peer
        runs in a session of its own, so that a timeout also stops whatever
        it started (GRASS runs each module in a grandchild)."""
        with subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              start_new_session=True) as peer:
            try:
                code = peer.wait(timeout=self.timeout)
            except subprocess.TimeoutExpired:
                os.killpg(peer.pid, signal.SIGKILL)
                raise
        if code != 0:
            raise subprocess.CalledProcessError(code, args)

    def mem_dataset(self, array):
        """A GDAL MEM dataset filled with a copy of `array`, on the DEM's grid."""
        from osgeo import gdal
        gdal.UseExceptions()
        rows, cols = array.shape
        ds = gdal.GetDriverByName("MEM").Create("", cols, rows, 1, gdal.GDT_Float64)
        ds.SetGeoTransform(self.geotransform())
        ds.GetRasterBand(1).WriteArray(array)
        return ds

    def gdal_call(self, call, *args, **kwargs):
        """call(*args, callback=..., **kwargs) for a GDAL function taking a
        progress callback, stopped with TimeoutError past the time limit."""
        deadline = time.monotonic() + self.timeout
        expired = False

        def progress(*_):  # GDAL reports about a hundred times a call: no cost to speak of
            nonlocal expired
            expired = time.monotonic() > deadline
            return 0 if expired else 1
        try:
            return call(*args, callback=progress, **kwargs)
        except RuntimeError:
            if expired:
                raise TimeoutError from None
            raise

    def gdaldem(self, mode, **options):
        """GDAL's DEM processing in memory: the DEM copied into a MEM dataset,
        gdal.DEMProcessing into MEM, the result read back as an array."""
        def run():
            from osgeo import gdal
            src = self.mem_dataset(self.dem)
            out = self.gdal_call(gdal.DEMProcessing, "", src, mode, format="MEM", **options)
            return out.ReadAsArray()
        return run


def with_file_io(fn, requires, plain_copy):
    """Marks a command-line peer: it reads and writes files, needs the
    executable `requires`, and plain_copy = (label, callable) is the same
    tool's copy of the same raster, timed beside it."""
    fn.file_io = True
    fn.requires = requires
    fn.plain_copy = plain_copy
    return fn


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

    def _run(self, *args):
        self.ctx.run(["grass", self.mapset, "--exec", *args, "--quiet"])

    def _setup(self):
        root = tempfile.mkdtemp(prefix="grass", dir=self.ctx.folder)
        self.ctx.run(["grass", "-c", "EPSG:32725", "-e", os.path.join(root, "bench")])
        self.mapset = os.path.join(root, "bench", "PERMANENT")
        self._run("r.in.gdal", f"input={self.ctx.dem_tif()}", "output=dem", "-o")
        for name, array in self.rasters.items():
            self._run("r.in.gdal", f"input={self.ctx.write_tif(name, array)}", f"output={name}",
                      "-o")
        self._run("g.region", "raster=dem")

    def _command(self, *args):
        def run():
            if self.mapset is None:
                self._setup()  # by the untimed warm-up call
            self._run(*args, "--overwrite")
        return run

    def command(self, *args, copy_of="dem"):
        """A GRASS module on the location's rasters; its plain copy beside it
        is r.mapcalc copying `copy_of`, the module's input raster."""
        copy = (f"GRASS r.mapcalc plain copy of {copy_of}",
                self._command("r.mapcalc", f"expression=copy = {copy_of}"))
        return with_file_io(self._command(*args), "grass", copy)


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

    def _command(self, library, tool, dem_option, options):
        def run():
            args = ["saga_cmd", "-f=q", library, str(tool), f"-{dem_option}", self.ctx.dem_tif()]
            for key, value in options.items():
                if isinstance(value, str) and value.endswith(".sdat"):
                    value = os.path.join(self.ctx.folder, value)
                args += [f"-{key}", str(value)]
            self.ctx.run(args)
        return run

    def command(self, library, tool, dem_option="DEM", **options):
        """A SAGA tool on the DEM; its plain copy beside it is grid_tools 33
        (Copy Grid) from the same GeoTIFF to a SAGA grid."""
        copy = ("SAGA Copy Grid plain copy of the DEM",
                self._command("grid_tools", 33, "GRID", {"COPY": "copy.sdat"}))
        return with_file_io(self._command(library, tool, dem_option, options), "saga_cmd", copy)


@dataclass
class Timing:
    median: float
    low: float
    high: float


# Calls slower than this are timed once, by their first call.
SLOW_CALL_SECONDS = 20.0


def time_call(fn, repeat, warm_up=None):
    """Wall times of `repeat` calls after one untimed warm-up call, made by
    warm_up(fn) when given (peers marked with single_run get one timed call
    and no warm-up; calls whose first run exceeds SLOW_CALL_SECONDS get only
    that one)."""
    if getattr(fn, "single_run", False):
        t0 = time.perf_counter()
        (warm_up or (lambda f: f()))(fn)
        t = time.perf_counter() - t0
        return Timing(t, t, t)
    t0 = time.perf_counter()
    (warm_up or (lambda f: f()))(fn)
    first = time.perf_counter() - t0
    if first > SLOW_CALL_SECONDS:
        # Repeating a call this long would double a full run's length and tell
        # little: its first call stands as its only figure.
        return Timing(first, first, first)
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return Timing(statistics.median(times), min(times), max(times))
