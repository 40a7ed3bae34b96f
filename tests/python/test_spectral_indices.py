"""Spectral indices: the worked values, the zero-denominator rule, alignment
and argument errors, empty shapes, and the Landsat scene against NumPy
expressions of the same formulas."""
import pathlib
import re

import numpy as np
import pytest
import velmora

from conftest import assert_same_bits_on_one_cpu

NAN, INF = np.nan, np.inf
LANDSAT = pathlib.Path(__file__).resolve().parents[1] / "data" / "L7_ETMs_crop.tif"

# Each normalised difference: its parameters, the first being a in (a - b) / (a + b).
NORMALIZED_DIFFERENCES = {
    "ndvi_compute": ("nir", "red"),
    "ndwi_compute": ("green", "nir"),
    "mndwi_compute": ("green", "swir"),
    "nbr_compute": ("nir", "swir"),
    "ndre_compute": ("nir", "red_edge"),
    "gndvi_compute": ("nir", "green"),
    "ngrdi_compute": ("green", "red"),
    "ndsi_compute": ("green", "swir"),
    "ndbi_compute": ("swir", "nir"),
    "ndmi_compute": ("nir", "swir"),
    "normalized_diff": ("a", "b"),
    "sar_dual_pol_water_index": ("co_pol", "cross_pol"),
}
FORMULA_BANDS = {
    "bsi_compute": ("swir", "nir", "red", "blue"),
    "evi_compute": ("nir", "red", "blue"),
    "evi2_compute": ("nir", "red"),
    "reci_compute": ("nir", "red_edge"),
    "savi_compute": ("nir", "red"),
    "msavi_compute": ("nir", "red"),
}
ALL_BANDS = {**NORMALIZED_DIFFERENCES, **FORMULA_BANDS}


def a2(*values):
    return np.array([values], dtype=float)


@pytest.mark.parametrize("name, bands", NORMALIZED_DIFFERENCES.items())
def test_each_normalized_difference_takes_its_bands_by_name(name, bands):
    a, b = bands
    x, y = a2(0.8, 0.2, 5.0), a2(0.2, 0.6, -1.0)
    expected = (x - y) / (x + y)
    np.testing.assert_array_equal(getattr(velmora, name)(**{a: x, b: y}), expected)
    np.testing.assert_array_equal(getattr(velmora, name)(x, y), expected)


@pytest.mark.parametrize("a, b, expected", [
    # The worked example: a NaN input, a zero sum and a sum of +3 and -3.
    ([[0.5, NAN], [0.0, 3.0]], [[0.1, 0.2], [0.0, -3.0]], [[0.4 / 0.6, NAN], [NAN, NAN]]),
    ([[1e-10]], [[0.0]], [[1.0]]),      # |s| equal to the threshold is computed
    ([[6e-11]], [[3e-11]], [[NAN]]),    # below it is not
    ([[INF]], [[1.0]], [[NAN]]),        # infinity over infinity
    ([[INF]], [[-INF]], [[NAN]]),       # NaN sum passes the test, gives NaN
    ([[1e308]], [[1e308]], [[0.0]]),    # the sum overflows, the difference is 0
    ([[-0.0]], [[2.0]], [[-1.0]]),
])
def test_normalized_difference_worked_values(a, b, expected):
    got = velmora.normalized_diff(np.array(a, dtype=float), np.array(b, dtype=float))
    np.testing.assert_array_equal(got, np.array(expected))


def test_same_array_for_both_bands():
    x = a2(2.0, 1e-11, 0.0, -4.0, 5e-11)
    np.testing.assert_array_equal(velmora.ndvi_compute(x, x), a2(0.0, NAN, NAN, 0.0, 0.0))


