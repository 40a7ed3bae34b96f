"""Remote COG reads against the loopback server, checked against rasterio
(GDAL's /vsicurl/) reading the same files over the same server."""
import json
import os
import re
import socket
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import velmora

from conftest import not_under_sanitizer, python_env
from outside_tools import tool
from tiff_writer import LONG, SHORT, ASCII, raw_deflate_tile, tiled_tiff, write_ifd, zlib_tile

rasterio = pytest.importorskip("rasterio")
from rasterio.transform import from_origin  # noqa: E402
from rasterio.windows import Window  # noqa: E402

ORIGIN = (500000.0, 4000000.0)


def write_source(path, data, dtype, nodata=None, crs="EPSG:32633"):
    bands = data if data.ndim == 3 else data[None]
    with rasterio.open(path, "w", driver="GTiff", width=bands.shape[2], height=bands.shape[1],
                       count=bands.shape[0], dtype=dtype, crs=crs, nodata=nodata,
                       transform=from_origin(*ORIGIN, 30, 30)) as dst:
        dst.write(bands.astype(dtype))


def translate(src, dst, *options, driver="COG"):
    subprocess.run([tool("gdal_translate"), "-q", "-of", driver, *options, str(src), str(dst)],
                   check=True)


@pytest.fixture(scope="module")
def cogs(loopback, tmp_path_factory):
    """name -> URL of each GDAL-made fixture, all served by the loopback server."""
    work = tmp_path_factory.mktemp("sources")
    rng = np.random.default_rng(7)
    u16 = rng.integers(0, 4000, (600, 700)).astype(np.uint16)
    u16[:50, :60] = 0
    f32x3 = rng.normal(100, 30, (3, 300, 260)).astype(np.float32)
    u8 = rng.integers(1, 250, (1024, 1024)).astype(np.uint8)
    sparse = np.zeros((512, 512), np.float32)
    sparse[300:, 300:] = 5.5
    write_source(work / "u16.tif", u16, "uint16", nodata=0)
    write_source(work / "f32x3.tif", f32x3, "float32", nodata=-9999.5)
    write_source(work / "u8.tif", u8, "uint8")
    write_source(work / "sparse.tif", sparse, "float32")
    r = loopback.root
    specs = {
        "deflate_p2_u16": ("u16.tif", ["-co", "COMPRESS=DEFLATE", "-co", "PREDICTOR=2"], "COG"),
        "lzw_p3_f32x3": ("f32x3.tif", ["-co", "COMPRESS=LZW", "-co", "PREDICTOR=3",
                                       "-co", "BLOCKSIZE=128"], "COG"),
        "block128_u8": ("u8.tif", ["-co", "BLOCKSIZE=128", "-co", "COMPRESS=NONE"], "COG"),
        "sparse_f32": ("sparse.tif", ["-co", "SPARSE_OK=TRUE", "-co", "BLOCKSIZE=128"], "COG"),
        "mask_u8": ("u8.tif", ["-mask", "1", "-co", "BLOCKSIZE=256"], "COG"),
        "bigtiff": ("u8.tif", ["-co", "BIGTIFF=YES"], "COG"),
        "jpeg": ("u8.tif", ["-co", "COMPRESS=JPEG"], "COG"),
        "int64": ("u16.tif", ["-ot", "Int64"], "COG"),  # rasterio 1.3 writes int64 as UInt64
        "planar": ("f32x3.tif", ["-co", "TILED=YES", "-co", "INTERLEAVE=BAND"], "GTiff"),
        "nbits15": ("u16.tif", ["-co", "TILED=YES", "-co", "NBITS=15"], "GTiff"),
        "nbits12": ("u16.tif", ["-co", "TILED=YES", "-co", "NBITS=12"], "GTiff"),
        "big_endian": ("u16.tif", ["-co", "TILED=YES", "-co", "ENDIANNESS=BIG"], "GTiff"),
        "strips": ("u16.tif", [], "GTiff"),
    }
    urls = {}
    for name, (src, options, driver) in specs.items():
        translate(work / src, r / f"{name}.tif", *options, driver=driver)
        urls[name] = loopback.url(f"{name}.tif")
    return urls


def reference(url, window=None, overview=None):
    """Band 1 as float64 with nodata as NaN, read by rasterio over HTTP."""
    kwargs = {"overview_level": overview} if overview is not None else {}
    with rasterio.open(url, **kwargs) as src:
        data = src.read(1, window=window).astype(np.float64)
        if src.nodata is not None:
            data[data == np.float64(np.array(src.nodata, dtype=src.dtypes[0]))] = np.nan
        return data


@pytest.mark.parametrize("name", ["deflate_p2_u16", "lzw_p3_f32x3", "block128_u8", "nbits15"])
def test_full_read_matches_rasterio(cogs, name):
    data, meta = velmora.cog_fetch_full(cogs[name])
    np.testing.assert_array_equal(data, reference(cogs[name]))
    assert meta["transform"] == (ORIGIN[0], 30.0, 0.0, ORIGIN[1], 0.0, -30.0)
    assert meta["crs"] == "EPSG:32633"
    assert (meta["height"], meta["width"]) == data.shape


@pytest.mark.parametrize("name", ["deflate_p2_u16", "lzw_p3_f32x3"])
def test_window_matches_rasterio(cogs, name):
    # Columns 37..190 and rows 11..140 of the full image, box on pixel edges.
    bbox = (ORIGIN[0] + 37 * 30, ORIGIN[1] - 141 * 30, ORIGIN[0] + 191 * 30, ORIGIN[1] - 11 * 30)
    data, meta = velmora.cog_fetch(cogs[name], bbox)
    np.testing.assert_array_equal(data, reference(cogs[name], Window(37, 11, 154, 130)))
    assert meta["transform"][0] == ORIGIN[0] + 37 * 30
    assert meta["transform"][3] == ORIGIN[1] - 11 * 30
    # The same window one level down: pixels twice the size.
    over, over_meta = velmora.cog_fetch(cogs[name], bbox, overview=1)
    assert over_meta["transform"][1] == 60.0
    assert over.shape == (66, 78)  # rows 5.5..70.5 and columns 18.5..95.5, widened to whole pixels


