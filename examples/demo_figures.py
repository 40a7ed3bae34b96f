"""The figures of `make demo`: what velmora computes on the sample data, each
map titled, with its colour bar or legend, over the same 10 x 10 km of coast
(the sea, masked in the DEM, shows as pale blue)."""
import numpy as np

LANDFORMS = ["flat", "peak", "ridge", "shoulder", "spur", "slope", "hollow", "footslope",
             "valley", "pit"]
LANDFORM_COLOURS = ["#dcdcdc", "#56040c", "#c8102e", "#ff8c42", "#f6c85f", "#f4eec0",
                    "#7fb3d5", "#9ccc65", "#2e86c1", "#1b2631"]
SEA = "#d4e6f4"
CONTOUR = "#6b3d14"
KMEANS_COLOURS = ["#8c510a", "#d8b365", "#f6e8c3", "#9ccc65", "#1b7837"]
VISIBLE = "#f2b705"


# Helpers the steps of demo.py use to prepare inputs.

def refine(grid, k):
    """Bilinear refinement of `grid` by `k` along both axes, cell centres to
    cell centres: contours traced on it are lines a k-th of a cell wide. A NaN
    cell spreads to the refined cells around it."""
    def axis(n):
        at = np.clip((np.arange(n * k) + 0.5) / k - 0.5, 0, n - 1)
        below = np.minimum(np.floor(at).astype(int), n - 2)
        return below, at - below
    i, wy = axis(grid.shape[0])
    j, wx = axis(grid.shape[1])
    top = grid[i][:, j] * (1 - wx) + grid[i][:, j + 1] * wx
    bottom = grid[i + 1][:, j] * (1 - wx) + grid[i + 1][:, j + 1] * wx
    return np.ascontiguousarray(top * (1 - wy)[:, None] + bottom * wy[:, None])


def classes(codes):
    """Class codes as float64 with NaN for 0 (no class), the form the landscape
    functions take."""
    return np.where(codes > 0, codes, np.nan)


def false_colour(image):
    """Near infrared, red and green (Landsat 7 bands 4, 3, 2) as a stack."""
    return np.ascontiguousarray(image[[3, 2, 1]])


def stretch(rgb):
    """A (bands, rows, cols) stack as an RGB picture, each band stretched
    between its 2nd and 98th percentiles."""
    lo, hi = np.percentile(rgb, [2, 98], axis=(1, 2), keepdims=True)
    return np.clip((rgb - lo) / (hi - lo), 0, 1).transpose(1, 2, 0)


def scattered(labels):
    """Integer labels in a scattered order, so that neighbours get distinct
    colours; 0 stays masked."""
    order = np.random.default_rng(0).permutation(int(labels.max()) + 1)
    return np.ma.masked_where(labels == 0, order[labels.astype(int)])


def boundaries(labels):
    """Cells whose right or lower neighbour has another label."""
    edge = np.zeros(labels.shape, bool)
    edge[:, :-1] |= labels[:, 1:] != labels[:, :-1]
    edge[:-1, :] |= labels[1:, :] != labels[:-1, :]
    return edge


# The figures.

class Figure:
    """A grid of map panels over one extent in km, north up."""

    def __init__(self, plt, rows, cols, extent, title):
        self.fig, axes = plt.subplots(rows, cols, figsize=(4.9 * cols, 4.3 * rows),
                                      layout="constrained")
        self.axes = list(axes.ravel())
        self.extent = extent
        self.fig.suptitle(title, fontsize=14)
        for i, ax in enumerate(self.axes):
            ax.set_facecolor(SEA)
            if i // cols == rows - 1:
                ax.set_xlabel("km east")
            if i % cols == 0:
                ax.set_ylabel("km north")

    def panel(self, title):
        ax = self.axes.pop(0)
        ax.set_title(title, fontsize=11)
        return ax

    def show(self, ax, data, bar=None, ticks=None, **style):
        style.setdefault("interpolation", "nearest")
        im = ax.imshow(data, extent=self.extent, **style)
        if bar is not None:
            colorbar = self.fig.colorbar(im, ax=ax, shrink=0.85, label=bar)
            if ticks is not None:
                colorbar.set_ticks(np.arange(1, len(ticks) + 1), labels=ticks)
                colorbar.ax.tick_params(labelsize=8)
        return im

    def shade(self, ax, hillshade):
        """A hillshade stretched to its 2nd-98th percentiles and lightened,
        so that lines and colours drawn over it stay readable."""
        lo, hi = np.nanpercentile(hillshade, [2, 98])
        self.show(ax, hillshade, cmap="gray", vmin=lo - 0.5 * (hi - lo), vmax=hi,
                  interpolation="bilinear")

    def save(self, path):
        for ax in self.axes:  # unused panels
            ax.set_visible(False)
        self.fig.savefig(path, dpi=80)


