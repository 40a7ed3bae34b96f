"""The module frame: import, registration, the call frame and the NumPy bridge,
seen from Python."""
import subprocess
import sys

import numpy as np
import pytest
import velmora

from conftest import python_env

# The module's functions in their fixed relative order; those built so far
# must appear in __all__ in exactly this order.
ORDER = """slope aspect_degrees hillshade_compute multidirectional_hillshade curvature_compute
tpi_compute tri_compute geomorphons_compute northness_compute eastness_compute dev_compute
shape_index_compute curvedness_compute sky_view_factor_compute uncertainty_slope
viewshed_compute openness_positive openness_negative mrvbf_compute vrm_compute
advanced_curvature fill_depressions priority_flood_fill flow_direction_d8 flow_direction_dinf
flow_accumulation_d8 twi_compute hand_compute breach_fill flow_accumulation_mfd_compute
stream_network_compute ndvi_compute ndwi_compute savi_compute normalized_diff mndwi_compute
nbr_compute evi_compute bsi_compute ndre_compute gndvi_compute ngrdi_compute reci_compute
ndsi_compute ndbi_compute ndmi_compute msavi_compute evi2_compute morph_erode morph_dilate
morph_opening morph_closing morph_gradient morph_top_hat morph_black_hat focal_mean focal_std
focal_range focal_min focal_max focal_sum focal_median solar_radiation_compute
surface_area_ratio_compute valley_depth_compute convergence_index_compute
landform_classification_compute wind_exposure_compute contour_lines_compute
cost_distance_compute feature_preserving_smoothing_compute gaussian_smoothing_compute
log_transform_compute accumulation_zones_compute viewshed_xdraw_compute
horizon_angle_map_compute watershed_compute flow_accumulation_tfga_compute
flow_accumulation_adaptive_mfd priority_flood_flat_compute strahler_order_compute
flow_path_length_compute kmeans_compute isodata_compute idw_interpolation
nearest_neighbor_interpolation natural_neighbor_interpolation label_patches_compute
shannon_diversity_compute simpson_diversity_compute patch_density_compute
landscape_metrics_compute sobel_edge_compute laplacian_compute haralick_glcm_compute
extract_at_points predict_raster relief_compute sar_linear_to_db sar_db_to_linear
sar_dual_pol_water_index sar_water_mask sar_lee_filter excess_topography_compute
energy_cone_compute laharz_compute melton_ruggedness_compute chi_compute ksn_compute
knickpoints_compute concavity_compute divide_migration_compute zonal_statistics_compute
ordinary_kriging_interpolation linear_trend_compute mann_kendall_compute slic_compute
felzenszwalb_compute pansharpen_compute cog_fetch cog_fetch_full cog_info stac_search
stac_sign_href composite""".split()


def test_registration_order_and_module_surface():
    assert len(ORDER) == 125
    assert velmora.__doc__ == ""
    assert isinstance(velmora.__all__, list)
    assert velmora.__all__ == [name for name in ORDER if name in velmora.__all__]
    public = {name for name in dir(velmora) if not name.startswith("__")}
    assert public == set(velmora.__all__)
    for name in velmora.__all__:
        fn = getattr(velmora, name)
        assert fn.__name__ == name and fn.__module__ == "velmora"
        assert fn.__self__ is velmora
        assert fn.__text_signature__.startswith("(")  # from the docstring's first line
        assert fn.__doc__  # the description after the signature line


def test_reimport_returns_the_same_module():
    code = ("import sys, velmora\nfirst = velmora\ndel sys.modules['velmora']\n"
            "import velmora\nprint(velmora is first)")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env=python_env())
    assert out.stdout.strip() == "True"


