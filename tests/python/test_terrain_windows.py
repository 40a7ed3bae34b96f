"""What every 3x3 terrain derivative shares: the one-cell NaN border, NaN
spreading over a window, tiny and empty inputs, and results that do not
depend on the number of threads."""
import numpy as np
import pytest
import velmora

from conftest import run_on_one_cpu

DERIVATIVES = {
    "slope": "velmora.slope(dem, 3.0)",
    "aspect": "velmora.aspect_degrees(dem, 3.0)",
    "northness": "velmora.northness_compute(dem, 3.0)",
    "eastness": "velmora.eastness_compute(dem, 3.0)",
    "hillshade": "velmora.hillshade_compute(dem, 3.0, 200.0, 30.0)",
    "multidirectional": "velmora.multidirectional_hillshade(dem, 3.0)",
    "general": "velmora.curvature_compute(dem, 3.0)",
    "profile": "velmora.curvature_compute(dem, 3.0, 'profile')",
    "plan": "velmora.curvature_compute(dem, 3.0, 'plan')",
    "zones": "velmora.accumulation_zones_compute(dem, 3.0)",
    **{f"advanced {c}": f"velmora.advanced_curvature(dem, 3.0, '{c}')"
       for c in ["mean_h", "gaussian_k", "unsphericity_m", "difference_e", "minimal_kmin",
                 "maximal_kmax", "horizontal_kh", "vertical_kv", "horizontal_excess_khe",
                 "vertical_excess_kve", "accumulation_ka", "ring_kr", "rotor", "laplacian"]},
    "shape index": "velmora.shape_index_compute(dem, 3.0)",
    "curvedness": "velmora.curvedness_compute(dem, 3.0)",
    "uncertainty": "velmora.uncertainty_slope(dem, 3.0, 0.5)",
}


def run(name, dem):
    return eval(DERIVATIVES[name], {"velmora": velmora, "dem": dem})


def rough(rows, cols, seed=1):
    """Terrain with no level, planar or symmetric window."""
    rng = np.random.default_rng(seed)
    r, c = np.mgrid[0:rows, 0:cols]
    return 40 * np.sin(0.7 * r) * np.cos(0.5 * c) + 3 * c + rng.normal(0, 2, (rows, cols))


@pytest.mark.parametrize("name", DERIVATIVES)
def test_nan_spreads_over_its_window(name):
    dem = rough(9, 8)
    dem[4, 3] = np.nan
    expected = np.ones(dem.shape, bool)
    expected[1:-1, 1:-1] = False
    expected[3:6, 2:5] = True
    np.testing.assert_array_equal(np.isnan(run(name, dem)), expected)


@pytest.mark.parametrize("shape", [(1, 6), (6, 1), (2, 2), (5, 1), (2, 7), (7, 2), (0, 5),
                                   (5, 0), (0, 0)])
def test_too_small_for_a_window(shape):
    dem = np.arange(float(np.prod(shape))).reshape(shape)
    for name in DERIVATIVES:
        result = run(name, dem)
        assert result.shape == shape and result.dtype == np.float64, name
        assert np.isnan(result).all(), name


def test_same_bits_on_one_thread_and_on_all(tmp_path):
    dem = rough(300, 257, seed=4)
    dem[np.random.default_rng(9).random(dem.shape) < 0.01] = np.nan
    path = tmp_path / "dem.npy"
    np.save(path, dem)
    calls = "\n".join(f"print({call}.tobytes().hex())" for call in DERIVATIVES.values())
    single = run_on_one_cpu(f"import numpy as np, velmora\ndem = np.load({str(path)!r})\n{calls}")
    assert single.split() == [run(name, dem).tobytes().hex() for name in DERIVATIVES]


@pytest.mark.parametrize("name", [*DERIVATIVES, "tri"])
def test_rows_with_and_without_nan_agree(name):
    # Rows free of NaN run as one vector loop, rows near a NaN cell by cell:
    # a NaN on the west edge sends rows 9-11 down the second path, and every
    # cell whose window does not hold it must keep its bits.
    call = (lambda dem: velmora.tri_compute(dem, 3.0)) if name == "tri" else (
        lambda dem: run(name, dem))
    dem = rough(20, 41, seed=7)
    holed = dem.copy()
    holed[10, 0] = np.nan
    away = np.ones(dem.shape, bool)
    away[9:12, :2] = False
    assert call(holed)[away].tobytes() == call(dem)[away].tobytes()
