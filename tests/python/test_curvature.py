"""curvature_compute, accumulation_zones_compute and advanced_curvature on
quadratic surfaces, whose 3x3 derivatives are exact, so every value has a
closed form."""
import numpy as np
import pytest
import velmora

# Windows of quadratics sampled with w = 1, rows from north to south (x east, y north).
DOME = [[-2, -1, -2], [-1, 0, -1], [-2, -1, -2]]      # z = -(x^2 + y^2)
SADDLE = [[0, -1, 0], [1, 0, 1], [0, -1, 0]]          # z = x^2 - y^2
VALLEY = [[2, 1, 2], [1, 0, 1], [0, -1, 0]]           # z = x^2 + y: p 0, q 1, r 2
PLANE = [[-1, 0, 1], [-1, 0, 1], [-1, 0, 1]]          # z = x
TWISTED = [[0, 2, 4], [-1, 0, 1], [-2, -2, -2]]       # z = xy + x + 2y: p 1, q 2, s 1
FLAT = [[5, 5, 5]] * 3


def centre(fn, window, *args):
    return fn(np.array(window, float), *args)[1, 1]


# Twisted plane: G = 5; general 2pqs / (2 * 6^1.5), profile -2pqs / (5 * 6^1.5),
# plan 2pqs / (5 sqrt 6).
@pytest.mark.parametrize("window, general, profile, plan, zone", [
    (PLANE, 0.0, 0.0, 0.0, 4.0),
    (FLAT, 0.0, 0.0, 0.0, 4.0),
    (DOME, 2.0, 0.0, 0.0, 4.0),
    (VALLEY, -1 / np.sqrt(2), 0.0, -np.sqrt(2), 2.0),   # profile is -0: not negative
    (TWISTED, 4 / (2 * 6 ** 1.5), -4 / (5 * 6 ** 1.5), 4 / (5 * 6 ** 0.5), 3.0),
    ([[0, 1, 4], [0, 0, 0], [0, 1, 4]], None, None, None, 1.0),  # hollow: concave both ways
])
def test_general_profile_plan_and_zones(window, general, profile, plan, zone):
    if general is not None:
        assert centre(velmora.curvature_compute, window) == pytest.approx(general, abs=1e-15)
        assert centre(velmora.curvature_compute, window, 1.0, "profile") == pytest.approx(
            profile, abs=1e-15)
        assert centre(velmora.curvature_compute, window, 1.0, "plan") == pytest.approx(
            plan, abs=1e-15)
    assert centre(velmora.accumulation_zones_compute, window) == zone


@pytest.mark.parametrize("ctype, expected", [
    ("general", -1 / np.sqrt(2)),
    ("profile", 0.0),
    ("plan", -np.sqrt(2)),
    ("tangential", -np.sqrt(2)),
    ("Plan", -1 / np.sqrt(2)),      # unknown texts select general curvature
    (" plan", -1 / np.sqrt(2)),
    ("", -1 / np.sqrt(2)),
])
def test_curvature_type_keyword(ctype, expected):
    assert centre(velmora.curvature_compute, VALLEY, 1.0, ctype) == pytest.approx(expected)


def test_cell_size_scales_and_its_sign_is_dropped():
    rng = np.random.default_rng(5)
    dem = rng.normal(size=(6, 7)).cumsum(axis=1)
    for ctype in ("general", "profile", "plan"):
        a = velmora.curvature_compute(dem, 10.0, ctype)
        np.testing.assert_array_equal(a, velmora.curvature_compute(dem, -10.0, ctype))
    np.testing.assert_array_equal(velmora.advanced_curvature(dem, 10.0, "ring_kr"),
                                  velmora.advanced_curvature(dem, -10.0, "ring_kr"))


ADVANCED = ["mean_h", "gaussian_k", "unsphericity_m", "difference_e", "minimal_kmin",
            "maximal_kmax", "horizontal_kh", "vertical_kv", "horizontal_excess_khe",
            "vertical_excess_kve", "accumulation_ka", "ring_kr", "rotor", "laplacian"]
