"""Geomorphons: the dome and the bowl, bands, parameter errors, the flatness
distance, and a literal implementation of the rules with atan2."""
import math

import numpy as np
import pytest
import velmora

NAN = np.nan
# Landform by [falling count][rising count].
TABLE = [[1, 1, 1, 8, 8, 9, 9, 9, 10], [1, 1, 8, 8, 8, 9, 9, 9, 0], [1, 4, 6, 6, 7, 7, 9, 0, 0],
         [4, 4, 6, 6, 6, 7, 0, 0, 0], [4, 4, 5, 6, 6, 0, 0, 0, 0], [3, 3, 5, 5, 0, 0, 0, 0, 0],
         [3, 3, 3, 0, 0, 0, 0, 0, 0], [3, 3, 0, 0, 0, 0, 0, 0, 0], [2, 0, 0, 0, 0, 0, 0, 0, 0]]
DIRECTIONS = [(-1, 1), (-1, 0), (-1, -1), (0, -1), (1, -1), (1, 0), (1, 1), (0, 1)]


def literal_geomorphons(z, cell_size=1.0, flatness=1.0, radius=10, skip=0, flatness_distance=0.0):
    """The rules as stated: every view's angle by atan2, running extremes."""
    rows, cols = z.shape
    cell = abs(cell_size)
    reach, t = radius * cell, flatness * 0.017453292519943295
    far, height = flatness_distance * cell, math.tan(t) * flatness_distance * cell
    if not skip * cell < far < reach:
        far = 0.0
    out = np.zeros(z.shape, np.uint8)
    b = skip + 1
    for r in range(b, rows - b):
        for c in range(b, cols - b):
            if math.isnan(z[r, c]):
                continue
            rising = falling = 0
            for dr, dc in DIRECTIONS:
                if math.isnan(z[r + dr, c + dc]):
                    continue
                step = cell * 1.4142135623730951 if dr and dc else cell
                high, high_at, low, low_at = -math.pi / 2, 0.0, math.pi / 2, 0.0
                n = skip + 1
                while n * step < reach and 0 <= r + n * dr < rows and 0 <= c + n * dc < cols:
                    v = z[r + n * dr, c + n * dc]
                    if not math.isnan(v):
                        angle = math.atan2(v - z[r, c], n * step)
                        if angle > high:
                            high, high_at = angle, n * step
                        if angle < low:
                            low, low_at = angle, n * step
                    n += 1
                high_t = math.atan2(height, high_at) if far > 0 and high_at > far else t
                low_t = math.atan2(height, low_at) if far > 0 and low_at > far else t
                # a NaN threshold leaves every direction level
                if math.isnan(t) or (abs(high) <= high_t and abs(low) <= low_t):
                    continue
                rising += abs(high) > abs(low)
                falling += abs(low) > abs(high)
            out[r, c] = TABLE[falling][rising]
    return out


def test_dome_is_a_peak_and_bowl_a_pit():
    r, c = np.mgrid[-10:11, -10:11].astype(float)
    dome = -(r * r + c * c)
    assert velmora.geomorphons_compute(dome)[10, 10] == 2
    assert velmora.geomorphons_compute(-dome)[10, 10] == 10
    result = velmora.geomorphons_compute(dome)
    assert result.dtype == np.uint8 and result.shape == dome.shape


@pytest.mark.parametrize("skip, band", [(0, 1), (2, 3)])
def test_horizontal_dem_is_flat_inside_its_band(skip, band):
    result = velmora.geomorphons_compute(np.full((12, 15), 5.0), 1.0, 1.0, 6, skip)
    expected = np.zeros((12, 15), np.uint8)
    expected[band:-band, band:-band] = 1
    np.testing.assert_array_equal(result, expected)


@pytest.mark.parametrize("radius, skip", [(7, 6), (1, 0), (2, 0)])
def test_rays_that_see_at_most_one_cell_are_never_rising_or_falling(radius, skip):
    dem = np.random.default_rng(radius).normal(0, 50, (15, 15))
    result = velmora.geomorphons_compute(dem, 1.0, 1.0, radius, skip)
    inner = result[skip + 1:-(skip + 1), skip + 1:-(skip + 1)]
    assert (inner == 1).all()