@pytest.mark.parametrize("call, expected", [
    # Closed forms of the formulas, evaluated by hand.
    (lambda: velmora.evi_compute(a2(0.5), a2(0.1), a2(0.05)), 0.5797101449275363),  # D = 1.725
    (lambda: velmora.evi2_compute(a2(0.5), a2(0.1)), 0.5747126436781609),  # D = 1.74
    (lambda: velmora.evi2_compute(a2(0.0), a2(0.0)), 0.0),  # D = 1
    (lambda: velmora.savi_compute(a2(0.5), a2(0.1)), 0.5454545454545454),
    (lambda: velmora.savi_compute(a2(0.5), a2(0.1), l_factor=1), 2 * 0.4 / 1.6),
    (lambda: velmora.msavi_compute(a2(0.5), a2(0.1)), 0.5527864045000421),  # t = 2, R = 0.8
    (lambda: velmora.msavi_compute(a2(0.0), a2(0.0)), 0.0),
    (lambda: velmora.msavi_compute(a2(1.0), a2(-0.5)), NAN),  # R = -3
    (lambda: velmora.msavi_compute(a2(0.0), a2(-0.125)), 0.5),  # R = 0 exactly: t / 2
    (lambda: velmora.reci_compute(a2(2.0), a2(1.0)), 1.0),
    (lambda: velmora.reci_compute(a2(0.0), a2(0.0)), NAN),
    (lambda: velmora.reci_compute(a2(1.0), a2(1e-10)), 1e10 - 1.0),
    (lambda: velmora.reci_compute(a2(1.0), a2(-5e-11)), NAN),
    (lambda: velmora.bsi_compute(a2(0.3), a2(0.5), a2(0.1), a2(0.05)), -0.15789473684210528),
    (lambda: velmora.bsi_compute(a2(0.0), a2(0.0), a2(0.0), a2(0.0)), NAN),
    (lambda: velmora.bsi_compute(a2(0.7), a2(0.7), a2(0.7), a2(0.7)), 0.0),
    (lambda: velmora.evi_compute(a2(0.5), a2(0.1), a2(NAN), c2=0.0), NAN),  # NaN blue unused
    (lambda: velmora.evi_compute(a2(0.5), a2(0.1), a2(0.05), g=NAN), NAN),
    (lambda: velmora.evi_compute(a2(0.0), a2(0.0), a2(0.0), l=5e-11), NAN),  # D below 1e-10
])
def test_formula_index_values(call, expected):
    np.testing.assert_array_equal(call(), a2(expected))


def test_savi_without_soil_factor_is_ndvi():
    rng = np.random.default_rng(7)
    nir, red = rng.normal(size=(9, 11)), rng.normal(size=(9, 11))
    nir[2, 3] = NAN
    red[4, 4] = -nir[4, 4]
    np.testing.assert_array_equal(velmora.savi_compute(nir, red, l_factor=0.0),
                                  velmora.ndvi_compute(nir, red))


@pytest.fixture(scope="module")
def landsat():
    """Bands 1-5 and 7 of a 128 x 128 Landsat 7 ETM+ crop, as float64."""
    rasterio = pytest.importorskip("rasterio")
    with rasterio.open(LANDSAT) as src:
        bands = src.read().astype(np.float64)
    return dict(zip(("blue", "green", "red", "nir", "swir", "swir2"), bands))


def test_landsat_indices_equal_numpy_expressions(landsat):
    b = landsat
    nir, red, green, blue, swir = b["nir"], b["red"], b["green"], b["blue"], b["swir"]
    with np.errstate(divide="ignore", invalid="ignore"):
        def guarded(x, d):
            return np.where(np.abs(d) < 1e-10, NAN, x / d)

        def nd(x, y):
            return guarded(x - y, x + y)
        expected = {
            "ndvi": (velmora.ndvi_compute(nir, red), nd(nir, red)),
            "ndwi": (velmora.ndwi_compute(green, nir), nd(green, nir)),
            "nbr": (velmora.nbr_compute(nir, b["swir2"]), nd(nir, b["swir2"])),
            "evi": (velmora.evi_compute(nir, red, blue),
                    guarded((nir - red) * 2.5, ((nir + 6.0 * red) - 7.5 * blue) + 1.0)),
            "savi": (velmora.savi_compute(nir, red), 1.5 * ((nir - red) / ((nir + red) + 0.5))),
            "bsi": (velmora.bsi_compute(swir, nir, red, blue),
                    ((swir + red) - (nir + blue)) / ((swir + red) + (nir + blue))),
            "msavi": (velmora.msavi_compute(nir, red),
                      ((2 * nir + 1) - np.sqrt((2 * nir + 1) ** 2 + (nir - red) * -8.0)) * 0.5),
        }
    for name, (ours, numpy) in expected.items():
        np.testing.assert_array_equal(ours, numpy, err_msg=name)
    # Vegetation shows: NDVI spans a real range on the scene.
    ndvi = expected["ndvi"][0]
    assert np.nanmin(ndvi) < 0.0 < np.nanmax(ndvi)


