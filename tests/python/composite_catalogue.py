"""A loopback STAC catalogue for the composite tests, and the reference
composite they are checked against.

The catalogue: Sentinel-2 L2A items (B04 and B08 at 10 m, SCL at 20 m) in UTM
33N near (500000, 4000000), laid on the lattice of the output grid that a
composite over BBOX derives, zeros for no data; one date comes from an item in
32N; and a Landsat C2 L2 item with QA_PIXEL. Every asset is a COG made by
rasterio and `gdal_translate -of COG` and served by the loopback server.

The reference follows the composite's definition with independent tools: each
date's items warped onto the grid by rasterio's WarpedVRT (bilinear, exact
transformer) and mosaicked (later items win where they have data), the scene
classes warped by nearest neighbour, NumPy masks, np.nanmedian over the dates,
then the fills: from the dates in order of their coverage, and up to 20
passes of neighbour means, strip by strip.
"""
import json
import math
import os
import subprocess
from dataclasses import dataclass, field

import numpy as np

from outside_tools import tool

BBOX = (14.99, 36.12, 15.01, 36.14)
PIXEL = 10.0
S2_KEEP = (0, 4, 5, 6, 11)
QA_REJECT = 0x1B


def utm_north(zone, lon, lat):
    """(easting, northing): the WGS84 transverse Mercator series the library
    sizes its grid with. Used only to lay the fixtures on the grid's lattice,
    so that resampling onto the grid is the identity there."""
    a, e2, ep2, k0 = 6378137.0, 0.0066943799901413165, 0.006739496742276434, 0.9996
    c0, c2, c4, c6 = (0.9983242984527954, 0.002514607060518705, 2.6390465943376213e-6,
                      3.4180460865957874e-9)
    d2r = 0.017453292519943295
    lam0 = (zone - 1) * 6.0 - 180.0 + 3.0
    phi = lat * d2r
    A = (lon * d2r - lam0 * d2r) * math.cos(phi)
    n = a / math.sqrt(1 - e2 * math.sin(phi) ** 2)
    t = math.tan(phi) ** 2
    q = ep2 * math.cos(phi) ** 2
    m = a * (c0 * phi - c2 * math.sin(2 * phi) + c4 * math.sin(4 * phi) - c6 * math.sin(6 * phi))
    east = k0 * n * (A + (1 - t + q) * A ** 3 / 6
                     + (5 - 18 * t + t * t + 72 * q - 0.39089081105203316) * A ** 5 / 120) + 500000.0
    north = k0 * (m + n * math.tan(phi) * (A * A / 2 + (5 - t + 9 * q + 4 * q * q) * A ** 4 / 24
                                          + (61 - 58 * t + t * t + 600 * q - 2.224033924951223)
                                          * A ** 6 / 720))
    return east, north


def utm_box(bbox=BBOX):
    """The box in 33N of the four corners of a WGS84 box."""
    corners = [utm_north(33, x, y) for x in (bbox[0], bbox[2]) for y in (bbox[1], bbox[3])]
    xs, ys = [c[0] for c in corners], [c[1] for c in corners]
    return min(xs), min(ys), max(xs), max(ys)


def grid_of(bbox=BBOX, pixel=PIXEL):
    """(origin_x, origin_y, width, height) of the grid a composite derives."""
    min_x, min_y, max_x, max_y = utm_box(bbox)
    width = math.floor((max_x - min_x) / pixel + 0.5)
    height = math.floor((max_y - min_y) / pixel + 0.5)
    return min_x, max_y, width, height


def surface(date_index, x, y):
    """Smooth reflectance-like values of one date (a band adds its own offset)."""
    return (1000.0 + 150.0 * date_index + 40.0 * np.sin(x / 900.0) + 30.0 * np.cos(y / 1100.0)
            + 0.01 * (x - 500000.0))


def write_cog(path, array, origin_x, origin_y, pixel, epsg, dtype, nodata=0, blocksize=128):
    """A COG (Deflate, 128-pixel tiles) of `array` at (origin_x, origin_y)."""
    import rasterio
    from rasterio.transform import Affine
    plain = str(path) + ".plain.tif"
    with rasterio.open(plain, "w", driver="GTiff", width=array.shape[1], height=array.shape[0],
                       count=1, dtype=dtype, crs=f"EPSG:{epsg}", nodata=nodata,
                       transform=Affine(pixel, 0, origin_x, 0, -pixel, origin_y)) as dst:
        dst.write(array.astype(dtype), 1)
    subprocess.run([tool("gdal_translate"), "-q", "-of", "COG", "-co", "COMPRESS=DEFLATE",
                    "-co", f"BLOCKSIZE={blocksize}", "-co", "OVERVIEWS=NONE", plain, str(path)], check=True)
    os.remove(plain)
    return path