@pytest.mark.parametrize("kwargs, message", [
    (dict(radius=0), "Radius must be > 0"),
    (dict(radius=4, skip=4), "Skip radius must be at least 1 cell smaller than the search radius"),
    (dict(flatness=0.0), "Flatness threshold must be greater than 0"),
    (dict(flatness=-1.0), "Flatness threshold must be greater than 0"),
])
def test_parameter_errors(kwargs, message):
    with pytest.raises(ValueError, match=f"^Algorithm error: {message}$"):
        velmora.geomorphons_compute(np.zeros((5, 5)), **kwargs)


def test_nan_flatness_makes_every_computed_cell_flat():
    r, c = np.mgrid[-10:11, -10:11].astype(float)
    result = velmora.geomorphons_compute(-(r * r + c * c), flatness=NAN, radius=3)
    assert (result[1:-1, 1:-1] == 1).all() and (result[0] == 0).all()


def ring_dem():
    """Flat, with a ring 0.11 higher about 8 cells from the centre (8 straight,
    8.49 diagonally): seen at under 0.8 degrees, below a 1 degree threshold
    but above the angle under which tan(1 degree) * 5 appears there."""
    r, c = np.mgrid[-10:11, -10:11]
    return np.where(np.round(np.hypot(r, c)) == 8, 0.11, 0.0)


@pytest.mark.parametrize("skip, flatness_distance, expected", [
    (0, 5.0, 10),    # beyond 5 cells a fixed height marks flatness: every ray rises
    (0, 0.0, 1),
    (0, 10.0, 1),    # not below the search radius: no effect
    (0, -3.0, 1),
    (5, 5.0, 1),     # not beyond the skip radius: no effect
])
def test_flatness_distance(skip, flatness_distance, expected):
    result = velmora.geomorphons_compute(ring_dem(), 1.0, 1.0, 10, skip, flatness_distance)
    assert result[10, 10] == expected


def test_nan_cell_is_zero_and_its_rays_are_passed_over():
    dem = np.random.default_rng(3).normal(0, 1, (9, 9))
    dem[4, 4] = NAN
    result = velmora.geomorphons_compute(dem, 1.0, 1.0, 4)
    assert result[4, 4] == 0
    np.testing.assert_array_equal(result, literal_geomorphons(dem, 1.0, 1.0, 4))


def surfaces():
    rng = np.random.default_rng(9)
    r, c = np.mgrid[0:17, 0:23].astype(float)
    walk = np.cumsum(rng.normal(size=(17, 23)), axis=0)
    holed = walk.copy()
    holed[rng.random(holed.shape) < 0.1] = NAN
    yield "random walk", walk, dict(radius=6)
    yield "with holes", holed, dict(radius=8, skip=1, flatness_distance=3.0)
    yield "integer steps (ties)", np.round(rng.normal(0, 2, (17, 23))), dict(radius=7)
    yield "plane", 0.3 * c + 0.2 * r, dict(radius=10)
    yield "plane on 30 m cells", 30 * c - 10 * r, dict(cell_size=30.0, flatness=2.0, radius=5)
    yield "cone", -np.hypot(r - 8, c - 11), dict(radius=10, flatness=0.5)
    yield "steep", 1e4 * walk, dict(radius=5, flatness_distance=2.0)
    yield "NaN flatness", walk, dict(radius=6, flatness=NAN, flatness_distance=3.0)


@pytest.mark.parametrize("name, dem, kwargs", list(surfaces()), ids=[s[0] for s in surfaces()])
def test_matches_literal_rules(name, dem, kwargs):
    """The tangent-based scan must give exactly what the angles give,
    ties and near-ties included."""
    ours = velmora.geomorphons_compute(dem, **kwargs)
    np.testing.assert_array_equal(ours, literal_geomorphons(dem, **kwargs))


@pytest.mark.parametrize("shape", [(0, 5), (5, 0), (1, 1), (2, 9)])
def test_tiny_grids(shape):
    result = velmora.geomorphons_compute(np.ones(shape), radius=3)
    assert result.shape == shape and result.dtype == np.uint8 and (result == 0).all()
