"""Point interpolation: the shared frame (shapes, layouts, grid geometry, size
limits), IDW against gdal_grid and GRASS v.surf.idw, nearest neighbour against
scipy's k-d tree, and all four methods against literal transcriptions of their
cell-by-cell definitions (interpolation_reference.py)."""
import math
import subprocess

import numpy as np
import pytest
import velmora

import interpolation_reference as ref
from conftest import assert_same_bits_on_one_cpu
from outside_tools import tool

IDW = velmora.idw_interpolation
NEAREST = velmora.nearest_neighbor_interpolation
NATURAL = velmora.natural_neighbor_interpolation
KRIGING = velmora.ordinary_kriging_interpolation
METHODS = [IDW, NEAREST, NATURAL, KRIGING]


def scattered(n, extent=100.0, seed=0):
    """n random samples over the square [0, extent)^2 with a smooth surface."""
    rng = np.random.default_rng(seed)
    points = rng.uniform(0, extent, (n, 2))
    values = (np.sin(points[:, 0] / 13.0) + np.cos(points[:, 1] / 7.0) + 0.1 * rng.normal(size=n))[:, None]
    return points, values


def lattice_points():
    """Samples on whole coordinates: many cells are equidistant from several."""
    xs, ys = np.meshgrid([1.0, 3.0, 5.0, 7.0], [2.0, 4.0, 6.0])
    points = np.column_stack([xs.ravel(), ys.ravel()])
    return points, np.arange(len(points), dtype=float)[:, None] * 1.5


# The frame shared by the four functions.