@dataclass
class Item:
    id: str
    datetime: str | None
    assets: dict            # asset key -> file name under the served root
    epsg: int | None
    collection: str = "sentinel-2-l2a"
    proj_epsg: bool = True  # whether "proj:epsg" is in the properties

    def stac(self, base, query=""):
        properties = {"datetime": self.datetime}
        if self.proj_epsg and self.epsg is not None:
            properties["proj:epsg"] = self.epsg
        return {"type": "Feature", "stac_version": "1.0.0", "id": self.id,
                "collection": self.collection, "geometry": None, "bbox": list(BBOX),
                "properties": properties,
                "assets": {k: {"href": f"{base}/{name}{query}", "type": "image/tiff"}
                           for k, name in self.assets.items()},
                "links": []}


@dataclass
class Catalogue:
    """The fixtures of one collection: items and where their files lie."""
    root: object  # pathlib.Path of the served directory
    items: list = field(default_factory=list)

    def page(self, base, items=None, query=""):
        return {"type": "FeatureCollection",
                "features": [i.stac(base, query) for i in (self.items if items is None else items)],
                "links": []}

    def serve(self, loopback, items=None, name="", query="", userinfo="", relative=False):
        """Writes the search page of `items` (all by default) where a POST to
        the returned catalogue root's /search finds it (`name` gives a
        catalogue of its own below the served directory). Asset links carry
        `query` and `userinfo` ("user:password"), or are relative to the page
        when `relative`."""
        base = loopback.url(self.root.relative_to(loopback.root).as_posix())
        if userinfo:
            base = base.replace("://", f"://{userinfo}@", 1)
        folder = self.root / name if name else self.root
        folder.mkdir(exist_ok=True)
        links = (".." if name else ".") if relative else base
        (folder / "search").write_text(json.dumps(self.page(links, items, query)))
        return f"{base}/{name}" if name else base


def lattice(extent_cells_x, extent_cells_y, offset_x, offset_y, pixel=PIXEL):
    """Origin and cell centres of a raster on the grid's lattice, `offset`
    grid cells from the grid's corner (positive: east and south)."""
    gx, gy, _, _ = grid_of()
    ox, oy = gx + offset_x * PIXEL, gy - offset_y * PIXEL
    xs = ox + (np.arange(extent_cells_x) + 0.5) * pixel
    ys = oy - (np.arange(extent_cells_y) + 0.5) * pixel
    return ox, oy, xs[None, :], ys[:, None]


def band_values(date_index, band, xs, ys):
    return surface(date_index, xs, ys) + (400.0 if band == "B08" else 0.0)


def scene_classes(xs, ys, kind):
    """SCL codes on cell centres: vegetation (4) with a cloud (8 or 9) or a
    shadow (3) patch, water (6) and unclassified-as-0 cells."""
    gx, gy, width, height = grid_of()
    u, v = np.broadcast_arrays((xs - gx) / PIXEL, (gy - ys) / PIXEL)  # cells from the corner
    scl = np.full(u.shape, 4, dtype=np.uint8)
    if kind == "cloudy":
        scl[((u - 60) ** 2 + (v - 80) ** 2) < 30 ** 2] = 8
        scl[((u - 130) ** 2 + (v - 160) ** 2) < 20 ** 2] = 9
        scl[(u > 20) & (u < 40) & (v > 150) & (v < 200)] = 3
    elif kind == "edge":
        scl[u + 0.3 * v > 110] = 8  # a slanted 4/8 edge
    elif kind == "mixed":
        scl[(v > 30) & (v < 60)] = 6
        scl[(u > 150) & (v > 100) & (v < 140)] = 10
        scl[(u < 10) & (v < 20)] = 0
    return scl


