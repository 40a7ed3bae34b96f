#!/usr/bin/env python3
"""A tour of velmora on real data and on a synthetic grid.

Runs every analysis listed in STEPS on the bundled sample data (the Olinda DEM
and the Landsat crop of the same coast) and on a synthetic DEM and image,
prints one line per step with both timings, and draws the results on the
sample data into the figures of demo_figures.FIGURES.

    .venv/bin/python examples/demo.py [--out FOLDER] [--synthetic CELLS]

FOLDER defaults to examples/out; the synthetic grids are CELLS x CELLS
(default 1000).
"""
import argparse
import pathlib
import sys
import time
from dataclasses import dataclass, field

import numpy as np
import velmora

import demo_figures
from tiff_strips import read_strip_tiff

HERE = pathlib.Path(__file__).resolve().parent
DATA = HERE / "data"
STREAM_AREA_M2 = 250_000   # drainage area where a channel starts
SAMPLE_POINTS = 300        # DEM cells sampled for the interpolation
TREND_YEARS = 12           # layers of the synthetic trend stack
LATITUDE, DAY = -8.0, 172  # Olinda; 21 June, the southern winter solstice
RELIEF_EXAGGERATION = 3.0  # the coastal hills are low: relief is drawn 3x steeper


@dataclass
class Scene:
    """One set of inputs: a DEM with its cell size and an image of six
    Landsat bands (blue, green, red, near and two short-wave infrared), both
    float64, and what the steps compute from them, by key."""
    name: str
    dem: np.ndarray
    cell: float
    image: np.ndarray
    results: dict = field(default_factory=dict)

    def __getitem__(self, key):
        return self.results[key]

    @property
    def stream_cells(self):
        return STREAM_AREA_M2 / self.cell ** 2


def load_olinda():
    """The sample data as a user would prepare it: float64 bands, the sea
    (every cell at or below 0 m, the file declaring no nodata) set to NaN so
    that no analysis treats it as land."""
    tif = read_strip_tiff(DATA / "olinda_dem_utm25s.tif")
    dem = tif.bands[0].astype(np.float64)
    if tif.nodata is not None:
        dem[dem == tif.nodata] = np.nan
    dem[dem <= 0] = np.nan
    image = read_strip_tiff(DATA / "L7_ETMs.tif").bands.astype(np.float64)
    return Scene("Olinda", dem, tif.cell_size, image)


