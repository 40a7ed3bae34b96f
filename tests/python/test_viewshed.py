"""Line-of-sight and XDraw viewsheds: literal ray-by-ray and cell-by-cell
forms matched exactly, the stated edge cases, errors, and agreement with
gdal_viewshed and GRASS r.viewshed on the real DEM."""
import subprocess

import numpy as np
import pytest
import velmora
from conftest import assert_same_bits_on_one_cpu
from outside_tools import tool

import visibility_reference as ref

NAN = np.nan
FUNCTIONS = {"los": (velmora.viewshed_compute, ref.viewshed),
             "xdraw": (velmora.viewshed_xdraw_compute, ref.viewshed_xdraw)}


def hills(shape, seed, nan_fraction=0.0):
    rng = np.random.default_rng(seed)
    z = np.round(rng.normal(0, 1.5, shape).cumsum(axis=1) + rng.normal(0, 1, shape), 1)
    z[rng.random(shape) < nan_fraction] = np.nan
    return z


CASES = [  # shape, observer, keyword arguments
    ((15, 19), (7, 9), {}),
    ((15, 19), (0, 0), {}),
    ((15, 19), (14, 3), {"max_radius": 5}),
    ((12, 12), (6, 2), {"observer_height": 4.0, "target_height": 1.5}),
    ((12, 12), (3, 11), {"earth_curvature": True, "refraction_coeff": 0.13}),
    ((9, 14), (4, 6), {"max_radius": 3, "target_height": 0.5}),
    ((1, 40), (0, 17), {}),  # thin grids: ring sides mostly outside
    ((40, 2), (25, 1), {"max_radius": 30}),
    ((3, 60), (1, 45), {"max_radius": 50}),
]


@pytest.mark.parametrize("kind", FUNCTIONS)
@pytest.mark.parametrize("shape,observer,kwargs", CASES)
@pytest.mark.parametrize("cell", [1.0, 25.0])
def test_viewsheds_equal_their_literal_forms(kind, shape, observer, kwargs, cell):
    z = hills(shape, seed=sum(shape) + observer[0], nan_fraction=0.05)
    z[observer] = 3.0
    if kwargs.get("earth_curvature"):
        z *= 40.0  # heights that make the drop over a few km matter
    ours, literal = FUNCTIONS[kind]
    got = ours(z, cell, *observer, **kwargs)
    assert got.dtype == np.uint8 and got.shape == z.shape
    r_args = {"height": kwargs.get("observer_height", 1.8),
              "target": kwargs.get("target_height", 0.0),
              "radius": kwargs.get("max_radius", 0),
              "curvature": kwargs.get("earth_curvature", False),
              "refraction": kwargs.get("refraction_coeff", 0.14286)}
    np.testing.assert_array_equal(got, literal(z, cell, *observer, **r_args))


@pytest.mark.parametrize("kind", FUNCTIONS)
def test_stated_edge_cases(kind):
    f = FUNCTIONS[kind][0]
    flat = np.zeros((9, 9))
    assert f(np.array([[5.0]])).tolist() == [[1]]
    assert np.all(f(flat, 1.0, 4, 4, target_height=0.0) == 1)
    assert f(flat, 0.0, 4, 4).sum() == 1 and f(flat, NAN, 4, 4).sum() == 1
    assert f(flat, 1.0, 4, 4, target_height=NAN).sum() == 1
    np.testing.assert_array_equal(f(flat, -3.0, 2, 5), f(flat, 3.0, 2, 5))
    two = f(flat, 1.0, 4, 4, max_radius=2)
    if kind == "los":  # the 5 x 5 square
        assert two.sum() == 25 and np.all(two[2:7, 2:7] == 1)
    else:  # the disc dr^2 + dc^2 <= 4
        assert two.sum() == 13
    z = hills((10, 10), seed=4) * 30
    assert np.array_equal(f(z, 30.0, 3, 3, earth_curvature=True, refraction_coeff=1.0),
                          f(z, 30.0, 3, 3))
    assert np.array_equal(f(z, 30.0, 3, 3, refraction_coeff=0.9), f(z, 30.0, 3, 3))
    # A radius past the grid's longer side reaches nothing more.
    assert np.array_equal(f(z, 30.0, 3, 3, max_radius=2 ** 64 - 1), f(z, 30.0, 3, 3))


def test_xdraw_along_a_long_transect():
    # Along one row XDraw is the running maximum of sight-line gradients. The
    # square rings out to 70000 cells used to be walked whole, about 2 x 10^10
    # visits for a row of 120000 cells.
    z = hills((1, 120000), seed=9)
    o = 70000
    eye = z[0, o] + 1.8

    def seen(side):  # the cells of one side, nearest first
        g = (side - eye) / np.arange(1, side.size + 1)
        return g >= np.concatenate([[-np.inf], np.maximum.accumulate(g)[:-1]])

    expected = np.ones(z.shape[1], np.uint8)
    expected[o + 1:] = seen(z[0, o + 1:])
    expected[o - 1::-1] = seen(z[0, o - 1::-1])
    np.testing.assert_array_equal(velmora.viewshed_xdraw_compute(z, 1.0, 0, o)[0], expected)
    np.testing.assert_array_equal(velmora.viewshed_xdraw_compute(z.T.copy(), 1.0, o, 0)[:, 0],
                                  expected)


