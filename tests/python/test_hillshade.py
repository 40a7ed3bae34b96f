"""hillshade_compute and multidirectional_hillshade: level and facing-away
cells, light angles, NaN rules, zero cell size, and gdaldem hillshade on a
real DEM (GDAL maps shade to 1..255, so one grey level apart)."""
import numpy as np
import pytest
import velmora

from conftest import gdaldem


def plane(east, south, shape=(5, 5)):
    r, c = np.mgrid[0:shape[0], 0:shape[1]].astype(float)
    return east * c + south * r


FLAT = np.full((5, 6), 3.0)


@pytest.mark.parametrize("dem, args, expected", [
    (FLAT, (), 180.0),                     # 255 cos 45 = 180.31
    (FLAT, (1.0, 315.0, 90.0), 255.0),     # light at the zenith
    (FLAT, (1.0, 315.0, 0.0), 0.0),        # light on the horizon
    (plane(-50, -50), (), 0.0),            # steep, facing south-east, away from the light
    (plane(0.5 ** 0.5, 0.5 ** 0.5), (), 255.0),  # facing north-west at 45 degrees: into the light
    (plane(1, 1), (1.0, 135.0, 45.0), 0.0),
    (plane(0, 1), (1.0, 0.0, 45.0), 255.0),  # facing north, light from the north
    # A 45-degree slope facing north under a north-west light at 45 degrees:
    # (cos 45 + sin 45 sin 45) / sqrt 2 = 0.8536, 217.66.
    (plane(0, 1), (), 218.0),
])
def test_single_light(dem, args, expected):
    result = velmora.hillshade_compute(dem, *args)
    np.testing.assert_array_equal(result[1:-1, 1:-1], expected)
    assert np.isnan(result[[0, -1], :]).all() and np.isnan(result[:, [0, -1]]).all()


def test_multidirectional_level_and_sloping():
    np.testing.assert_array_equal(velmora.multidirectional_hillshade(FLAT)[1:-1, 1:-1], 180.0)
    # Facing east at 45 degrees: the lights at 225, 270, 315 and 360 degrees get the weights
    # cos^2(90 - azimuth) = 0.5, 1, 0.5, 0 and the brightness b, 0, b, 0.5 with
    # b = (cos 45 - cos 45 cos 45) / sqrt 2; the weights add up to 2.
    b = (np.cos(np.pi / 4) - 0.5) / np.sqrt(2)
    v = (0.5 * b + 0.5 * b) / 2.0
    result = velmora.multidirectional_hillshade(plane(-1, 0))
    np.testing.assert_array_equal(result[1:-1, 1:-1], np.round(255 * v))


def test_nan_window_and_zero_cell_size():
    dem = plane(1.5, -0.5, (7, 7))
    dem[3, 3] = np.nan
    for fn in (velmora.hillshade_compute, velmora.multidirectional_hillshade):
        result = fn(dem)
        nan = np.isnan(result)
        assert nan[2:5, 2:5].all() and nan.sum() == 24 + 9
    rough = plane(1.5, -0.5, (6, 6)) + np.arange(36).reshape(6, 6) % 5
    assert np.isnan(velmora.hillshade_compute(rough, 0.0)).all()
    np.testing.assert_array_equal(velmora.multidirectional_hillshade(rough, 0.0)[1:-1, 1:-1], 0.0)


@pytest.mark.parametrize("options, ours", [
    ((), lambda dem, cell: velmora.hillshade_compute(dem, cell)),
    (("-az", "135", "-alt", "30"), lambda dem, cell: velmora.hillshade_compute(dem, cell, 135.0, 30.0)),
    (("-multidirectional",), lambda dem, cell: velmora.multidirectional_hillshade(dem, cell)),
])
def test_matches_gdaldem_hillshade_on_a_real_dem(olinda, tmp_path, options, ours):
    dem, cell, _ = olinda
    theirs = gdaldem("hillshade", dem, cell, tmp_path, *options)
    inner = (slice(1, -1), slice(1, -1))
    assert np.abs(ours(dem, cell)[inner] - theirs[inner]).max() <= 1.0
