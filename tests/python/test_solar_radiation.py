"""solar_radiation_compute: tilted planes against a sample-by-sample reference
of the clear-sky model with the closed-form incidence, the worked values,
level cells as the horizontal plane, the polar day counted once, and edges."""
import math

import numpy as np
import pytest
import velmora

from conftest import assert_same_bits_on_one_cpu


def sun_samples(latitude, day, dt=0.5):
    """Times of the samples, hours: every dt from sunrise to sunset; under
    the midnight sun 24 h after sunrise is not sampled again."""
    g = (day - 1) * 2 * math.pi / 365
    decl = (0.006918 - 0.399912 * math.cos(g) + 0.070257 * math.sin(g)
            - 0.006758 * math.cos(2 * g) + 0.000907 * math.sin(2 * g)
            - 0.002697 * math.cos(3 * g) + 0.00148 * math.sin(3 * g))
    e0 = (1.00011 + 0.034221 * math.cos(g) + 0.00128 * math.sin(g)
          + 0.000719 * math.cos(2 * g) + 0.000077 * math.sin(2 * g))
    phi = math.radians(latitude)
    x = -math.tan(phi) * math.tan(decl)
    half_day = (180.0 if x < -1 else 0.0 if x > 1 else math.degrees(math.acos(x))) / 15
    sunrise, sunset = 12 - half_day, 12 + half_day
    times = [sunrise + i * dt for i in range(math.ceil((sunset - sunrise) / dt) + 1)]
    times = [t for t in times if t < sunset or (t == sunset and x >= -1)]
    return times, decl, 1367 * e0, phi


def reference_total(slope, aspect, latitude, day, dt=0.5):
    """Daily Wh/m² on a plane of `slope` and `aspect` (radians, aspect the
    downslope direction clockwise from north), summed sample by sample."""
    times, decl, extraterrestrial, phi = sun_samples(latitude, day, dt)
    beam = diffuse = global_day = 0.0
    for t in times:
        w = (t - 12) * (math.pi / 12)
        # Grouped as the model groups it: at sunrise the sign of a sum near 0
        # decides whether the sample counts.
        sin_alt = math.cos(w) * (math.cos(decl) * math.cos(phi)) + math.sin(phi) * math.sin(decl)
        if sin_alt <= 0:
            continue
        alt = math.asin(sin_alt)
        r = (math.sin(decl) - math.sin(phi) * sin_alt) / (math.cos(phi) * math.cos(alt))
        azimuth = math.acos(min(1.0, max(-1.0, r)))
        if w > 0:
            azimuth = 2 * math.pi - azimuth
        air_mass = 1 / (sin_alt + 0.50572 * (math.degrees(alt) + 6.07995) ** -1.6364)
        beam_normal = extraterrestrial * 0.7 ** air_mass
        global_h = beam_normal * sin_alt / 0.7
        cos_i = (sin_alt * math.cos(slope)
                 + math.cos(alt) * math.sin(slope) * math.cos(azimuth - aspect))
        beam += beam_normal * max(cos_i, 0.0) * dt
        diffuse += 0.3 * global_h * (1 + math.cos(slope)) / 2 * dt
        global_day += global_h * dt
    return beam + diffuse + 0.2 * global_day * (1 - math.cos(slope)) / 2


def plane(p, q, shape=(6, 7)):
    """z rising by p per column (east) and q per row (south), cell size 1."""
    rows, cols = np.indices(shape)
    return p * cols + q * rows


@pytest.mark.parametrize("p, q, latitude, day", [
    (0.0, -0.1, 45.0, 172),    # the worked south-facing plane
    (0.0, 0.1, 45.0, 172),     # facing north
    (-0.5, 0.0, 45.0, 80),     # facing east, equinox
    (0.75, 0.25, 45.0, 355),   # steep, facing west-north-west, winter
    (0.25, -0.5, -33.0, 10),   # southern summer, facing south-west
    (0.0, 2.0, 60.0, 172),     # steep north face: the sun behind it much of the day
    (0.125, 0.125, 0.0, 200),  # equator
])
def test_tilted_planes_match_the_closed_form(p, q, latitude, day):
    total = velmora.solar_radiation_compute(plane(p, q), 1.0, latitude, day)
    slope = math.atan(math.hypot(p, q))
    aspect = math.atan2(-p, q) % (2 * math.pi)  # downslope, clockwise from north
    expected = reference_total(slope, aspect, latitude, day)
    np.testing.assert_allclose(total[1:-1, 1:-1], expected, rtol=1e-12)
    assert np.isnan(total[[0, -1], :]).all() and np.isnan(total[:, [0, -1]]).all()


