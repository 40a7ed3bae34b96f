"""Focal statistics against scipy.ndimage on the same DEM.

uniform_filter, maximum_filter, minimum_filter and median_filter are what a
scipy user runs for square windows (their edges are reflected rather than
clipped, which changes nothing about their cost); the standard deviation has
no scipy filter of its own, so its peers are generic_filter with np.std (run
once, at radius 1 only: it takes minutes) and the box-mean formula
sqrt(E[x^2] - E[x]^2), fast but loses most digits on a DEM. Circular windows
use the same filters with a disc footprint.
"""
import numpy as np
import velmora
from scipy import ndimage

from harness import case, single_run


def disc(radius):
    d = np.arange(-radius, radius + 1)
    return d[:, None] ** 2 + d[None, :] ** 2 <= radius * radius


def box_std(dem, size):
    mean = ndimage.uniform_filter(dem, size)
    return np.sqrt(np.maximum(ndimage.uniform_filter(dem * dem, size) - mean * mean, 0.0))


def square_cases(radius):
    size = 2 * radius + 1
    peers = {
        "mean": {"scipy uniform_filter": lambda dem: ndimage.uniform_filter(dem, size)},
        "sum": {"scipy uniform_filter * n": lambda dem: ndimage.uniform_filter(dem, size) * size**2},
        "std": {"scipy box-mean formula": lambda dem: box_std(dem, size)},
        "min": {"scipy minimum_filter": lambda dem: ndimage.minimum_filter(dem, size)},
        "max": {"scipy maximum_filter": lambda dem: ndimage.maximum_filter(dem, size)},
        "range": {"scipy maximum - minimum_filter": lambda dem: ndimage.maximum_filter(dem, size)
                  - ndimage.minimum_filter(dem, size)},
    }
    if radius == 1:
        peers["std"]["scipy generic_filter np.std (one run)"] = lambda dem: ndimage.generic_filter(
            dem, np.std, size)
    for statistic, peer in peers.items():
        def make(dem, ctx, statistic=statistic, peer=peer):
            ours = getattr(velmora, f"focal_{statistic}")
            runs = {"velmora": lambda: ours(dem, radius)}
            for label, fn in peer.items():
                run = lambda fn=fn: fn(dem)
                runs[label] = single_run(run) if "one run" in label else run
            return runs
        case(f"focal_{statistic} radius {radius}", group="focal")(make)


for radius in (1, 5, 25):
    square_cases(radius)

for radius in (1, 2, 5):
    def median(dem, ctx, radius=radius):
        return {"velmora": lambda: velmora.focal_median(dem, radius),
                "scipy median_filter": lambda: ndimage.median_filter(dem, 2 * radius + 1)}
    case(f"focal_median radius {radius}", group="focal")(median)


@case("focal_mean circular radius 5", group="focal")
def circular_mean(dem, ctx):
    weights = disc(5) / disc(5).sum()
    return {"velmora": lambda: velmora.focal_mean(dem, 5, True),
            "scipy correlate with a disc": lambda: ndimage.correlate(dem, weights)}


@case("focal_max circular radius 5", group="focal")
def circular_max(dem, ctx):
    return {"velmora": lambda: velmora.focal_max(dem, 5, True),
            "scipy maximum_filter disc": lambda: ndimage.maximum_filter(dem, footprint=disc(5))}


@case("focal_median circular radius 2", group="focal")
def circular_median(dem, ctx):
    return {"velmora": lambda: velmora.focal_median(dem, 2, True),
            "scipy median_filter disc": lambda: ndimage.median_filter(dem, footprint=disc(2))}
