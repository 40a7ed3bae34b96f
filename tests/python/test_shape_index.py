"""shape_index_compute and curvedness_compute on quadratic windows, whose
principal curvatures are known, to 8 digits."""
import numpy as np
import pytest
import velmora


def quadratic(fn, shape=(5, 5)):
    """fn(x, y) sampled with unit cells, x east, y north."""
    r, c = np.mgrid[0:shape[0], 0:shape[1]].astype(float)
    return fn(c - 2, 2 - r)


# (surface, shape index, curvedness): k1 >= k2 are the eigenvalues of the Hessian.
@pytest.mark.parametrize("surface, si, cv", [
    (lambda x, y: -(x * x + y * y), -1.0, 2.0),           # dome: k1 = k2 = -2
    (lambda x, y: x * x + y * y, 1.0, 2.0),               # bowl
    (lambda x, y: x * x - y * y, 0.0, 2.0),               # saddle: 2, -2
    (lambda x, y: x * x + y, 0.5, 1.41421356),            # valley: k1 = 2, k2 = 0
    (lambda x, y: -x * x + 3 * y, -0.5, 1.41421356),      # ridge: 0, -2
    (lambda x, y: x * y, 0.0, 1.0),                       # twisted plane: s = 1
    (lambda x, y: 3 * x * x + y * y, 0.70483276, 4.47213595),  # 6, 2: (2/pi) atan(8/4); sqrt(20)
    (lambda x, y: 0.5 * x - y, np.nan, 0.0),              # plane: no shape
])
def test_quadratic_surfaces(surface, si, cv):
    dem = quadratic(surface)
    inner = (slice(1, -1), slice(1, -1))
    np.testing.assert_allclose(velmora.shape_index_compute(dem)[inner], si, atol=5e-9)
    np.testing.assert_allclose(velmora.curvedness_compute(dem)[inner], cv, atol=5e-9)


def test_cell_size_scales_curvedness_only():
    rng = np.random.default_rng(2)
    dem = rng.normal(size=(8, 9)).cumsum(axis=0)
    np.testing.assert_allclose(velmora.curvedness_compute(dem, 2.0),
                               velmora.curvedness_compute(dem, 1.0) / 4, rtol=1e-15)
    np.testing.assert_allclose(velmora.shape_index_compute(dem, 2.0),
                               velmora.shape_index_compute(dem, 1.0), rtol=1e-14)
    np.testing.assert_array_equal(velmora.shape_index_compute(dem, -3.0),
                                  velmora.shape_index_compute(dem, 3.0))
