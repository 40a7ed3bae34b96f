"""The on-disk window cache of composite, in subprocesses with their own
environment: where files go, what is refused, and what a second run saves."""
import json
import os
import stat
import subprocess
import sys

import numpy as np
import pytest

import composite_catalogue as cc
from conftest import python_env

pytest.importorskip("rasterio")

SCRIPT = """
import json, sys, numpy as np, velmora
bands, meta = velmora.composite(sys.argv[1], "sentinel-2-l2a", tuple(json.loads(sys.argv[2])),
                                ["red"], "2023-06-01/2023-06-30", use_cache=True)
np.save(sys.argv[3], bands["red"])
"""


@pytest.fixture(scope="module")
def catalogue(loopback):
    """One item, one window: the band of 06-10 over the grid."""
    root = loopback.root / "cachecat"
    root.mkdir(exist_ok=True)
    ox, oy, xs, ys = cc.lattice(cc.grid_of()[2] + 16, cc.grid_of()[3] + 16, -8, -8)
    cc.write_cog(root / "B04.tif", np.round(cc.band_values(4, "B04", xs, ys)), ox, oy, cc.PIXEL,
                 32633, "uint16")
    cat = cc.Catalogue(root, [cc.Item("only", "2023-06-10T10:00:00Z", {"B04": "B04.tif"}, 32633)])
    cat.url = cat.serve(loopback, query="?sv=1&sig=token1")
    return cat


