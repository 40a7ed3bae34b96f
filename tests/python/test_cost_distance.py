"""cost_distance_compute: worked steps, SciPy's Dijkstra on the same graph and
GRASS r.cost (when installed) bit for bit, impassable cells and sources."""
import subprocess

import numpy as np
import pytest
import velmora

from outside_tools import tool

STEPS = [(-1, -1, 1.4142135623730951), (-1, 0, 1.0), (-1, 1, 1.4142135623730951),
         (0, -1, 1.0), (0, 1, 1.0), (1, -1, 1.4142135623730951), (1, 0, 1.0),
         (1, 1, 1.4142135623730951)]


def scipy_cost_distance(cost, source):
    """Dijkstra over the eight-neighbour graph of passable cells, each step
    weighted by the mean of its two costs times its length."""
    sparse = pytest.importorskip("scipy.sparse")
    csgraph = pytest.importorskip("scipy.sparse.csgraph")
    rows, cols = cost.shape
    index = np.arange(cost.size).reshape(cost.shape)
    passable = cost >= 0
    tails, heads, weights = [], [], []
    for dr, dc, length in STEPS:
        r0, r1 = max(0, -dr), rows - max(0, dr)
        c0, c1 = max(0, -dc), cols - max(0, dc)
        a = (slice(r0, r1), slice(c0, c1))
        b = (slice(r0 + dr, r1 + dr), slice(c0 + dc, c1 + dc))
        ok = passable[a] & passable[b]
        tails.append(index[a][ok])
        heads.append(index[b][ok])
        weights.append(((cost[b] + cost[a]) * 0.5 * length)[ok])
    graph = sparse.csr_matrix((np.concatenate(weights), (np.concatenate(tails),
                                                         np.concatenate(heads))),
                              shape=(cost.size, cost.size))
    dist = csgraph.dijkstra(graph, indices=source[0] * cols + source[1])
    return np.where(np.isinf(dist), np.nan, dist).reshape(cost.shape)


@pytest.mark.parametrize("cost, cell, expected", [
    ([[1.0, 1.0]], (0, 1), 1.0),                    # side step, both costs 1
    ([[1.0, np.nan], [np.nan, 1.0]], (1, 1), 1.4142135623730951),  # diagonal
    ([[1.0, 3.0]], (0, 1), 2.0),                    # mean of 1 and 3
    ([[5.0]], (0, 0), 0.0),                         # the source itself
])
def test_worked_steps(cost, cell, expected):
    assert velmora.cost_distance_compute(np.array(cost))[cell] == expected


@pytest.mark.parametrize("low, high, source", [
    (0.5, 20.0, (7, 11)),   # positive costs: the bucket search
    (0.0, 3.0, (0, 0)),     # zero costs allowed: the heap search
    (1e-9, 1e6, (30, 2)),   # too wide a range for buckets
])
def test_matches_scipy_dijkstra(low, high, source):
    rng = np.random.default_rng(int(high))
    cost = rng.uniform(low, high, (37, 41))
    cost[rng.random(cost.shape) < 0.1] = np.nan
    cost[source] = 1.0
    got = velmora.cost_distance_compute(cost, 1.0, *source)
    if low == 0.0:
        cost_without_zero_edges = np.where(cost == 0.0, 5e-324, cost)  # SciPy drops 0 weights
        np.testing.assert_allclose(got, scipy_cost_distance(cost_without_zero_edges, source),
                                   rtol=1e-15, atol=1e-300)
    else:
        np.testing.assert_array_equal(got, scipy_cost_distance(cost, source))


