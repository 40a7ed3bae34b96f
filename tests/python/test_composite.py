"""composite against a loopback catalogue: Sentinel-2 and Landsat items whose
assets are COGs on the loopback server, checked against a reference composite
made with rasterio's WarpedVRT and NumPy (composite_catalogue.py)."""
import os
import subprocess

import numpy as np
import pytest

import velmora
import composite_catalogue as cc
from outside_tools import tool

pytest.importorskip("rasterio")

S2 = "sentinel-2-l2a"
JUNE = "2023-06-01/2023-06-30"


@pytest.fixture(scope="module")
def s2(loopback):
    root = loopback.root / "s2cat"
    root.mkdir(exist_ok=True)
    cat = cc.build_sentinel(root)
    cat.url = cat.serve(loopback)
    return cat


def grid():
    ox, oy, width, height = cc.grid_of()
    return ox, oy, width, height, cc.PIXEL, 32633


def reference(cat, band, dates, strip_rows=512, mask=("SCL", cc.keep_scl), drop_ids=()):
    """The reference composite of `band` over `dates` (in the composite's order)."""
    stack = []
    for date in dates:
        items = [i for i in cat.items if i.datetime.startswith(date) and band in i.assets
                 and i.id not in drop_ids and all(b in i.assets for b in ("B04", "B08"))]
        scene = cc.scene_of(cat.root, items, band, mask[0], grid(), mask[1])
        if np.isfinite(scene).any():
            stack.append(scene)
    return cc.reduce_reference(stack, strip_rows)


ALL_DATES = ["2023-06-01", "2023-06-03", "2023-06-05", "2023-06-08", "2023-06-10", "2023-06-12"]


def class_edges(cat):
    """Cells next to a change of class in the 32N item's scene classes: there a
    nearest-cell choice may fall either way, ours picking from the mask
    resampled into 33N, GDAL's from the item's own cells."""
    item = next(i for i in cat.items if i.epsg == 32632)
    scl = cc.warp(cat.root / item.assets["SCL"], grid(), "nearest")
    padded = np.pad(scl, 1, mode="edge")
    edge = np.zeros(scl.shape, dtype=bool)
    for dr in (0, 1, 2):
        for dc in (0, 1, 2):
            edge |= padded[dr:dr + scl.shape[0], dc:dc + scl.shape[1]] != scl
    return edge


def test_matches_the_reference(s2):
    bands, meta = velmora.composite(s2.url, S2, cc.BBOX, ["B04", "B08"], JUNE)
    ox, oy, width, height = cc.grid_of()
    assert meta["transform"] == (ox, 10.0, 0.0, oy, 0.0, -10.0)
    assert meta["crs"] == "EPSG:32633"
    assert (meta["width"], meta["height"]) == (width, height)
    assert meta["scenes_used"] == 6
    assert meta["total_tiles"] == 7  # the item without B08 is dropped
    assert (meta["failed_tiles"], meta["failed_dates"], meta["last_error"]) == (0, 0, None)
    assert list(bands) == ["B04", "B08"]
    for band in ("B04", "B08"):
        ours = bands[band]
        assert ours.shape == (height, width) and ours.dtype == np.float64
        expected = reference(s2, band, ALL_DATES)
        np.testing.assert_array_equal(np.isnan(ours), np.isnan(expected))
        off_edges = ~class_edges(s2)
        assert off_edges.sum() > 0.9 * off_edges.size
        np.testing.assert_allclose(ours[off_edges], expected[off_edges], rtol=1e-6)


def only(cat, loopback, *dates, name=None):
    """A catalogue of the items of `dates` (the server does not filter)."""
    items = [i for i in cat.items if i.datetime[:10] in dates]
    return cat.serve(loopback, items, name=name or "_".join(dates))


def test_aligned_dates_are_exact(s2, loopback):
    url = only(s2, loopback, "2023-06-08", "2023-06-10", "2023-06-12")
    bands, meta = velmora.composite(url, S2, cc.BBOX, ["red"], "2023-06-06/2023-06-30")
    assert meta["scenes_used"] == 3
    expected = reference(s2, "B04", ["2023-06-08", "2023-06-10", "2023-06-12"])
    np.testing.assert_allclose(bands["red"], expected, rtol=1e-12)