def km_extent(shape, cell):
    return (0, shape[1] * cell / 1000, 0, shape[0] * cell / 1000)


def classes_colours(colours):
    from matplotlib.colors import BoundaryNorm, ListedColormap
    return dict(cmap=ListedColormap(colours), norm=BoundaryNorm(np.arange(0.5, len(colours) + 1),
                                                                 len(colours)))


def land_elevation(dem):
    """The terrain colours from green lowland up, for a DEM without its sea."""
    from matplotlib import colormaps
    from matplotlib.colors import ListedColormap
    land = ListedColormap(colormaps["terrain"](np.linspace(0.25, 1.0, 192)))
    return dict(cmap=land, vmin=0, vmax=np.nanmax(dem))


def terrain_hydrology(plt, s, path):
    from matplotlib.colors import ListedColormap, LogNorm

    f = Figure(plt, 2, 4, km_extent(s.dem.shape, s.cell),
               f"Terrain and hydrology: Olinda DEM, {s.dem.shape[0]} x {s.dem.shape[1]} cells "
               f"of {s.cell:.0f} m")
    f.show(f.panel("Elevation (sea at or below 0 m masked)"), s.dem, "m", **land_elevation(s.dem))

    ax = f.panel("Hillshade and 10 m contours")
    f.shade(ax, s["hillshade"])
    f.show(ax, np.ma.masked_invalid(s["contours"]), cmap=ListedColormap([CONTOUR]))

    f.show(f.panel("Slope"), s["slope"], "degrees", cmap="magma")
    f.show(f.panel("Geomorphons (radius 10 cells, flat below 3°)"),
           np.ma.masked_equal(s["geomorphons"], 0), "", ticks=LANDFORMS,
           **classes_colours(LANDFORM_COLOURS))

    ax = f.panel(f"Flow accumulation (D8), channels from {stream_km2(s):g} km²")
    f.show(ax, np.where(np.isnan(s.dem), np.nan, s["accumulation"] + 1.0), "upstream cells + 1",
           cmap="Blues", norm=LogNorm())
    f.show(ax, np.ma.masked_equal(s["streams"], 0), cmap=ListedColormap(["#d62728"]))

    basins = np.where(np.isnan(s.dem), 0, s["watersheds"])
    f.show(f.panel(f"Watersheds ({len(np.unique(basins[basins > 0]))} basins)"), scattered(basins),
           cmap="tab20")
    f.show(f.panel("Height above nearest drainage"), s["hand"], "m", cmap="viridis")
    f.show(f.panel("Topographic wetness index"), s["twi"], "ln(a / tan b)", cmap="YlGnBu")
    f.save(path)


def stream_km2(s):
    return s.stream_cells * s.cell ** 2 / 1e6


def relief_visibility(plt, s, path):
    from matplotlib.colors import ListedColormap
    from matplotlib.patches import Patch

    f = Figure(plt, 2, 3, km_extent(s.dem.shape, s.cell),
               "Relief, visibility, light, valleys and channels: Olinda DEM")
    f.show(f.panel("Relief: cast shadows (sun at 30°), ambient occlusion"), s["relief"])

    ax = f.panel("Viewshed of an observer 1.8 m above the hilltop")
    f.shade(ax, s["hillshade"])
    f.show(ax, np.ma.masked_where((s["viewshed"] != 1) | np.isnan(s.dem), s["viewshed"]),
           cmap=ListedColormap([VISIBLE]), alpha=0.6)
    r, c = s["observer"]
    (mark,) = ax.plot((c + 0.5) * s.cell / 1000, f.extent[3] - (r + 0.5) * s.cell / 1000,
                      marker="^", color="#c00000", markersize=11, markeredgecolor="white",
                      linestyle="none", label="observer")
    ax.legend(handles=[mark, Patch(color=VISIBLE, alpha=0.6, label="visible")],
              loc="lower left", fontsize=8)

    f.show(f.panel("Daily solar radiation, 21 June (clear sky)"), s["solar"], "Wh/m² per day",
           cmap="inferno")
    sky = s["sky_view"]
    f.show(f.panel("Sky-view factor (16 directions, 10 cells)"), sky,
           "share of the sky hemisphere", cmap="bone", vmin=np.nanpercentile(sky, 1), vmax=1)
    mrvbf, _ = s["mrvbf"]
    f.show(f.panel("Valley-bottom flatness (MRVBF)"), np.where(np.isnan(s.dem), np.nan, mrvbf),
           "MRVBF", cmap="YlGnBu")

    ax = f.panel("Chi along the channels (theta 0.45)")
    f.shade(ax, s["hillshade"])
    f.show(ax, np.ma.masked_invalid(s["chi"]), "chi (m)", cmap="plasma")
    f.save(path)


