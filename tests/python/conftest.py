"""Shared fixtures: the real sample DEM, a way to run velmora on one thread, and
the outside tools some tests compare with or make fixtures with."""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import pytest

from outside_tools import BENCHMARK_PEERS, tool

REPO = pathlib.Path(__file__).resolve().parents[2]

# Under `make sanitize` (or the ThreadSanitizer run the README describes) the
# interpreter starts with a sanitizer runtime preloaded. Peer tools run in
# subprocesses without it (their own faults are not for this suite to find);
# Python subprocesses that import velmora take it back through python_env().
SANITIZER_PRELOAD = (os.environ.pop("LD_PRELOAD")
                     if any(runtime in os.environ.get("LD_PRELOAD", "")
                            for runtime in ("libasan", "libtsan")) else None)


# For tests that measure memory: the sanitizer's shadow memory and quarantine
# of freed blocks make high-water marks meaningless.
not_under_sanitizer = pytest.mark.skipif(
    SANITIZER_PRELOAD is not None, reason="memory use is not measurable under a sanitizer")


# Code for a child interpreter (which imports os, signal, threading and time):
# interrupt_soon() sends the process SIGINT from a thread a second later, as a
# user's Ctrl-C, and returns the list that then receives the time it was sent.
INTERRUPT_SOON = """
def interrupt_soon():
    sent = []
    def interrupt():
        time.sleep(1.0)
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)
    threading.Thread(target=interrupt, daemon=True).start()
    return sent
"""


def python_env(base=None):
    """The environment for a Python subprocess that imports velmora: `base`
    (by default this process's environment) with the sanitizer runtime when
    this run has one, and the module's search path when it comes from one."""
    env = dict(os.environ if base is None else base)
    if SANITIZER_PRELOAD:
        env["LD_PRELOAD"] = SANITIZER_PRELOAD
    if "PYTHONPATH" in os.environ:
        env.setdefault("PYTHONPATH", os.environ["PYTHONPATH"])
    return env


# Proof that the suite passes where the benchmark peers are missing, without a
# second machine: one run records the tests that started a peer
# (--peer-log FILE), a second runs just those with the peers hidden from PATH
# (--hide-benchmark-peers), where each must skip rather than fail.

def pytest_addoption(parser):
    parser.addoption("--peer-log", metavar="FILE",
                     help="append the id of every test that starts a benchmark-only peer")
    parser.addoption("--hide-benchmark-peers", action="store_true",
                     help="run as if GRASS and SAGA were not installed")


def command_name(event, args):
    """The program an audited process start runs, or None."""
    if event == "subprocess.Popen":
        argv = args[1]
        if isinstance(argv, (str, bytes)):
            argv = [argv]
        argv = [os.fsdecode(a) for a in argv]
        if len(argv) >= 3 and argv[1] == "-c" and os.path.basename(argv[0]) in ("sh", "bash"):
            argv = argv[2].split()  # a shell command line: its first word
        return os.path.basename(argv[0]) if argv else None
    if event in ("os.exec", "os.posix_spawn"):
        return os.path.basename(os.fsdecode(args[0]))
    if event == "os.system":
        words = os.fsdecode(args[0]).split()
        return os.path.basename(words[0]) if words else None
    return None


def record_peer_starts(log, rootpath):
    """Appends to `log` the id of each test that starts a peer, its file
    relative to the current folder, so that the ids can be run from here."""
    def hook(event, args):
        if command_name(event, args) in BENCHMARK_PEERS:
            test = os.environ.get("PYTEST_CURRENT_TEST", "").rsplit(" (", 1)[0]
            if test:
                file, _, name = test.partition("::")
                with open(log, "a") as f:
                    f.write(f"{os.path.relpath(rootpath / file)}::{name}\n")
    sys.addaudithook(hook)