def test_overview_levels_and_nodata(cogs):
    info = velmora.cog_info(cogs["deflate_p2_u16"])
    assert info == {"transform": (ORIGIN[0], 30.0, 0.0, ORIGIN[1], 0.0, -30.0),
                    "crs": "EPSG:32633", "nodata": 0.0, "width": 700, "height": 600,
                    "num_overviews": 1, "bits_per_sample": 16}
    data, meta = velmora.cog_fetch_full(cogs["deflate_p2_u16"], overview=1)
    np.testing.assert_array_equal(data, reference(cogs["deflate_p2_u16"], overview=0))
    assert meta["nodata"] != meta["nodata"]  # NaN: the file declares nodata
    assert np.isnan(data[:10, :10]).all()
    assert velmora.cog_fetch_full(cogs["block128_u8"])[1]["nodata"] is None
    a, _ = velmora.cog_fetch_full(cogs["deflate_p2_u16"], overview=None)
    b, _ = velmora.cog_fetch_full(cogs["deflate_p2_u16"], overview=0)
    np.testing.assert_array_equal(a, b)


def test_mask_ifds_are_not_levels(cogs):
    url = cogs["mask_u8"]
    with rasterio.open(url) as src:
        levels = len(src.overviews(1))
    assert velmora.cog_info(url)["num_overviews"] == levels == 2
    data, _ = velmora.cog_fetch_full(url, overview=1)
    np.testing.assert_array_equal(data, reference(url, overview=0))


def test_sparse_tiles_are_nan(cogs):
    data, _ = velmora.cog_fetch_full(cogs["sparse_f32"])
    expected = reference(cogs["sparse_f32"])  # GDAL fills sparse tiles with 0
    sparse = np.isnan(data)
    assert sparse[:256, :256].all() and not sparse[384:, 384:].any()
    np.testing.assert_array_equal(data[~sparse], expected[~sparse])
    assert (expected[sparse] == 0).all()


@pytest.mark.parametrize("name, message", [
    ("bigtiff", "invalid TIFF: expected magic 42, got 43"),
    ("jpeg", "unsupported compression: 7"),
    ("big_endian", "invalid TIFF: big-endian TIFF byte order ('MM') is not yet supported"),
    ("strips", "invalid TIFF: striped (non-tiled) TIFF is not supported by the COG reader"),
])
def test_files_the_reader_refuses(cogs, name, message):
    with pytest.raises(ValueError) as raised:
        velmora.cog_fetch_full(cogs[name])
    assert str(raised.value).startswith(message)
    if name != "jpeg":  # the codec is met at the first tile; all else with the header
        with pytest.raises(ValueError, match="^" + re.escape(message)):
            velmora.cog_info(cogs[name])


PLANAR = ("invalid TIFF: planar (PlanarConfiguration = 2) multi-band COGs are not supported; "
          "rewrite with INTERLEAVE=PIXEL")


@pytest.mark.parametrize("name, bits, message", [
    ("int64", 64, "unsupported data type: bits_per_sample=64, sample_format=2"),
    ("nbits12", 12, "unsupported data type: bits_per_sample=12, sample_format=1"),
    ("planar", 32, PLANAR),
])
def test_header_of_a_file_whose_pixels_are_refused(cogs, name, bits, message):
    """cog_info tells what a file holds even where the pixel reads cannot
    decode it; only those refuse it."""
    url = cogs[name]
    with rasterio.open(url) as src:
        expected = {"width": src.width, "height": src.height,
                    "num_overviews": len(src.overviews(1)), "bits_per_sample": bits,
                    "transform": src.transform.to_gdal(), "crs": "EPSG:32633",
                    "nodata": src.nodata}
    assert velmora.cog_info(url) == expected
    bbox = (ORIGIN[0], ORIGIN[1] - 300, ORIGIN[0] + 300, ORIGIN[1])
    for read in (lambda: velmora.cog_fetch_full(url), lambda: velmora.cog_fetch(url, bbox)):
        with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
            read()


def tile(n, value=0):
    return bytes([value]) * n


def patch_count(data, tag, count):
    """The file with the value count of `tag`'s entry replaced."""
    import struct
    data = bytearray(data)
    ifd = struct.unpack_from("<I", data, 4)[0]
    for i in range(struct.unpack_from("<H", data, ifd)[0]):
        at = ifd + 2 + 12 * i
        if struct.unpack_from("<H", data, at)[0] == tag:
            struct.pack_into("<I", data, at + 4, count)
    return bytes(data)


def chain_sharing_value_lists(images, count):
    """A chain of `images` directories whose TileOffsets and TileByteCounts all
    declare `count` LONGs at one shared offset (values no file needs to hold)."""
    import struct
    data = bytearray(b"II*\0\0\0\0\0")
    for i in range(images):
        at = len(data)
        struct.pack_into("<I", data, 4 if i == 0 else at - 4, at)
        entries = [(256, LONG, 1, 16), (257, LONG, 1, 16), (324, LONG, count, 8),
                   (325, LONG, count, 8)]
        data += struct.pack("<H", len(entries))
        for entry in entries:
            data += struct.pack("<HHII", *entry)
        data += struct.pack("<I", 0)
    return bytes(data)


HAND_MADE = [
    ("short.tif", b"II*\0\0\0\0", "invalid TIFF: header too short"),
    ("mi.tif", b"MI*\0\x08\0\0\0" + bytes(16), "invalid TIFF: invalid byte order marker"),
    ("noifd.tif", b"II*\0\0\0\0\0" + bytes(16), "no IFD entries found in TIFF"),
    ("loop.tif", tiled_tiff(16, 16, 16, 16, [tile(256)], next_ifd=264),
     "invalid TIFF: IFD chain loops back to offset"),
    ("huge_count.tif", patch_count(tiled_tiff(16, 16, 16, 16, [tile(256)] * 2), 325, 1 << 30),
     "invalid TIFF: tag 325 declares 4294967296 bytes"),
    ("bad_lzw.tif", tiled_tiff(16, 16, 16, 16, [b"\xff\xff\xff\xff"], compression=5),
     "decompression failed: LZW: invalid code"),
    ("bad_adler.tif", tiled_tiff(16, 16, 16, 16, [zlib_tile(tile(256, 3))[:-1] + b"\0"],
                                 compression=8),
     "decompression failed: DEFLATE: "),
    ("past_end.tif", tiled_tiff(16, 16, 16, 16, [tile(256)], tile_offsets=[10_000_000]),
     "invalid TIFF: byte range at offset 10000000 lies beyond the end of the file"),
    # A stored tile holds its decoded bytes exactly: one byte more is no tile.
    ("stored_too_long.tif", tiled_tiff(16, 16, 16, 16, [tile(257)]),
     "invalid TIFF: tile 0 declares 257 bytes, more than the 256 of an uncompressed tile "
     "of this layout"),
    # Three images pointing at one 16 MiB of values: 64 MiB of lists at most
    # per header, however often the same values are named.
    ("shared_lists.tif", chain_sharing_value_lists(3, 1 << 22),
     "invalid TIFF: the header's tag values exceed 67108864 bytes"),
]