def test_sub_interpreter_is_refused():
    code = """
import _xxsubinterpreters as si
import velmora
interp = si.create()
try:
    si.run_string(interp, "import velmora")
except si.RunFailedError as e:
    print("refused", e)
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env=python_env())
    assert out.stdout.startswith("refused") and "ImportError" in out.stdout


@pytest.mark.parametrize("call, kind, text", [
    (lambda d: velmora.slope(), TypeError,
     "slope() missing 1 required positional argument: 'dem'"),
    (lambda d: velmora.slope(d, 1.0, "degrees", 4), TypeError,
     "slope() takes from 1 to 3 positional arguments but 4 were given"),
    (lambda d: velmora.slope(d, cel_size=1.0), TypeError,
     "slope() got an unexpected keyword argument 'cel_size'"),
    (lambda d: velmora.slope(d, 2.0, cell_size=1.0), TypeError,
     "slope() got multiple values for argument 'cell_size'"),
    (lambda d: velmora.slope(d, units=1), TypeError,
     "argument 'units': 'int' object cannot be converted to 'str'"),
    (lambda d: velmora.slope(np.asfortranarray(np.zeros((3, 4)))), ValueError,
     "array must be contiguous C-order"),
    (lambda d: velmora.slope(np.zeros((3, 4))[:, ::2]), ValueError,
     "array must be contiguous C-order"),
    (lambda d: velmora.slope(np.zeros((4, 3)).T), ValueError,
     "array must be contiguous C-order"),
])
def test_call_frame_messages(call, kind, text):
    with pytest.raises(kind) as info:
        call(np.zeros((3, 3)))
    assert type(info.value) is kind and str(info.value) == text


@pytest.mark.parametrize("dem", [
    np.zeros((3, 3), np.float32), np.zeros((3, 3), np.int64), [[0.0] * 3] * 3,
    np.zeros((2, 3, 3)), np.zeros(9),
])
def test_no_dtype_or_dimension_coercion(dem):
    with pytest.raises(TypeError, match=r"^argument 'dem': "):
        velmora.slope(dem)


def test_cell_size_accepts_int_and_index_objects():
    dem = np.add.outer(np.zeros(4), np.arange(4.0)) * 30
    expected = velmora.slope(dem, 30.0)
    np.testing.assert_array_equal(velmora.slope(dem, 30), expected)
    np.testing.assert_array_equal(velmora.slope(dem, np.int32(30)), expected)


def test_results_are_fresh_writeable_c_arrays():
    dem = np.random.default_rng(0).random((6, 7))
    before = dem.copy()
    result = velmora.slope(dem)
    assert result.dtype == np.float64 and result.shape == dem.shape
    assert result.flags.c_contiguous and result.flags.writeable and result.flags.owndata is False
    assert not np.shares_memory(result, dem)
    np.testing.assert_array_equal(dem, before)  # inputs are never written
    result[...] = 1.0  # the buffer belongs to the array now
    del result


@pytest.mark.parametrize("shape", [(0, 5), (5, 0), (0, 0), (1, 1), (1, 6), (6, 1), (2, 2), (2, 9)])
def test_tiny_and_empty_inputs(shape):
    result = velmora.slope(np.ones(shape))
    assert result.shape == shape and result.dtype == np.float64
    assert np.isnan(result).all()


# Grids with no cells but 2^40 rows (Z) or 2^40 columns (W): each call gives
# what it gives for a few rows, at once, rather than walking rows of nothing
# (which took hours) or sizing work by the rows (MemoryError). An array
# result is shown by its shape, a tuple by its members, an error by its text.
N = 2**40
EMPTY_GRID_CALLS = [
    ("flow_accumulation_d8(Z.astype(np.uint8))", (N, 0)),
    ("breach_fill(Z)", (N, 0)),
    ("fill_depressions(Z)", (N, 0)),
    ("priority_flood_fill(Z)", (N, 0)),
    ("priority_flood_flat_compute(Z)", (N, 0)),
    ("flow_direction_d8(Z)", (N, 0)),
    ("flow_accumulation_mfd_compute(Z)", (N, 0)),
    ("flow_accumulation_tfga_compute(Z)", (N, 0)),
    ("flow_accumulation_adaptive_mfd(Z)", (N, 0)),
    ("stream_network_compute(Z)", (N, 0)),
    ("twi_compute(Z)", (N, 0)),
    ("hand_compute(Z)", (N, 0)),
    ("divide_migration_compute(Z, Z, Z)", []),
    ("felzenszwalb_compute(np.zeros((3,) + Z.shape))",
     "ValueError: Algorithm error: Felzenszwalb requires raster >= 2x2"),
    ("slic_compute(np.zeros((3,) + Z.shape))", "ValueError: Algorithm error: SLIC requires raster >= 2x2"),
    ("horizon_angle_map_compute(Z, 1.0, 30.0, 2**62)", (N, 0)),
    ("sky_view_factor_compute(Z)", (N, 0)),
    ("openness_positive(Z)", (N, 0)),
    ("openness_negative(Z, 1.0, 8, 2**62)", (N, 0)),
    ("wind_exposure_compute(Z)", (N, 0)),
    ("solar_radiation_compute(Z)", (N, 0)),
    ("mrvbf_compute(Z)", ((N, 0), (N, 0))),
    ("linear_trend_compute(np.zeros((3,) + Z.shape))", ((N, 0),) * 4),
    ("mann_kendall_compute(np.zeros((3,) + Z.shape))", ((N, 0),) * 4),
    ("pansharpen_compute(Z, np.zeros((3,) + Z.shape))", (3, N, 0)),
    ("pansharpen_compute(Z, np.zeros((3,) + Z.shape), method='pca')",
     "ValueError: Algorithm error: PCA pansharpening: need \u22652 valid pixels to estimate covariance"),
    ("predict_raster([Z, Z], lambda x: x[:, 0])", (N, 0)),
    ("kmeans_compute(Z)", "ValueError: Algorithm error: Not enough valid pixels (0) for 5 clusters"),
    ("isodata_compute(Z)", "ValueError: Algorithm error: Not enough valid pixels for ISODATA"),
    ("landscape_metrics_compute(Z)", "ValueError: No valid cells in classification"),
    ("zonal_statistics_compute(Z, Z)", (N, 0)),
    ("excess_topography_compute(Z)", (N, 0)),
    ("excess_topography_compute(W)", (0, N)),
    ("geomorphons_compute(W, 1.0, 1.0, 2**40)", (0, N)),
    ("convergence_index_compute(Z, 1.0, 2**40)", (N, 0)),
    ("relief_compute(Z)", (N, 0, 4)),
]


def test_grids_without_cells_are_answered_at_once():
    script = f"""