def test_worked_values():
    south = velmora.solar_radiation_compute(plane(0.0, -0.1), 1.0, 45.0, 172)
    north = velmora.solar_radiation_compute(plane(0.0, 0.1), 1.0, 45.0, 172)
    assert south[2, 3] == pytest.approx(9800.5, abs=0.05)
    assert north[2, 3] == pytest.approx(9526.9, abs=0.05)
    assert len(sun_samples(45.0, 172)[0]) == 31


def test_level_cells_are_the_horizontal_plane():
    """A level cell has no aspect, but with slope 0 the aspect takes no part."""
    dem = np.full((6, 9), 120.0)
    dem[:, 5:] += np.arange(4) * 0.3  # a tilted part east of the level part
    total = velmora.solar_radiation_compute(dem, 30.0, 45.0, 172)
    horizontal = reference_total(0.0, 0.0, 45.0, 172)
    np.testing.assert_allclose(total[1:-1, 1:4], horizontal, rtol=1e-13)
    assert not np.isclose(total[2, 6], horizontal)


@pytest.mark.parametrize("latitude, day, samples", [
    (80.0, 172, 48),    # polar day: 0 h to 23.5 h, the midnight sun once
    (-75.0, 355, 48),   # polar day in the south
    (66.0, 172, 45),    # a sunrise just after 1 h
])
def test_day_length_and_the_polar_day(latitude, day, samples):
    times, *_ = sun_samples(latitude, day)
    assert len(times) == samples
    total = velmora.solar_radiation_compute(np.zeros((3, 3)), 1.0, latitude, day)
    assert total[1, 1] == pytest.approx(reference_total(0.0, 0.0, latitude, day), rel=1e-13)


def test_polar_night_and_faces_away_from_the_sun():
    assert velmora.solar_radiation_compute(plane(0.0, -0.1), 1.0, 80.0, 355)[2, 2] == 0.0
    # A north face far steeper than the noon sun (10 degrees high at 60 N in
    # January) gets no beam, only diffuse and reflected light.
    total = velmora.solar_radiation_compute(plane(0.0, 20.0), 1.0, 60.0, 20)[2, 2]
    assert 0 < total < reference_total(0.0, 0.0, 60.0, 20)
    assert total == pytest.approx(reference_total(math.atan(20.0), 0.0, 60.0, 20), rel=1e-12)


def test_nan_cells_borders_and_small_grids():
    dem = plane(0.1, 0.2, (7, 7))
    dem[3, 3] = np.nan
    total = velmora.solar_radiation_compute(dem)
    assert np.isnan(total[2:5, 2:5]).all() and np.isfinite(total[1, 1])
    for shape in [(2, 5), (5, 2), (1, 1)]:
        assert np.isnan(velmora.solar_radiation_compute(np.zeros(shape))).all()
    for shape in [(0, 4), (4, 0), (0, 0)]:
        assert velmora.solar_radiation_compute(np.zeros(shape)).shape == shape


@pytest.mark.parametrize("day", [0, 366])
def test_day_outside_the_year(day):
    with pytest.raises(ValueError, match=r"^Algorithm error: Day must be 1-365$"):
        velmora.solar_radiation_compute(np.zeros((3, 3)), 1.0, 45.0, day)


def test_first_and_last_day_and_argument_types():
    for day in (1, 365):
        assert np.isfinite(velmora.solar_radiation_compute(np.zeros((3, 3)), day=day)[1, 1])
    with pytest.raises(OverflowError):
        velmora.solar_radiation_compute(np.zeros((3, 3)), day=-1)
    with pytest.raises(TypeError, match="argument 'day'"):
        velmora.solar_radiation_compute(np.zeros((3, 3)), day=1.5)


def test_same_bits_on_one_cpu(tmp_path):
    rng = np.random.default_rng(3)
    dem = np.cumsum(rng.normal(size=(60, 70)), axis=0)
    assert_same_bits_on_one_cpu(tmp_path, dem, "velmora.solar_radiation_compute(d, 10.0, 52.0, 100)")
