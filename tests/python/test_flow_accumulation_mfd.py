"""flow_accumulation_mfd_compute, flow_accumulation_adaptive_mfd and
flow_accumulation_tfga_compute: closed forms on planes, NaN cells, the refusal
of unusable cell sizes, and bit-for-bit agreement with literal Python versions
of the methods."""
import math

import numpy as np
import pytest
import velmora

import routing_reference as ref
from conftest import assert_same_bits_on_one_cpu

MFD = velmora.flow_accumulation_mfd_compute
ADAPTIVE = velmora.flow_accumulation_adaptive_mfd
FACETS = velmora.flow_accumulation_tfga_compute


def grid(rows, cols):
    return np.mgrid[0:rows, 0:cols].astype(float)


def rough_slope(rows, cols, seed):
    """Falls 3 per column eastward with noise below 1 and a few NaN holes: no
    depressions, so filling leaves it as it is and the literal versions can
    route it directly."""
    rng = np.random.default_rng(seed)
    r, c = grid(rows, cols)
    dem = -3.0 * c + 0.7 * np.sin(r) + rng.random((rows, cols))
    dem[rng.random((rows, cols)) < 0.05] = np.nan
    return dem


def test_mfd_east_plane_closed_form():
    # z = -col, exponent 1.1: straight neighbours weigh (0.5 * 1)^1.1, diagonal
    # ones (0.354 * 1/sqrt 2)^1.1. Column 0 holds one unit per cell; row 0 and
    # the last row have no north / south neighbours.
    a = 0.5 ** 1.1
    b = (0.354 / math.sqrt(2)) ** 1.1
    acc = MFD(-grid(5, 4)[1])
    assert acc[0, 1] == pytest.approx(a / (a + b) + b / (a + 2 * b), rel=1e-14)
    assert acc[1, 1] == pytest.approx(b / (a + b) + (a + b) / (a + 2 * b), rel=1e-14)
    assert acc[2, 1] == pytest.approx(1.0, rel=1e-14)
    # the east column keeps all it gets: one unit from every other cell
    assert acc[:, -1].sum() == pytest.approx(5 * 3, rel=1e-13)


def test_facets_send_a_plane_down_its_fall_line():
    r, c = grid(5, 6)
    # dipping east: every cell passes all its flow east
    np.testing.assert_array_equal(FACETS(-c), c)
    # dipping south-east along the diagonal: all to the south-east neighbour
    # (the last row and column fall back to their lower in-grid neighbours)
    acc = FACETS(-(r + c))
    np.testing.assert_allclose(acc[:-1, :-1], np.minimum(r, c)[:-1, :-1], rtol=1e-14)


@pytest.mark.parametrize("route", [MFD, ADAPTIVE, FACETS])
def test_nan_cells_and_cells_without_lower_neighbours_hold_zero(route):
    lone = np.full((3, 3), np.nan)
    lone[1, 1] = 5.0
    np.testing.assert_array_equal(route(lone), 0.0)
    dem = -grid(4, 5)[1]
    dem[1, 2] = np.nan
    acc = route(dem)
    assert acc[1, 2] == 0.0 and not np.isnan(acc).any()
    assert acc[:, -1].sum() == pytest.approx(4 * 4 - 1, rel=1e-13)  # nothing lost in the hole


@pytest.mark.parametrize("route", [MFD, ADAPTIVE, FACETS])
@pytest.mark.parametrize("cell_size", [0.0, -0.0, math.nan, math.inf, -math.inf])
def test_unusable_cell_size_is_refused(route, cell_size):
    with pytest.raises(ValueError, match=r"^Invalid parameter: cell_size = .* \(must be finite "
                                         r"and non-zero\)$"):
        route(np.zeros((3, 3)), cell_size)


# (Not the adaptive form: its exponent follows the tangent, which the cell
# size scales.)
@pytest.mark.parametrize("route", [MFD, FACETS])
def test_cell_size_cancels_out(route):
    dem = rough_slope(9, 12, seed=4)
    np.testing.assert_allclose(route(dem, -30.0), route(dem, 1.0), rtol=1e-12, atol=1e-12)