def neighbourhoods(plt, s, path):
    f = Figure(plt, 2, 4, km_extent(s.dem.shape, s.cell),
               "Neighbourhoods, landscape, interpolation and trends: Olinda DEM")
    f.show(f.panel("Focal standard deviation of elevation (5 x 5)"), s["focal_std"], "m",
           cmap="cividis")
    f.show(f.panel("Top-hat of elevation (5 x 5): hills"), s["top_hat"], "m above the opening",
           cmap="YlOrBr")
    labels, count = s["patches"]
    f.show(f.panel(f"Geomorphon patches ({count}, 8-connected)"), scattered(labels), cmap="tab20")
    f.show(f.panel("Shannon diversity of geomorphons (7 x 7)"), s["diversity"], "nats",
           cmap="viridis")

    xy, _ = s["samples"]
    ax = f.panel(f"Elevation and {len(xy)} sample cells")
    f.show(ax, s.dem, "m", **land_elevation(s.dem))
    ax.plot(xy[:, 0] / 1000, xy[:, 1] / 1000, ".", color="black", markersize=3)
    kriged = np.where(np.isnan(s.dem), np.nan, s["kriged"])
    f.show(f.panel("Ordinary kriging from the samples"), kriged, "m", **land_elevation(s.dem))
    error = kriged - s.dem
    limit = np.nanpercentile(np.abs(error), 98)
    f.show(f.panel("Kriged minus true elevation"), error, "m", cmap="RdBu_r", vmin=-limit,
           vmax=limit)

    _, _, trend, sen = s["trend"]
    ax = f.panel("Lowering in a synthetic 12-year stack")
    f.shade(ax, s["hillshade"])
    f.show(ax, np.ma.masked_where((trend != -1) | np.isnan(s.dem), -sen * 1000),
           "Sen slope, mm per year (Mann-Kendall, 5%)", cmap="YlOrRd", vmin=0)
    f.save(path)


def landsat(plt, s, path):
    from matplotlib.colors import ListedColormap

    image = s.image
    f = Figure(plt, 2, 3, km_extent(image.shape[1:], 28.5),
               f"Landsat 7 ETM+ crop of the same coast, {image.shape[1]} x {image.shape[2]} "
               "cells of 28.5 m")
    picture = stretch(false_colour(image))
    f.show(f.panel("False colour: near infrared, red, green"), picture)
    f.show(f.panel("NDVI"), s["ndvi"], "(NIR - red) / (NIR + red)", cmap="RdYlGn", vmin=-0.4,
           vmax=0.8)
    f.show(f.panel("MNDWI: water above 0"), s["mndwi"], "(green - SWIR) / (green + SWIR)",
           cmap="RdBu", vmin=-0.8, vmax=0.8)
    f.show(f.panel("k-means of NDVI, 5 classes"), s["kmeans"], "class, NDVI low to high",
           ticks=[str(k) for k in range(1, 6)], **classes_colours(KMEANS_COLOURS))

    ax = f.panel(f"SLIC superpixels ({int(s['slic'].max())})")
    f.show(ax, picture)
    edges = boundaries(s["slic"])
    f.show(ax, np.ma.masked_where(~edges, edges), cmap=ListedColormap(["white"]))

    f.show(f.panel("GLCM homogeneity of NIR (7 x 7)"), s["texture"], "homogeneity",
           cmap="magma")
    f.save(path)


# The figures demo.py writes: (file name, function of (pyplot, scene, path)).
FIGURES = [
    ("olinda_terrain_hydrology.png", terrain_hydrology),
    ("olinda_relief_visibility.png", relief_visibility),
    ("olinda_neighbourhoods.png", neighbourhoods),
    ("landsat_imagery.png", landsat),
]


def write_all(scene, out):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    written = []
    for name, draw in FIGURES:
        draw(plt, scene, out / name)
        plt.close("all")
        written.append(out / name)
    return written