@pytest.mark.parametrize("name, data, message", HAND_MADE, ids=[c[0] for c in HAND_MADE])
def test_hand_made_files(loopback, name, data, message):
    url = loopback.put(name, data)
    with pytest.raises(ValueError) as raised:
        velmora.cog_fetch_full(url)
    assert str(raised.value).startswith(message), str(raised.value)


# -- hostile files --------------------------------------------------------------
#
# Files that claim what no honest writer would. The header alone refuses them,
# so cog_info does as cog_fetch_full does; nothing is held beyond a fixed
# working bound whatever the tiles claim.

def patch_entry(data, tag, field_type=None, count=None, value=None):
    """The file with the type, count or value field of `tag`'s entry replaced."""
    import struct
    data = bytearray(data)
    ifd = struct.unpack_from("<I", data, 4)[0]
    for i in range(struct.unpack_from("<H", data, ifd)[0]):
        at = ifd + 2 + 12 * i
        if struct.unpack_from("<H", data, at)[0] == tag:
            if field_type is not None:
                struct.pack_into("<H", data, at + 2, field_type)
            if count is not None:
                struct.pack_into("<I", data, at + 4, count)
            if value is not None:
                struct.pack_into("<I", data, at + 8, value)
    return bytes(data)


def shared_body_tiff(tiles_across, tile_w, tile_h, body, compression):
    """One row of float32 tiles whose offsets and byte counts all name `body`."""
    return tiled_tiff(tiles_across * tile_w, tile_h, tile_w, tile_h, [body], bps=32, sf=3,
                      compression=compression, tile_offsets=[8] * tiles_across,
                      counts=[len(body)] * tiles_across)


@pytest.fixture(scope="module")
def zero_bodies(tmp_path_factory):
    """compression code -> GDAL's body for one 4096 x 2048 float32 tile of zeros
    (32 MiB decoded, a few KB stored), for Deflate (8) and LZW (5)."""
    from osgeo import gdal
    gdal.UseExceptions()
    work = tmp_path_factory.mktemp("bodies")
    bodies = {}
    for codec, code in (("DEFLATE", 8), ("LZW", 5)):
        path = str(work / f"{codec}.tif")
        ds = gdal.GetDriverByName("GTiff").Create(
            path, 4096, 2048, 1, gdal.GDT_Float32,
            ["TILED=YES", "BLOCKXSIZE=4096", "BLOCKYSIZE=2048", f"COMPRESS={codec}"])
        ds.GetRasterBand(1).Fill(0)
        ds = None
        ds = gdal.Open(path)
        band = ds.GetRasterBand(1)
        offset = int(band.GetMetadataItem("BLOCK_OFFSET_0_0", "TIFF"))
        size = int(band.GetMetadataItem("BLOCK_SIZE_0_0", "TIFF"))
        ds = None
        with open(path, "rb") as f:
            f.seek(offset)
            bodies[code] = f.read(size)
    return bodies


TOO_BIG = "invalid TIFF: a decoded tile of "
SIDES = "invalid TIFF: tile width and length must be multiples of 16 "
PREDICTOR_3 = "invalid TIFF: predictor 3 (floating point) needs floating-point samples, not "


ONE_TILE = tiled_tiff(16, 16, 16, 16, [tile(256)])

# (name, the file from GDAL's zero bodies, the start of the error)
HOSTILE = [
    # Bombs: four 8192 x 8192 float32 tiles (256 MiB each decoded) naming one
    # body of a few KB, as Deflate and as LZW; and a tile of 4 GiB.
    ("bomb_deflate", lambda bodies: shared_body_tiff(4, 8192, 8192, bodies[8], 8),
     TOO_BIG + "268435456 bytes (8192x8192 pixels, 1 samples of 4 bytes) exceeds the limit "
               "of 67108864 bytes"),
    ("bomb_lzw", lambda bodies: shared_body_tiff(4, 8192, 8192, bodies[5], 5),
     TOO_BIG + "268435456 bytes"),
    ("giant_tile", lambda _: tiled_tiff(65535, 65535, 65520, 65520, [tile(64)]),
     TOO_BIG + "4292870400 bytes (65520x65520 pixels"),
    # Tile sides: TIFF asks for multiples of 16. 4096 tiles of one pixel each
    # would cost a request batch for every 16 pixels.
    ("tiles_1x1", lambda _: tiled_tiff(64, 64, 1, 1, [tile(1)], tile_offsets=[8] * 4096,
                                       counts=[1] * 4096), SIDES + "(got 1x1)"),
    ("tiles_24x16", lambda _: tiled_tiff(48, 16, 24, 16, [tile(384)] * 2), SIDES + "(got 24x16)"),
    ("tiles_0x16", lambda _: tiled_tiff(16, 16, 0, 16, [tile(256)]), SIDES + "(got 0x16)"),
    # Predictors: 3 reorders the bytes of floats and means nothing else.
    ("p3_uint8", lambda _: tiled_tiff(16, 16, 16, 16, [tile(256)], predictor=3),
     PREDICTOR_3 + "sample format 1"),
    ("p3_int32", lambda _: tiled_tiff(16, 16, 16, 16, [tile(1024)], bps=32, sf=2, predictor=3),
     PREDICTOR_3 + "sample format 2"),
    ("predictor4", lambda _: tiled_tiff(16, 16, 16, 16, [tile(256)], predictor=4),
     "invalid TIFF: predictor 4 is not supported (only 1, 2 and 3)"),
    # Fields of one number: a count of 65535 sends the value to another place
    # in the file (300 rows were read as 284); a DOUBLE, or a value wider than
    # the field, holds no such number.
    ("length_count", lambda _: patch_entry(tiled_tiff(16, 300, 16, 16, [tile(256)] * 19), 257,
                                           count=65535),
     "invalid TIFF: ImageLength (tag 257) has 65535 values; it must have exactly 1"),
    ("compression_double", lambda _: patch_entry(ONE_TILE, 259, field_type=12),
     "invalid TIFF: Compression (tag 259) has field type 12; it must be BYTE, SHORT or LONG"),
    ("spp_too_wide", lambda _: patch_entry(ONE_TILE, 277, field_type=4, value=70000),
     "invalid TIFF: SamplesPerPixel (tag 277) value 70000 does not fit the field"),
    # PlanarConfiguration: only 1 and 2 name an arrangement (these were read as 1).
    *((f"planar_{value}", lambda _, v=value: tiled_tiff(16, 16, 16, 16, [tile(256)],
                                                        extra=[(284, SHORT, [v])]),
       f"invalid TIFF: PlanarConfiguration (tag 284) is {value}; it must be 1 (chunky) or 2 (planar)")
      for value in (0, 3, 65535)),
]