# -- arguments and scene choice -------------------------------------------

@pytest.fixture(scope="module")
def empty_catalogue(loopback, s2):
    return s2.serve(loopback, [], name="empty")


ARGS = dict(catalog="x", collection=S2, bbox=cc.BBOX, bands=["red"], datetime=JUNE)


@pytest.mark.parametrize("change, error, text", [
    (dict(bands=[]), ValueError, "bands must not be empty"),
    (dict(bands="red"), TypeError, "argument 'bands': Can't extract `str` to `Vec`"),
    (dict(bbox=[0, 0, 1, 1]), TypeError, "argument 'bbox': "),
    (dict(bbox=(0, 0, 1)), ValueError, "expected tuple of length 4, but got tuple of length 3"),
    (dict(max_scenes=-1), OverflowError, ""),
    (dict(use_cache=1), TypeError, "argument 'use_cache': "),
] + [(dict([(name, None)]), TypeError, f"argument '{name}': ")
     for name in ("catalog", "collection", "bbox", "bands", "datetime", "max_scenes",
                  "band_chunk_size", "budget_gb", "max_tile_failures", "use_cache")])
def test_argument_errors(loopback, change, error, text):
    loopback.reset()
    with pytest.raises(error) as raised:
        velmora.composite(**{**ARGS, **change})
    assert str(raised.value).startswith(text)
    assert loopback.log() == []  # refused before any request


@pytest.mark.parametrize("change", [dict(budget_gb=8), dict(use_cache=np.bool_(False)),
                                    dict(bands=("red", "nir"))])
def test_accepted_argument_kinds(empty_catalogue, change):
    with pytest.raises(ValueError, match="^composite error: no items found matching the search criteria$"):
        velmora.composite(**{**ARGS, "catalog": empty_catalogue, **change})


def test_no_scene_when_max_scenes_is_0(s2):
    with pytest.raises(ValueError) as raised:
        velmora.composite(s2.url, S2, cc.BBOX, ["red"], JUNE, max_scenes=0)
    assert str(raised.value) == ("composite error: no valid scenes found (all bands must be present "
                                 "in each item)")


def test_dates_with_most_items_come_first(s2):
    # Two items on 06-01 and on 06-03 (one of them lacks B08 and is dropped).
    bands, meta = velmora.composite(s2.url, S2, cc.BBOX, ["B08"], JUNE, max_scenes=2)
    assert (meta["scenes_used"], meta["total_tiles"]) == (2, 3)
    expected = reference(s2, "B08", ["2023-06-01", "2023-06-03"])
    np.testing.assert_allclose(bands["B08"], expected, rtol=1e-12)


def test_band_names_are_the_keys_as_written(s2, loopback):
    url = only(s2, loopback, "2023-06-10")
    bands, meta = velmora.composite(url, S2, cc.BBOX, ["nir", "Red", "nir"], JUNE)
    assert list(bands) == ["nir", "Red"]
    assert bands["nir"].shape == bands["Red"].shape == (meta["height"], meta["width"])
    np.testing.assert_allclose(bands["Red"], reference(s2, "B04", ["2023-06-10"]), rtol=1e-12)


def test_grid_code_from_the_cog_when_items_have_none(s2, loopback):
    items = [cc.Item(i.id, i.datetime, i.assets, i.epsg, proj_epsg=False)
             for i in s2.items if i.datetime.startswith("2023-06-10")]
    url = s2.serve(loopback, items, name="no_proj")
    bands, meta = velmora.composite(url, S2, cc.BBOX, ["red"], JUNE)
    assert meta["crs"] == "EPSG:32633"
    np.testing.assert_allclose(bands["red"], reference(s2, "B04", ["2023-06-10"]), rtol=1e-12)