@pytest.mark.parametrize("method", METHODS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("points, values, error, message", [
    (np.zeros((3, 2)), np.zeros(3), TypeError, "argument 'values'"),
    (np.zeros((3, 2)), np.zeros((3, 2)), ValueError, "values must have shape (N, 1)"),
    (np.zeros((3, 2)), np.zeros((4, 1)), ValueError, "values must have shape (N, 1)"),
    (np.zeros((3, 3)), np.zeros((4, 2)), ValueError, "points_xy must have shape (N, 2)"),
    (np.zeros((6, 2))[::2], np.zeros((3, 1)), ValueError, "points_xy must be contiguous"),
    (np.zeros((3, 2)), np.zeros((6, 1))[::2], ValueError, "values must be contiguous"),
    (np.zeros((3, 2), np.float32), np.zeros((3, 1)), TypeError, "argument 'points_xy'"),
    ([[0.0, 0.0]], np.zeros((1, 1)), TypeError, "argument 'points_xy'"),
])
def test_frame_refuses_bad_arrays(method, points, values, error, message):
    with pytest.raises(error, match=None) as raised:
        method(points, values)
    assert str(raised.value).startswith(message)


@pytest.mark.parametrize("method, message", [
    (IDW, "Algorithm error: No sample points provided"),
    (NEAREST, "Algorithm error: No sample points provided"),
    (NATURAL, "Algorithm error: No sample points provided"),
    (KRIGING, "Algorithm error: Need at least 2 points for variogram"),
])
def test_no_samples(method, message):
    for shape in [(4, 5), (0, 5), (4, 0)]:  # the sample checks come before the grid
        with pytest.raises(ValueError, match=f"^{message}$"):
            method(np.zeros((0, 2)), np.zeros((0, 1)), *shape)


@pytest.mark.parametrize("method", METHODS, ids=lambda f: f.__name__)
def test_empty_grids_and_default_shape(method):
    points, values = scattered(40)
    assert method(points, values, 0, 7).shape == (0, 7)
    assert method(points, values, 6, 0).shape == (6, 0)
    result = method(points, values)
    assert result.shape == (100, 100) and result.dtype == np.float64 and result.flags.c_contiguous


@pytest.mark.parametrize("method", METHODS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("rows, cols", [(2**62, 4), (4, 2**63), (0, 2**63), (2**40, 2**40), (10**6, 10**6)])
def test_grids_beyond_memory_are_refused_before_allocating(method, rows, cols):
    points, values = scattered(40)
    with pytest.raises(ValueError, match=r"^Invalid parameter: grid_rows x grid_cols = "):
        method(points, values, rows, cols)


@pytest.mark.parametrize("method", METHODS, ids=lambda f: f.__name__)
def test_column_major_samples_give_the_same_grid(method):
    points, values = scattered(30)
    expected = method(points, values, 9, 11, 10.0)
    np.testing.assert_array_equal(method(np.asfortranarray(points), np.asfortranarray(values), 9, 11, 10.0),
                                  expected)
    # A (1, 1)-strided transposed view is column-major too.
    np.testing.assert_array_equal(method(np.ascontiguousarray(points.T).T, values, 9, 11, 10.0), expected)


@pytest.mark.parametrize("method", METHODS, ids=lambda f: f.__name__)
def test_cell_centres(method):
    # One sample on each of two cell centres: each of those cells takes its
    # sample's value exactly (row centres at y = 25, 15, 5 for cell 10, 3 rows).
    points, values = scattered(20)
    points[3], points[7] = [5.0, 25.0], [25.0, 5.0]
    grid = method(points, values, 3, 3, 10.0)
    assert grid[0, 0] == values[3, 0] and grid[2, 2] == values[7, 0]


@pytest.mark.parametrize("method", METHODS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("cellsize", [math.nan, math.inf])
def test_non_finite_cell_size_gives_nan_cells(method, cellsize):
    points, values = scattered(30)
    assert np.isnan(method(points, values, 4, 5, cellsize)).all()


def test_same_bits_on_one_cpu_and_on_all(tmp_path):
    points, values = scattered(300, seed=3)
    samples = np.column_stack([points, values])
    assert_same_bits_on_one_cpu(
        tmp_path, samples,
        *[f"velmora.{f.__name__}(np.ascontiguousarray(d[:, :2]), np.ascontiguousarray(d[:, 2:]), 37, 41, 2.5)"
          for f in METHODS])


# Inverse-distance weighting.

@pytest.mark.parametrize("power", [2.0, 1.0, 0.0, 3.0, 0.5, -1.0])
def test_idw_matches_the_literal_definition(power):
    points, values = scattered(25)
    got = IDW(points, values, 8, 9, 11.0, power)
    expected = ref.idw(points, values, 8, 9, 11.0, power)
    # Power 2 takes 1 / d^2 directly; the literal form squares a rounded root.
    np.testing.assert_allclose(got, expected, rtol=1e-14 if power == 2.0 else 0, atol=0)


def test_idw_every_sample_pulls_every_cell():
    one = IDW(np.array([[1e6, -1e6]]), np.array([[4.25]]), 5, 6)
    assert (one == 4.25).all()
    points, values = lattice_points()
    mean = IDW(points, values, 6, 6, 1.3, 0.0)  # power 0: plain mean unless a hit
    assert np.allclose(mean, values.mean(), rtol=1e-15)


def test_idw_exact_hits_go_to_the_earlier_sample():
    points = np.array([[0.5, 2.5], [0.5, 2.5], [2.5, 0.5], [0.5 + 5e-11, 2.5]])
    values = np.array([[1.0], [2.0], [3.0], [4.0]])
    grid = IDW(points, values, 3, 3)
    assert grid[0, 0] == 1.0 and grid[2, 2] == 3.0
    points[0] = [0.5 + 5e-11, 2.5]  # within 1e-10 of the centre, not on it
    assert IDW(points, values, 3, 3)[0, 0] == 1.0


@pytest.mark.parametrize("bad", ["value", "x"])
def test_idw_nan_sample_spoils_cells_without_an_exact_hit(bad):
    points, values = scattered(10)
    points[0] = [0.5, 99.5]  # on the centre of cell (0, 0)
    if bad == "value":
        values[3] = np.nan
    else:
        points[3, 0] = np.nan
    grid = IDW(points, values)
    assert grid[0, 0] == values[0, 0]
    assert np.isnan(grid.ravel()[1:]).all()


def gdal_grid_idw(points, values, rows, cols, cell, tmp_path, power=2.0):
    """gdal_grid -a invdist over every point, in double precision (its float
    SIMD paths off); rows from the top of the grid down."""
    gdal_grid = tool("gdal_grid")
    gdal = pytest.importorskip("osgeo.gdal")
    csv = tmp_path / "pts.csv"
    csv.write_text("x,y,z\n" + "".join(f"{x!r},{y!r},{z!r}\n" for (x, y), z in zip(points, values[:, 0])))
    vrt = tmp_path / "pts.vrt"
    vrt.write_text(f'<OGRVRTDataSource><OGRVRTLayer name="pts"><SrcDataSource>{csv}</SrcDataSource>'
                   '<GeometryType>wkbPoint</GeometryType><GeometryField encoding="PointFromColumns" '
                   'x="x" y="y" z="z"/></OGRVRTLayer></OGRVRTDataSource>')
    out = tmp_path / "idw.tif"
    subprocess.run([gdal_grid, "-q", "--config", "GDAL_USE_AVX", "NO", "--config", "GDAL_USE_SSE", "NO",
                    "-a", f"invdist:power={power}:smoothing=0", "-txe", "0", str(cols * cell),
                    "-tye", str(rows * cell), "0", "-outsize", str(cols), str(rows), "-ot", "Float64",
                    "-of", "GTiff", "-l", "pts", str(vrt), str(out)], check=True)
    return gdal.Open(str(out)).ReadAsArray()


@pytest.mark.parametrize("power", [2.0, 3.0])
def test_idw_agrees_with_gdal_grid(tmp_path, power):
    points, values = scattered(500, extent=300.0, seed=5)
    ours = IDW(points, values, 60, 70, 4.0, power)
    theirs = gdal_grid_idw(points, values, 60, 70, 4.0, tmp_path, power)
    # GDAL weighs by 1 / (d^2)^(p/2), the same numbers up to rounding (power 2:
    # the very same operations).
    if power == 2.0:
        np.testing.assert_array_equal(ours, theirs)
    np.testing.assert_allclose(ours, theirs, rtol=1e-12, atol=1e-12 * np.abs(values).max())


def test_idw_agrees_with_grass_v_surf_idw(tmp_path):
    grass = tool("grass")
    points, values = scattered(200, extent=40.0, seed=9)  # GRASS reads the points inside the region
    rows, cols = 20, 25
    pts = tmp_path / "pts.txt"
    pts.write_text("".join(f"{x!r}|{y!r}|{z!r}\n" for (x, y), z in zip(points, values[:, 0])))
    out = tmp_path / "idw.txt"
    script = (f"g.region n={rows * 2.0} s=0 e={cols * 2.0} w=0 res=2 && "
              f"v.in.ascii input={pts} output=pts x=1 y=2 columns='x double precision, "
              "y double precision, val double precision' --quiet && "
              f"v.surf.idw input=pts column=val output=idw npoints={len(points)} power=2 --quiet && "
              f"r.out.ascii input=idw output={out} -h precision=17 --quiet")
    subprocess.run([grass, "--tmp-location", "XY", "--exec", "bash", "-c", script], check=True,
                   capture_output=True)
    theirs = np.loadtxt(out)
    np.testing.assert_allclose(IDW(points, values, rows, cols, 2.0), theirs, rtol=1e-12,
                               atol=1e-12 * np.abs(values).max())


# Nearest neighbour.

def test_nearest_matches_the_literal_definition_including_ties():
    for points, values in [scattered(40), lattice_points()]:
        np.testing.assert_array_equal(NEAREST(points, values, 9, 10, 0.8),
                                      ref.nearest(points, values, 9, 10, 0.8))


def test_nearest_agrees_with_scipy_kdtree():
    spatial = pytest.importorskip("scipy.spatial")
    points, values = scattered(2000, seed=2)
    grid = NEAREST(points, values, 120, 130, 100.0 / 130)
    ys, xs = np.mgrid[0:120, 0:130]
    centres = np.column_stack([(xs.ravel() + 0.5) * 100.0 / 130, 120 * 100.0 / 130 - (ys.ravel() + 0.5) * 100.0 / 130])
    _, nearest = spatial.cKDTree(points).query(centres)
    np.testing.assert_array_equal(grid.ravel(), values[nearest, 0])


def test_nearest_ties_and_non_finite_samples():
    # Cell (0, 0) has centre (0.5, 1.5): equidistant from both samples.
    points = np.array([[0.0, 1.5], [1.0, 1.5]])
    assert NEAREST(points, np.array([[7.0], [8.0]]), 2, 2)[0, 0] == 7.0
    points = np.array([[np.nan, 0.0], [50.0, 50.0], [0.4, np.inf]])
    grid = NEAREST(points, np.array([[1.0], [2.0], [3.0]]))
    assert (grid == 2.0).all()
    assert np.isnan(NEAREST(np.array([[np.nan, 1.0]]), np.array([[1.0]]), 3, 3)).all()
    # The nearest sample's NaN wins over a farther finite value.
    assert np.isnan(NEAREST(np.array([[0.5, 2.5], [0.6, 2.5]]), np.array([[np.nan], [1.0]]), 3, 3)[0, 0])



def test_samples_stacked_on_one_spot_go_to_the_earliest():
    # Ties are ranked by sample index; the tree used to visit every stacked
    # sample for every cell to find the earliest (seconds for 20000 of them).
    points = np.repeat([[3.0, 3.0], [40.0, 40.0]], 20000, axis=0)
    grid = NEAREST(points, np.arange(40000.0)[:, None], 60, 60)
    np.testing.assert_array_equal(grid, ref.nearest(points[::20000], np.array([[0.0], [20000.0]]),
                                                    60, 60, 1.0))


# Natural neighbour.

@pytest.mark.parametrize("n", [3, 7, 30])
def test_natural_matches_the_literal_definition(n):
    points, values = scattered(n, seed=n)
    np.testing.assert_array_equal(NATURAL(points, values, 7, 8, 15.0),
                                  ref.natural(points, values, 7, 8, 15.0))


def test_natural_on_ties_and_far_cells():
    points, values = lattice_points()
    np.testing.assert_array_equal(NATURAL(points, values, 9, 9, 1.0), ref.natural(points, values, 9, 9, 1.0))
    far = NATURAL(points, values, 5, 5, 100.0)  # the grid reaches far beyond the samples
    assert np.isfinite(far).all()


@pytest.mark.parametrize("n, message", [(1, "Natural Neighbor requires at least 3 points"),
                                        (2, "Natural Neighbor requires at least 3 points")])
def test_natural_needs_three_samples(n, message):
    points, values = scattered(n)
    for shape in [(5, 5), (0, 0)]:
        with pytest.raises(ValueError, match=f"^Algorithm error: {message}$"):
            NATURAL(points, values, *shape)


def test_natural_constant_values_and_nan_values():
    points, _ = scattered(25)
    np.testing.assert_allclose(NATURAL(points, np.full((25, 1), 3.5), 10, 10, 10.0), 3.5, rtol=1e-15)
    values = np.ones((25, 1))
    values[4] = np.nan
    grid = NATURAL(points, values, 10, 10, 10.0)
    assert np.isnan(grid).any() and not np.isnan(grid).all()


def test_natural_exact_hit():
    points, values = scattered(12)
    points[5] = [15.0, 85.0]  # centre of cell (1, 1) on the 10 x 10 grid of cell 10
    assert NATURAL(points, values, 10, 10, 10.0)[1, 1] == values[5, 0]


# Ordinary kriging.

@pytest.mark.parametrize("n, max_points", [(30, 16), (12, 4), (20, 1), (9, 50)])
def test_kriging_matches_the_literal_definition(n, max_points):
    points, values = scattered(n, seed=n)
    estimate, _, _ = ref.kriging(points, values, 6, 7, 14.0, max_points)
    np.testing.assert_allclose(KRIGING(points, values, 6, 7, 14.0, max_points), estimate, rtol=1e-13, atol=1e-13)


def test_kriging_with_one_neighbour_takes_the_nearest_value():
    points, values = scattered(40)
    np.testing.assert_array_equal(KRIGING(points, values, 12, 12, 8.0, 1), NEAREST(points, values, 12, 12, 8.0))


def test_kriging_merges_near_duplicates():
    points, values = scattered(30, seed=4)
    # A third sample within 1e-6 of the second but not of the first starts
    # its own group.
    extra = np.array([[50.0, 50.0], [50.0 + 8e-7, 50.0], [50.0 + 1.6e-6, 50.0]])
    points = np.vstack([points, extra])
    values = np.vstack([values, [[1.0], [3.0], [10.0]]])
    estimate, _, _ = ref.kriging(points, values, 5, 5, 20.0)
    np.testing.assert_allclose(KRIGING(points, values, 5, 5, 20.0), estimate, rtol=1e-13, atol=1e-13)
    merged = ref.merge(points, values)
    assert len(merged) == 32 and merged[30][2] == 2.0


@pytest.mark.parametrize("points, values, message", [
    ([[1.0, 2.0]], [[1.0]], "Need at least 2 points for variogram"),
    ([[1.0, 2.0]] * 5, [[1.0], [2.0], [3.0], [4.0], [5.0]], "Max lag must be positive"),
    ([[0.0, 0.0], [1.0, 1.0]], [[1.0], [2.0]], "Could not fit any variogram model"),
    ([[float(i), float(i * i % 7)] for i in range(20)], [[2.0]] * 20, "Could not fit any variogram model"),
])
def test_kriging_refusals(points, values, message):
    with pytest.raises(ValueError, match=f"^Algorithm error: {message}$"):
        KRIGING(np.array(points), np.array(values), 4, 4)


def test_kriging_max_points_zero_is_refused_before_the_fit():
    with pytest.raises(ValueError, match=r"^Invalid parameter: max_points = 0 "):
        KRIGING(np.array([[1.0, 2.0]]), np.array([[1.0]]), 4, 4, 1.0, 0)


def test_kriging_huge_max_points_uses_every_sample():
    points, values = scattered(15)
    np.testing.assert_array_equal(KRIGING(points, values, 5, 5, 20.0, 2**63),
                                  KRIGING(points, values, 5, 5, 20.0, 15))
