"""aspect_degrees, northness_compute, eastness_compute: planes with known
orientation, level windows, borders, and gdaldem aspect on a real DEM."""
import numpy as np
import pytest
import velmora

from conftest import gdaldem


def plane(east, south, shape=(5, 5)):
    """z rising `east` per column and `south` per row."""
    r, c = np.mgrid[0:shape[0], 0:shape[1]].astype(float)
    return east * c + south * r


# (dem, aspect in degrees, northness, eastness): a plane faces against its rise.
@pytest.mark.parametrize("dem, degrees, north, east", [
    (plane(-1, 0), 90.0, 6.123233995736766e-17, 1.0),      # falls east
    (plane(0, -1), 180.0, -1.0, 1.2246467991473532e-16),    # falls towards the next row
    (plane(0, 1), 0.0, 1.0, 0.0),                           # rises south: faces north
    (plane(1, 0), 270.0, -1.8369701987210297e-16, -1.0),    # faces west
    (plane(-1, -1), 135.0, -0.7071067811865475, 0.7071067811865476),
    (plane(1, -np.sqrt(3)), 210.0, -0.8660254037844387, -0.5),
])
def test_planes(dem, degrees, north, east):
    inner = (slice(1, -1), slice(1, -1))
    np.testing.assert_allclose(velmora.aspect_degrees(dem)[inner], degrees, atol=1e-12)
    np.testing.assert_allclose(velmora.northness_compute(dem)[inner], north, atol=1e-15)
    np.testing.assert_allclose(velmora.eastness_compute(dem)[inner], east, atol=1e-15)
    for fn in (velmora.aspect_degrees, velmora.northness_compute, velmora.eastness_compute):
        result = fn(dem)
        assert np.isnan(result[[0, -1], :]).all() and np.isnan(result[:, [0, -1]]).all()


@pytest.mark.parametrize("dem", [
    np.full((4, 5), 12.5),
    plane(4e-11, -4e-11),      # both gradient components below 1e-10
])
def test_level_windows_have_no_direction(dem):
    for fn in (velmora.aspect_degrees, velmora.northness_compute, velmora.eastness_compute):
        assert np.isnan(fn(dem)).all()


def test_a_hair_west_of_north_is_a_full_turn():
    # dz/dy = 0.25, dz/dx = 5e-18: atan2 gives -2e-17, and adding 2 pi rounds to 2 pi.
    dem = np.array([[0, 0, 0], [0, 0, 2e-17], [0, 1, 0]], float)
    assert velmora.aspect_degrees(dem)[1, 1] == 360.0


def test_matches_gdaldem_aspect_on_a_real_dem(olinda, tmp_path):
    dem, cell, _ = olinda
    ours = velmora.aspect_degrees(dem, cell)
    theirs = gdaldem("aspect", dem, cell, tmp_path)  # level cells are nodata there too
    inner = (slice(1, -1), slice(1, -1))
    assert (np.isnan(ours[inner]) == np.isnan(theirs[inner])).all()
    circular = (ours[inner] - theirs[inner] + 180.0) % 360.0 - 180.0
    assert np.nanmax(np.abs(circular)) < 1e-3  # GDAL computes in float32
    np.testing.assert_allclose(velmora.northness_compute(dem, cell), np.cos(np.radians(ours)),
                               atol=1e-12)
