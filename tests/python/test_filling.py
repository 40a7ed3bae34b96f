"""fill_depressions, priority_flood_fill and priority_flood_flat_compute: worked
values, the drainage property of the gradient fill, reconstruction by erosion
(scikit-image) for the level fill, the plain step-by-step forms on terraced
grids, and the refusal of a non-finite cell size."""
import numpy as np
import pytest
import velmora

import hydrology_reference as reference
from hydrology_reference import SQRT2

FILLS = [velmora.fill_depressions, velmora.priority_flood_fill,
         velmora.priority_flood_flat_compute]


def pit_3x3():
    dem = np.full((3, 3), 10.0)
    dem[1, 1] = 0.0
    return dem


@pytest.mark.parametrize("fill, cell, centre", [
    (velmora.fill_depressions, 1.0, 10.00001),        # a straight neighbour + 1e-5
    (velmora.fill_depressions, 30.0, 10 + 30 * 1e-5),  # the gradient scales with the cell
    (velmora.priority_flood_fill, 1.0, 10.00001),
    (velmora.priority_flood_fill, 30.0, 10.00001),     # epsilon is absolute
    (velmora.priority_flood_flat_compute, 1.0, 10.0),
])
def test_single_cell_pit(fill, cell, centre):
    expected = pit_3x3()
    expected[1, 1] = centre
    np.testing.assert_array_equal(fill(pit_3x3(), cell), expected)


def spill_basin():
    """A 3x3 basin at 0 inside a rim of 10 that spills east through an 8."""
    dem = np.full((5, 5), 10.0)
    dem[1:4, 1:4] = 0.0
    dem[2, 4] = 8.0
    return dem


def test_several_cell_depression():
    flat = velmora.priority_flood_flat_compute(spill_basin())
    assert (flat[1:4, 1:4] == 8.0).all()  # level at the spill elevation

    rising = velmora.priority_flood_fill(spill_basin())
    step1, step2 = 8 + 1e-5, 8 + 1e-5 + 1e-5
    np.testing.assert_array_equal(rising[1:4, 1:4], [[step2 + 1e-5, step2, step1]] * 3)

    cell = 20.0
    eps = cell * 1e-5
    gradient = velmora.fill_depressions(spill_basin(), cell)
    assert gradient[2, 3] == 8 + eps and gradient[1, 3] == 8 + SQRT2 * eps
    assert gradient[2, 2] == 8 + eps + eps and gradient[2, 1] == 8 + eps + eps + eps


def drains(filled, dem, cell):
    """Every interior cell is max(z, min over neighbours of W_k + distance_k * eps),
    the border keeps its elevation: the fixed point that makes every cell drain."""
    eps = abs(cell) * 1e-5
    rows, cols = dem.shape
    padded = np.pad(filled, 1, constant_values=np.nan)
    reach = np.full(dem.shape, np.inf)
    for dr, dc, dist in reference.ROW_MAJOR:
        neighbour = padded[1 + dr:1 + dr + rows, 1 + dc:1 + dc + cols]
        reach = np.fmin(reach, neighbour + dist * eps)
    inner = (slice(1, -1), slice(1, -1))
    np.testing.assert_array_equal(filled[inner], np.maximum(dem, reach)[inner])
    border = np.ones(dem.shape, bool)
    border[inner] = False
    np.testing.assert_array_equal(filled[border], dem[border])


def fractal(n, seed):
    rng = np.random.default_rng(seed)
    f = np.hypot(*np.meshgrid(np.fft.fftfreq(n), np.fft.rfftfreq(n), indexing="ij"))
    f[0, 0] = 1.0
    z = np.fft.irfft2(f ** -1.5 * np.exp(2j * np.pi * rng.random(f.shape)), s=(n, n))
    return (z - z.min()) * 500.0


def test_gradient_fill_drains_everywhere():
    dem = fractal(96, 3)
    drains(velmora.fill_depressions(dem, 25.0), dem, 25.0)


def test_level_fill_matches_reconstruction_by_erosion():
    morphology = pytest.importorskip("skimage.morphology")
    dem = fractal(128, 4)
    seed = dem.copy()
    seed[1:-1, 1:-1] = dem.max()
    expected = morphology.reconstruction(seed, dem, method="erosion")
    np.testing.assert_array_equal(velmora.priority_flood_flat_compute(dem), expected)