def test_adaptive_exponent_is_clamped_to_half_and_twenty():
    dem = rough_slope(10, 13, seed=2)
    for convergence in (0.0, -5.0):
        np.testing.assert_array_equal(ADAPTIVE(dem, 1.0, convergence), MFD(dem, 1.0, 0.5))
    np.testing.assert_array_equal(ADAPTIVE(dem, 1.0, 1e300), MFD(dem, 1.0, 20.0))


# A NaN exponent once gave all zeros, as if nothing flowed: now refused, like
# infinities, before any work.
@pytest.mark.parametrize("route, name", [(MFD, "exponent"), (ADAPTIVE, "convergence")])
@pytest.mark.parametrize("value, text", [(math.nan, "NaN"), (math.inf, "inf"), (-math.inf, "-inf")])
def test_non_finite_exponent_is_refused(route, name, value, text):
    with pytest.raises(ValueError) as info:
        route(rough_slope(6, 7, seed=1), 1.0, value)
    assert str(info.value) == f"Invalid parameter: {name} = {text} (must be finite)"


# One +inf cell on a tilted plane once spread NaN through 1,319 cells
# downstream: it now holds 0 and passes nothing, exactly like a NaN cell
# there. A -inf cell is a pit, which the fill raises to a finite level.
@pytest.mark.parametrize("route", [MFD, ADAPTIVE, FACETS])
def test_an_infinite_elevation_routes_like_a_nan_cell(route):
    r, c = grid(40, 48)  # 1,920 cells
    plane = 1000.0 - 3.0 * r - c
    with_inf, with_nan, with_pit = plane.copy(), plane.copy(), plane.copy()
    with_inf[10, 20], with_nan[10, 20], with_pit[10, 20] = math.inf, math.nan, -math.inf
    acc = route(with_inf)
    assert acc[10, 20] == 0.0 and not np.isnan(acc).any()
    np.testing.assert_array_equal(acc, route(with_nan))
    assert np.isfinite(route(with_pit)).all()


def tied_slope(rows, cols):
    """Falls towards the south-east in quarter steps with many exact ties
    between neighbours of a common cell, which then take turns in raster order."""
    r, c = grid(rows, cols)
    return -(r + c) + 0.25 * ((r * c) % 3)


@pytest.mark.parametrize("dem, cell", [
    (rough_slope(14, 17, seed=0), 1.0),
    (rough_slope(14, 17, seed=1), 30.0),
    (rough_slope(14, 17, seed=2), -12.5),
    (tied_slope(12, 15), 1.0),
])
def test_bit_for_bit_with_literal_versions(dem, cell):
    assert np.array_equal(velmora.fill_depressions(dem, cell), dem, equal_nan=True)
    for exponent in (1.1, 0.0, 4.0):
        np.testing.assert_array_equal(MFD(dem, cell, exponent), ref.mfd(dem, cell, exponent))
    for convergence in (8.9, 0.3):
        np.testing.assert_array_equal(ADAPTIVE(dem, cell, convergence),
                                      ref.adaptive_mfd(dem, cell, convergence))
    np.testing.assert_array_equal(FACETS(dem, cell), ref.facets(dem, cell))


def test_routes_the_filled_surface():
    # A pit in a slope falling east and a little south: filling lets its flow
    # through, and everything ends in the south-east corner.
    r, c = grid(5, 6)
    dem = -c - 0.01 * r
    dem[2, 2] = -10.0
    filled = velmora.fill_depressions(dem)
    for route, literal in ((MFD, lambda d: ref.mfd(d, 1.0, 1.1)),
                           (ADAPTIVE, lambda d: ref.adaptive_mfd(d, 1.0, 8.9)),
                           (FACETS, lambda d: ref.facets(d, 1.0))):
        np.testing.assert_array_equal(route(dem), literal(filled))
        assert route(dem)[-1, -1] == pytest.approx(5 * 6 - 1, rel=1e-13)


def test_same_bits_on_one_thread_and_on_all(tmp_path):
    rng = np.random.default_rng(8)
    dem = np.cumsum(rng.normal(size=(150, 170)), axis=0) + np.cumsum(rng.normal(size=170))
    assert_same_bits_on_one_cpu(tmp_path, dem,
                                "velmora.flow_accumulation_mfd_compute(d, 10.0)",
                                "velmora.flow_accumulation_adaptive_mfd(d, 10.0)",
                                "velmora.flow_accumulation_tfga_compute(d, 10.0)")
