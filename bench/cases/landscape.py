"""Patch labelling, moving-window diversity, landscape metrics and zonal
statistics against scikit-image, SciPy and NumPy on the same raster.

The class raster is the bench DEM cut into 100 m elevation bands (16 classes,
tens of thousands of patches); zones are 125 x 128 blocks (1000 zones).
scipy.ndimage.label labels one binary image at a time, so its peer loops
over the classes; the diversity peer counts every class in every window with
one uniform_filter per class, the vectorised way to write it with SciPy.
"""
import numpy as np
import velmora
from scipy import ndimage

from harness import case


def classes_of(dem):
    return np.floor(dem / 100.0)


def zones_of(dem):
    rows, cols = dem.shape
    r, c = np.indices(dem.shape)
    return (r // 125 * (cols // 128 + 1) + c // 128 + 1).astype(np.float64)


def scipy_label_by_class(classes):
    out = np.zeros(classes.shape, np.int64)
    total = 0
    for value in np.unique(classes):
        labels, n = ndimage.label(classes == value, structure=np.ones((3, 3)))
        out[labels > 0] = labels[labels > 0] + total
        total += n
    return out, total


def scipy_diversity(classes, radius):
    size = 2 * radius + 1
    def count(mask):
        return ndimage.uniform_filter(mask.astype(np.float64), size, mode="constant") * size * size
    n = count(~np.isnan(classes))
    shannon, squares = np.zeros(classes.shape), np.zeros(classes.shape)
    for value in np.unique(classes[~np.isnan(classes)]):
        p = count(classes == value) / n
        with np.errstate(divide="ignore", invalid="ignore"):
            shannon -= np.where(p > 0, p * np.log(p), 0.0)
        squares += p * p
    return shannon, 1.0 - squares


@case("label_patches_compute 8-connected", group="landscape")
def label(dem, ctx):
    from skimage import measure
    classes = classes_of(dem)
    return {"velmora": lambda: velmora.label_patches_compute(classes),
            "scikit-image measure.label": lambda: measure.label(classes, connectivity=2,
                                                                background=-1),
            "scipy ndimage.label per class": lambda: scipy_label_by_class(classes)}


for name in ("shannon", "simpson"):
    def diversity(dem, ctx, name=name):
        classes = classes_of(dem)
        ours = getattr(velmora, f"{name}_diversity_compute")
        return {"velmora": lambda: ours(classes, 3),
                "scipy uniform_filter per class": lambda: scipy_diversity(classes, 3)}
    case(f"{name}_diversity_compute radius 3", group="landscape")(diversity)


@case("patch_density_compute radius 3", group="landscape")
def patch_density(dem, ctx):
    classes = classes_of(dem)
    return {"velmora": lambda: velmora.patch_density_compute(classes, 3)}


@case("landscape_metrics_compute", group="landscape")
def metrics(dem, ctx):
    from skimage import measure
    classes = classes_of(dem)
    def numpy_metrics():
        _, counts = np.unique(classes, return_counts=True)
        p = counts / counts.sum()
        patches = measure.label(classes, connectivity=2, background=-1, return_num=True)[1]
        return -np.sum(p * np.log(p)), 1 - np.sum(p * p), patches
    return {"velmora": lambda: velmora.landscape_metrics_compute(classes),
            "NumPy unique + scikit-image label": numpy_metrics}


def numpy_zonal(values, zones, statistic):
    ids, inverse = np.unique(zones, return_inverse=True)
    inverse = inverse.reshape(zones.shape)
    if statistic == "mean":
        result = np.bincount(inverse.ravel(), values.ravel()) / np.bincount(inverse.ravel())
    else:  # median: values sorted within zones, the middle of each
        order = np.lexsort((values.ravel(), inverse.ravel()))
        counts = np.bincount(inverse.ravel())
        starts = np.concatenate(([0], np.cumsum(counts)[:-1]))
        ordered = values.ravel()[order]
        low, high = ordered[starts + (counts - 1) // 2], ordered[starts + counts // 2]
        result = (low + high) / 2
    return result[inverse]


for statistic in ("mean", "median", "majority"):
    def zonal(dem, ctx, statistic=statistic):
        zones = zones_of(dem)
        values = np.round(dem) if statistic == "majority" else dem
        runs = {"velmora": lambda: velmora.zonal_statistics_compute(values, zones,
                                                                    statistic=statistic)}
        if statistic != "majority":
            runs["NumPy per zone"] = lambda: numpy_zonal(values, zones, statistic)
        return runs
    case(f"zonal_statistics_compute {statistic}", group="landscape")(zonal)