def test_a_mask_covering_half_the_band_masks_only_that_half(s2, loopback):
    # The band covers the whole grid; its scene classes, all cloud, only the
    # western 90 columns.
    ox, oy, width, height = cc.grid_of()
    sox, soy, _, _ = cc.lattice(1, 1, 0, -8, 2 * cc.PIXEL)
    half = np.full((height // 2 + 8, width // 4), 8, dtype=np.uint8)
    cc.write_cog(s2.root / "half_SCL.tif", half, sox, soy, 2 * cc.PIXEL, 32633, "uint8")
    base = next(i for i in s2.items if i.id == "S2B_0610")
    item = cc.Item("S2B_0610_half", base.datetime, {"B04": base.assets["B04"], "SCL": "half_SCL.tif"},
                   32633)
    url = s2.serve(loopback, [item], name="half_mask")
    bands, _ = velmora.composite(url, S2, cc.BBOX, ["red"], JUNE)
    band = reference(s2, "B04", ["2023-06-10"])  # no mask: the band itself
    east = width // 2
    np.testing.assert_array_equal(bands["red"][:, east:], band[:, east:])
    assert np.isnan(bands["red"][:, :east - 21]).all()  # beyond the 20 passes of the fill
    assert np.isfinite(bands["red"][:, east - 20:]).all()


def test_a_mask_asset_asked_as_a_band_is_the_same_cached(s2, loopback, tmp_path, monkeypatch):
    """Scene classes that declare no nodata (as the catalogues serve them)
    hold zeros: the mask phase keeps them, the band phase drops them, though
    both read one window under one cache key. A run that fills the cache and
    one that reads it give the uncached result, bit for bit."""
    import rasterio
    base = next(i for i in s2.items if i.id == "S2A_0608")  # its classes hold zeros
    with rasterio.open(s2.root / base.assets["SCL"]) as src:
        classes, t = src.read(1), src.transform
    assert (classes == 0).any()
    cc.write_cog(s2.root / "raw_SCL.tif", classes, t.c, t.f, t.a, 32633, "uint8", nodata=None)
    item = cc.Item("S2A_0608_raw", base.datetime, {"B04": base.assets["B04"], "SCL": "raw_SCL.tif"},
                   32633)
    url = s2.serve(loopback, [item], name="scl_band")
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path))
    runs = []
    for use_cache in (False, True, True):
        loopback.reset()
        bands, meta = velmora.composite(url, S2, cc.BBOX, ["red", "scl"], JUNE, use_cache=use_cache)
        assert meta["failed_tiles"] == 0
        runs.append({k: v.tobytes() for k, v in bands.items()})
    assert [e["path"] for e in loopback.log()] == ["/s2cat/scl_band/search"]  # all from the cache
    assert runs[1] == runs[0] and runs[2] == runs[0]
    assert not (np.frombuffer(runs[0]["scl"]) == 0).any()  # zeros are no data in a band


def test_landsat_qa_bits(loopback, tmp_path_factory):
    root = loopback.root / "l8cat"
    root.mkdir(exist_ok=True)
    cat = cc.build_landsat(root)
    url = cat.serve(loopback)
    bands, meta = velmora.composite(url, "landsat-c2-l2", cc.BBOX, ["red"], JUNE)
    ox, oy, width, height = cc.grid_of(pixel=3 * cc.PIXEL)
    assert (meta["width"], meta["height"]) == (width, height)
    stack = [cc.scene_of(root, cat.items, "red", "qa_pixel", (ox, oy, width, height, 30.0, 32633),
                         cc.keep_qa)]
    np.testing.assert_allclose(bands["red"], cc.reduce_reference(stack, 512), rtol=1e-12)


# -- failures --------------------------------------------------------------

def failing_catalogue(s2, loopback, name, n_items, n_failing, **secrets):
    """`n_items` one-band items of one date whose links carry `secrets`
    (a query, user information); the last `n_failing` answer 403 to every
    request (the first one sizes the grid)."""
    source = next(i for i in s2.items if i.id == "S2B_0610").assets["B04"]
    items = []
    for k in range(n_items):
        file = f"{name}_{k}.tif"
        (s2.root / file).write_bytes((s2.root / source).read_bytes())
        if k >= n_items - n_failing:
            loopback.plan(f"s2cat/{file}", {"kind": "status", "status": 403, "body": "no", "count": 100})
        items.append(cc.Item(f"{name}_{k}", "2023-06-10T10:00:00Z", {"B04": file}, 32633))
    return s2.serve(loopback, items, name=name, **secrets)


