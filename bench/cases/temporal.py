"""Per-pixel trends over a 12-step stack on the DEM's grid (the DEM with a
trend that varies over space, noise and 1% missing cells): the linear trend
against GRASS r.series (slope, offset, detcoeff, tvalue; the same least
squares, all cores) and a vectorised NumPy/SciPy form, Mann-Kendall against a
vectorised NumPy form of the test with its tie correction and the Sen slope.
The NumPy forms run in blocks of rows, as a user would to stay within memory.
A long-series case (2000 steps) has no peer: NumPy would hold two million
slopes per pixel."""
import numpy as np
import velmora
from scipy import stats

from harness import Grass, case

STEPS = 12
BLOCK = 250  # rows per NumPy block


def trend_stack(dem, steps=STEPS, seed=11):
    rng = np.random.default_rng(seed)
    rows, cols = dem.shape
    rate = (dem - dem.mean()) / dem.std() * 0.5
    stack = np.empty((steps, rows, cols))
    for b in range(steps):
        stack[b] = dem + rate * b + rng.normal(scale=2.0, size=(rows, cols))
        stack[b][rng.random((rows, cols)) < 0.01] = np.nan
    return stack


@np.errstate(all="ignore")
def numpy_linear_trend(stack):
    times = np.arange(stack.shape[0], dtype=float)[:, None, None]
    out = [np.full(stack.shape[1:], np.nan) for _ in range(4)]
    for r in range(0, stack.shape[1], BLOCK):
        y = stack[:, r:r + BLOCK]
        finite = np.isfinite(y)
        n = finite.sum(axis=0)
        x = np.where(finite, times, 0.0)
        y0 = np.where(finite, y, 0.0)
        mx, my = x.sum(axis=0) / n, y0.sum(axis=0) / n
        dx, dy = np.where(finite, times - mx, 0.0), np.where(finite, y - my, 0.0)
        sxx, syy, sxy = (dx * dx).sum(axis=0), (dy * dy).sum(axis=0), (dx * dy).sum(axis=0)
        slope = sxy / sxx
        se = np.sqrt(np.maximum(syy - sxy * sxy / sxx, 0.0) / (n - 2) / sxx)
        out[0][r:r + BLOCK] = slope
        out[1][r:r + BLOCK] = my - mx * slope
        out[2][r:r + BLOCK] = sxy * sxy / (syy * sxx)
        out[3][r:r + BLOCK] = 2 * stats.t.sf(np.abs(slope / se), n - 2)
    return out


@np.errstate(all="ignore")
def numpy_mann_kendall(stack):
    steps = stack.shape[0]
    pairs = [(i, j) for i in range(steps) for j in range(i + 1, steps)]
    out = [np.full(stack.shape[1:], np.nan) for _ in range(4)]
    for r in range(0, stack.shape[1], BLOCK):
        y = stack[:, r:r + BLOCK]
        finite = np.isfinite(y)
        n = finite.sum(axis=0).astype(float)
        s = sum(np.where(finite[i] & finite[j], np.sign(y[j] - y[i]), 0.0) for i, j in pairs)
        # c_k = how many finite values equal value k: a tie group of t adds
        # t(t-1)/2 to the tied pairs and t(t-1)(2t+5) to the variance term.
        equal = np.array([sum((y[k] == y[j]) for j in range(steps)) for k in range(steps)], float)
        equal = np.where(finite, equal, 1.0)
        tied_pairs = ((equal - 1) / 2).sum(axis=0)
        tie_term = ((equal - 1) * (2 * equal + 5)).sum(axis=0)
        npairs = n * (n - 1) / 2
        tau = s / np.sqrt((npairs - tied_pairs) * npairs)
        var = (n * (n - 1) * (2 * n + 5) - tie_term) / 18
        z = np.where(s > 0, s - 1, np.where(s < 0, s + 1, 0)) / np.sqrt(var)
        p = 2 * stats.norm.sf(np.abs(z))
        slopes = np.stack([(y[j] - y[i]) / (j - i) for i, j in pairs])
        out[0][r:r + BLOCK] = tau
        out[1][r:r + BLOCK] = p
        out[2][r:r + BLOCK] = np.where(p < 0.05, np.sign(s), 0.0)
        out[3][r:r + BLOCK] = np.nanmedian(slopes, axis=0)
    return out


@case(f"linear_trend_compute {STEPS} steps", group="temporal")
def linear_trend(dem, ctx):
    stack = trend_stack(dem)
    runs = {"velmora": lambda: velmora.linear_trend_compute(stack)}
    bands = {f"b{b}": stack[b] for b in range(STEPS)}
    runs["GRASS r.series slope,offset,detcoeff,tvalue (8 threads)"] = Grass(ctx, bands).command(
        "r.series", "input=" + ",".join(bands), "output=slope,offset,detcoeff,tvalue",
        "method=slope,offset,detcoeff,tvalue", "nprocs=8", copy_of="b0")
    runs["NumPy/SciPy least squares (row blocks)"] = lambda: numpy_linear_trend(stack)
    return runs


@case(f"mann_kendall_compute {STEPS} steps", group="temporal")
def mann_kendall(dem, ctx):
    stack = trend_stack(dem)
    return {"velmora": lambda: velmora.mann_kendall_compute(stack),
            "NumPy/SciPy Mann-Kendall + Sen (row blocks)": lambda: numpy_mann_kendall(stack)}


@case("mann_kendall_compute 2000 steps 50x50", group="temporal")
def mann_kendall_long(dem, ctx):
    stack = trend_stack(dem[:50, :50], steps=2000)
    return {"velmora": lambda: velmora.mann_kendall_compute(stack)}
