"""The picture of `make demo`: one panel of what velmora computes on the real
DEM, each map titled and with its colour bar or legend."""
import numpy as np
import velmora

LANDFORMS = ["flat", "peak", "ridge", "shoulder", "spur", "slope", "hollow", "footslope",
             "valley", "pit"]
LANDFORM_COLOURS = ["#dcdcdc", "#56040c", "#c8102e", "#ff8c42", "#f6c85f", "#f4eec0",
                    "#7fb3d5", "#9ccc65", "#2e86c1", "#1b2631"]
STREAM_CELLS = 30  # cells draining into a cell before it counts as a channel


def compute(dem, cell):
    """The maps of the panel, by name."""
    filled = velmora.fill_depressions(dem, cell)
    fdir = velmora.flow_direction_d8(filled, cell)
    return {
        "hillshade": velmora.hillshade_compute(dem, cell),
        "contours": velmora.contour_lines_compute(dem, cell, 20.0),
        "slope": velmora.slope(dem, cell),
        "geomorphons": velmora.geomorphons_compute(dem, cell, 1.0, 10),
        "accumulation": velmora.flow_accumulation_d8(fdir, cell),
        "streams": velmora.stream_network_compute(dem, cell, float(STREAM_CELLS)),
        "watersheds": velmora.watershed_compute(fdir, cell),
        "hand": velmora.hand_compute(dem, cell, float(STREAM_CELLS)),
        "twi": velmora.twi_compute(dem, cell),
    }


def write_panel(dem, cell, path, title):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.colors import BoundaryNorm, ListedColormap, LogNorm
    from matplotlib.patches import Patch

    maps = compute(dem, cell)
    km = dem.shape[1] * cell / 1000, dem.shape[0] * cell / 1000
    extent = (0, km[0], 0, km[1])
    fig, axes = plt.subplots(2, 4, figsize=(19, 9.6))
    axes = axes.ravel()

    def show(ax, data, label, bar=None, **style):
        im = ax.imshow(data, extent=extent, interpolation="nearest", **style)
        ax.set_title(label, fontsize=11)
        ax.set_xlabel("km")
        if bar is not None:
            fig.colorbar(im, ax=ax, shrink=0.8, label=bar)
        return im

    show(axes[0], dem, "Elevation", "m", cmap="terrain")

    shade = np.nan_to_num(maps["hillshade"], nan=255.0)
    show(axes[1], shade, "Hillshade, 20 m contours", cmap="gray", vmin=0, vmax=255)
    lines = np.ma.masked_where(~np.isfinite(maps["contours"]) | (maps["contours"] <= 0),
                               maps["contours"])
    axes[1].imshow(lines, extent=extent, cmap=ListedColormap(["#5a3a1a"]),
                   interpolation="nearest", alpha=0.55)

    show(axes[2], maps["slope"], "Slope", "degrees", cmap="magma")

    show(axes[3], np.ma.masked_equal(maps["geomorphons"], 0), "Geomorphons (radius 10 cells)",
         cmap=ListedColormap(LANDFORM_COLOURS), norm=BoundaryNorm(np.arange(0.5, 11), 10))
    axes[3].legend(handles=[Patch(color=c, label=f"{i} {n}") for i, (n, c)
                            in enumerate(zip(LANDFORMS, LANDFORM_COLOURS), start=1)],
                   loc="center left", bbox_to_anchor=(1.0, 0.5), fontsize=8, frameon=False)

    show(axes[4], maps["accumulation"] + 1.0, "Flow accumulation (D8), streams",
         "upstream cells + 1", cmap="Blues", norm=LogNorm())
    axes[4].imshow(np.ma.masked_equal(maps["streams"], 0), extent=extent,
                   cmap=ListedColormap(["#d62728"]), interpolation="nearest")

    basins = maps["watersheds"]
    # Basins in a scattered order of colours, so neighbours differ.
    shuffled = np.random.default_rng(0).permutation(int(basins.max()) + 1)[basins.astype(int)]
    show(axes[5], np.ma.masked_where(basins == 0, shuffled),
         f"Watersheds ({int(basins.max())} outlets)", cmap="tab20")

    show(axes[6], maps["hand"], f"Height above nearest drainage ({STREAM_CELLS}-cell streams)",
         "m", cmap="viridis")
    show(axes[7], maps["twi"], "Topographic wetness index", "ln(a / tan b)", cmap="YlGnBu")

    fig.suptitle(title, fontsize=14)
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    plt.close(fig)
