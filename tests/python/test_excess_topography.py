"""excess_topography_compute: spikes and terrace steps worked by hand, the
converged surface against shortest 8-neighbour paths (SciPy's Dijkstra),
NaN cells, parameter checks and empty shapes."""
import math

import numpy as np
import pytest
import velmora

ULP = np.finfo(float).eps


@pytest.mark.parametrize("height, expected", [
    (3.0, 2.0),       # the plain beside it allows a rise of 1
    (1.5, 0.5),
    (1.0, 0.0),       # tan 45 degrees rounds just below 1: about 1.1e-16 remains
    (0.25, 0.0),
])
def test_spike_on_a_plain(height, expected):
    dem = np.zeros((5, 5))
    dem[2, 2] = height
    out = velmora.excess_topography_compute(dem, 45.0, 1.0)
    assert out[2, 2] == pytest.approx(expected, abs=4 * ULP)
    out[2, 2] = 0.0
    assert not out.any()


def test_terrace_step():
    """Cells on the upper terrace beside the edge keep h - s, falling by s per
    cell away from it until nothing is left."""
    h, theta = 10.0, 30.0
    s = math.tan(math.radians(theta))
    dem = np.zeros((5, 40))
    dem[:, 20:] = h
    out = velmora.excess_topography_compute(dem, theta, 1.0)
    expected = np.maximum(0.0, h - s * (np.arange(40) - 19))
    expected[:20] = 0.0
    np.testing.assert_allclose(out, np.tile(expected, (5, 1)), atol=1e-12)


def slope_limited_surface(dem, theta, cell):
    """The converged limit: min over cells q of z(q) + tan(theta) * the
    shortest 8-neighbour path length from q, through valid cells only."""
    sparse = pytest.importorskip("scipy.sparse")
    csgraph = pytest.importorskip("scipy.sparse.csgraph")
    rows, cols = dem.shape
    n = dem.size
    valid = ~np.isnan(dem)
    index = np.arange(n).reshape(dem.shape)
    t = math.tan(math.radians(theta)) * cell
    tails, heads, weights = [], [], []
    for dr, dc in [(0, 1), (1, 0), (1, 1), (1, -1)]:
        a = (slice(0, rows - dr), slice(max(0, -dc), cols - max(0, dc)))
        b = (slice(dr, rows), slice(max(0, dc), cols - max(0, -dc)))
        ok = valid[a] & valid[b]
        for u, v in [(index[a][ok], index[b][ok]), (index[b][ok], index[a][ok])]:
            tails.append(u)
            heads.append(v)
            weights.append(np.full(u.size, t * math.hypot(dr, dc)))
    base = np.nanmin(dem)
    # A virtual source joined to every valid cell by an edge of its height.
    tails.append(np.full(valid.sum(), n))
    heads.append(index[valid])
    weights.append(dem[valid] - base + 1.0)
    graph = sparse.csr_matrix((np.concatenate(weights), (np.concatenate(tails),
                                                         np.concatenate(heads))),
                              shape=(n + 1, n + 1))
    limit = csgraph.dijkstra(graph, indices=n)[:n].reshape(dem.shape) + base - 1.0
    return np.where(valid, np.maximum(0.0, dem - limit), np.nan)


@pytest.mark.parametrize("theta, cell", [(30.0, 1.0), (12.0, 25.0), (60.0, -4.0)])
def test_converged_surface_is_the_shortest_path_limit(theta, cell):
    rng = np.random.default_rng(int(theta))
    dem = np.cumsum(np.cumsum(rng.normal(size=(40, 45)), axis=0), axis=1) * abs(cell)
    dem[rng.random(dem.shape) < 0.05] = np.nan
    got = velmora.excess_topography_compute(dem, theta, cell, 10_000)
    np.testing.assert_allclose(got, slope_limited_surface(dem, theta, abs(cell)),
                               rtol=0, atol=1e-9 * np.nanmax(np.abs(dem)))
    assert (got > 0).any()


def test_gentle_plane_nan_cells_and_islands():
    plane = np.add.outer(np.arange(6.0), np.arange(8.0)) * 0.1
    assert not velmora.excess_topography_compute(plane, 30.0).any()
    dem = np.zeros((5, 5))
    dem[2, 2] = 100.0
    dem[1:4, 1:4][[0, 0, 0, 1, 1, 2, 2, 2], [0, 1, 2, 0, 2, 0, 1, 2]] = np.nan
    out = velmora.excess_topography_compute(dem, 30.0)
    assert out[2, 2] == 0.0  # cut off by NaN: nothing constrains it
    assert np.isnan(out).sum() == 8


def test_iteration_limit_and_cell_size_sign():
    dem = np.random.default_rng(3).normal(size=(9, 9)) * 20
    assert not velmora.excess_topography_compute(dem, 20.0, 1.0, 0).any()
    np.testing.assert_array_equal(velmora.excess_topography_compute(dem, 20.0, -2.0),
                                  velmora.excess_topography_compute(dem, 20.0, 2.0))


@pytest.mark.parametrize("theta", [0.0, 90.0, -5.0, np.nan, 120.0])
def test_threshold_outside_the_open_interval(theta):
    with pytest.raises(ValueError,
                       match=r"^threshold_degrees must be in the open interval \(0, 90\)$"):
        velmora.excess_topography_compute(np.zeros((3, 3)), theta)


@pytest.mark.parametrize("cell", [0.0, -0.0, np.nan])
def test_cell_size_not_positive(cell):
    with pytest.raises(ValueError, match=r"^cell size must be positive$"):
        velmora.excess_topography_compute(np.zeros((3, 3)), 30.0, cell)


@pytest.mark.parametrize("shape", [(0, 3), (3, 0), (0, 0)])
def test_empty(shape):
    assert velmora.excess_topography_compute(np.zeros(shape)).shape == shape