@pytest.mark.parametrize("name, make, message", HOSTILE, ids=[h[0] for h in HOSTILE])
def test_hostile_files_are_refused_by_the_header(loopback, zero_bodies, name, make, message):
    url = loopback.put(f"hostile_{name}.tif", make(zero_bodies))
    for call in (velmora.cog_info, velmora.cog_fetch_full):
        with pytest.raises(ValueError) as raised:
            call(url)
        assert str(raised.value).startswith(message), str(raised.value)


BOUNDED_READ = """
import json, sys, numpy as np, velmora
def high_water():
    with open("/proc/self/status") as status:
        return next(int(l.split()[1]) * 1024 for l in status if l.startswith("VmHWM:"))
velmora.cog_info(sys.argv[1])
with open("/proc/self/clear_refs", "w") as refs:
    refs.write("5")
before = high_water()
data, _ = velmora.cog_fetch(sys.argv[1], tuple(json.loads(sys.argv[2])))
print(json.dumps({"peak": high_water() - before, "shape": data.shape,
                  "zeros": int((data == 0).sum())}))
"""


@not_under_sanitizer
@pytest.mark.parametrize("code", [8, 5], ids=["deflate", "lzw"])
def test_a_bomb_within_the_tile_limit_is_read_in_bounded_memory(loopback, zero_bodies, code):
    # Twelve 4096 x 2048 float32 tiles (32 MiB each, 384 MiB together) naming
    # one body of a few KB; a one-row window across all of them decodes each
    # tile, keeps its row and lets it go. Held beyond the 384 KB output: the
    # tiles being decoded and the reader's cache, 64 MiB each at most.
    url = loopback.put(f"bomb_ok_{code}.tif", shared_body_tiff(12, 4096, 2048, zero_bodies[code], code))
    bbox = [0, -0.5, 12 * 4096, 0]  # row 0 of the unreferenced grid (pixel 1 x -1)
    loopback.reset()
    done = subprocess.run([sys.executable, "-c", BOUNDED_READ, url, json.dumps(bbox)],
                          capture_output=True, text=True, env=python_env(), check=True)
    result = json.loads(done.stdout)
    assert result["shape"] == [1, 12 * 4096] and result["zeros"] == 12 * 4096
    assert result["peak"] < 200 << 20, result["peak"]
    # The twelve ranges are one range, fetched once.
    tile_gets = [e for e in loopback.log() if e["method"] == "GET"
                 and not e["range"].startswith("bytes=0-")]
    assert len(tile_gets) == 1


def test_a_range_listed_twice_is_fetched_once(loopback):
    # Sixteen tiles naming two adjacent bodies, eight each. The server answers
    # the merged request with its first half only: the second body is then
    # read alone, once, not once for each tile that names it.
    first, second = zlib_tile(tile(256, 3)), zlib_tile(tile(256, 5))
    offsets = [8 if k % 2 == 0 else 8 + len(first) for k in range(16)]
    counts = [len(first) if k % 2 == 0 else len(second) for k in range(16)]
    url = loopback.put("twice.tif", tiled_tiff(256, 16, 16, 16, [first, second], compression=8,
                                               tile_offsets=offsets, counts=counts))
    velmora.cog_info(url)
    loopback.reset()
    loopback.plan("twice.tif", {"kind": "short", "methods": ["GET"]})
    data, _ = velmora.cog_fetch_full(url)
    expected = np.tile(np.repeat([3.0, 5.0], 16), 8)
    np.testing.assert_array_equal(data, np.broadcast_to(expected, (16, 256)))
    assert len([e for e in loopback.log() if e["method"] == "GET"]) == 2


# A call in a child whose address space may grow by at most `allowance`
# bytes past what it holds after a warm-up read (the module, the runtime and
# the pool's threads). One malloc arena, and no freed block kept from the
# system, so that the limit meets what the call holds.
ADDRESS_SPACE_LIMITED = """
import json, resource, sys, velmora
def vm_size():
    with open("/proc/self/status") as status:
        return next(int(l.split()[1]) * 1024 for l in status if l.startswith("VmSize:"))
warm_up, allowance, calls = json.loads(sys.argv[1])
for _ in range(2):
    velmora.cog_fetch_full(warm_up)
limit = vm_size() + allowance
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
results = []
for url, bbox in calls:
    if bbox is None:
        results.append(velmora.cog_info(url)["width"])
    else:
        data, _ = velmora.cog_fetch(url, tuple(bbox))
        results.append([list(data.shape), sorted(set(data.ravel().tolist()))])
print(json.dumps(results))
"""


def run_address_space_limited(loopback, allowance, calls):
    """The results of `calls`, each (url, None) for cog_info (the width) or
    (url, bbox) for cog_fetch (the shape and the distinct values), in a child
    limited as above."""
    warm_up = loopback.put("warm_up.tif", tiled_tiff(128, 128, 16, 16, [tile(256, 1)] * 64))
    env = python_env({**os.environ, "MALLOC_ARENA_MAX": "1", "MALLOC_MMAP_THRESHOLD_": "131072"})
    done = subprocess.run([sys.executable, "-c", ADDRESS_SPACE_LIMITED,
                           json.dumps([warm_up, allowance, calls])],
                          capture_output=True, text=True, env=env)
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout)