@pytest.mark.parametrize("secrets, shown", [
    (dict(query="?sv=2021&sig=SECRET"), "?<redacted>"),
    (dict(query="#frag=SECRET"), "#<redacted>"),
    (dict(userinfo="user:SECRET"), "//<redacted>@"),
], ids=["query", "fragment", "userinfo"])
def test_failures_are_reported_without_secrets(s2, loopback, secrets, shown):
    name = "fail2_" + "".join(secrets)
    loopback.reset()
    url = failing_catalogue(s2, loopback, name, 3, 1, **secrets)
    bands, meta = velmora.composite(url, S2, cc.BBOX, ["red"], JUNE)
    assert (meta["failed_tiles"], meta["failed_dates"]) == (1, 1)
    assert meta["last_error"].startswith("HTTP 403 fetching http")
    assert shown in meta["last_error"] and "SECRET" not in meta["last_error"]
    assert np.isfinite(bands["red"]).all()  # the other items still make the output
    # Two attempts at the window, each a HEAD and a header read answered at once.
    assert [e["method"] for e in loopback.log(f"s2cat/{name}_2.tif")] == ["HEAD", "GET"] * 2


def test_abort_after_more_failures_than_allowed(s2, loopback):
    url = failing_catalogue(s2, loopback, "fail4", 5, 4, userinfo="user:SECRET",
                            query="?sv=2021&sig=SECRET#SECRET")
    with pytest.raises(ValueError) as raised:
        velmora.composite(url, S2, cc.BBOX, ["red"], JUNE, max_tile_failures=3)
    text = str(raised.value)
    assert text.startswith("composite error: aborting: 4 tiles failed after retries "
                           "(> max_tile_failures=3), 1 scenes affected. Partial output was NOT "
                           "written. Last error: HTTP 403 fetching http://<redacted>@")
    assert "SECRET" not in text and "?<redacted>" in text


# -- objects replaced during a composite -------------------------------------
#
# Each asset keeps the version (ETag, length) of its first answer for the
# whole composite: a later window that comes from another object behind the
# same link counts as a failed window and never reaches the result.

CHANGED = ("changed during the composite: an answer states another length or ETag than the "
           "first answer for it in this composite")
REPLACED_DATES = ["2023-06-02", "2023-06-04", "2023-06-06"]


def constant_cog(path, value):
    """A COG over the grid and 8 cells around it, `value` in every cell."""
    ox, oy, xs, ys = cc.lattice(cc.grid_of()[2] + 16, cc.grid_of()[3] + 16, -8, -8)
    cc.write_cog(path, np.full((ys.shape[0], xs.shape[1]), value), ox, oy, cc.PIXEL, 32633,
                 "uint16")


def replacing_catalogue(s2, loopback, name, at_get):
    """One single-band item per date of REPLACED_DATES, its object holding 100,
    200, 300 until its `at_get`-th GET, from which on another object holding
    1100, 1200, 1300 answers for the same link (strong ETags throughout)."""
    loopback.reset()
    items = []
    for k, date in enumerate(REPLACED_DATES):
        file = f"{name}_{date}.tif"
        constant_cog(s2.root / file, 100 * (k + 1))
        constant_cog(s2.root / (file + ".new"), 1100 + 100 * k)
        loopback.plan(f"s2cat/{file}", {"kind": "replace", "with": f"s2cat/{file}.new",
                                        "count": at_get, "methods": ["GET"]})
        items.append(cc.Item(f"{name}_{k}", f"{date}T10:00:00Z", {"B04": file}, 32633))
    return s2.serve(loopback, items, name=name, query="?sv=1&sig=SECRET")