SHORT = {"mean_h": "mean", "gaussian_k": "gaussian", "unsphericity_m": "unsphericity",
         "difference_e": "difference", "minimal_kmin": "kmin", "maximal_kmax": "kmax",
         "horizontal_kh": "kh", "vertical_kv": "kv", "horizontal_excess_khe": "khe",
         "vertical_excess_kve": "kve", "accumulation_ka": "ka", "ring_kr": "kr"}
r2 = np.sqrt(2)


# Values in the order of ADVANCED. Dome: H 2, K 4, sphere-like (M 0); level, so the
# gradient-dependent ones are 0. Saddle: H 0, K -4, M 2. Valley: H -1/sqrt 2,
# kh -sqrt 2, kv 0.
@pytest.mark.parametrize("window, values", [
    (DOME, [2, 4, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, -4]),
    (SADDLE, [0, -4, 2, 0, -2, 2, 0, 0, 2, 2, 0, 4, 0, 0]),
    (VALLEY, [-1 / r2, 0, 1 / r2, 1 / r2, -r2, 0, -r2, 0, 0, r2, 0, 0, 0, 2]),
    # Twisted plane: rotor ((p^2 - q^2) s - pq (r - t)) / G^1.5 = -3 / 5^1.5;
    # K = -1 / 36; kh, kv as in the table above.
    (TWISTED, [4 / (2 * 6 ** 1.5), -1 / 36, None, None, None, None, 4 / (5 * 6 ** 0.5),
               -4 / (5 * 6 ** 1.5), None, None, -16 / (25 * 6 ** 2), None, -3 / 5 ** 1.5, 0]),
])
def test_advanced_curvatures(window, values):
    for ctype, expected in zip(ADVANCED, values):
        if expected is None:
            continue
        got = centre(velmora.advanced_curvature, window, 1.0, ctype)
        assert got == pytest.approx(expected, abs=1e-12), ctype
        if ctype in SHORT:
            assert centre(velmora.advanced_curvature, window, 1.0, SHORT[ctype]) == got


def test_advanced_curvatures_agree_with_each_other():
    """The identities that tie the Florinsky curvatures together, on rough terrain."""
    rng = np.random.default_rng(11)
    dem = rng.normal(size=(30, 30)).cumsum(axis=0).cumsum(axis=1)
    k = {c: velmora.advanced_curvature(dem, 2.0, c)[1:-1, 1:-1] for c in ADVANCED}
    np.testing.assert_allclose(k["mean_h"], velmora.curvature_compute(dem, 2.0)[1:-1, 1:-1])
    np.testing.assert_allclose(k["horizontal_kh"], velmora.curvature_compute(dem, 2.0, "plan")[1:-1, 1:-1])
    np.testing.assert_allclose(k["minimal_kmin"] * k["maximal_kmax"], k["gaussian_k"],
                               rtol=1e-9, atol=1e-12)
    np.testing.assert_allclose(k["maximal_kmax"] - k["minimal_kmin"], 2 * k["unsphericity_m"],
                               atol=1e-12)
    np.testing.assert_allclose(k["horizontal_excess_khe"] + k["vertical_excess_kve"],
                               2 * k["unsphericity_m"], atol=1e-12)
    np.testing.assert_allclose(k["ring_kr"], k["horizontal_excess_khe"] * k["vertical_excess_kve"],
                               rtol=1e-9, atol=1e-12)
    np.testing.assert_allclose(k["accumulation_ka"], k["horizontal_kh"] * k["vertical_kv"])


@pytest.mark.parametrize("ctype", ["Mean_H", " mean_h", "mean_h ", "mea", "", "rot", "general"])
def test_unknown_advanced_keyword(ctype):
    with pytest.raises(ValueError) as raised:
        velmora.advanced_curvature(np.zeros((4, 4)), 1.0, ctype)
    assert str(raised.value) == f"Unknown curvature type: {ctype}"


def test_array_errors_come_before_the_keyword():
    with pytest.raises(ValueError, match="contiguous"):
        velmora.advanced_curvature(np.zeros((6, 6))[:, ::2], 1.0, "nonsense")