import numpy as np, velmora
Z, W = np.zeros(({N}, 0)), np.zeros((0, {N}))
def shown(result):
    if isinstance(result, np.ndarray):
        return result.shape
    return type(result)(shown(r) for r in result)
for call in {[c for c, _ in EMPTY_GRID_CALLS]!r}:
    try:
        print(repr(shown(eval("velmora." + call))), flush=True)
    except ValueError as e:
        print(repr(f"ValueError: {{e}}"), flush=True)
"""
    try:
        out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                             timeout=60, env=python_env()).stdout
    except subprocess.TimeoutExpired as e:
        out = (e.stdout or b"").decode()
    answers = [eval(line) for line in out.splitlines()]
    for (call, expected), got in zip(EMPTY_GRID_CALLS, answers + ["no answer in 60 s"]):
        assert got == expected, call
    assert len(answers) == len(EMPTY_GRID_CALLS)


def test_single_row_or_column_arrays_are_contiguous_in_either_order():
    row = np.asfortranarray(np.ones((1, 4)))
    assert velmora.slope(row).shape == (1, 4)


def masked_dem():
    dem = np.add.outer(np.arange(9.0), np.arange(11.0) * 2.0) + np.sin(np.arange(99.0)).reshape(9, 11)
    return np.ma.masked_greater(dem, 20.0), np.where(dem > 20.0, np.nan, dem)


@pytest.mark.parametrize("fn", [
    velmora.slope,
    lambda a: velmora.tpi_compute(a, 1.0, 1),
    lambda a: velmora.fill_depressions(a),
    lambda a: velmora.kmeans_compute(a, 3),
])
def test_masked_cells_of_float_arrays_are_no_data(fn):
    # rasterio's read(masked=True) gives such arrays: their masked cells must
    # not be computed as the values underneath.
    masked, with_nan = masked_dem()
    np.testing.assert_array_equal(fn(masked), fn(with_nan))
    assert not np.isnan(masked.data).any()  # the caller's data are left alone


def test_masked_stacks_and_masked_arrays_without_masked_cells():
    masked, with_nan = masked_dem()
    stack = np.ma.stack([masked, masked[::-1]])
    expected = np.stack([with_nan, with_nan[::-1]])
    np.testing.assert_array_equal(velmora.slic_compute(stack, 6), velmora.slic_compute(expected, 6))
    # A masked array with nothing masked is its data, float or not.
    dem = masked.data
    np.testing.assert_array_equal(velmora.slope(np.ma.masked_array(dem)), velmora.slope(dem))
    codes = velmora.flow_direction_d8(dem)
    np.testing.assert_array_equal(
        velmora.flow_accumulation_d8(np.ma.masked_array(codes, mask=np.zeros_like(codes, bool))),
        velmora.flow_accumulation_d8(codes))
    # Memory order stays checked as for the data.
    with pytest.raises(ValueError, match="contiguous C-order"):
        velmora.slope(np.ma.masked_greater(np.asfortranarray(dem), 20.0))


def test_masked_items_of_array_lists():
    masked, with_nan = masked_dem()
    cols = np.array([[0.0], [10.0], [3.0]])
    rows = np.array([[0.0], [8.0], [2.0]])
    # The cell (8, 10) is masked in the first raster: that point is left out,
    # as it is where the raster holds NaN.
    np.testing.assert_array_equal(velmora.extract_at_points([masked, masked.data], cols, rows),
                                  velmora.extract_at_points([with_nan, masked.data], cols, rows))
    assert len(velmora.extract_at_points([masked, masked.data], cols, rows)) == 2


def test_masked_cells_of_other_arrays_are_refused():
    codes = velmora.flow_direction_d8(masked_dem()[0].data)
    with pytest.raises(TypeError) as info:
        velmora.flow_accumulation_d8(np.ma.masked_equal(codes, 0))
    count = int((codes == 0).sum())
    assert str(info.value) == (f"argument 'fdir': masked array with {count} masked cells: fill "
                               "the mask with a value first, for example array.filled(0)")
    one_cell = np.zeros(codes.shape, bool)
    one_cell[2, 3] = True
    with pytest.raises(TypeError, match=r"^argument 'stream_mask': masked array with 1 masked cell:"):
        velmora.strahler_order_compute(codes, np.ma.masked_array(np.ones_like(codes), mask=one_cell))
