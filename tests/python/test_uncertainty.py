"""uncertainty_slope: closed forms of the propagated slope error, to 8 digits,
and its refusal of a non-positive elevation error."""
import numpy as np
import pytest
import velmora


def plane(east, south, shape=(5, 5)):
    r, c = np.mgrid[0:shape[0], 0:shape[1]].astype(float)
    return east * c + south * r


@pytest.mark.parametrize("dem, cell, rmse, expected", [
    (np.zeros((4, 5)), 1.0, 1.0, 0.44051066),         # level: atan(sqrt(2) / 3)
    (np.zeros((4, 5)), 1.0, 2.0, 0.75596941),         # atan(2 sqrt(2) / 3): not doubled
    (plane(1, 0), 1.0, 1.0, 0.20412415),              # G = 1: 1 / (2 sqrt 6)
    (plane(1, 0), 1.0, 2.0, 0.40824829),              # doubles with the error
    (plane(3, 4), 1.0, 1.0, 0.01570186),              # G = 25: 1 / (26 sqrt 6)
    (plane(3, 4), -10.0, 0.5, 0.01632993),            # G = 0.25: 0.5 / (10 * 1.25 sqrt 6)
])
def test_closed_forms(dem, cell, rmse, expected):
    result = velmora.uncertainty_slope(dem, cell, rmse)
    np.testing.assert_allclose(result[1:-1, 1:-1], expected, atol=5e-9)
    assert np.isnan(result[[0, -1], :]).all() and np.isnan(result[:, [0, -1]]).all()


@pytest.mark.parametrize("rmse", [0.0, -1.0, np.nan])
def test_rmse_must_be_positive(rmse):
    with pytest.raises(ValueError) as raised:
        velmora.uncertainty_slope(np.zeros((4, 4)), 1.0, rmse)
    assert str(raised.value) == "Algorithm error: DEM RMSE must be > 0"


def test_array_errors_come_before_the_rmse_check():
    with pytest.raises(ValueError, match="contiguous"):
        velmora.uncertainty_slope(np.zeros((6, 6))[:, ::2], 1.0, 0.0)