def build_sentinel(root):
    """Writes the Sentinel-2 COGs under `root`; returns the Catalogue."""
    from osgeo import osr
    _, _, width, height = grid_of()
    cat = Catalogue(root)
    margin = 8  # cells of data beyond the grid on every side

    def add(item_id, when, date_index, x0, y0, nx, ny, scl_kind=None, bands=("B04", "B08"),
            zeros=None, proj_epsg=True):
        ox, oy, xs, ys = lattice(nx, ny, x0, y0)
        assets = {}
        for band in bands:
            values = band_values(date_index, band, xs, ys)
            if zeros is not None:
                values = np.where(zeros(xs, ys), 0.0, values)
            name = f"{item_id}_{band}.tif"
            write_cog(root / name, np.round(values), ox, oy, PIXEL, 32633, "uint16")
            assets[band] = name
        if scl_kind is not None:
            sox, soy, sxs, sys_ = lattice((nx + 1) // 2, (ny + 1) // 2, x0, y0, 2 * PIXEL)
            name = f"{item_id}_SCL.tif"
            write_cog(root / name, scene_classes(sxs, sys_, scl_kind), sox, soy, 2 * PIXEL, 32633,
                      "uint8")
            assets["SCL"] = name
        cat.items.append(Item(item_id, when, assets, 32633, proj_epsg=proj_epsg))

    full_x, full_y = width + 2 * margin, height + 2 * margin
    half = width // 2
    # Two items of one date: west and east parts, overlapping by 20 cells.
    add("S2A_0601_W", "2023-06-01T10:00:00Z", 0, -margin, -margin, half + margin + 10, full_y,
        scl_kind="clear")
    add("S2A_0601_E", "2023-06-01T10:05:00Z", 0, half - 10, -margin, width - half + 10 + margin,
        full_y, scl_kind="clear")
    add("S2B_0603", "2023-06-03T10:00:00Z", 1, -margin, -margin, full_x, full_y,
        scl_kind="cloudy")
    add("S2B_0603_noB08", "2023-06-03T10:02:00Z", 1, -margin, -margin, full_x, full_y,
        scl_kind="clear", bands=("B04",))  # lacks a band: dropped
    add("S2A_0608", "2023-06-08T10:00:00Z", 3, -margin, -margin, full_x, full_y,
        scl_kind="mixed", zeros=lambda xs, ys: (xs - grid_of()[0]) / PIXEL > 140 + 0 * ys)
    add("S2B_0610", "2023-06-10T10:00:00Z", 4, -margin, -margin, full_x, full_y)  # no SCL
    add("S2A_0612", "2023-06-12T10:00:00Z", 5, -margin, -margin, full_x, height // 2)

    # One date from an item in 32N: the same surface sampled at its cells'
    # centres carried into 33N by GDAL's exact transverse Mercator.
    src, dst = osr.SpatialReference(), osr.SpatialReference()
    src.ImportFromEPSG(32632)
    dst.ImportFromEPSG(32633)
    to33 = osr.CoordinateTransformation(src, dst)
    to32 = osr.CoordinateTransformation(dst, src)
    gx, gy, _, _ = grid_of()
    corners = [to32.TransformPoint(gx + dx, gy - dy)[:2]
               for dx in (-300, width * PIXEL + 300) for dy in (-300, height * PIXEL + 300)]
    ox32 = math.floor(min(c[0] for c in corners) / PIXEL) * PIXEL
    oy32 = math.ceil(max(c[1] for c in corners) / PIXEL) * PIXEL
    nx32 = int((max(c[0] for c in corners) - ox32) / PIXEL) + 1
    ny32 = int((oy32 - min(c[1] for c in corners)) / PIXEL) + 1

    def sampled(cell_size, fn):
        cols, rows = math.ceil(nx32 * PIXEL / cell_size), math.ceil(ny32 * PIXEL / cell_size)
        out = np.empty((rows, cols))
        for r in range(rows):
            pts = [(ox32 + (c + 0.5) * cell_size, oy32 - (r + 0.5) * cell_size) for c in range(cols)]
            moved = np.array([p[:2] for p in to33.TransformPoints(pts)])
            out[r] = fn(moved[:, 0], moved[:, 1])
        return out

    assets = {}
    for band in ("B04", "B08"):
        name = f"S2A_0605_32N_{band}.tif"
        write_cog(root / name, np.round(sampled(PIXEL, lambda x, y: band_values(2, band, x, y))),
                  ox32, oy32, PIXEL, 32632, "uint16")
        assets[band] = name
    name = "S2A_0605_32N_SCL.tif"
    write_cog(root / name, sampled(2 * PIXEL, lambda x, y: scene_classes(x, y, "edge")),
              ox32, oy32, 2 * PIXEL, 32632, "uint8")
    assets["SCL"] = name
    cat.items.append(Item("S2A_0605_32N", "2023-06-05T10:00:00Z", assets, 32632))
    return cat


def build_landsat(root):
    """One Landsat C2 L2 item: red at 30 m and its QA_PIXEL."""
    cat = Catalogue(root)
    _, _, width, height = grid_of()
    nx, ny = width // 3 + 4, height // 3 + 4
    ox, oy, xs, ys = lattice(nx, ny, -6, -6, 3 * PIXEL)
    red = np.round(surface(0, xs, ys))
    qa = np.full(red.shape, 21824, dtype=np.uint16)  # clear, bit 6
    qa[:8, :] = 22280      # cloud (bit 3)
    qa[:, :5] = 1          # fill (bit 0)
    qa[20:25, 20:25] = 0   # no QA value
    qa[30:35, 30:35] = 21824 | 4  # a bit outside the reject mask
    red[40:45, 40:45] = 0  # zero data
    write_cog(root / "LC09_red.tif", red, ox, oy, 3 * PIXEL, 32633, "uint16")
    write_cog(root / "LC09_qa.tif", qa, ox, oy, 3 * PIXEL, 32633, "uint16", nodata=None)
    cat.items.append(Item("LC09_L2SP", "2023-06-02T09:50:00Z",
                          {"red": "LC09_red.tif", "qa_pixel": "LC09_qa.tif"}, 32633,
                          collection="landsat-c2-l2"))
    return cat


# -- reference ------------------------------------------------------------

def warp(path, grid, resampling):
    """The file warped onto the grid (origin_x, origin_y, width, height, pixel,
    epsg) as float64, its nodata as NaN. XSCALE and YSCALE 1 keep GDAL to the
    plain 2 x 2 kernel, which it otherwise widens where the grids are rotated
    against each other (another zone)."""
    import rasterio
    from rasterio.enums import Resampling
    from rasterio.transform import Affine
    from rasterio.vrt import WarpedVRT
    ox, oy, width, height, pixel, epsg = grid
    with rasterio.open(path) as src:
        with WarpedVRT(src, crs=f"EPSG:{epsg}", width=width, height=height,
                       transform=Affine(pixel, 0, ox, 0, -pixel, oy), tolerance=1e-9,
                       resampling=getattr(Resampling, resampling),
                       src_nodata=src.nodata, nodata=src.nodata, dtype="float64",
                       XSCALE=1, YSCALE=1) as vrt:
            values = vrt.read(1).astype(np.float64)
            covered = vrt.read_masks(1) > 0
    values[~covered] = np.nan
    return values


def scene_of(root, items, band, mask_key, grid, mask_rule):
    """One date: items mosaicked on the grid (later ones win where they have
    data), masked by their mosaicked mask layer where it covers the cells."""
    data = np.full((grid[3], grid[2]), np.nan)
    codes = np.full_like(data, np.nan)
    for item in items:
        values = warp(root / item.assets[band], grid, "bilinear")
        values[values == 0] = np.nan  # zeros are no data
        data = np.where(np.isfinite(values), values, data)
        if mask_key and mask_key in item.assets:
            c = warp(root / item.assets[mask_key], grid, "nearest")
            codes = np.where(np.isfinite(c), c, codes)
    if mask_rule is not None:
        drop = np.isfinite(codes) & ~mask_rule(codes, data)
        data[drop] = np.nan
    return data


def keep_scl(codes, data):
    return np.isin(codes, S2_KEEP)


def keep_qa(codes, data):
    qa = codes.astype(np.int64)
    return (qa != 0) & (data != 0) & ((qa & QA_REJECT) == 0)


def neighbour_fill(strip):
    """Up to 20 passes of neighbour means, each reading the previous pass."""
    out = strip.copy()
    gaps = ~np.isfinite(out)
    if not gaps.any() or gaps.all():
        return out
    for _ in range(20):
        padded = np.pad(out, 1, constant_values=np.nan)
        sums = np.zeros_like(out)
        counts = np.zeros(out.shape, dtype=int)
        for dr in (-1, 0, 1):
            for dc in (-1, 0, 1):
                if dr == 0 and dc == 0:
                    continue
                v = padded[1 + dr:1 + dr + out.shape[0], 1 + dc:1 + dc + out.shape[1]]
                ok = np.isfinite(v)
                sums[ok] += v[ok]
                counts += ok
        fill = ~np.isfinite(out) & (counts >= 2)
        if not fill.any():
            break
        out[fill] = sums[fill] / counts[fill]
        if np.isfinite(out).all():
            break
    return out


def reduce_reference(stack, strip_rows):
    """Median, coverage fill and neighbour fill, strip by strip."""
    height = stack[0].shape[0] if stack else 0
    out = []
    for top in range(0, height, strip_rows):
        part = [s[top:top + strip_rows] for s in stack]
        part = [p for p in part if np.isfinite(p).any()]
        if not part:
            out.append(np.full_like(stack[0][top:top + strip_rows], np.nan))
            continue
        cube = np.stack(part)
        with np.errstate(all="ignore"):
            import warnings
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", RuntimeWarning)
                median = np.nanmedian(cube, axis=0)
        order = sorted(range(len(part)), key=lambda i: -np.isfinite(part[i]).sum())
        for i in order:
            median = np.where(~np.isfinite(median) & np.isfinite(part[i]), part[i], median)
        out.append(neighbour_fill(median))
    return np.concatenate(out)
