"""Horizon angles, sky view factor and openness: the stated worked values,
literal step-by-step scans matched bit for bit, bounds and errors, and GRASS
r.horizon at the cardinal directions."""
import math
import subprocess

import numpy as np
import pytest
import velmora
from conftest import assert_same_bits_on_one_cpu
from outside_tools import tool

import visibility_reference as ref

NAN = np.nan


def rough(shape, seed, nan_fraction=0.0):
    """Random terrain with ties (values on a 0.5 grid) and optional NaN holes."""
    rng = np.random.default_rng(seed)
    z = np.round(rng.normal(0, 4, shape).cumsum(axis=0) * 2) / 2
    z[rng.random(shape) < nan_fraction] = np.nan
    return z


# ---- horizon angle map -------------------------------------------------------

@pytest.mark.parametrize("degrees", [0.0, 45.0, 90.0, 135.0, 210.0, 300.0, 30.0, 60.0, 333.3])
@pytest.mark.parametrize("cell", [1.0, 30.0, -2.5])
def test_horizon_map_equals_the_literal_scan(degrees, cell):
    # 30 and 60 degrees put sample points a hair from half-way between cells,
    # where rounding depends on the cell's own position.
    z = rough((13, 17), seed=int(degrees) + 7, nan_fraction=0.08)
    got = velmora.horizon_angle_map_compute(z, cell, degrees, 9)
    np.testing.assert_array_equal(got, ref.horizon_angle_map(z, cell, degrees, 9))


def test_horizon_map_worked_values():
    g, s = 0.3, 2.0
    plane = g * s * (np.arange(8.0)[::-1, None] + np.zeros((8, 6)))  # rising toward row 0
    north = velmora.horizon_angle_map_compute(plane, s, 0.0, 100)
    np.testing.assert_allclose(north[1:], math.atan(g), rtol=1e-15)
    assert np.all(north[0] == 0)
    assert np.all(velmora.horizon_angle_map_compute(plane, s, 180.0, 100) == 0)
    np.testing.assert_allclose(velmora.horizon_angle_map_compute(plane, s, 360.0, 100), north,
                               rtol=1e-12)
    peak = np.zeros((1, 9))
    peak[0, 6] = 4.0
    east = velmora.horizon_angle_map_compute(peak, 0.5, 90.0, 6)
    assert east[0, 0] == math.atan(4.0 / (6 * 0.5))
    assert velmora.horizon_angle_map_compute(peak, 0.5, 90.0, 5)[0, 0] == 0  # beyond reach
    assert np.all(velmora.horizon_angle_map_compute(np.zeros((4, 4)), 1.0) == 0)


def test_horizon_map_nan_hides_the_ridge_and_stays_nan():
    z = np.array([[0.0, NAN, 9.0, 1.0]])
    got = velmora.horizon_angle_map_compute(z, 1.0, 90.0, 10)
    assert got[0, 0] == 0 and math.isnan(got[0, 1])
    assert got[0, 2] == 0 and got[0, 3] == 0


@pytest.mark.parametrize("cell,degrees", [(0.0, 90.0), (NAN, 90.0), (1.0, NAN), (1.0, math.inf)])
def test_horizon_map_unmeasurable_steps_give_zero(cell, degrees):
    z = rough((6, 7), seed=3, nan_fraction=0.1)
    got = velmora.horizon_angle_map_compute(z, cell, degrees, 2 ** 64 - 1)
    np.testing.assert_array_equal(got, np.where(np.isnan(z), NAN, 0.0))


def test_horizon_map_distance_beyond_the_grid_changes_nothing():
    z = rough((9, 11), seed=5)
    bounded = velmora.horizon_angle_map_compute(z, 1.0, 20.0, 2 * 11 + 2)
    np.testing.assert_array_equal(velmora.horizon_angle_map_compute(z, 1.0, 20.0, 2 ** 64 - 1),
                                  bounded)


# ---- sky view factor and openness --------------------------------------------

# Fans of 3, 6 and 12 step by sines and cosines a hair from a half, where the
# sample's cell depends on the cell's own position.
@pytest.mark.parametrize("directions,radius", [(16, 4), (12, 3), (6, 5), (5, 7), (3, 6), (1, 3)])
def test_sky_view_factor_equals_the_literal_fan(directions, radius):
    z = rough((11, 12), seed=directions, nan_fraction=0.06)
    got = velmora.sky_view_factor_compute(z, 1.5, directions, radius)
    np.testing.assert_array_equal(got, ref.sky_view_factor(z, 1.5, directions, radius))


@pytest.mark.parametrize("positive", [True, False])
@pytest.mark.parametrize("directions,radius", [(8, 4), (12, 3), (3, 5)])
def test_openness_equals_the_literal_fan(positive, directions, radius):
    z = rough((10, 11), seed=directions + positive, nan_fraction=0.06)
    f = velmora.openness_positive if positive else velmora.openness_negative
    np.testing.assert_array_equal(f(z, 2.0, directions, radius),
                                  ref.openness(z, 2.0, directions, radius, positive))