@pytest.mark.parametrize("fill", FILLS)
@pytest.mark.parametrize("cell", [1.0, 30.0])
def test_a_plane_draining_south_is_unchanged(fill, cell):
    dem = np.repeat(np.arange(6.0, 0.0, -1.0)[:, None], 5, axis=1)
    np.testing.assert_array_equal(fill(dem, cell), dem)


@pytest.mark.parametrize("fill", FILLS)
@pytest.mark.parametrize("shape", [(1, 1), (2, 6), (5, 2), (0, 3)])
def test_grids_without_interior_are_unchanged(fill, shape):
    dem = np.random.default_rng(0).random(shape)
    if dem.size:
        dem.flat[0] = np.nan
    np.testing.assert_array_equal(fill(dem), dem)


@pytest.mark.parametrize("fill, centre", [
    (velmora.fill_depressions, 10 + 1e-5),
    (velmora.priority_flood_fill, 10 + 1e-5),
    (velmora.priority_flood_flat_compute, 10.0),
])
def test_block_walled_in_by_nan_drains_to_its_own_rim(fill, centre):
    dem = np.full((5, 5), np.nan)
    dem[1:4, 1:4] = pit_3x3()  # its ring lies beside NaN cells, so it is an outlet
    expected = dem.copy()
    expected[2, 2] = centre
    np.testing.assert_array_equal(fill(dem), expected)


@pytest.mark.parametrize("call", [
    velmora.fill_depressions, velmora.stream_network_compute, velmora.twi_compute,
    velmora.hand_compute,  # every chain starts with the gradient fill
])
def test_gradient_fill_refuses_a_non_finite_cell_size(call):
    for cell, text in [(np.nan, "NaN"), (np.inf, "inf"), (-np.inf, "-inf")]:
        with pytest.raises(ValueError) as info:
            call(pit_3x3(), cell)
        assert str(info.value) == f"Invalid parameter: cell_size = {text} (must be finite)"


def test_priority_floods_ignore_the_cell_size():
    for fill in FILLS[1:] + [velmora.breach_fill]:
        np.testing.assert_array_equal(fill(pit_3x3(), np.nan), fill(pit_3x3(), 1.0))


def test_huge_and_infinite_elevations_are_ordinary_values():
    dem = np.zeros((6, 6))
    dem[1, 1], dem[1, 4] = 1e308, np.inf  # peaks keep their own elevations
    filled = velmora.fill_depressions(dem)
    assert filled[1, 1] == 1e308 and filled[1, 4] == np.inf

    dem = np.zeros((7, 7))
    dem[1:6, 1:6] = np.inf  # an infinite wall around a 3x3 basin
    dem[2:5, 2:5] = 0.0
    filled = velmora.fill_depressions(dem)
    assert np.isposinf(filled[1:6, 1:6]).all()  # the basin fills up to its wall
    assert (filled[0] == 0).all()


@pytest.mark.parametrize("seed, shape, axis, nan_share, cell", [
    (1, (14, 17), 0, 0.0, 1.0), (2, (16, 12), 1, 0.08, 30.0), (3, (3, 9), 0, 0.0, 0.0),
    (4, (13, 13), 1, 0.05, -2.5), (5, (31, 27), 0, 0.0, 1.0), (6, (25, 33), 1, 0.03, 10.0),
])
def test_match_the_step_by_step_forms_on_terraced_grids(seed, shape, axis, nan_share, cell):
    rng = np.random.default_rng(seed)
    dem = np.round(np.cumsum(rng.normal(size=shape), axis=axis) / 3)
    dem[rng.random(shape) < nan_share] = np.nan
    same = np.testing.assert_array_equal
    same(velmora.fill_depressions(dem, cell), reference.fill_sweeps(dem, cell))
    same(velmora.priority_flood_fill(dem, cell), reference.priority_flood(dem, 1e-5))
    same(velmora.priority_flood_flat_compute(dem, cell), reference.priority_flood(dem, 0.0))