def synthetic_scene(n, image, seed=7):
    """Smooth hills and a valley with a little noise, deterministic, 10 m
    cells; the image is the Landsat crop repeated to the same size."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:n, 0:n] / n
    z = 400 * np.exp(-((x - 0.3) ** 2 + (y - 0.4) ** 2) / 0.05)
    z += 250 * np.exp(-((x - 0.75) ** 2 + (y - 0.7) ** 2) / 0.02)
    z += 80 * np.abs(x - 0.5) + 30 * y
    z += rng.normal(0, 0.5, (n, n))
    reps = (1, -(-n // image.shape[1]), -(-n // image.shape[2]))
    tiled = np.ascontiguousarray(np.tile(image, reps)[:, :n, :n])
    return Scene(f"{n} x {n}", np.ascontiguousarray(z), 10.0, tiled)


def hilltop(dem):
    """The highest cell of the DEM's inner half: an observer with a view."""
    rows, cols = dem.shape
    inner = dem[rows // 4:rows - rows // 4, cols // 4:cols - cols // 4]
    r, c = np.unravel_index(np.nanargmax(inner), inner.shape)
    return int(r + rows // 4), int(c + cols // 4)


def sample_points(s, count=SAMPLE_POINTS, seed=3):
    """(points_xy, values) of `count` land cells drawn at random, in the
    interpolation grid's coordinates (x east from the left edge, y north from
    the bottom edge, at cell centres)."""
    rows, cols = np.nonzero(np.isfinite(s.dem))
    pick = np.random.default_rng(seed).choice(rows.size, size=count, replace=False)
    r, c = rows[pick], cols[pick]
    xy = np.column_stack([(c + 0.5) * s.cell, (s.dem.shape[0] - r - 0.5) * s.cell])
    return np.ascontiguousarray(xy), s.dem[r, c].reshape(-1, 1).copy()


def trend_stack(s, seed=11):
    """A synthetic yearly stack of surface heights: the DEM lowered each year
    by an erosion rate that grows with slope (2 mm per degree), plus 5 cm of
    survey noise."""
    rng = np.random.default_rng(seed)
    rate = 0.002 * np.nan_to_num(s["slope"])
    years = np.arange(TREND_YEARS, dtype=np.float64).reshape(-1, 1, 1)
    stack = s.dem - rate * years + rng.normal(0, 0.05, (TREND_YEARS,) + s.dem.shape)
    return np.ascontiguousarray(stack)


def contour_refinement(s):
    """Contours are traced on the DEM refined to cells of about 25 m, so that
    they are drawn as thin lines."""
    return max(1, round(s.cell / 25))


def on_dem(function, *args):
    """A step that calls function(dem, cell_size, *args)."""
    return lambda s: function(s.dem, s.cell, *args)


def band(s, name):
    return s.image[{"blue": 0, "green": 1, "red": 2, "nir": 3, "swir1": 4, "swir2": 5}[name]]


# Each step: (key, label, function of the scene). Later steps read what earlier
# ones stored under their keys. Grouped by family.
STEPS = [
    # terrain: local derivatives
    ("slope", "slope (degrees)", on_dem(velmora.slope)),
    ("slope_percent", "slope (percent)", on_dem(velmora.slope, "percent")),
    ("aspect", "aspect (degrees)", on_dem(velmora.aspect_degrees)),
    ("northness", "northness", on_dem(velmora.northness_compute)),
    ("eastness", "eastness", on_dem(velmora.eastness_compute)),
    ("hillshade", "hillshade", on_dem(velmora.hillshade_compute)),
    ("multi_hillshade", "multidirectional hillshade", on_dem(velmora.multidirectional_hillshade)),
    ("curvature", "curvature (general)", on_dem(velmora.curvature_compute)),
    ("profile_curvature", "curvature (profile)", on_dem(velmora.curvature_compute, "profile")),
    ("plan_curvature", "curvature (plan)", on_dem(velmora.curvature_compute, "plan")),
    ("accumulation_zones", "accumulation zones", on_dem(velmora.accumulation_zones_compute)),
    ("gaussian_k", "Gaussian curvature", on_dem(velmora.advanced_curvature, "gaussian_k")),
    ("ring_kr", "ring curvature", on_dem(velmora.advanced_curvature, "ring_kr")),
    ("shape_index", "shape index", on_dem(velmora.shape_index_compute)),
    ("curvedness", "curvedness", on_dem(velmora.curvedness_compute)),
    ("slope_rmse", "slope uncertainty (RMSE 1 m)", on_dem(velmora.uncertainty_slope, 1.0)),

    # terrain: indices, landforms, smoothing, contours
    ("tpi", "TPI (radius 3)", on_dem(velmora.tpi_compute, 3)),
    ("tri", "TRI", on_dem(velmora.tri_compute)),
    ("dev", "DEV (radius 10)", on_dem(velmora.dev_compute, 10)),
    ("vrm", "VRM (radius 1)", on_dem(velmora.vrm_compute, 1)),
    ("convergence", "convergence index", on_dem(velmora.convergence_index_compute, 1)),
    ("surface_ratio", "surface area ratio", on_dem(velmora.surface_area_ratio_compute)),
    ("landforms", "landform classes", on_dem(velmora.landform_classification_compute)),
    ("geomorphons", "geomorphons (radius 10, flat below 3 deg)",
     on_dem(velmora.geomorphons_compute, 3.0, 10)),
    ("gaussian_smooth", "Gaussian smoothing (sigma 2)",
     on_dem(velmora.gaussian_smoothing_compute, 2.0)),
    ("fp_smooth", "feature-preserving smoothing",
     on_dem(velmora.feature_preserving_smoothing_compute)),
    ("log", "log transform", lambda s: velmora.log_transform_compute(s.dem)),
    ("contours", "contours (every 10 m)", lambda s: velmora.contour_lines_compute(
        s["fine_dem"], s.cell / contour_refinement(s), 10.0)),

    # hydrology: conditioning, D8, accumulation, TWI, HAND
    ("filled", "fill_depressions", on_dem(velmora.fill_depressions)),
    ("flooded", "priority_flood_fill", on_dem(velmora.priority_flood_fill)),
    ("flooded_flat", "priority_flood_flat_compute", on_dem(velmora.priority_flood_flat_compute)),
    ("breached", "breach_fill", on_dem(velmora.breach_fill)),
    ("fdir", "flow_direction_d8 (filled DEM)",
     lambda s: velmora.flow_direction_d8(s["filled"], s.cell)),
    ("accumulation", "flow_accumulation_d8",
     lambda s: velmora.flow_accumulation_d8(s["fdir"], s.cell)),
    ("streams", "stream_network_compute (0.25 km2)",
     lambda s: velmora.stream_network_compute(s.dem, s.cell, s.stream_cells)),
    ("twi", "twi_compute", on_dem(velmora.twi_compute)),
    ("hand", "hand_compute (0.25 km2)",
     lambda s: velmora.hand_compute(s.dem, s.cell, s.stream_cells)),

    # hydrology: D-infinity, watersheds, orders, MFD, facets
    ("dinf", "D-infinity flow angles", on_dem(velmora.flow_direction_dinf)),
    ("watersheds", "watersheds (every outlet)",
     lambda s: velmora.watershed_compute(s["fdir"], s.cell)),
    ("strahler", "Strahler order",
     lambda s: velmora.strahler_order_compute(s["fdir"], s["streams"])),
    ("flow_length", "flow path length (cells)",
     lambda s: velmora.flow_path_length_compute(s["fdir"])),
    ("mfd", "MFD accumulation", on_dem(velmora.flow_accumulation_mfd_compute)),
    ("adaptive_mfd", "adaptive MFD accumulation", on_dem(velmora.flow_accumulation_adaptive_mfd)),
    ("tfga", "facet accumulation", on_dem(velmora.flow_accumulation_tfga_compute)),

    # visibility, radiation, valleys, relief rendering
    ("viewshed", "viewshed from the hilltop",
     lambda s: velmora.viewshed_compute(s.dem, s.cell, *s["observer"], 1.8)),
    ("solar", "daily solar radiation (21 June)",
     on_dem(velmora.solar_radiation_compute, LATITUDE, DAY)),
    ("sky_view", "sky-view factor (16 directions)",
     on_dem(velmora.sky_view_factor_compute, 16, 10)),
    ("mrvbf", "MRVBF and MRRTF", on_dem(velmora.mrvbf_compute)),
    ("relief", "relief: shadows, ambient occlusion", lambda s: velmora.relief_compute(
        s.dem * RELIEF_EXAGGERATION, s.cell, "terrain", 315.0, 30.0, True, True)),

    # fluvial: the channel network of the filled DEM's D8 routing
    ("chi", "chi (theta 0.45)", lambda s: velmora.chi_compute(
        s["streams"], s["fdir"], s["accumulation"], 0.45, s.cell)),

    # neighbourhood statistics, morphology, landscape
    ("focal_std", "focal standard deviation (radius 2)", lambda s: velmora.focal_std(s.dem, 2)),
    ("top_hat", "morphological top-hat (radius 2)", lambda s: velmora.morph_top_hat(s.dem, 2)),
    ("patches", "geomorphon patches",
     lambda s: velmora.label_patches_compute(demo_figures.classes(s["geomorphons"]))),
    ("diversity", "Shannon diversity (radius 3)",
     lambda s: velmora.shannon_diversity_compute(demo_figures.classes(s["geomorphons"]), 3)),

    # interpolation and trends
    ("kriged", f"ordinary kriging ({SAMPLE_POINTS} points)",
     lambda s: velmora.ordinary_kriging_interpolation(*s["samples"], *s.dem.shape, s.cell)),
    ("trend", f"Mann-Kendall test ({TREND_YEARS} years)",
     lambda s: velmora.mann_kendall_compute(s["stack"], s.cell)),

    # imagery, classification, segmentation, texture (the Landsat bands)
    ("ndvi", "NDVI", lambda s: velmora.ndvi_compute(band(s, "nir"), band(s, "red"))),
    ("mndwi", "MNDWI", lambda s: velmora.mndwi_compute(band(s, "green"), band(s, "swir1"))),
    ("kmeans", "k-means of NDVI (k 5)", lambda s: velmora.kmeans_compute(s["ndvi"], 5)),
    ("slic", "SLIC superpixels (NIR, red, green)",
     lambda s: velmora.slic_compute(demo_figures.false_colour(s.image), 400, 0.1)),
    ("texture", "GLCM homogeneity of NIR (radius 3)",
     lambda s: velmora.haralick_glcm_compute(band(s, "nir"), 3, 1, "homogeneity")),
]

# Inputs that are not steps of their own: prepared before the step that first
# needs them, outside its timing.
INPUTS = {"contours": ("fine_dem", lambda s: demo_figures.refine(s.dem, contour_refinement(s))),
          "viewshed": ("observer", lambda s: hilltop(s.dem)),
          "kriged": ("samples", sample_points),
          "trend": ("stack", trend_stack)}


def describe(result):
    arrays = result if isinstance(result, tuple) else (result,)
    parts = []
    for a in arrays:
        if isinstance(a, np.ndarray):
            finite = a[np.isfinite(a)] if a.dtype.kind == "f" else a.ravel()
            span = f"{finite.min():.4g}..{finite.max():.4g}" if finite.size else "no finite cells"
            parts.append(f"{a.dtype}{list(a.shape)} {span}")
        else:
            parts.append(repr(a)[:40])
    return "; ".join(parts)


def run(key, fn, scene):
    if key in INPUTS:
        name, prepare = INPUTS[key]
        scene.results[name] = prepare(scene)
    t0 = time.perf_counter()
    scene.results[key] = fn(scene)
    return (time.perf_counter() - t0) * 1e3


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=pathlib.Path, default=HERE / "out",
                        help="folder for the figures (default: examples/out)")
    parser.add_argument("--synthetic", type=int, default=1000, metavar="CELLS",
                        help="side of the synthetic grids (default: 1000)")
    args = parser.parse_args(argv)
    out = args.out
    start = time.perf_counter()

    real = load_olinda()
    synthetic = synthetic_scene(args.synthetic, real.image)
    print(f"velmora: {len(velmora.__all__)} functions")
    print(f"sample data: Olinda DEM {real.dem.shape[0]} x {real.dem.shape[1]} cells of "
          f"{real.cell:.0f} m, sea ({np.isnan(real.dem).sum()} cells at or below 0 m) masked; "
          f"Landsat 7 crop {real.image.shape[1]} x {real.image.shape[2]} cells, "
          f"{real.image.shape[0]} bands")
    print(f"synthetic: DEM {synthetic.name} cells of 10 m; the Landsat crop repeated\n")
    print(f"{'analysis':<38}{'sample':>10}{synthetic.name:>12}  result on the sample data")
    for key, label, fn in STEPS:
        t_real = run(key, fn, real)
        t_synthetic = run(key, fn, synthetic)
        print(f"{label:<38}{t_real:>8.1f}ms{t_synthetic:>10.1f}ms  {describe(real[key])}")

    out.mkdir(parents=True, exist_ok=True)
    t0 = time.perf_counter()
    written = demo_figures.write_all(real, out)
    print(f"\nwrote {len(written)} figures to {out} in {time.perf_counter() - t0:.1f} s:")
    for path in written:
        print(f"  {path.name}")
    print(f"demo.py took {time.perf_counter() - start:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
