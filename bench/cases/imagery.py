"""Spectral indices and radar tools against NumPy and SciPy expressions of the
same formulas. The bands are made from the benchmark DEM: a second band is the
DEM flipped upside down, so sums and differences vary over the grid."""
import numpy as np
import velmora
from scipy import ndimage

from harness import case


def bands(dem, count):
    flips = [dem, dem[::-1], dem[:, ::-1], dem[::-1, ::-1]]
    return [np.ascontiguousarray(b) / 1500.0 for b in flips[:count]]


def guarded(x, d):
    with np.errstate(divide="ignore", invalid="ignore"):
        q = x / d
    q[np.abs(d) < 1e-10] = np.nan
    return q


def numpy_normalized_difference(a, b):
    return guarded(a - b, a + b)


def numpy_evi(nir, red, blue):
    return guarded((nir - red) * 2.5, ((nir + 6.0 * red) - 7.5 * blue) + 1.0)


def numpy_msavi(nir, red):
    t = 2.0 * nir + 1.0
    r = t * t + (nir - red) * -8.0
    with np.errstate(invalid="ignore"):
        return (t - np.sqrt(r)) * 0.5


def numpy_linear_to_db(x):
    with np.errstate(divide="ignore", invalid="ignore"):
        db = 10.0 * np.log10(x)
    db[x <= 0] = np.nan
    return db


def numpy_water_mask(x, threshold):
    mask = (x < threshold).astype(np.uint8)
    mask[np.isnan(x)] = 255
    return mask


def scipy_lee(image, window, looks):
    """The usual SciPy recipe: box means of the image and its square."""
    mean = ndimage.uniform_filter(image, window)
    variance = np.maximum(ndimage.uniform_filter(image * image, window) - mean * mean, 0.0)
    ci2 = variance / (mean * mean)
    with np.errstate(divide="ignore"):
        weight = np.where(ci2 <= 1.0 / looks, 0.0, 1.0 - (1.0 / looks) / ci2)
    return mean + (image - mean) * weight


def speckled(dem):
    rng = np.random.default_rng(4)
    return (dem + 10.0) * rng.gamma(4.0, 0.25, size=dem.shape)


@case("ndvi_compute", group="imagery")
def ndvi(dem, ctx):
    nir, red = bands(dem, 2)
    return {"velmora": lambda: velmora.ndvi_compute(nir, red),
            "numpy": lambda: numpy_normalized_difference(nir, red)}


@case("evi_compute", group="imagery")
def evi(dem, ctx):
    nir, red, blue = bands(dem, 3)
    return {"velmora": lambda: velmora.evi_compute(nir, red, blue),
            "numpy": lambda: numpy_evi(nir, red, blue)}


@case("msavi_compute", group="imagery")
def msavi(dem, ctx):
    nir, red = bands(dem, 2)
    return {"velmora": lambda: velmora.msavi_compute(nir, red),
            "numpy": lambda: numpy_msavi(nir, red)}


@case("sar_linear_to_db", group="imagery")
def linear_to_db(dem, ctx):
    image = speckled(dem)
    return {"velmora": lambda: velmora.sar_linear_to_db(image),
            "numpy": lambda: numpy_linear_to_db(image)}


@case("sar_water_mask", group="imagery")
def water_mask(dem, ctx):
    return {"velmora": lambda: velmora.sar_water_mask(dem, 500.0),
            "numpy": lambda: numpy_water_mask(dem, 500.0)}


@case("sar_lee_filter window 7", group="imagery")
def lee(dem, ctx):
    image = speckled(dem)
    return {"velmora": lambda: velmora.sar_lee_filter(image, 7, 4.0),
            "scipy uniform_filter": lambda: scipy_lee(image, 7, 4.0)}


@case("sar_lee_filter refined window 7", group="imagery")
def refined_lee(dem, ctx):
    image = speckled(dem)
    return {"velmora": lambda: velmora.sar_lee_filter(image, 7, 4.0, refined=True)}