def run(catalogue, tmp_path, env, name="out.npy"):
    """Runs a composite in a subprocess with `env` on top of a clean one."""
    base = {k: v for k, v in os.environ.items() if k not in ("XDG_CACHE_HOME", "HOME")}
    out = tmp_path / name
    done = subprocess.run([sys.executable, "-c", SCRIPT, catalogue.url, json.dumps(cc.BBOX), str(out)],
                          env=python_env({**base, **env}), capture_output=True, text=True,
                          cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    return np.load(out), done.stderr


def expected_file(cache_root, catalogue):
    """Where the window must be: SipHash-1-3 of the key text with zero keys,
    computed by the interpreter's own hash() of bytes under PYTHONHASHSEED=0."""
    min_x, _, max_x, max_y = cc.utm_box()
    height = cc.grid_of()[3]
    # The only strip's rows, widened by two cells.
    box = (min_x - 20, max_y - height * 10 - 20, max_x + 20, max_y + 20)
    href = catalogue.url + "/B04.tif"
    key = href + "__" + "_".join(f"{v:.2f}" for v in box)
    data = key.encode() + bytes([0xFF])  # a text is hashed as its bytes and an end marker
    code = f"print(hash({data!r}) & 0xFFFFFFFFFFFFFFFF)"
    value = int(subprocess.run([sys.executable, "-c", code], env={"PYTHONHASHSEED": "0"},
                               capture_output=True, text=True, check=True).stdout)
    h = f"{value:016x}"
    return cache_root / "velmora" / "cog" / h[:2] / h[2:4] / (h[4:] + ".tif")


def window_requests(loopback):
    return [e for e in loopback.log("cachecat/B04.tif")
            if e["method"] == "GET" and not e["range"].startswith("bytes=0-")]


def test_second_run_reads_the_cache(catalogue, loopback, tmp_path):
    root = tmp_path / "xdg"
    loopback.reset()
    first, _ = run(catalogue, tmp_path, {"XDG_CACHE_HOME": str(root)})
    assert window_requests(loopback)
    path = expected_file(root, catalogue)
    assert path.is_file()
    for directory in (root / "velmora", root / "velmora" / "cog", path.parent.parent, path.parent):
        assert stat.S_IMODE(directory.stat().st_mode) == 0o700, directory
    assert [p.name for p in path.parent.iterdir()] == [path.name]  # no temporary left
    loopback.reset()
    second, _ = run(catalogue, tmp_path, {"XDG_CACHE_HOME": str(root)}, "again.npy")
    assert window_requests(loopback) == []
    np.testing.assert_array_equal(first, second)


@pytest.mark.parametrize("xdg", ["relative/cache", ""])
def test_relative_or_empty_xdg_falls_back_to_home(catalogue, tmp_path, xdg):
    home = tmp_path / "home"
    home.mkdir()
    run(catalogue, tmp_path, {"XDG_CACHE_HOME": xdg, "HOME": str(home)})
    assert expected_file(home / ".cache", catalogue).is_file()
    assert not (tmp_path / "relative").exists() and not (tmp_path / "velmora").exists()


def test_no_usable_root_means_no_cache(catalogue, tmp_path):
    _, stderr = run(catalogue, tmp_path, {"XDG_CACHE_HOME": "relative"})
    assert stderr.count("tile cache disabled") == 1
    assert list(tmp_path.iterdir()) == [tmp_path / "out.npy"]


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to give the directory away")
def test_a_root_of_another_user_is_refused(catalogue, tmp_path):
    root = tmp_path / "theirs"
    root.mkdir()
    os.chown(root, 65534, 65534)
    _, stderr = run(catalogue, tmp_path, {"XDG_CACHE_HOME": str(root)})
    assert "not a directory owned by this user" in stderr
    assert list(root.iterdir()) == []


def test_links_in_the_cache_are_not_followed(catalogue, tmp_path):
    root = tmp_path / "xdg"
    path = expected_file(root, catalogue)
    path.parent.mkdir(parents=True)
    victim = tmp_path / "victim"
    victim.write_text("keep")
    path.symlink_to(victim)
    path.with_suffix(".tmp").symlink_to(victim)  # the predictable temporary name
    run(catalogue, tmp_path, {"XDG_CACHE_HOME": str(root)})
    assert victim.read_text() == "keep"
    assert path.is_file() and not path.is_symlink()


@pytest.fixture(scope="module")
def cached_window(catalogue, tmp_path_factory):
    """(the composite of a run without cache, the cache file it leaves)."""
    work = tmp_path_factory.mktemp("cached")
    result, _ = run(catalogue, work, {"XDG_CACHE_HOME": str(work / "xdg")})
    return result, expected_file(work / "xdg", catalogue).read_bytes()


def flip_in_tiepoint(data):
    """Flips the lowest bit of the tiepoint's x: the file still decodes, one
    ulp east of where the window lies."""
    import struct
    data = bytearray(data)
    ifd = struct.unpack_from("<I", data, 4)[0]
    for i in range(struct.unpack_from("<H", data, ifd)[0]):
        tag, _, _, offset = struct.unpack_from("<HHII", data, ifd + 2 + 12 * i)
        if tag == 33922:
            data[offset + 24] ^= 1
    return bytes(data)


def foreign_geotiff(tmp_path):
    """A valid GeoTIFF of another shape and place."""
    import rasterio
    from rasterio.transform import from_origin
    path = tmp_path / "foreign.tif"
    with rasterio.open(path, "w", driver="GTiff", width=7, height=5, count=1, dtype="float64",
                       crs="EPSG:32633", transform=from_origin(400000, 3000000, 10, 10)) as dst:
        dst.write(np.full((1, 5, 7), 4e273))
    return path.read_bytes()


# What was found used as good data: files cut short, flipped bits, another
# GeoTIFF; and entries written before files carried a checksum.
TAMPERING = {
    "cut in half": lambda data, tmp: data[:len(data) // 2],
    "cut by one byte": lambda data, tmp: data[:-1],
    "flipped bits in the middle": lambda data, tmp: (
        data[:len(data) // 2] + bytes([data[len(data) // 2] ^ 0x24]) + data[len(data) // 2 + 1:]),
    "flipped bit in the tiepoint": lambda data, tmp: flip_in_tiepoint(data),
    "another GeoTIFF": lambda data, tmp: foreign_geotiff(tmp),
    "an entry without checksum": lambda data, tmp: data[:-16],
}


@pytest.mark.parametrize("tamper", TAMPERING.values(), ids=TAMPERING.keys())
def test_a_tampered_entry_is_fetched_again_and_rewritten(catalogue, loopback, cached_window,
                                                         tmp_path, tamper):
    uncached, good = cached_window
    root = tmp_path / "xdg"
    path = expected_file(root, catalogue)
    path.parent.mkdir(parents=True)
    for directory in (root, *path.parents):
        if directory == root.parent:
            break
        directory.chmod(0o700)
    path.write_bytes(tamper(good, tmp_path))
    loopback.reset()
    again, _ = run(catalogue, tmp_path, {"XDG_CACHE_HOME": str(root)})
    assert window_requests(loopback)
    np.testing.assert_array_equal(again, uncached)
    assert path.read_bytes() == good


def test_two_processes_writing_one_key(catalogue, tmp_path):
    root = tmp_path / "xdg"
    base = {k: v for k, v in os.environ.items() if k not in ("XDG_CACHE_HOME", "HOME")}
    runs = [subprocess.Popen([sys.executable, "-c", SCRIPT, catalogue.url, json.dumps(cc.BBOX),
                              str(tmp_path / f"p{k}.npy")],
                             env=python_env({**base, "XDG_CACHE_HOME": str(root)}), cwd=tmp_path)
            for k in range(3)]
    assert all(p.wait(timeout=120) == 0 for p in runs)
    path = expected_file(root, catalogue)
    assert [p.name for p in path.parent.iterdir()] == [path.name]
    import rasterio
    with rasterio.open(path) as cached:
        assert cached.read(1).shape[0] > 0


# -- sharing libtiff with GDAL --------------------------------------------
#
# GDAL (through rasterio) and velmora load the same libtiff. Each process
# below runs the cached composite (written, then read back from the cache)
# and rasterio's own GeoTIFF round trips, in one order and then the other, so
# that either library is the first to set libtiff up.

SHARED_LIBTIFF = """
import json, sys, numpy as np, rasterio, velmora
from rasterio.transform import Affine

url, bbox, order = sys.argv[1], tuple(json.loads(sys.argv[2])), sys.argv[3]
values = np.arange(300 * 200, dtype="float32").reshape(300, 200) / 7.0
values[5:9, 11:17] = -9999.0
report = {"rasterio": [], "composite": []}

def with_rasterio():
    for compress in ("deflate", "lzw", None):
        path = f"gdal_{compress}.tif"
        with rasterio.open(path, "w", driver="GTiff", width=200, height=300, count=1,
                           dtype="float32", tiled=True, blockxsize=64, blockysize=64,
                           compress=compress, nodata=-9999.0, crs="EPSG:32633",
                           transform=Affine(10, 0, 500000, 0, -10, 4000000)) as dst:
            dst.write(values, 1)
            dst.update_tags(author="velmora tests", note="x" * 100)
            dst.update_tags(1, SCALE_NOTE="band tag")
        with rasterio.open(path) as src:
            report["rasterio"].append({
                "compress": str(src.compression), "tiled": src.profile.get("tiled"),
                "same_values": bool(np.array_equal(src.read(1), values)),
                "nodata": src.nodata, "crs": src.crs.to_epsg(), "transform": list(src.transform)[:6],
                "tags": src.tags(), "band_tags": src.tags(1)})

def with_composite():
    for _ in range(2):  # the first run writes the cache, the second reads it
        bands, _ = velmora.composite(url, "sentinel-2-l2a", bbox, ["red"],
                                     "2023-06-01/2023-06-30", use_cache=True)
        report["composite"].append(bands["red"].tobytes().hex())

steps = [with_composite, with_rasterio] if order == "velmora" else [with_rasterio, with_composite]
for step in steps + steps:
    step()
print(json.dumps(report))
"""


@pytest.mark.parametrize("first", ["velmora", "rasterio"])
def test_velmora_and_gdal_share_libtiff(catalogue, tmp_path, first):
    alone, _ = run(catalogue, tmp_path, {"XDG_CACHE_HOME": str(tmp_path / "alone")})
    root = tmp_path / "shared"
    base = {k: v for k, v in os.environ.items() if k not in ("XDG_CACHE_HOME", "HOME")}
    done = subprocess.run([sys.executable, "-c", SHARED_LIBTIFF, catalogue.url, json.dumps(cc.BBOX),
                           first], env=python_env({**base, "XDG_CACHE_HOME": str(root)}),
                          capture_output=True, text=True, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    # The composite is the same whether it was downloaded or read back from
    # the cache, and the same as in a process that never loaded GDAL; so is
    # the cache file, byte for byte.
    assert report["composite"] == [alone.tobytes().hex()] * 4
    assert (expected_file(root, catalogue).read_bytes()
            == expected_file(tmp_path / "alone", catalogue).read_bytes())
    # GDAL reads back what it wrote, in both rounds.
    expected = [{"compress": c, "tiled": True, "same_values": True, "nodata": -9999.0,
                 "crs": 32633, "transform": [10.0, 0.0, 500000.0, 0.0, -10.0, 4000000.0],
                 "tags": {"AREA_OR_POINT": "Area", "author": "velmora tests", "note": "x" * 100},
                 "band_tags": {"SCALE_NOTE": "band tag"}}
                for c in ("Compression.deflate", "Compression.lzw", "None")]
    assert report["rasterio"] == expected * 2
