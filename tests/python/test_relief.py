"""relief_compute: the whole image against a NumPy rendering layer by layer,
the stated worked values, the hillshade and colour layers against gdaldem, and
cast shadows against SAGA."""
import math
import subprocess

import numpy as np
import pytest
import velmora
from conftest import assert_same_bits_on_one_cpu, gdaldem
from outside_tools import tool

import relief_reference as ref

NAN = np.nan


def terrain(shape, seed, holes=0.0):
    rng = np.random.default_rng(seed)
    z = np.round(rng.normal(0, 2.0, shape).cumsum(axis=0).cumsum(axis=1) / 3, 1)
    z[rng.random(shape) < holes] = NAN
    return z


CASES = [  # colormap, keyword arguments
    ("terrain", {}),
    ("divergent", {"sun_azimuth": 90.0, "sun_altitude": 20.0, "ambient": True}),
    ("ndvi", {"shadows": False}),
    ("bwr", {"sun_azimuth": 200.0, "sun_altitude": 3.0}),
    ("water", {"ambient": True, "shadows": False}),
    ("accumulation", {"sun_azimuth": 10.0, "sun_altitude": 88.0}),
    ("GRAYSCALE", {"sun_azimuth": 315.0, "sun_altitude": 30.0, "ambient": True}),
    ("geomorphons", {"sun_azimuth": NAN, "sun_altitude": 15.0}),  # the per-sample method
    ("no such scheme", {"sun_altitude": -20.0}),                  # a descending spread
]


@pytest.mark.parametrize("colormap,kwargs", CASES)
@pytest.mark.parametrize("cell", [1.0, 7.5])
def test_equals_the_layer_by_layer_rendering(colormap, kwargs, cell):
    z = terrain((17, 23), seed=len(colormap), holes=0.05)
    z[3, 4], z[9, 9] = np.inf, -np.inf  # infinite cells are transparent and do not stretch
    before = z.copy()
    got = velmora.relief_compute(z, cell, colormap, **kwargs)
    assert got.dtype == np.uint8 and got.shape == (17, 23, 4) and got.flags["C_CONTIGUOUS"]
    name = colormap.lower() if colormap.lower() in ref.SCHEMES else "terrain"
    expected = ref.relief(z, cell, azimuth=kwargs.get("sun_azimuth", 315.0),
                          altitude=kwargs.get("sun_altitude", 45.0),
                          shadows=kwargs.get("shadows", True),
                          ambient_on=kwargs.get("ambient", False), scheme=name)
    np.testing.assert_array_equal(got, expected)
    np.testing.assert_array_equal(z, before)


@pytest.mark.parametrize("shape,azimuth", [((1, 2000), 315.0), ((2000, 1), 45.0), ((3, 1500), 300.0)])
def test_long_thin_grids(shape, azimuth):
    # The shadow walks' corridor table grew with the square of the length
    # across the sun (500 GB for a row of 10^6 cells); it now stays within a
    # few entries per cell, and the walks still find the stated horizons.
    z = terrain(shape, seed=3)
    np.testing.assert_array_equal(velmora.relief_compute(z, 1.0, "terrain", azimuth, 5.0),
                                  ref.relief(z, 1.0, azimuth=azimuth, altitude=5.0, shadows=True,
                                             ambient_on=False, scheme="terrain"))
    assert velmora.relief_compute(np.zeros((1, 10**6))).shape == (1, 10**6, 4)


def test_worked_values():
    flat = velmora.relief_compute(np.full((5, 5), 100.0))
    assert flat[1:4, 1:4].reshape(-1, 4).tolist() == [[28, 114, 28, 255]] * 9
    assert flat[0, 0].tolist() == flat[4, 2].tolist() == [14, 56, 14, 255]
    assert not velmora.relief_compute(np.full((3, 4), NAN)).any()
    one = velmora.relief_compute(np.array([[5.0]]), ambient=True)
    assert one.tolist() == [[[14, 56, 14, 255]]]  # hillshade NaN: 0.4 x 228B22
    assert velmora.relief_compute(np.zeros((0, 6))).shape == (0, 6, 4)
    assert velmora.relief_compute(np.zeros((4, 0)), ambient=True).shape == (4, 0, 4)
    grey = velmora.relief_compute(terrain((6, 7), 2), colormap="GRAYSCALE")
    assert np.all(grey[..., 0] == grey[..., 1]) and np.all(grey[..., 1] == grey[..., 2])
    z = terrain((6, 7), 3)
    np.testing.assert_array_equal(velmora.relief_compute(z, colormap="gray"),
                                  velmora.relief_compute(z))
    # Terrain at t = 0.125: (89, 165, 47) before shading; shading white keeps it.
    assert ref.colours(np.array([[0.0, 0.125, 1.0]]), "terrain")[0, 1].tolist() == [89, 165, 47,
                                                                                     255]


