"""A Python model applied to four feature rasters of the DEM's grid, and the
rasters sampled at a million points, against the NumPy a user writes instead:
stack, mask the finite pixels, predict, scatter back; fancy indexing. The
model is a linear one (X @ w + b), so the timings show the cost of moving
pixels in and out of it rather than of the model."""
import numpy as np
import velmora

from harness import case

WEIGHTS = np.array([0.5, -1.25, 2.0, 0.1])


def features(dem, seed=3):
    rng = np.random.default_rng(seed)
    gy, gx = np.gradient(dem)
    rasters = [dem, gx, gy, rng.normal(size=dem.shape)]
    rasters[3][rng.random(dem.shape) < 0.02] = np.nan
    return rasters


def model(X):
    return X @ WEIGHTS + 3.0


def numpy_predict(rasters):
    stack = np.stack(rasters, axis=-1)
    finite = np.isfinite(stack).all(axis=-1)
    out = np.full(finite.shape, np.nan)
    out[finite] = model(stack[finite])
    return out


def numpy_extract(rasters, cols, rows):
    c, r = cols[:, 0].astype(np.int64), rows[:, 0].astype(np.int64)
    inside = (c >= 0) & (c < rasters[0].shape[1]) & (r >= 0) & (r < rasters[0].shape[0])
    table = np.stack([x[r[inside], c[inside]] for x in rasters], axis=1)
    return table[np.isfinite(table).all(axis=1)]


@case("predict_raster 4 features", group="model")
def predict(dem, ctx):
    rasters = features(dem)
    return {"velmora": lambda: velmora.predict_raster(rasters, model),
            "NumPy stack, mask, predict, scatter": lambda: numpy_predict(rasters)}


@case("extract_at_points 1M points 4 rasters", group="model")
def extract(dem, ctx):
    rasters = features(dem)
    rng = np.random.default_rng(4)
    rows, cols = dem.shape
    points_col = rng.uniform(-10, cols + 10, (1_000_000, 1))
    points_row = rng.uniform(-10, rows + 10, (1_000_000, 1))
    return {"velmora": lambda: velmora.extract_at_points(rasters, points_col, points_row),
            "NumPy fancy indexing": lambda: numpy_extract(rasters, points_col, points_row)}