def grass_r_cost(cost, source, tmp_path):
    """r.cost in an XY location with 1 x 1 cells, from the source's centre."""
    grass_command = tool("grass")
    gdal = pytest.importorskip("osgeo.gdal")
    gdal.UseExceptions()
    location, src, out = tmp_path / "xy", str(tmp_path / "cost.tif"), str(tmp_path / "acc.tif")
    ds = gdal.GetDriverByName("GTiff").Create(src, cost.shape[1], cost.shape[0], 1,
                                              gdal.GDT_Float64)
    ds.SetGeoTransform((0, 1, 0, 0, 0, -1))
    ds.GetRasterBand(1).WriteArray(cost)
    ds.GetRasterBand(1).SetNoDataValue(float("nan"))
    ds = None

    def grass(*args):
        subprocess.run([grass_command, *args], check=True, capture_output=True)

    grass("-c", "XY", str(location), "-e")
    mapset = str(location / "PERMANENT")
    grass(mapset, "--exec", "r.in.gdal", f"input={src}", "output=cost", "-o")
    grass(mapset, "--exec", "g.region", "raster=cost")
    grass(mapset, "--exec", "r.cost", "input=cost", "output=acc",
          f"start_coordinates={source[1] + 0.5},{-(source[0] + 0.5)}")
    grass(mapset, "--exec", "r.out.gdal", "input=acc", f"output={out}", "type=Float64", "-c")
    ds = gdal.Open(out)
    return ds.GetRasterBand(1).ReadAsArray().astype(np.float64)


def test_narrow_chain_of_dear_steps():
    # A chain 30000 cells long with costs up to 40000 times the cheapest: the
    # bucket search passes nearly 10^9 empty buckets along it, which it used to
    # visit one by one (seconds); the same distances as SciPy's Dijkstra.
    cost = np.random.default_rng(3).uniform(1.0, 40000.0, (30000, 1))
    np.testing.assert_array_equal(velmora.cost_distance_compute(cost, 1.0, 12000, 0),
                                  scipy_cost_distance(cost, (12000, 0)))


def test_matches_grass_r_cost(tmp_path):
    rng = np.random.default_rng(4)
    cost = rng.uniform(0.1, 10.0, (45, 52))
    cost[rng.random(cost.shape) < 0.05] = np.nan
    source = (9, 17)
    cost[source] = 2.0
    np.testing.assert_array_equal(velmora.cost_distance_compute(cost, 1.0, *source),
                                  grass_r_cost(cost, source, tmp_path))


def test_impassable_cells():
    cost = np.ones((5, 5))
    cost[:, 2] = [np.nan, -1.0, np.nan, -np.inf, np.nan]  # a wall of NaN and negatives
    got = velmora.cost_distance_compute(cost, 1.0, 2, 0)
    assert np.isnan(got[:, 2:]).all() and np.isfinite(got[:, :2]).all()
    # An infinite cost is passable in principle but adds an infinite step.
    cost = np.array([[1.0, np.inf, 1.0]])
    np.testing.assert_array_equal(velmora.cost_distance_compute(cost), [[0.0, np.nan, np.nan]])


@pytest.mark.parametrize("source_cost", [np.nan, -2.0])
def test_source_on_an_impassable_cell_reaches_nothing(source_cost):
    """Negative costs are impassable everywhere, the source included, so no
    distance can turn negative."""
    cost = np.ones((3, 4))
    cost[1, 1] = source_cost
    got = velmora.cost_distance_compute(cost, 1.0, 1, 1)
    assert got[1, 1] == 0.0 and np.isnan(got).sum() == 11


def test_cell_size_plays_no_part():
    cost = np.random.default_rng(2).uniform(1, 2, (6, 7))
    np.testing.assert_array_equal(velmora.cost_distance_compute(cost, 1.0, 3, 3),
                                  velmora.cost_distance_compute(cost, 250.0, 3, 3))


def test_source_outside_the_grid():
    with pytest.raises(ValueError, match=r"^source \(5, 12\) is outside the 10x10 grid$"):
        velmora.cost_distance_compute(np.ones((10, 10)), 1.0, 5, 12)
    with pytest.raises(OverflowError):
        velmora.cost_distance_compute(np.ones((10, 10)), 1.0, -1, 0)


@pytest.mark.parametrize("shape", [(0, 3), (3, 0), (0, 0)])
def test_empty(shape):
    assert velmora.cost_distance_compute(np.ones(shape)).shape == shape