@not_under_sanitizer
def test_tiles_naming_one_large_body_share_it(loopback):
    # Sixteen 4096 x 4096 uint8 tiles (16 MiB each decoded) name one body of
    # 34 MiB, the most a Deflate tile of this layout may declare (a small
    # stream, then padding). A copy per tile would be 545 MiB; shared, a
    # one-row read holds the body, one tile being decoded and the reader's
    # 64 MiB cache.
    side, tiles = 4096, 16
    decoded = side * side
    most = 2 * (decoded + decoded // 16 + 4096) + 65536
    body = zlib_tile(tile(decoded, 7))
    body += bytes(most - len(body))
    url = loopback.put("one_large_body.tif", tiled_tiff(
        tiles * side, side, side, side, [body], compression=8, tile_offsets=[8] * tiles,
        counts=[most] * tiles))
    loopback.reset()
    row = [0, -0.5, tiles * side, 0]  # row 0 of the unreferenced grid (pixel 1 x -1)
    [[shape, values]] = run_address_space_limited(loopback, 300 << 20, [(url, row)])
    assert shape == [1, tiles * side] and values == [7.0]
    # The body is fetched once.
    assert [e["range"] for e in loopback.log() if e["path"] == "/one_large_body.tif"
            and (e["range"] or "").startswith("bytes=8-")] == [f"bytes=8-{8 + most - 1}"]


@not_under_sanitizer
def test_compressed_bodies_count_against_the_working_bound(loopback):
    # Eight 2048 x 2048 uint8 tiles (4 MiB each decoded), each with its own
    # body of 8.6 MiB (the most this layout allows): 69 MiB of bodies side by
    # side, which one batch would fetch as one range. Within the 64 MiB
    # working bound, with one tile's decoding room, six bodies fit.
    side, tiles = 2048, 8
    decoded = side * side
    most = 2 * (decoded + decoded // 16 + 4096) + 65536
    bodies = [zlib_tile(tile(decoded, k + 1)) for k in range(tiles)]
    bodies = [b + bytes(most - len(b)) for b in bodies]
    url = loopback.put("own_bodies.tif", tiled_tiff(tiles * side, side, side, side, bodies,
                                                    compression=8))
    loopback.reset()
    row = [0, -0.5, tiles * side, 0]
    [[shape, values]] = run_address_space_limited(loopback, 128 << 20, [(url, row)])
    assert shape == [1, tiles * side] and values == [k + 1.0 for k in range(tiles)]
    end = 8 + tiles * most
    tile_reads = [e["range"] for e in loopback.log() if e["path"] == "/own_bodies.tif"
                  and e["range"] and 8 <= int(e["range"][6:].split("-")[0]) < end]
    assert tile_reads == [f"bytes=8-{8 + 6 * most - 1}", f"bytes={8 + 6 * most}-{end - 1}"]


@not_under_sanitizer
def test_the_header_cache_is_bounded_in_bytes(loopback):
    # One level of 1024 x 1024 sparse 16 x 16 tiles: 8 MiB of file, 16 MiB of
    # tile tables once parsed. Opened under 24 names (a catalogue can hand out
    # any number), the cache keeps no more than its 64 MiB of them.
    n = 1024 * 1024
    data = tiled_tiff(1024 * 16, 1024 * 16, 16, 16, [], tile_offsets=[0] * n, counts=[0] * n)
    first = loopback.root / "wide_table.tif"
    first.write_bytes(data)
    names = [f"wide_table_{i}.tif" for i in range(24)]
    for name in names:
        (loopback.root / name).unlink(missing_ok=True)
        os.link(first, loopback.root / name)
    results = run_address_space_limited(loopback, 200 << 20,
                                        [(loopback.url(name), None) for name in names])
    assert results == [1024 * 16] * 24


# -- another object behind a cached header ------------------------------------
#
# The header cache ignores the query, so that a renewed signature reuses the
# entry; one path may still serve another object (a new version, a replaced
# file). Every tile answer states the file's length and, where the server has
# them, its ETag: another one sends the reader back to the header.

VERSION_1 = tiled_tiff(16, 16, 16, 16, [tile(256, 1), tile(256, 1)], tile_offsets=[8],
                       counts=[256])
# As long as version 1, its tile 256 bytes further on (where version 1's table
# points, it holds 9s): only the ETag tells the two apart.
VERSION_2_SAME_LENGTH = tiled_tiff(16, 16, 16, 16, [tile(256, 9), tile(256, 5)],
                                   tile_offsets=[264], counts=[256])
VERSION_2_WIDER = tiled_tiff(32, 16, 16, 16, [tile(256, 2), tile(256, 3)])
NO_ETAGS = {"kind": "etag", "value": "", "count": 1000}


def replace_file(loopback, name, data):
    """Puts `data` in place of the file (a new inode, so a new ETag)."""
    (loopback.root / (name + ".new")).write_bytes(data)
    os.replace(loopback.root / (name + ".new"), loopback.root / name)


@pytest.mark.parametrize("name, second, faults, expected", [
    ("v_etag", VERSION_2_SAME_LENGTH, [], np.full((16, 16), 5.0)),
    ("v_length", VERSION_2_WIDER, [NO_ETAGS], np.repeat([[2.0, 3.0]], 16, axis=0).repeat(16, 1)),
], ids=["etag", "length_without_etag"])
def test_another_version_behind_a_cached_header_is_read_afresh(loopback, name, second, faults,
                                                               expected):
    def gets_and_heads():
        log = loopback.log(f"{name}.tif")
        return (len([e for e in log if e["method"] == "GET"]),
                len([e for e in log if e["method"] == "HEAD"]))

    def fresh_log():
        loopback.reset()
        if faults:
            loopback.plan(f"{name}.tif", *faults)

    url = loopback.put(f"{name}.tif", VERSION_1)
    fresh_log()
    data, _ = velmora.cog_fetch_full(url + "?versionId=1")
    np.testing.assert_array_equal(data, np.ones((16, 16)))
    replace_file(loopback, f"{name}.tif", second)
    fresh_log()
    data, _ = velmora.cog_fetch_full(url + "?versionId=2")
    np.testing.assert_array_equal(data, expected)
    # The tile answer that told, then the header and the tiles (one merged
    # range) once more.
    assert gets_and_heads() == (3, 1)
    # Unchanged since: the tiles alone, as for any cached header.
    fresh_log()
    again, _ = velmora.cog_fetch_full(url + "?versionId=2&sig=renewed")
    np.testing.assert_array_equal(again, expected)
    assert gets_and_heads() == (1, 0)


def test_a_file_that_keeps_changing_fails_and_is_not_cached(loopback):
    url = loopback.put("changing.tif", VERSION_1)
    velmora.cog_info(url)
    loopback.reset()
    # The tile answer, the header read again, and its tile answer: three ETags.
    loopback.plan("changing.tif", *[{"kind": "etag", "value": f'"{v}"', "methods": ["GET"]}
                                    for v in "acb"])
    with pytest.raises(ValueError) as raised:
        velmora.cog_fetch_full(url + "?versionId=7")
    assert str(raised.value) == (
        f"HTTP error: {url}?<redacted> changed while it was read: an answer states another "
        "length or ETag than the file had when its header was read")
    loopback.reset()
    velmora.cog_info(url)
    assert [e["method"] for e in loopback.log()] == ["HEAD", "GET"]


def test_raw_deflate_and_lzw_tiles_decode(loopback):
    raw = bytes(range(256))
    url = loopback.put("raw_deflate.tif", tiled_tiff(16, 16, 16, 16, [raw_deflate_tile(raw)],
                                                      compression=8))
    data, _ = velmora.cog_fetch_full(url)
    np.testing.assert_array_equal(data.ravel(), np.arange(256.0))


def test_short_tile_writes_fatal_report_and_debug_lines(loopback):
    # 255 bytes for a 256-sample tile: the count check refuses it, with the
    # report on standard error even without the debug switch.
    short = loopback.put("short_tile.tif", tiled_tiff(16, 16, 16, 16, [tile(255, 1)]))
    good = loopback.put("good_tile.tif", tiled_tiff(16, 16, 16, 16, [zlib_tile(tile(256, 1))],
                                                    compression=8, predictor=2))
    code = ("import velmora\n"
            f"try: velmora.cog_fetch_full({short!r})\nexcept ValueError as e: print(e)\n"
            f"velmora.cog_fetch_full({good!r})\n")

    def run(env):
        return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                              env=env, check=True)
    quiet = run(python_env({k: v for k, v in os.environ.items() if k != "VELMORA_COG_DEBUG"}))
    assert quiet.stdout.startswith("decompression failed: tile decode produced 255 samples, "
                                   "expected 256 (bps=8 sf=1 tw=16 th=16 raw_len=255)")
    assert quiet.stderr.splitlines() == [
        "    [cog] FATAL tile(0,0) idx=0 decoded 255 px, expected 256 (raw=255 bytes, bps=8 "
        "sf=1 tw=16 th=16).",
        "          Aborting to prevent silent striping."]
    loud = run(python_env({**os.environ, "VELMORA_COG_DEBUG": ""}))
    lines = loud.stderr.splitlines()
    assert "    [pred] undo horiz-diff: bps=1 tw=16 len=256" in lines
    assert "    [cog] tile(0,0) idx=0 raw[0..10]: 01 01 01 01 01 01 01 01 01 01 \u2192 u16 LE: " \
           "[257, 257, ...]" in lines
    assert lines[-1] == ("    [cog] assembled: 1 tiles (1+0 skip), output=16x16, tw=16 th=16, "
                         "valid=256/256 (100%)")


class TestRequests:
    """What goes over the wire, from the server's log."""

    def test_open_costs_one_head_and_one_get_and_reopen_nothing(self, loopback, cogs):
        url = loopback.put("log_open.tif", open(loopback.root / "block128_u8.tif", "rb").read())
        loopback.reset()
        velmora.cog_info(url)
        assert [(e["method"], e["range"]) for e in loopback.log()] == [
            ("HEAD", None), ("GET", f"bytes=0-{min(65536, os.path.getsize(loopback.root / 'log_open.tif')) - 1}")]
        loopback.reset()
        velmora.cog_info(url + "?sig=another")
        assert loopback.log() == []

    @pytest.fixture(scope="class")
    def small_files(self, tmp_path_factory):
        """name -> bytes of two files the first header read takes whole: a
        GDAL COG of about 4 KB, and a hand-made file of exactly 64 KiB whose
        directory lies in its last bytes."""
        work = tmp_path_factory.mktemp("small")
        values = np.random.default_rng(3).integers(1, 4000, (40, 40))
        write_source(work / "src.tif", values, "uint16", nodata=0)
        translate(work / "src.tif", work / "small.tif", "-co", "COMPRESS=DEFLATE")
        small = (work / "small.tif").read_bytes()
        # Its directory's 4 KiB window runs past the end of the file.
        assert int.from_bytes(small[4:8], "little") + 4096 > len(small)

        def at_64k(padding):
            entries = [(256, LONG, [16]), (257, LONG, [16]), (258, SHORT, [8]), (259, SHORT, [1]),
                       (322, LONG, [16]), (323, LONG, [16]), (324, LONG, [8]), (325, LONG, [256])]
            return write_ifd(b"II*\0\0\0\0\0" + tile(256, 7) + bytes(padding), entries)
        padded = at_64k(65536 - len(at_64k(0)))
        assert len(padded) == 65536
        return {"cog_4k": small, "exactly_64k": padded}

    # Without a length from HEAD, the first ranged answer tells the file's
    # size: its Content-Range total, or, without one, the end of a short body.
    @pytest.mark.filterwarnings("ignore::rasterio.errors.NotGeoreferencedWarning")
    # A HEAD whose length cannot be read is one without a length.
    @pytest.mark.parametrize("name, faults", [
        ("cog_4k", [{"kind": "head_status", "status": 403}]),
        ("cog_4k", [{"kind": "no_length"}]),
        ("cog_4k", [{"kind": "head_length", "value": "-5"}]),
        ("cog_4k", [{"kind": "head_length", "value": "abc"}]),
        ("cog_4k", [{"kind": "head_status", "status": 403},
                    {"kind": "unknown_size", "count": 100, "methods": ["GET"]}]),
        ("exactly_64k", [{"kind": "head_status", "status": 403}]),
    ], ids=["head_403", "head_without_length", "head_negative_length", "head_unreadable_length",
            "head_403_size_unsaid", "64k_head_403"])
    def test_small_file_without_head_reads_as_with_it(self, loopback, small_files, name, faults):
        def fetch(path, *plan):
            url = loopback.put(path, small_files[name])
            loopback.reset()
            if plan:
                loopback.plan(path, *plan)
            data, meta = velmora.cog_fetch_full(url)
            gets = [e["range"] for e in loopback.log() if e["method"] == "GET"]
            return data, repr(meta), gets, url

        # Each open its own file name: the header cache would answer a second one.
        label = name + "-" + "-".join(f["kind"] + f.get("value", "") for f in faults)
        data, meta, gets, url = fetch(f"{label}-with-head.tif")
        np.testing.assert_array_equal(data, reference(url))
        data_without, meta_without, gets_without, _ = fetch(f"{label}.tif", *faults)
        np.testing.assert_array_equal(data_without, data)
        assert meta_without == meta
        # Only the first read differs: not knowing the size, it asks for 64 KiB.
        assert gets_without[0] == "bytes=0-65535"
        assert gets_without[1:] == gets[1:]

    def test_adjacent_tiles_merge_into_one_exact_range(self, loopback, cogs):
        from osgeo import gdal
        url = cogs["block128_u8"]
        ds = gdal.Open(str(loopback.root / "block128_u8.tif"))
        band = ds.GetRasterBand(1)
        first = int(band.GetMetadataItem("BLOCK_OFFSET_2_1", "TIFF"))
        last = int(band.GetMetadataItem("BLOCK_OFFSET_3_1", "TIFF")) + \
            int(band.GetMetadataItem("BLOCK_SIZE_3_1", "TIFF"))
        velmora.cog_info(url)
        loopback.reset()
        # Tile columns 2 and 3 of tile row 1.
        bbox = (ORIGIN[0] + 300 * 30, ORIGIN[1] - 200 * 30, ORIGIN[0] + 500 * 30, ORIGIN[1] - 150 * 30)
        velmora.cog_fetch(url, bbox)
        assert [e["range"] for e in loopback.log()] == [f"bytes={first}-{last - 1}"]

    def test_at_most_six_requests_in_flight(self, loopback, cogs):
        url = cogs["block128_u8"]
        velmora.cog_info(url)
        path = "/block128_u8.tif"
        loopback.reset()
        loopback.plan(path, {"kind": "delay", "seconds": 0.3, "count": 8, "methods": ["GET"]})
        # One tile column: eight tiles 128 KiB apart, none merge.
        bbox = (ORIGIN[0] + 10 * 30, ORIGIN[1] - 1024 * 30, ORIGIN[0] + 20 * 30, ORIGIN[1])
        data, _ = velmora.cog_fetch(url, bbox)
        assert len(loopback.log()) == 8 and loopback.peak_in_flight() == 6
        np.testing.assert_array_equal(data, reference(url, Window(10, 0, 10, 1024)))

    @pytest.mark.parametrize("call", [
        lambda u: velmora.cog_fetch(u, [0, 0, 1, 1]),
        lambda u: velmora.cog_fetch(u, (0, 0, 1)),
        lambda u: velmora.cog_fetch(u, (0, 0, 1, 1), overview=-1),
        lambda u: velmora.cog_fetch(u, (0, 0, "1", 1)),
        lambda u: velmora.cog_info(3),
        lambda u: velmora.cog_info(u + "\0/elsewhere.tif"),  # never requested cut at the NUL
    ])
    def test_argument_errors_send_nothing(self, loopback, call):
        loopback.reset()
        with pytest.raises((TypeError, ValueError, OverflowError)):
            call(loopback.url("never.tif"))
        assert loopback.log() == []

    def test_argument_error_texts(self, loopback):
        url = loopback.url("never.tif")
        with pytest.raises(TypeError, match=r"^argument 'bbox': 'list' object cannot be conv"):
            velmora.cog_fetch(url, [0, 0, 1, 1])
        with pytest.raises(ValueError, match=r"^expected tuple of length 4, but got tuple of length 5$"):
            velmora.cog_fetch(url, (0, 0, 1, 1, 2))
        with pytest.raises(OverflowError):
            velmora.cog_fetch_full(url, overview=-1)

    def test_level_and_box_errors(self, cogs):
        url = cogs["deflate_p2_u16"]
        with pytest.raises(ValueError, match=r"^invalid TIFF: IFD index 2 out of range \(have 2\)$"):
            velmora.cog_fetch_full(url, overview=2)
        with pytest.raises(ValueError, match=r"^bbox does not intersect raster extent$"):
            velmora.cog_fetch(url, (0, 0, 10, 10))
        ints, _ = velmora.cog_fetch(url, (500000, 3990000, 501000, 4000000))
        floats, _ = velmora.cog_fetch(url, (500000.0, 3990000.0, 501000.0, 4000000.0))
        np.testing.assert_array_equal(ints, floats)


class TestRetries:
    """Short waits only: back-off starts at 100 ms."""

    def test_501_is_not_retried(self, loopback):
        url = loopback.put("r501.tif", tiled_tiff(16, 16, 16, 16, [tile(256)]))
        loopback.reset()
        loopback.plan("r501.tif", {"kind": "status", "status": 501, "methods": ["GET"]})
        with pytest.raises(ValueError, match=r"^HTTP 501 fetching http://127\.0\.0\.1:\d+/r501\.tif$"):
            velmora.cog_info(url)
        assert [e["method"] for e in loopback.log()] == ["HEAD", "GET"]

    def test_503_twice_then_success_waits_between(self, loopback):
        url = loopback.put("r503.tif", tiled_tiff(16, 16, 16, 16, [tile(256, 9)]))
        loopback.reset()
        loopback.plan("r503.tif", {"kind": "status", "status": 503, "count": 2, "methods": ["GET"]})
        data, _ = velmora.cog_fetch_full(url)
        assert (data == 9).all()
        gets = [e for e in loopback.log() if e["method"] == "GET"]
        assert [e["status"] for e in gets[:3]] == [503, 503, 206]
        assert gets[2]["start"] - gets[0]["end"] >= 0.3  # 100-149 ms, then 200-299 ms

    def test_retry_after_is_honoured_and_persistent_503_fails(self, loopback):
        url = loopback.put("r503p.tif", tiled_tiff(16, 16, 16, 16, [tile(256)]))
        loopback.reset()
        loopback.plan("r503p.tif", {"kind": "status", "status": 429, "retry_after": "1",
                                    "methods": ["GET"]})
        velmora.cog_info(url)
        first, second = [e for e in loopback.log() if e["method"] == "GET"]
        assert second["start"] - first["end"] >= 0.9  # the server's 1 s, not 100 ms
        loopback.reset()
        loopback.plan("r503p.tif", {"kind": "status", "status": 503, "count": 100,
                                    "methods": ["GET"]})
        with pytest.raises(ValueError, match=r"^HTTP 503 fetching http://127\.0\.0\.1:\d+/r503p\.tif$"):
            velmora.cog_fetch_full(url)
        assert sum(e["method"] == "GET" for e in loopback.log()) == 4

    def test_refused_port_is_tried_four_times(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        started = time.monotonic()
        with pytest.raises(ValueError, match=r"^HTTP error: "):
            velmora.cog_info(f"http://127.0.0.1:{port}/x.tif")
        assert time.monotonic() - started >= 0.7  # waits of >= 100, 200 and 400 ms

    def test_broken_body_is_read_again(self, loopback):
        url = loopback.put("truncated.tif", tiled_tiff(16, 16, 16, 16, [tile(256, 4)]))
        velmora.cog_info(url)
        loopback.plan("truncated.tif", {"kind": "truncate", "methods": ["GET"]})
        data, _ = velmora.cog_fetch_full(url)
        assert (data == 4).all()

    def test_status_and_body_retries_share_four_attempts(self, loopback):
        # A range answered 503 and cut short by turns: four requests in all,
        # not four body attempts of four status attempts each.
        url = loopback.put("mixed.tif", tiled_tiff(16, 16, 16, 16, [tile(256)]))
        velmora.cog_info(url)
        loopback.reset()
        loopback.plan("mixed.tif", *[{"kind": kind, "status": 503, "methods": ["GET"]}
                                     for _ in range(8) for kind in ("status", "truncate")])
        with pytest.raises(ValueError, match=r"^HTTP error: response body transfer failed after 4 "
                                             r"attempts \(likely server-side throttling"):
            velmora.cog_fetch_full(url)
        assert [e["status"] for e in loopback.log()] == [503, 206, 503, 206]


class TestUntrustedServers:
    # User information, signed queries and fragments of a URL never reach a
    # message; each failure text shows the URL redacted.
    @pytest.mark.parametrize("fault, text", [
        ({"kind": "status", "status": 404}, "HTTP 404 fetching "),
        ({"kind": "ignore_range"}, "server does not support Range requests for "),
        ({"kind": "shift"}, "HTTP error: server answered the range at offset 0 of "),
        ({"kind": "truncate"}, "HTTP error: response body transfer failed after 4 attempts"),
    ], ids=["404", "range_ignored", "range_shifted", "body_broken"])
    @pytest.mark.parametrize("secrets, shown", [
        ("{base}/signed.tif?st=1&sig=SECRET", "{base}/signed.tif?<redacted>"),
        ("http://user:SECRET@{host}/signed.tif", "http://<redacted>@{host}/signed.tif"),
        ("{base}/signed.tif#frag=SECRET", "{base}/signed.tif#<redacted>"),
        ("http://user:SECRET@{host}/signed.tif?sig=SECRET#SECRET",
         "http://<redacted>@{host}/signed.tif?<redacted>"),
    ], ids=["query", "userinfo", "fragment", "all"])
    def test_url_secrets_never_reach_messages(self, loopback, fault, text, secrets, shown):
        loopback.put("signed.tif", tiled_tiff(16, 16, 16, 16, [tile(256)]))
        host = loopback.base.removeprefix("http://")
        url = secrets.format(base=loopback.base, host=host)
        loopback.reset()
        # The first 64 KiB take the whole file: each fault hits that read.
        loopback.plan("signed.tif", dict(fault, methods=["GET"], count=100))
        with pytest.raises(ValueError) as raised:
            velmora.cog_info(url)
        message = str(raised.value)
        assert message.startswith(text), message
        assert "SECRET" not in message
        assert shown.format(base=loopback.base, host=host) in message

    @pytest.mark.parametrize("url", ["127.0.0.1:{port}/x.tif", "localhost:{port}/x.tif",
                                     "ftp://127.0.0.1:{port}/x.tif", "file:///etc/passwd"])
    def test_only_http_and_https_urls_are_requested(self, loopback, url):
        loopback.reset()
        with pytest.raises(ValueError) as raised:
            velmora.cog_info(url.format(port=loopback.port))
        assert str(raised.value) == ("HTTP error: Unsupported protocol: only http:// and "
                                     "https:// URLs are fetched")
        assert loopback.log() == []

    # Links the HTTP library reads as "http://user:pw@host/...", where the
    # authority does not follow "scheme://": refused before anything is sent,
    # by every call, with a message that shows no user information.
    @pytest.mark.parametrize("call", [
        lambda url: velmora.cog_info(url + "/x.tif"),
        lambda url: velmora.cog_fetch_full(url + "/x.tif"),
        lambda url: velmora.stac_search(url + "/stac"),
        lambda url: velmora.composite(url + "/stac", "sentinel-2-l2a", (10, 45, 10.1, 45.1),
                                      ["red"], "2023-06-01/2023-06-30"),
    ], ids=["cog_info", "cog_fetch_full", "stac_search", "composite"])
    @pytest.mark.parametrize("link", ["http:///us3r:passw0rd@{host}", "HTTP:///us3r:passw0rd@{host}",
                                      "https:////us3r:passw0rd@{host}", "http:/us3r:passw0rd@{host}"])
    def test_links_without_an_authority_are_refused(self, loopback, call, link):
        loopback.reset()
        with pytest.raises(ValueError) as raised:
            call(link.format(host=loopback.base.removeprefix("http://")))
        message = str(raised.value)
        assert ("URL using bad/illegal format: the host must follow the scheme and \"//\" "
                "(http://host/path)") in message, message
        assert "us3r" not in message and "passw0rd" not in message, message
        assert loopback.log() == []

    def test_an_oversized_header_is_named(self, loopback):
        url = loopback.put("big_header.tif", tiled_tiff(16, 16, 16, 16, [tile(256)]))
        loopback.plan("big_header.tif", {"kind": "big_header", "size": 10 << 20})
        with pytest.raises(ValueError, match=r"^HTTP error: response header too large \(a header "
                                             r"line longer than 102400 bytes\)$"):
            velmora.cog_info(url)

    def test_redirect_to_a_file_is_refused(self, loopback):
        url = loopback.put("redirect.tif", b"")
        loopback.plan("redirect.tif", {"kind": "redirect", "location": "file:///etc/passwd",
                                       "count": 10})
        with pytest.raises(ValueError, match=r"^HTTP error: "):
            velmora.cog_info(url)

    def test_a_shifted_range_is_never_decoded(self, loopback):
        url = loopback.put("shift.tif", tiled_tiff(16, 16, 16, 16, [tile(256)]))
        velmora.cog_info(url)
        loopback.plan("shift.tif", {"kind": "shift", "methods": ["GET"]})
        with pytest.raises(ValueError, match=r"^HTTP error: server answered the range at offset"):
            velmora.cog_fetch_full(url)

    def test_an_endless_body_is_cut_off(self, loopback):
        url = loopback.put("endless.tif", tiled_tiff(16, 16, 16, 16, [tile(256)]))
        velmora.cog_info(url)
        loopback.plan("endless.tif", {"kind": "endless", "methods": ["GET"]})
        with pytest.raises(ValueError, match=r"^HTTP error: response body exceeds 4352 bytes$"):
            velmora.cog_fetch_full(url)

    def test_self_signed_tls_is_refused_at_once(self, tmp_path):
        from loopback import self_signed_https_server
        with self_signed_https_server(tmp_path) as server:
            with pytest.raises(ValueError, match=r"^HTTP error: .*certificate"):
                velmora.cog_info(f"{server.url}/x.tif")
            assert server.connections() == 1  # not retried

    def test_s3_links_go_to_the_object_store(self, loopback, monkeypatch):
        loopback.reset()
        monkeypatch.setenv("https_proxy", loopback.base)
        monkeypatch.setenv("no_proxy", "")
        monkeypatch.setenv("NO_PROXY", "")
        with pytest.raises(ValueError, match=r"^HTTP error: "):
            velmora.cog_info("s3://b/k.tif")
        assert [e["path"] for e in loopback.log() if e["method"] == "CONNECT"][0] == \
            "b.s3.amazonaws.com:443"


def test_concurrent_calls_from_threads(cogs):
    url = cogs["lzw_p3_f32x3"]
    expected = reference(url)
    results = [None] * 4

    def work(i):
        results[i] = velmora.cog_fetch_full(url)[0]
    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in results:
        np.testing.assert_array_equal(r, expected)


def test_registered_after_the_other_functions():
    names = velmora.__all__
    assert names[names.index("cog_fetch"):][:3] == ["cog_fetch", "cog_fetch_full", "cog_info"]
    assert velmora.cog_fetch.__text_signature__ == "(url, bbox, overview=None)"