def test_sky_view_and_openness_worked_values():
    h, cell = 3.0, 1.5
    pit = np.zeros((5, 5))
    pit[2, 2] = -h
    peak = -pit
    assert velmora.sky_view_factor_compute(pit, cell, 4, 1)[2, 2] == pytest.approx(
        1 - math.sin(math.atan(h / cell)) ** 2, rel=1e-15)
    for z in (np.zeros((4, 5)), np.full((3, 3), 7.0)):
        assert np.all(velmora.sky_view_factor_compute(z) == 1)
        assert np.all(velmora.openness_positive(z) == velmora.openness_negative(z))
        np.testing.assert_allclose(velmora.openness_positive(z), 90.0, rtol=1e-15)
    slope = math.degrees(math.atan(h / cell))
    pos = velmora.openness_positive(peak, cell, 4, 1)
    assert pos[2, 2] == pytest.approx(90.0, rel=1e-15)
    np.testing.assert_allclose(pos[[1, 3, 2, 2], [2, 2, 1, 3]], 90 - slope / 4, rtol=1e-14)
    assert velmora.openness_negative(peak, cell, 4, 1)[2, 2] == pytest.approx(90 - slope)
    assert velmora.openness_negative(pit, cell, 8, 5)[2, 2] == pytest.approx(90.0, rel=1e-15)
    assert velmora.openness_positive(pit, cell, 8, 5)[2, 2] == pytest.approx(90 - slope)


def test_one_direction_looks_south_and_borders_lose_directions():
    z = np.zeros((4, 3))
    z[3, 1] = 2.0
    svf = velmora.sky_view_factor_compute(z, 1.0, 1, 5)
    assert svf[1, 1] == 1 - math.sin(math.atan(2.0 / 2)) ** 2
    assert svf[0, 0] == 1 and svf[3, 1] == 1  # nothing higher south / on the border
    assert np.isnan(velmora.sky_view_factor_compute(np.array([[NAN, 1.0]]))[0, 0])


def test_fan_errors_and_bounds():
    z = rough((6, 5), seed=1)
    for f in (velmora.sky_view_factor_compute, velmora.openness_positive,
              velmora.openness_negative):
        for directions, radius in ((0, 3), (8, 0)):
            with pytest.raises(ValueError, match=r"^Algorithm error: Radius and directions "
                                                 r"must be > 0$"):
                f(z, 1.0, directions, radius)
        with pytest.raises(ValueError, match=r"^Invalid parameter: directions = 361 \(more than "
                                             r"the 360 directions a 6 x 5 grid can tell apart\)$"):
            f(z, 1.0, 361, 3)
        np.testing.assert_array_equal(f(z, 1.0, 8, 2 ** 64 - 1), f(z, 1.0, 8, 14))
        assert f(np.zeros((3, 0))).shape == (3, 0) and f(np.zeros((0, 4))).shape == (0, 4)
    with pytest.raises(ValueError, match=r"^Algorithm error: Radius must be > 0$"):
        velmora.horizon_angle_map_compute(z, 1.0, 0.0, 0)
    assert velmora.horizon_angle_map_compute(np.zeros((2, 0))).shape == (2, 0)
    assert velmora.horizon_angle_map_compute(np.zeros((0, 2))).shape == (0, 2)


def test_same_bits_on_one_cpu(tmp_path):
    z = rough((120, 90), seed=11, nan_fraction=0.01) * 7.3
    assert_same_bits_on_one_cpu(
        tmp_path, z, "velmora.sky_view_factor_compute(d, 3.0, 16, 10)",
        "velmora.openness_negative(d, 3.0, 12, 6)",
        "velmora.horizon_angle_map_compute(d, 3.0, 60.0, 40)")


# ---- against GRASS -------------------------------------------------------------

def grass_horizon(dem, cell, direction_ccw_from_east, max_distance, tmp_path):
    grass = tool("grass")
    from osgeo import gdal
    gdal.UseExceptions()
    src = str(tmp_path / "dem.tif")
    ds = gdal.GetDriverByName("GTiff").Create(src, dem.shape[1], dem.shape[0], 1,
                                              gdal.GDT_Float64)
    ds.SetGeoTransform((500000.0, cell, 0, 9100000.0, 0, -cell))
    ds.GetRasterBand(1).WriteArray(dem)
    ds = None
    root = tmp_path / "grass"
    subprocess.run([grass, "-c", "EPSG:32725", "-e", str(root / "loc")], check=True,
                   capture_output=True)
    out = str(tmp_path / "horizon.tif")
    script = (f"r.in.gdal input={src} output=dem -o --quiet && g.region raster=dem && "
              f"r.horizon -d elevation=dem direction={direction_ccw_from_east} "
              f"maxdistance={max_distance} output=hz --quiet && "
              f"r.out.gdal input=$(g.list raster pattern='hz*' | head -1) output={out} "
              f"type=Float64 --quiet")
    subprocess.run([grass, str(root / "loc" / "PERMANENT"), "--exec", "bash", "-c", script],
                   check=True, capture_output=True)
    return gdal.Open(out).ReadAsArray().astype(np.float64)


@pytest.mark.parametrize("azimuth", [0.0, 90.0, 180.0, 270.0])
def test_horizon_angles_match_grass_r_horizon(olinda, tmp_path, azimuth):
    dem, cell, _ = olinda
    steps = 20
    ours = np.degrees(velmora.horizon_angle_map_compute(dem, cell, azimuth, steps))
    theirs = grass_horizon(dem, cell, (90.0 - azimuth) % 360, steps * cell, tmp_path)
    inner = (slice(steps, -steps), slice(steps, -steps))  # both see the full distance
    diff = np.abs(ours - theirs)[inner]
    # r.horizon interpolates between cells and writes float32: most cells agree
    # to a few thousandths of a degree, a few where the highest cell differs.
    assert np.median(diff) < 0.01
    assert np.mean(diff < 0.5) > 0.9 and np.mean(diff < 1.0) > 0.97
