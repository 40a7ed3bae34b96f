"""Log transform and contour lines: the worked rows and the refused intervals."""
import math

import numpy as np
import pytest
import velmora

NAN = np.nan


def test_log_transform():
    data = np.array([[0.0, 1.0, -1.0, NAN, -0.0, math.e - 1, np.inf, -np.inf, 1e300]])
    result = velmora.log_transform_compute(data)
    expected = [0.0, math.log(2), -math.log(2), NAN, -0.0, 1.0, np.inf, -np.inf, math.log(1e300)]
    np.testing.assert_allclose(result[0], expected, rtol=1e-15, equal_nan=True)
    assert math.copysign(1, result[0, 4]) == -1  # -0 keeps its sign
    # ln(1 + x) as written, not log1p: tiny values round to 0 the way the sum does.
    assert velmora.log_transform_compute(np.array([[1e-20]]))[0, 0] == 0.0
    assert velmora.log_transform_compute(np.zeros((0, 3))).shape == (0, 3)


@pytest.mark.parametrize("dem, interval, expected", [
    ([[5, 15]], 10, [[10, NAN]]),
    ([[10, 15]], 10, [[10, NAN]]),         # a value on a level counts
    ([[15, 10]], 10, [[10, NAN]]),         # so does a neighbour on one
    ([[10, 10]], 10, [[NAN, NAN]]),        # no span
    ([[5, 7], [12, 8]], 10, [[10, NAN], [10, NAN]]),  # right first, then down
    ([[0, 1e-16]], 10, [[NAN, NAN]]),      # a span of 1e-15 or less is level
    ([[-5, -15]], 10, [[-10, NAN]]),
    ([[-5, 5]], 10, [[0, NAN]]),           # level 0 is +0
    ([[3, NAN], [26, 1]], 10, [[10, NAN], [10, NAN]]),   # NaN right neighbour: look down
    ([[3, 26]], np.inf, [[NAN, NAN]]),     # infinite interval: NaN levels never lie in a span
    ([[7.0]], 10, [[NAN]]),
])
def test_contour_levels(dem, interval, expected):
    result = velmora.contour_lines_compute(np.array(dem, float), 1.0, interval)
    np.testing.assert_array_equal(result, np.array(expected, float))
    zero = velmora.contour_lines_compute(np.array([[-5.0, 5.0]]), 1.0, 10.0)[0, 0]
    assert math.copysign(1, zero) == 1


@pytest.mark.parametrize("interval", [0.0, -1.0, NAN])
def test_contour_refuses_intervals_not_above_zero(interval):
    with pytest.raises(ValueError, match="^Algorithm error: Contour interval must be > 0$"):
        velmora.contour_lines_compute(np.ones((2, 2)), 1.0, interval)


def test_every_crossing_between_neighbours_is_marked():
    rng = np.random.default_rng(4)
    dem = np.cumsum(rng.normal(0, 3, (40, 50)), axis=1)
    result = velmora.contour_lines_compute(dem, 1.0, 5.0)
    crossed_right = np.floor(dem[:, :-1] / 5) != np.floor(dem[:, 1:] / 5)
    crossed_down = np.floor(dem[:-1] / 5) != np.floor(dem[1:] / 5)
    marked = ~np.isnan(result)
    assert (marked[:, :-1] | marked[:, 1:])[crossed_right].all()
    assert (marked[:-1] | marked[1:])[crossed_down].all()
    levels = result[marked]
    assert (levels % 5 == 0).all()