def test_one_raised_cell_casts_the_stated_shadow():
    z = np.zeros((20, 3))
    z[0, 1] = 10.0
    lit = ref.lit_fraction(z, 1.0, 0.0, 45.0)
    assert lit[1, 1] == 0 and lit[11, 1] == 8 * ref.ELEVENTH and lit[12, 1] == 11 * ref.ELEVENTH
    shaded = velmora.relief_compute(z, 1.0, sun_azimuth=0.0)
    plain = velmora.relief_compute(z, 1.0, sun_azimuth=0.0, shadows=False)
    assert np.array_equal(shaded[12:, 1], plain[12:, 1])  # fully lit: unchanged
    assert np.all(shaded[1:11, 1, :3] < plain[1:11, 1, :3])


def test_ambient_darkens_pits_more_than_ridges():
    r, c = np.mgrid[-12:13, -12:13]
    bowl, dome = (r * r + c * c) / 10.0, -(r * r + c * c) / 10.0
    lit = ref.ambient(bowl, 1.0)
    assert lit[12, 12] < 1 and ref.ambient(dome, 1.0)[12, 12] == 1
    for z in (bowl, dome):
        with_ao = velmora.relief_compute(z, ambient=True, shadows=False).astype(int)
        without = velmora.relief_compute(z, shadows=False).astype(int)
        darkening = (without - with_ao)[12, 12, :3].sum()
        assert (darkening > 0) if z is bowl else (darkening == 0)


def test_errors():
    with pytest.raises(TypeError, match="colormap"):
        velmora.relief_compute(np.zeros((3, 3)), 1.0, None)
    with pytest.raises(TypeError, match="dem"):
        velmora.relief_compute(np.zeros((3, 3), np.float32))
    with pytest.raises(ValueError, match="array must be contiguous C-order"):
        velmora.relief_compute(np.zeros((4, 6))[:, ::2])
    huge = np.zeros((2 ** 31, 0))  # no cells, but too many rows for the sky view kernel
    with pytest.raises(ValueError, match=r"^invalid parameter: ambient occlusion needs fewer "
                                         r"than 2147483648 rows and columns, got 2147483648 x 0$"):
        velmora.relief_compute(huge, ambient=True)
    assert velmora.relief_compute(huge).shape == (2 ** 31, 0, 4)


def test_docstring():
    doc = velmora.relief_compute.__doc__
    assert doc.startswith("Velmora: High-performance geospatial analysis from Python.\n\nUsage:")
    assert doc.endswith("`geomorphons`, `water`, `accumulation`. Unknown names fall back to\n"
                        "`terrain`.")
    assert len(doc.split("\n")) == 17  # lines 4 to 20 of the docstring
    assert str(__import__("inspect").signature(velmora.relief_compute)) == (
        "(dem, cell_size=1.0, colormap='terrain', sun_azimuth=315.0, sun_altitude=45.0, "
        "shadows=True, ambient=False)")


def test_same_bits_on_one_cpu(tmp_path):
    z = terrain((90, 70), seed=5, holes=0.01) * 4
    assert_same_bits_on_one_cpu(tmp_path, z, "velmora.relief_compute(d, 3.0, ambient=True)",
                                "velmora.relief_compute(d, 3.0, 'water', float('nan'), 10.0)")


# ---- independent tools ----------------------------------------------------------

def white_relief(dem, cell, **kwargs):
    """Renders with every finite cell coloured white: the geomorphons colour of
    t < 0.1, reached by adding one far higher cell in a corner."""
    z = dem.copy()
    z[-1, -1] = np.nanmax(dem) + 20 * (np.nanmax(dem) - np.nanmin(dem))
    return velmora.relief_compute(z, cell, "geomorphons", **kwargs)


