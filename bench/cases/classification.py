"""Classification, segmentation, texture and edges against scikit-learn,
scikit-image and scipy.ndimage.

k-means is timed against scikit-learn's KMeans started from the same quantile
centroids, both held to the same number of Lloyd iterations. The segmentations
run on a three-band stack made from the DEM (elevation, its north-south
gradient, the DEM mirrored), laid out as each tool wants it; scikit-image's
felzenszwalb takes scale 255 x ours (it divides by 255) and sigma 0 (no
smoothing). GLCM has no peer that slides a window over a raster; it is timed
on a 2000 x 2000 crop, the size its target is set for.
"""
import numpy as np
import velmora
from scipy import ndimage

from harness import case

KMEANS_K, KMEANS_ITERATIONS = 5, 20


def quantile_start(values, k):
    s = np.sort(values)
    n = len(s)
    return s[[min(n - 1, n // (2 * k) + j * n // k) for j in range(k)]]


def band_stack(dem):
    """The (bands, rows, cols) stack for velmora and its (rows, cols, bands)
    image for scikit-image."""
    stack = np.stack([dem, np.gradient(dem, axis=0), np.ascontiguousarray(dem[::-1])])
    return stack, np.ascontiguousarray(np.moveaxis(stack, 0, -1))


@case("kmeans_compute k=5, 20 iterations", group="classify")
def kmeans(dem, ctx):
    from sklearn.cluster import KMeans
    values = dem.reshape(-1, 1)
    start = quantile_start(dem.ravel(), KMEANS_K)[:, None]

    def sklearn():
        KMeans(KMEANS_K, init=start, n_init=1, max_iter=KMEANS_ITERATIONS - 1, tol=0.0,
               algorithm="lloyd").fit(values)
    # scikit-learn's last labels come from one more assignment than its
    # iteration count says: max_iter 19 does the work of our 20.
    return {"velmora": lambda: velmora.kmeans_compute(dem, KMEANS_K, KMEANS_ITERATIONS),
            "scikit-learn KMeans": sklearn}


@case("isodata_compute initial_k=5", group="classify")
def isodata(dem, ctx):
    return {"velmora": lambda: velmora.isodata_compute(dem, 5, 50)}


@case("haralick_glcm_compute r=3 2000x2000", group="texture")
def glcm(dem, ctx):
    crop = np.ascontiguousarray(dem[:2000, :2000])
    return {"velmora": lambda: velmora.haralick_glcm_compute(crop, 3, 1, "contrast")}


@case("haralick_glcm_compute r=3 entropy 2000x2000", group="texture")
def glcm_entropy(dem, ctx):
    crop = np.ascontiguousarray(dem[:2000, :2000])
    return {"velmora": lambda: velmora.haralick_glcm_compute(crop, 3, 1, "entropy")}


@case("sobel_edge_compute", group="texture")
def sobel(dem, ctx):
    return {"velmora": lambda: velmora.sobel_edge_compute(dem),
            "scipy.ndimage sobel magnitude":
                lambda: np.hypot(ndimage.sobel(dem, axis=1), ndimage.sobel(dem, axis=0))}


@case("laplacian_compute", group="texture")
def laplacian(dem, ctx):
    return {"velmora": lambda: velmora.laplacian_compute(dem),
            "scipy.ndimage laplace": lambda: ndimage.laplace(dem)}


@case("slic_compute 3 bands", group="segment")
def slic(dem, ctx):
    from skimage.segmentation import slic as skimage_slic
    stack, image = band_stack(dem)
    return {"velmora": lambda: velmora.slic_compute(stack, 100, 0.1),
            "skimage slic": lambda: skimage_slic(image, n_segments=100, compactness=0.1,
                                                 max_num_iter=10, start_label=1,
                                                 channel_axis=-1)}


@case("felzenszwalb_compute 3 bands", group="segment")
def felzenszwalb(dem, ctx):
    from skimage.segmentation import felzenszwalb as skimage_felzenszwalb
    stack, image = band_stack(dem)
    return {"velmora": lambda: velmora.felzenszwalb_compute(stack, 1.0, 20),
            "skimage felzenszwalb": lambda: skimage_felzenszwalb(image, scale=255.0, sigma=0,
                                                                 min_size=20, channel_axis=-1)}