def test_shape_mismatch_names_the_reference_and_the_other_band():
    with pytest.raises(ValueError) as e:
        velmora.ndvi_compute(np.zeros((3, 4)), np.zeros((3, 5)))
    assert str(e.value) == "Shape mismatch (input raster 1 vs raster 0): expected (3, 4) (rows, cols), got (3, 5)"


@pytest.mark.parametrize("call, got", [
    # Pairwise checks in the stated order: for BSI red, then nir, then blue.
    (lambda ok, bad: velmora.bsi_compute(ok, bad, ok, np.zeros((5, 5))), "(2, 3)"),
    (lambda ok, bad: velmora.bsi_compute(ok, np.zeros((2, 3)), np.zeros((4, 4)), ok), "(4, 4)"),
    (lambda ok, bad: velmora.evi_compute(ok, ok, bad), "(2, 3)"),
    (lambda ok, bad: velmora.evi_compute(ok, np.zeros((1, 1)), bad), "(1, 1)"),
])
def test_first_failing_pairwise_check_decides(call, got):
    with pytest.raises(ValueError, match=r"input raster 1 vs raster 0\): expected \(2, 2\) "
                                          r"\(rows, cols\), got " + re.escape(got)):
        call(np.zeros((2, 2)), np.zeros((2, 3)))


def test_argument_errors():
    with pytest.raises(TypeError, match=r"^argument 'nir': .*float32"):
        velmora.ndvi_compute(np.zeros((2, 2), np.float32), np.zeros((2, 2)))
    with pytest.raises(TypeError, match="argument 'red'"):
        velmora.ndvi_compute(np.zeros((2, 2)), [[1.0, 2.0]])
    with pytest.raises(TypeError, match="argument 'l_factor'"):
        velmora.savi_compute(np.zeros((2, 2)), np.zeros((2, 2)), "half")
    with pytest.raises(TypeError):
        velmora.ndvi_compute(np.zeros((2, 2)))
    with pytest.raises(ValueError, match="^array must be contiguous C-order$"):
        velmora.ndvi_compute(np.zeros((4, 4))[:, ::2], np.zeros((4, 2)))
    # Parameters are converted before the bands: a bad g wins over a strided band.
    with pytest.raises(TypeError, match="argument 'g'"):
        velmora.evi_compute(np.zeros((4, 4))[:, ::2], np.zeros((4, 2)), np.zeros((4, 2)), g=None)


@pytest.mark.parametrize("name", ALL_BANDS)
@pytest.mark.parametrize("shape", [(0, 5), (3, 0), (0, 0)])
def test_empty_bands_give_empty_results(name, shape):
    bands = [np.zeros(shape)] * len(ALL_BANDS[name])
    out = getattr(velmora, name)(*bands)
    assert out.shape == shape and out.dtype == np.float64


def test_cell_size_of_the_water_index_changes_nothing():
    rng = np.random.default_rng(3)
    vv, vh = rng.random((6, 7)), rng.random((6, 7))
    reference = velmora.sar_dual_pol_water_index(vv, vh)
    for cell in (-5.0, 0.0, NAN, 30.0):
        np.testing.assert_array_equal(velmora.sar_dual_pol_water_index(vv, vh, cell_size=cell),
                                      reference)


def test_same_bits_on_one_cpu(tmp_path):
    rng = np.random.default_rng(11)
    band = rng.normal(size=(300, 257))
    band[rng.random(band.shape) < 0.05] = NAN
    assert_same_bits_on_one_cpu(tmp_path, band,
                                "velmora.ndvi_compute(d, d[::-1].copy())",
                                "velmora.evi_compute(d, d[:, ::-1].copy(), d * 0.5)",
                                "velmora.msavi_compute(d, d[::-1].copy())")
