"""linear_trend_compute and mann_kendall_compute: the Parts' worked values,
scipy.stats (linregress, the t distribution, kendalltau, theilslopes) on random
series, the stack frame's refusals and empty shapes."""
import json
import subprocess
import sys

import numpy as np
import pytest
import velmora

from conftest import not_under_sanitizer, python_env
from outside_tools import tool

LINEAR = velmora.linear_trend_compute
MK = velmora.mann_kendall_compute


def pixel(values):
    return np.array(values, float)[:, None, None]


def cells(result):
    return [float(a[0, 0]) for a in result]


@pytest.mark.parametrize("values, expected", [
    ([2, 5, 8], [3.0, 2.0, 1.0, 0.0]),  # exact fit: p 0
    ([1, 3, 2, 5, 4], [0.8, 1.4, 0.64, 0.104088]),
    ([4, 4, 4, 4], [0.0, 4.0, 0.0, np.nan]),
    ([1, np.nan, 3, 5], None),  # times 0, 2, 3 of the finite bands
    ([1, np.nan, np.inf], [np.nan] * 4),
])
def test_linear_trend_worked_values(values, expected):
    got = cells(LINEAR(pixel(values)))
    if expected is None:
        from scipy import stats
        fit = stats.linregress([0, 2, 3], [1, 3, 5])
        expected = [fit.slope, fit.intercept, fit.rvalue ** 2, fit.pvalue]
    np.testing.assert_allclose(got, expected, rtol=1e-6, atol=1e-7)


def test_linear_trend_against_scipy():
    stats = pytest.importorskip("scipy.stats")
    rng = np.random.default_rng(1)
    for n, df_branch in [(12, "beta"), (60, "beta"), (102, "beta"), (150, "normal")]:
        times = np.sort(rng.uniform(0, 50, n))
        series = 0.03 * times + rng.normal(size=n)
        got = cells(LINEAR(pixel(series), times))
        fit = stats.linregress(times, series)
        np.testing.assert_allclose(got[:3], [fit.slope, fit.intercept, fit.rvalue ** 2], rtol=1e-9)
        if df_branch == "beta":
            np.testing.assert_allclose(got[3], fit.pvalue, rtol=1e-7)
        else:  # above 100 degrees of freedom the normal distribution stands in
            t = fit.slope / fit.stderr
            np.testing.assert_allclose(got[3], 2 * stats.norm.sf(abs(t)), atol=2e-7)  # 26.2.17: 7.5e-8


def test_linear_trend_against_grass_r_series(tmp_path):
    grass_command = tool("grass")
    gdal = pytest.importorskip("osgeo.gdal")
    stats = pytest.importorskip("scipy.stats")
    gdal.UseExceptions()
    rng = np.random.default_rng(7)
    stack = rng.normal(size=(7, 6, 5)) + 0.3 * np.arange(7)[:, None, None]
    stack[2, 0, 0] = stack[5, 1, 1] = stack[:5, 2, 2] = np.nan  # r.series skips missing values too
    location = str(tmp_path / "location")
    subprocess.run([grass_command, "-c", "EPSG:32725", "-e", location], check=True, capture_output=True)

    def grass(*args):
        subprocess.run([grass_command, location + "/PERMANENT", "--exec", *args, "--quiet"], check=True,
                       capture_output=True)
    for b, band in enumerate(stack):
        path = str(tmp_path / f"b{b}.tif")
        ds = gdal.GetDriverByName("GTiff").Create(path, 5, 6, 1, gdal.GDT_Float64)
        ds.SetGeoTransform((0, 30, 0, 0, 0, -30))
        ds.GetRasterBand(1).WriteArray(band)
        ds = None
        grass("r.in.gdal", f"input={path}", f"output=b{b}", "-o")
    grass("g.region", "raster=b0")
    methods = ["slope", "offset", "detcoeff", "tvalue"]
    grass("r.series", "input=" + ",".join(f"b{b}" for b in range(7)), "output=" + ",".join(methods),
          "method=" + ",".join(methods))
    results = {}
    for m in methods:
        grass("r.out.gdal", f"input={m}", f"output={tmp_path / m}.tif", "type=Float64", "-f")
        results[m] = gdal.Open(f"{tmp_path / m}.tif").ReadAsArray()
    slope, intercept, r_squared, p = LINEAR(stack)
    enough = np.isfinite(stack).sum(axis=0) >= 3  # GRASS also fits two values
    np.testing.assert_allclose(slope[enough], results["slope"][enough], rtol=1e-12)
    np.testing.assert_allclose(intercept[enough], results["offset"][enough], rtol=1e-12)
    np.testing.assert_allclose(r_squared[enough], results["detcoeff"][enough], rtol=1e-12)
    df = np.isfinite(stack).sum(axis=0) - 2
    np.testing.assert_allclose(p[enough], 2 * stats.t.sf(np.abs(results["tvalue"]), df)[enough], rtol=1e-7)
    assert np.isnan(slope[~enough]).all()


def test_flat_series_with_many_degrees_of_freedom_is_not_significant():
    # A nearly flat series: t close to 0 with 100 degrees of freedom.
    stats = pytest.importorskip("scipy.stats")
    series = np.ones(102)
    series[::2] += 1e-3
    slope, _, _, p = cells(LINEAR(pixel(series)))
    fit = stats.linregress(np.arange(102), series)
    np.testing.assert_allclose(p, fit.pvalue, rtol=1e-7)
    assert p > 0.8