@pytest.mark.parametrize("azimuth,altitude", [(315.0, 45.0), (135.0, 30.0)])
def test_hillshade_layer_matches_gdaldem(olinda, tmp_path, azimuth, altitude):
    dem, cell, _ = olinda
    ours = white_relief(dem, cell, sun_azimuth=azimuth, sun_altitude=altitude, shadows=False)
    g = gdaldem("hillshade", dem, cell, tmp_path, "-az", str(azimuth), "-alt", str(altitude),
                "-z", "1")  # 1 + 254 x shade, 0 = nodata; the cell size from the geotransform
    grey = ref.byte(255 * (g - 1) / 254)
    expected = ref.byte(((grey / 255.0) * 0.6 + 0.4) * 255.0)
    inner = (slice(1, -3), slice(1, -3))  # away from the border and the raised corner
    diff = np.abs(ours[..., 0].astype(int) - expected)[inner]
    assert diff.max() <= 1


def test_colours_match_gdaldem_color_relief(olinda, tmp_path):
    from osgeo import gdal
    dem, cell, _ = olinda
    z = dem.copy()
    z[10:14, 20:30] = NAN
    lo, hi = np.nanmin(z), np.nanmax(z)
    for scheme in ("terrain", "ndvi", "water"):
        colours = tmp_path / f"{scheme}.txt"
        colours.write_text("".join(f"{lo + p * (hi - lo)!r} {' '.join(map(str, ref.HEX(h)))}\n"
                                   for p, h in ref.STOPS[scheme]) + "nv 0 0 0 0\n")
        src, out = str(tmp_path / "in.tif"), str(tmp_path / "rgba.tif")
        ds = gdal.GetDriverByName("GTiff").Create(src, z.shape[1], z.shape[0], 1, gdal.GDT_Float64)
        ds.SetGeoTransform((0, cell, 0, 0, 0, -cell))
        ds.GetRasterBand(1).SetNoDataValue(-9999.0)
        ds.GetRasterBand(1).WriteArray(np.nan_to_num(z, nan=-9999.0))
        ds = None
        subprocess.run([tool("gdaldem"), "color-relief", "-q", "-alpha", src, str(colours), out],
                       check=True)
        theirs = np.moveaxis(gdal.Open(out).ReadAsArray(), 0, -1).astype(int)
        ours = ref.colours(z, scheme).astype(int)
        assert np.abs(ours - theirs).max() <= 1, scheme
        # The rendering is those colours darkened by the hillshade layer.
        shade = velmora.hillshade_compute(z, cell) / 255.0
        np.testing.assert_array_equal(velmora.relief_compute(z, cell, scheme, shadows=False),
                                      ref.multiply(ours.astype(np.uint8), shade, 0.6))


def test_cast_shadows_agree_with_saga(olinda, tmp_path):
    saga_cmd = tool("saga_cmd")
    from osgeo import gdal
    dem, cell, _ = olinda
    src = str(tmp_path / "dem.tif")
    ds = gdal.GetDriverByName("GTiff").Create(src, dem.shape[1], dem.shape[0], 1, gdal.GDT_Float64)
    ds.SetGeoTransform((500000.0, cell, 0, 9100000.0, 0, -cell))
    ds.GetRasterBand(1).WriteArray(dem)
    ds = None
    shaded = {}
    for altitude in (5, 15):
        out = str(tmp_path / f"shadow{altitude}.sdat")
        subprocess.run([saga_cmd, "-f=q", "ta_lighting", "0", "-ELEVATION", src, "-SHADE", out,
                        "-METHOD", "3", "-AZIMUTH", "315", "-DECLINATION", str(altitude)],
                       check=True, capture_output=True)
        shaded[altitude] = gdal.Open(out).ReadAsArray() > 1  # shadow: pi/2, lit: nodata
    lit = ref.lit_fraction(dem, cell, 315.0, 10.0)  # samples at 5 to 15 degrees
    # The tools trace their rays differently (here from the corner of the cell, with
    # truncated positions); measured 0.92 and 1.0.
    assert np.mean(lit[~shaded[5]] == 1.0) > 0.9
    assert np.mean(lit[shaded[15]] == 0.0) > 0.8
    # and the rendering carries those lit fractions
    on = white_relief(dem, cell, sun_azimuth=315.0, sun_altitude=10.0).astype(int)
    off = white_relief(dem, cell, sun_azimuth=315.0, sun_altitude=10.0, shadows=False)
    inner = (slice(0, -3), slice(0, -3))
    assert np.array_equal((on[..., 0] == off[..., 0])[inner], (lit == 1.0)[inner])
