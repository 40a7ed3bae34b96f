"""composite against a loopback catalogue: Sentinel-2 and Landsat items whose
assets are COGs on the loopback server, checked against a reference composite
made with rasterio's WarpedVRT and NumPy (composite_catalogue.py)."""
import numpy as np
import pytest

import velmora
import composite_catalogue as cc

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