def test_an_object_replaced_during_the_composite_is_never_mixed_in(s2, loopback):
    """Objects replaced at their sixth GET, under a budget of 8-row strips
    (the first GET reads the header, each strip's window one more): the
    strips read before are made of the old objects alone, every later
    window of the three assets fails, and no value of a new object shows."""
    url = replacing_catalogue(s2, loopback, "replaced", 6)
    bands, meta = velmora.composite(url, S2, cc.BBOX, ["red"], JUNE, budget_gb=0)
    red = bands["red"]
    full, empty = np.isfinite(red).all(axis=1), np.isnan(red).all(axis=1)
    assert (full | empty).all()
    # Four strips of the old objects' median, then nothing.
    np.testing.assert_array_equal(full, np.arange(red.shape[0]) < 4 * 8)
    assert (red[full] == 200.0).all()
    strips_after = -(-red.shape[0] // 8) - 4
    assert (meta["failed_tiles"], meta["failed_dates"]) == (3 * strips_after, 3)
    assert meta["last_error"] == (f"HTTP error: {loopback.base}/s2cat/replaced_2023-06-06.tif"
                                  f"?<redacted> {CHANGED}")


def test_objects_replaced_during_the_composite_abort_it_past_the_limit(s2, loopback):
    url = replacing_catalogue(s2, loopback, "replaced_abort", 6)
    with pytest.raises(ValueError) as raised:
        velmora.composite(url, S2, cc.BBOX, ["red"], JUNE, budget_gb=0, max_tile_failures=2)
    assert str(raised.value) == (
        "composite error: aborting: 3 tiles failed after retries (> max_tile_failures=2), "
        "3 scenes affected. Partial output was NOT written. Last error: HTTP error: "
        f"{loopback.base}/s2cat/replaced_abort_2023-06-06.tif?<redacted> {CHANGED}")


@pytest.mark.parametrize("kept", ["older", "newer"])
def test_cached_windows_of_a_replaced_object_are_not_mixed_in(s2, loopback, tmp_path,
                                                             monkeypatch, kept):
    """A run fills the cache from an object holding 100 (a window per 8-row
    strip); the windows of the later strips (or of the earlier ones) are then
    lost, and another object holding 1100 takes the link's place. Cached
    windows of the first strips pin the old object: the later strips fail.
    Downloads of the first strips pin the new one: the old windows cached for
    the later strips are not used, they are downloaded again."""
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path))
    name = f"cached_replaced_{kept}"
    constant_cog(s2.root / f"{name}.tif", 100)
    item = cc.Item(name, "2023-06-10T10:00:00Z", {"B04": f"{name}.tif"}, 32633)
    url = s2.serve(loopback, [item], name=name, query="?sig=SECRET")
    velmora.composite(url, S2, cc.BBOX, ["red"], JUNE, budget_gb=0, use_cache=True)
    files = sorted((tmp_path / "velmora").rglob("*.tif"), key=lambda p: p.stat().st_mtime_ns)
    strips = -(-cc.grid_of()[3] // 8)
    assert len(files) == strips
    kept_strips = strips // 2
    for path in files[kept_strips:] if kept == "older" else files[:kept_strips]:
        path.unlink()
    constant_cog(s2.root / f"{name}.tif.new", 1100)
    os.replace(s2.root / f"{name}.tif.new", s2.root / f"{name}.tif")

    bands, meta = velmora.composite(url, S2, cc.BBOX, ["red"], JUNE, budget_gb=0, use_cache=True)
    red = bands["red"]
    if kept == "older":
        top = np.arange(red.shape[0]) < kept_strips * 8
        assert (red[top] == 100.0).all() and np.isnan(red[~top]).all()
        assert meta["failed_tiles"] == strips - kept_strips
        assert meta["last_error"] == (f"HTTP error: {loopback.base}/s2cat/{name}.tif"
                                      f"?<redacted> {CHANGED}")
    else:
        assert (red == 1100.0).all()
        assert (meta["failed_tiles"], meta["last_error"]) == (0, None)


@pytest.mark.parametrize("name, options, message", [
    ("int64", ["-of", "COG", "-ot", "Int64"],
     "unsupported data type: bits_per_sample=64, sample_format=2"),
    ("nbits12", ["-of", "GTiff", "-co", "TILED=YES", "-co", "NBITS=12"],
     "unsupported data type: bits_per_sample=12, sample_format=1"),
    ("planar", ["-of", "GTiff", "-b", "1", "-b", "1", "-b", "1", "-co", "TILED=YES",
                "-co", "INTERLEAVE=BAND"],
     "invalid TIFF: planar (PlanarConfiguration = 2) multi-band COGs are not supported; "
     "rewrite with INTERLEAVE=PIXEL"),
])
def test_scenes_whose_samples_cannot_be_read(s2, loopback, name, options, message):
    """The grid is sized from the file's header, which opens; its window
    fails as the pixel reads of cog_fetch do, and counts as a failed tile."""
    source = next(i for i in s2.items if i.id == "S2B_0610").assets["B04"]
    file = f"undecodable_{name}.tif"
    subprocess.run([tool("gdal_translate"), "-q", *options, str(s2.root / source), str(s2.root / file)],
                   check=True)
    items = [cc.Item(f"undecodable_{name}", "2023-06-10T10:00:00Z", {"B04": file}, 32633)]
    url = s2.serve(loopback, items, name=f"undecodable_{name}")
    bands, meta = velmora.composite(url, S2, cc.BBOX, ["red"], JUNE)
    assert (meta["failed_tiles"], meta["last_error"]) == (1, message)
    assert np.isnan(bands["red"]).all()


def test_relative_asset_links(s2, loopback):
    items = [i for i in s2.items if i.datetime.startswith("2023-06-10")]
    url = s2.serve(loopback, items, name="relative", relative=True)
    bands, meta = velmora.composite(url, S2, cc.BBOX, ["red"], JUNE)
    assert meta["failed_tiles"] == 0
    np.testing.assert_allclose(bands["red"], reference(s2, "B04", ["2023-06-10"]), rtol=1e-12)


def test_windows_reach_two_cells_beyond_each_strip(s2, loopback):
    """The request log holds, strip by strip, exactly the tiles that meet the
    strip widened by two cells (16-pixel tiles, 8-row strips under no budget).
    The image ends in the last needed tile column, so that ranges merged
    across tile rows hold needed tiles only."""
    from collections import Counter
    from osgeo import gdal
    ox, oy, width, height = cc.grid_of()
    margin = 8
    columns = -(-(width + margin + 2) // 16) * 16
    gx, gy, xs, ys = cc.lattice(columns, height + 2 * margin, -margin, -margin)
    path = cc.write_cog(s2.root / "tiles16.tif", np.round(cc.band_values(4, "B04", xs, ys)),
                        gx, gy, cc.PIXEL, 32633, "uint16", blocksize=16)
    ds = gdal.Open(str(path))
    band = ds.GetRasterBand(1)
    tiles_x, tiles_y = -(-ds.RasterXSize // 16), -(-ds.RasterYSize // 16)
    tile_at = {}
    for ty in range(tiles_y):
        for tx in range(tiles_x):
            offset = int(band.GetMetadataItem(f"BLOCK_OFFSET_{tx}_{ty}", "TIFF"))
            tile_at[offset] = (ty, tx)
    ds = None
    item = cc.Item("tiles16", "2023-06-10T10:00:00Z", {"B04": "tiles16.tif"}, 32633)
    url = s2.serve(loopback, [item], name="tiles16")
    loopback.reset()
    velmora.composite(url, S2, cc.BBOX, ["red"], JUNE, budget_gb=0)

    fetched = Counter()
    for entry in loopback.log("s2cat/tiles16.tif"):
        if entry["method"] != "GET" or entry["range"].startswith("bytes=0-"):
            continue  # the header read
        first, last = map(int, entry["range"].removeprefix("bytes=").split("-"))
        fetched.update(tile_at[o] for o in tile_at if first <= o <= last)
    expected = Counter()
    for top in range(0, height, 8):
        rows = (top - 2 + margin, min(top + 8, height) + 2 + margin)  # [first, end) image rows
        tile_rows = range(rows[0] // 16, -(-rows[1] // 16))
        tile_cols = range((margin - 2) // 16, -(-(width + margin + 2) // 16))
        expected.update((ty, tx) for ty in tile_rows for tx in tile_cols)
    assert fetched == expected