def test_nan_blocks_line_of_sight_but_not_xdraw():
    row = np.array([[0.0, 0.0, 5.0, NAN, 1.0]])  # observer, gap, wall, NaN, low cell
    assert velmora.viewshed_xdraw_compute(row)[0].tolist() == [1, 1, 1, 0, 1]
    assert velmora.viewshed_compute(row)[0].tolist() == [1, 1, 1, 0, 0]


@pytest.mark.parametrize("f", [velmora.viewshed_compute, velmora.viewshed_xdraw_compute])
def test_errors(f):
    z = np.zeros((4, 5))
    with pytest.raises(ValueError, match=r"^Index out of bounds: \(4, 0\) in raster of size "
                                         r"\(4, 5\)$"):
        f(z, 1.0, 4, 0)
    with pytest.raises(ValueError, match=r"^Index out of bounds: \(0, 0\) in raster of size "
                                         r"\(0, 5\)$"):
        f(np.zeros((0, 5)))
    with pytest.raises(ValueError, match=r"^Index out of bounds: \(0, 0\) in raster of size "
                                         r"\(3, 0\)$"):
        f(np.zeros((3, 0)))
    z[1, 2] = NAN
    with pytest.raises(ValueError, match=r"^Algorithm error: Observer is on NaN cell$"):
        f(z, 1.0, 1, 2)
    with pytest.raises(ValueError, match="Observer is on NaN cell"):
        f(np.zeros((3, 3)), 1.0, 0, 0, NAN)
    with pytest.raises(OverflowError):
        f(z, 1.0, -1, 0)


def test_same_bits_on_one_cpu(tmp_path):
    z = hills((150, 130), seed=9, nan_fraction=0.002) * 10
    assert_same_bits_on_one_cpu(tmp_path, z, "velmora.viewshed_compute(d, 5.0, 70, 60)",
                                "velmora.viewshed_xdraw_compute(d, 5.0, 70, 60)")


# ---- against GDAL and GRASS on the real DEM -------------------------------------

def write_tif(dem, cell, path):
    from osgeo import gdal
    gdal.UseExceptions()
    ds = gdal.GetDriverByName("GTiff").Create(path, dem.shape[1], dem.shape[0], 1,
                                              gdal.GDT_Float64)
    ds.SetGeoTransform((500000.0, cell, 0, 9100000.0, 0, -cell))
    ds.GetRasterBand(1).WriteArray(dem)
    return path


def centre_xy(row, col, cell):
    return 500000.0 + (col + 0.5) * cell, 9100000.0 - (row + 0.5) * cell


OBSERVERS = [(55, 55), (20, 80), (90, 15)]


@pytest.mark.parametrize("observer", OBSERVERS)
def test_agrees_with_gdal_viewshed(olinda, tmp_path, observer):
    gdal_viewshed = tool("gdal_viewshed")
    from osgeo import gdal
    dem, cell, _ = olinda
    src = write_tif(dem, cell, str(tmp_path / "dem.tif"))
    out = str(tmp_path / "vs.tif")
    x, y = centre_xy(*observer, cell)
    subprocess.run([gdal_viewshed, "-q", "-ox", str(x), "-oy", str(y), "-oz", "1.8", "-tz", "0",
                    "-cc", "0", "-vv", "1", "-iv", "0", "-ov", "0", src, out], check=True)
    theirs = gdal.Open(out).ReadAsArray() > 0
    for f in (velmora.viewshed_compute, velmora.viewshed_xdraw_compute):
        agreement = np.mean((f(dem, cell, *observer) == 1) == theirs)
        assert agreement > 0.94, (f.__name__, agreement)  # measured 0.955 to 0.999


def test_agrees_with_grass_r_viewshed(olinda, tmp_path):
    grass = tool("grass")
    from osgeo import gdal
    dem, cell, _ = olinda
    src = write_tif(dem, cell, str(tmp_path / "dem.tif"))
    root = tmp_path / "grass"
    subprocess.run([grass, "-c", "EPSG:32725", "-e", str(root / "loc")], check=True,
                   capture_output=True)
    script = [f"r.in.gdal input={src} output=dem -o --quiet", "g.region raster=dem"]
    for i, observer in enumerate(OBSERVERS):
        x, y = centre_xy(*observer, cell)
        script += [f"r.viewshed -b input=dem output=vs{i} coordinates={x},{y} "
                   f"observer_elevation=1.8 target_elevation=0 --quiet",
                   f"r.out.gdal input=vs{i} output={tmp_path}/vs{i}.tif type=Byte --quiet"]
    subprocess.run(["grass", str(root / "loc" / "PERMANENT"), "--exec", "bash", "-c",
                    " && ".join(script)], check=True, capture_output=True)
    for i, observer in enumerate(OBSERVERS):
        theirs = gdal.Open(f"{tmp_path}/vs{i}.tif").ReadAsArray() == 1
        agreement = np.mean((velmora.viewshed_compute(dem, cell, *observer) == 1) == theirs)
        assert agreement > 0.94, (observer, agreement)  # measured 0.975 to 0.994
