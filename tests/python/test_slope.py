"""slope: closed forms, borders, NaN rules, the degree warning, thread-count
independence, and gdaldem on a real DEM."""
import numpy as np
import pytest
import velmora

from conftest import gdaldem, run_on_one_cpu


def plane(rows, cols, east, south):
    """z rising `east` per column and `south` per row."""
    r, c = np.mgrid[0:rows, 0:cols].astype(float)
    return east * c + south * r


@pytest.mark.parametrize("dem, cell, units, expected", [
    (plane(5, 5, 1, 0), 1.0, "degrees", 45.0),           # tan = 1
    (plane(5, 5, 1, 0), 1.0, "percent", 100.0),
    (plane(5, 5, 1, 0), 1.0, "pct", 100.0),
    (plane(5, 5, 1, 0), 1.0, "PERCENT", 45.0),            # unknown texts mean degrees
    (plane(5, 5, 1, 0), 1.0, "radians", 45.0),
    (plane(5, 5, 1, 0), -1.0, "degrees", 45.0),           # the sign of the cell size is dropped
    (plane(5, 5, 3, 4), 5.0, "percent", 100.0),           # |(0.6, 0.8)| = 1
    (plane(5, 5, 0, np.sqrt(3)), 1.0, "degrees", 60.0),   # atan(sqrt 3)
    (np.full((4, 4), 7.0), 10.0, "degrees", 0.0),         # flat is 0, not NaN
])
def test_planes(dem, cell, units, expected):
    result = velmora.slope(dem, cell, units)
    np.testing.assert_allclose(result[1:-1, 1:-1], expected, rtol=1e-14, atol=1e-13)
    border = np.ones(dem.shape, bool)
    border[1:-1, 1:-1] = False
    assert np.isnan(result[border]).all()


def test_nan_spreads_to_its_window():
    dem = plane(7, 7, 1, 2)
    dem[3, 3] = np.nan
    result = velmora.slope(dem)
    expected_nan = np.zeros((7, 7), bool)
    expected_nan[2:5, 2:5] = True
    interior = np.zeros((7, 7), bool)
    interior[1:-1, 1:-1] = True
    assert (np.isnan(result) & interior == expected_nan).all()


def test_infinite_gradient_is_90_degrees():
    dem = plane(5, 5, 1, 0)
    dem[2, 3] = np.inf  # an infinite elevation is valid; its neighbours stand on a cliff
    result = velmora.slope(dem)
    assert result[2, 2] == 90.0 and result[1, 2] == 90.0


def test_degree_like_cell_size_warns_once(capfd):
    dem = plane(100, 100, 1, 0)
    velmora.slope(dem, cell_size=0.001)
    err = capfd.readouterr().err
    assert err.count("\n") == 1
    assert err.startswith("warning: DEM has no CRS and its cell size (1.000e-3) with extent "
                          "(lon 0.000, lat -0.050) looks like degrees, but it is being used as "
                          "metres \u2014 slope/aspect/TWI")
    assert err.endswith("reproject to a projected CRS such as UTM.\n")
    velmora.slope(dem, cell_size=0.01)
    assert capfd.readouterr().err == ""


def test_same_bits_on_one_thread_and_on_all(tmp_path):
    rng = np.random.default_rng(3)
    dem = np.cumsum(rng.normal(size=(300, 257)), axis=0)
    dem[rng.random(dem.shape) < 0.01] = np.nan
    path = tmp_path / "dem.npy"
    np.save(path, dem)
    code = (f"import numpy as np, velmora\n"
            f"print(velmora.slope(np.load({str(path)!r}), 30.0).tobytes().hex())")
    single = run_on_one_cpu(code).strip()
    assert single == velmora.slope(dem, 30.0).tobytes().hex()


def test_matches_gdaldem_on_a_real_dem(olinda, tmp_path):
    dem, cell, _ = olinda
    ours = velmora.slope(dem, cell)
    theirs = gdaldem("slope", dem, cell, tmp_path)  # GDAL computes in float32
    inner = (slice(1, -1), slice(1, -1))
    np.testing.assert_allclose(ours[inner], theirs[inner], atol=2e-4)
    assert np.isnan(ours[0]).all() and np.isnan(ours[:, -1]).all()