def hide_benchmark_peers():
    """PATH with every folder that holds a peer replaced by a copy of links to
    all its other entries; returns the folder of the copies."""
    shadow_root = pathlib.Path(tempfile.mkdtemp(prefix="velmora-no-peers-"))
    folders = []
    for i, folder in enumerate(os.environ.get("PATH", "").split(os.pathsep)):
        if folder and any(os.path.exists(os.path.join(folder, p)) for p in BENCHMARK_PEERS):
            shadow = shadow_root / str(i)
            shadow.mkdir()
            for entry in os.listdir(folder):
                if entry not in BENCHMARK_PEERS:
                    (shadow / entry).symlink_to(os.path.join(folder, entry))
            folder = str(shadow)
        folders.append(folder)
    os.environ["PATH"] = os.pathsep.join(folders)
    return shadow_root


def pytest_configure(config):
    if config.getoption("--peer-log"):
        record_peer_starts(os.path.abspath(config.getoption("--peer-log")), config.rootpath)
    if config.getoption("--hide-benchmark-peers"):
        shadow_root = hide_benchmark_peers()
        config.add_cleanup(lambda: shutil.rmtree(shadow_root, ignore_errors=True))


OLINDA = REPO / "examples" / "data" / "olinda_dem_utm25s.tif"


@pytest.fixture(scope="session")
def olinda():
    """(dem as float64, cell size, path) of the real 111 x 111 UTM DEM."""
    rasterio = pytest.importorskip("rasterio")
    with rasterio.open(OLINDA) as src:
        dem = src.read(1).astype(np.float64)
        return dem, float(src.transform.a), str(OLINDA)


def run_on_one_cpu(code):
    """Runs Python `code` pinned to CPU 0, so the pool has a single worker;
    returns its stdout. Used to show results do not depend on the thread count."""
    cpu = sorted(os.sched_getaffinity(0))[0]
    out = subprocess.run(["taskset", "-c", str(cpu), sys.executable, "-c", code],
                         capture_output=True, text=True, check=True, env=python_env())
    return out.stdout


def assert_same_bits_on_one_cpu(tmp_path, dem, *calls):
    """Each of `calls`, an expression in `velmora` and the array `d` (here
    `dem`), gives the same bytes on one CPU as on all of them."""
    import velmora
    path = tmp_path / "same_bits_input.npy"
    np.save(path, dem)
    code = (f"import numpy as np, velmora\nd = np.load({str(path)!r})\n" +
            "".join(f"print(({call}).tobytes().hex())\n" for call in calls))
    expected = [eval(call, {"velmora": velmora, "d": dem, "np": np}).tobytes().hex()
                for call in calls]
    assert run_on_one_cpu(code).split() == expected


def gdaldem(mode, dem, cell_size, tmp_path, *options):
    """Runs the gdaldem CLI on a float64 GeoTIFF of `dem`; returns its output
    band as float64 with GDAL's nodata turned into NaN."""
    gdal = pytest.importorskip("osgeo.gdal")
    gdal.UseExceptions()
    src, out = str(tmp_path / "in.tif"), str(tmp_path / f"{mode}.tif")
    ds = gdal.GetDriverByName("GTiff").Create(src, dem.shape[1], dem.shape[0], 1, gdal.GDT_Float64)
    ds.SetGeoTransform((0, cell_size, 0, 0, 0, -cell_size))
    ds.GetRasterBand(1).WriteArray(dem)
    ds = None
    subprocess.run([tool("gdaldem"), mode, src, out, "-q", *options], check=True)
    ds = gdal.Open(out)
    band = ds.GetRasterBand(1)
    result = band.ReadAsArray().astype(np.float64)
    nodata = band.GetNoDataValue()
    if nodata is not None:
        result[result == nodata] = np.nan
    return result


@pytest.fixture(scope="session")
def loopback(tmp_path_factory):
    """The loopback HTTP server of the remote-data tests, one per test run."""
    from loopback import LoopbackServer
    server = LoopbackServer(tmp_path_factory.mktemp("served"))
    yield server
    server.stop()