@pytest.mark.parametrize("values, times, expected", [
    ([1, 2, 3, 4, 5], None, [1, 0.027486, 1, 1]),
    ([5, 4, 3, 2, 1], None, [-1, 0.027486, -1, -1]),
    ([1, 2, 3, 4], None, [1, 0.089429, 0, 1]),
    ([1, 2, 3], None, [1, 0.296270, 0, 1]),
    ([1, 2, 2, 3, 4], None, [0.948683, 0.043263, 1, 17 / 24]),
    ([3, 1, 2], None, [-1 / 3, 1.0000000010496173, 0, -0.5]),
    ([2, 2, 2], None, [np.nan, np.nan, np.nan, 0]),
    ([1, np.nan, 2, 3, 4, 5], None, [1, 0.027486, 1, 1]),
    ([1, 2, 3, 4, 5], [0, 0, 1, 1, 2], [1, 0.027486, 1, 2]),
    ([1, 2, 3, 4, 5], [4, 3, 2, 1, 0], [1, 0.027486, 1, -1]),
    ([1, 2, 3, 4, 5], [3, 3, 3, 3, 3], [1, 0.027486, 1, np.nan]),
    ([1, 2, 3], (0, 10, 20), [1, 0.296270, 0, 0.1]),
])
def test_mann_kendall_worked_values(values, times, expected):
    got = cells(MK(pixel(values), times=times))
    np.testing.assert_allclose(got, expected, rtol=1e-5, atol=1e-6)


def test_mann_kendall_against_scipy():
    stats = pytest.importorskip("scipy.stats")
    rng = np.random.default_rng(2)
    for n in [5, 17, 40]:
        series = np.round(rng.normal(size=n) + 0.05 * np.arange(n), 1)  # with ties
        times = np.cumsum(rng.uniform(0.5, 2.0, n))
        tau, _, _, sen = cells(MK(pixel(series), times=times))
        assert tau == pytest.approx(stats.kendalltau(np.arange(n), series).statistic, rel=1e-12)
        assert sen == pytest.approx(stats.theilslopes(series, times).slope, rel=1e-12)


def test_sen_slope_of_a_long_series_without_a_slope_list():
    # 2000 steps are 2 million pairwise slopes: more than a pixel stores, so
    # the median is found by counting, and it must equal the sorted median.
    stats = pytest.importorskip("scipy.stats")
    rng = np.random.default_rng(3)
    series = rng.normal(size=2000) + 0.001 * np.arange(2000)
    sen = cells(MK(pixel(series)))[3]
    assert sen == stats.theilslopes(series, np.arange(2000.0)).slope


def test_sen_slope_of_whole_numbers_with_many_ties():
    # Integer data at repeated, unordered times: many equal values and equal
    # slopes; the median must still be the sorted list's.
    stats = pytest.importorskip("scipy.stats")
    rng = np.random.default_rng(5)
    series = rng.integers(0, 40, 1800).astype(float)
    times = rng.integers(0, 900, 1800).astype(float)
    sen = cells(MK(pixel(series), times=times))[3]
    assert sen == stats.theilslopes(series, times).slope


@not_under_sanitizer
def test_a_long_series_takes_memory_linear_in_its_length():
    # 20,000 steps make 200 million pairwise slopes, 1.6 GB as a list: the
    # Sen slope must find their median without holding them. Measured in a
    # fresh process whose high-water mark is reset first.
    script = """
import json, numpy as np, velmora
series = np.random.default_rng(6).normal(size=20000) + 0.001 * np.arange(20000)
stack = series[:, None, None].copy()
with open("/proc/self/clear_refs", "w") as refs:
    refs.write("5")
def high_water_kib():
    with open("/proc/self/status") as status:
        return next(int(l.split()[1]) for l in status if l.startswith("VmHWM:"))
before = high_water_kib()
sen = velmora.mann_kendall_compute(stack)[3][0, 0]
print(json.dumps([sen, (high_water_kib() - before) / 1024]))
"""
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True,
                         env=python_env())
    sen, grown_mib = json.loads(out.stdout)
    assert abs(sen - 0.001) < 2e-4
    assert grown_mib < 64, grown_mib


@pytest.mark.parametrize("function", [LINEAR, MK])
def test_stack_frame(function):
    with pytest.raises(ValueError, match="^trend analysis requires at least 3 time steps$"):
        function(np.zeros((2, 3, 3)), times=[0.0] if function is MK else np.zeros(1))
    times = np.zeros(4)
    with pytest.raises(ValueError, match=r"^times length 4 != raster count 5$"):
        function(np.zeros((5, 2, 2)), times=times if function is LINEAR else list(times))
    for shape in [(4, 0, 3), (4, 3, 0), (4, 0, 0)]:
        result = function(np.zeros(shape))
        assert len(result) == 4 and all(a.shape == shape[1:] for a in result)
    stack = np.random.default_rng(4).normal(size=(6, 5, 7))
    for a, b in zip(function(stack, cell_size=-3.0), function(stack)):
        np.testing.assert_array_equal(a, b)
    # Any memory layout of the stack.
    for a, b in zip(function(np.asfortranarray(stack)[:, ::-1][:, ::-1]), function(stack)):
        np.testing.assert_array_equal(a, b)


def test_times_arguments():
    stack = pixel([1, 2, 3, 4])
    with pytest.raises(ValueError, match="^times must be contiguous$"):
        LINEAR(stack, np.arange(8.0)[::2])
    with pytest.raises(TypeError, match="argument 'times'"):
        LINEAR(stack, [0.0, 1.0, 2.0, 3.0])
    with pytest.raises(TypeError, match="argument 'times'"):
        MK(stack, times="0123")
    expected = cells(MK(stack, times=[0.0, 2.0, 4.0, 6.0]))
    for times in [(0, 2, 4, 6), np.arange(0, 8, 2), np.arange(0.0, 16.0, 2.0)[::2][:4] * 0 + [0, 2, 4, 6],
                  np.array([6.0, 4.0, 2.0, 0.0])[::-1]]:
        assert cells(MK(stack, times=times)) == expected
