#!/usr/bin/env python3
"""A tour of velmora on a real DEM and on a synthetic 2000 x 2000 one.

Runs every analysis listed in STEPS, prints a summary line with timings for
each, and writes a panel of maps of the real DEM to examples/out/olinda.png.
"""
import pathlib
import sys
import time

import numpy as np
import rasterio
import velmora

import demo_figures

HERE = pathlib.Path(__file__).resolve().parent
OUT = HERE / "out"


def synthetic_dem(n=2000, seed=7):
    """Smooth hills and a valley, deterministic."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:n, 0:n] / n
    z = 400 * np.exp(-((x - 0.3) ** 2 + (y - 0.4) ** 2) / 0.05)
    z += 250 * np.exp(-((x - 0.75) ** 2 + (y - 0.7) ** 2) / 0.02)
    z += 80 * np.abs(x - 0.5) + 30 * y
    z += rng.normal(0, 0.5, (n, n))
    return np.ascontiguousarray(z)


def d8_directions(dem, cell):
    """D8 codes of the filled DEM: the input of the D8 readers below."""
    return velmora.flow_direction_d8(velmora.fill_depressions(dem, cell), cell)


# Each step: (label, function(dem, cell_size) -> result). Grouped by subsystem.
STEPS = [
    # terrain: local derivatives
    ("slope (degrees)", lambda dem, cell: velmora.slope(dem, cell)),
    ("slope (percent)", lambda dem, cell: velmora.slope(dem, cell, "percent")),
    ("aspect (degrees)", lambda dem, cell: velmora.aspect_degrees(dem, cell)),
    ("northness", lambda dem, cell: velmora.northness_compute(dem, cell)),
    ("eastness", lambda dem, cell: velmora.eastness_compute(dem, cell)),
    ("hillshade", lambda dem, cell: velmora.hillshade_compute(dem, cell)),
    ("multidirectional hillshade", lambda dem, cell: velmora.multidirectional_hillshade(dem, cell)),
    ("curvature (general)", lambda dem, cell: velmora.curvature_compute(dem, cell)),
    ("curvature (profile)", lambda dem, cell: velmora.curvature_compute(dem, cell, "profile")),
    ("curvature (plan)", lambda dem, cell: velmora.curvature_compute(dem, cell, "plan")),
    ("accumulation zones", lambda dem, cell: velmora.accumulation_zones_compute(dem, cell)),
    ("Gaussian curvature", lambda dem, cell: velmora.advanced_curvature(dem, cell, "gaussian_k")),
    ("ring curvature", lambda dem, cell: velmora.advanced_curvature(dem, cell, "ring_kr")),
    ("shape index", lambda dem, cell: velmora.shape_index_compute(dem, cell)),
    ("curvedness", lambda dem, cell: velmora.curvedness_compute(dem, cell)),
    ("slope uncertainty (RMSE 1 m)", lambda dem, cell: velmora.uncertainty_slope(dem, cell, 1.0)),

    # terrain: indices, landforms, smoothing, contours
    ("TPI (radius 3)", lambda dem, cell: velmora.tpi_compute(dem, cell, 3)),
    ("TRI", lambda dem, cell: velmora.tri_compute(dem, cell)),
    ("DEV (radius 10)", lambda dem, cell: velmora.dev_compute(dem, cell, 10)),
    ("VRM (radius 1)", lambda dem, cell: velmora.vrm_compute(dem, cell, 1)),
    ("convergence index", lambda dem, cell: velmora.convergence_index_compute(dem, cell, 1)),
    ("surface area ratio", lambda dem, cell: velmora.surface_area_ratio_compute(dem, cell)),
    ("landform classes", lambda dem, cell: velmora.landform_classification_compute(dem, cell)),
    ("geomorphons (radius 10)", lambda dem, cell: velmora.geomorphons_compute(dem, cell)),
    ("Gaussian smoothing (sigma 2)",
     lambda dem, cell: velmora.gaussian_smoothing_compute(dem, cell, 2.0)),
    ("feature-preserving smoothing",
     lambda dem, cell: velmora.feature_preserving_smoothing_compute(dem, cell)),
    ("log transform", lambda dem, cell: velmora.log_transform_compute(dem)),
    ("contours (every 10 m)", lambda dem, cell: velmora.contour_lines_compute(dem, cell, 10.0)),

    # hydrology: conditioning, D8, accumulation, TWI, HAND
    ("fill_depressions", lambda dem, cell: velmora.fill_depressions(dem, cell)),
    ("priority_flood_fill", lambda dem, cell: velmora.priority_flood_fill(dem, cell)),
    ("priority_flood_flat_compute",
     lambda dem, cell: velmora.priority_flood_flat_compute(dem, cell)),
    ("breach_fill", lambda dem, cell: velmora.breach_fill(dem, cell)),
    ("flow_direction_d8", lambda dem, cell: velmora.flow_direction_d8(dem, cell)),
    ("fill + D8 + flow_accumulation_d8", lambda dem, cell: velmora.flow_accumulation_d8(
        velmora.flow_direction_d8(velmora.priority_flood_fill(dem, cell), cell), cell)),
    ("stream_network_compute (1000)",
     lambda dem, cell: velmora.stream_network_compute(dem, cell, 1000.0)),
    ("twi_compute", lambda dem, cell: velmora.twi_compute(dem, cell)),
    ("hand_compute (1000)", lambda dem, cell: velmora.hand_compute(dem, cell, 1000.0)),

    # hydrology: D-infinity, watersheds, orders, MFD, facets
    ("D-infinity flow angles", lambda dem, cell: velmora.flow_direction_dinf(dem, cell)),
    ("watersheds (every outlet)", lambda dem, cell: velmora.watershed_compute(d8_directions(dem, cell))),
    ("Strahler order", lambda dem, cell: velmora.strahler_order_compute(
        d8_directions(dem, cell), velmora.stream_network_compute(dem, cell, 50.0))),
    ("flow path length (cells)", lambda dem, cell: velmora.flow_path_length_compute(
        d8_directions(dem, cell))),
    ("MFD accumulation", lambda dem, cell: velmora.flow_accumulation_mfd_compute(dem, cell)),
    ("adaptive MFD accumulation", lambda dem, cell: velmora.flow_accumulation_adaptive_mfd(dem, cell)),
    ("facet accumulation", lambda dem, cell: velmora.flow_accumulation_tfga_compute(dem, cell)),
]


def describe(result):
    arrays = result if isinstance(result, tuple) else (result,)
    parts = []
    for a in arrays:
        if isinstance(a, np.ndarray):
            finite = a[np.isfinite(a)] if a.dtype.kind == "f" else a.ravel()
            rng = f"{finite.min():.4g}..{finite.max():.4g}" if finite.size else "no finite cells"
            parts.append(f"{a.dtype}{list(a.shape)} {rng}")
        else:
            parts.append(repr(a)[:40])
    return "; ".join(parts)


def run(label, fn, dem, cell):
    t0 = time.perf_counter()
    result = fn(dem, cell)
    return result, (time.perf_counter() - t0) * 1e3


def main():
    with rasterio.open(HERE / "data" / "olinda_dem_utm25s.tif") as src:
        real = src.read(1).astype(np.float64)
        real_cell = src.transform.a
        if src.nodata is not None:
            real[real == src.nodata] = np.nan
    synthetic = synthetic_dem()
    print(f"velmora: {len(velmora.__all__)} functions")
    print(f"real DEM: Olinda {real.shape[0]}x{real.shape[1]}, {real_cell:g} m cells; "
          f"synthetic DEM: {synthetic.shape[0]}x{synthetic.shape[1]}, 10 m cells\n")
    print(f"{'analysis':<34}{'Olinda':>10}{'2000x2000':>12}  result on Olinda")
    results = {}
    for label, fn in STEPS:
        result, t_real = run(label, fn, real, real_cell)
        _, t_synth = run(label, fn, synthetic, 10.0)
        results[label] = result
        print(f"{label:<34}{t_real:>8.1f}ms{t_synth:>10.1f}ms  {describe(result)}")

    OUT.mkdir(exist_ok=True)
    png = OUT / "olinda.png"
    t0 = time.perf_counter()
    demo_figures.write_panel(real, real_cell, png,
                             f"velmora on the Olinda DEM ({real.shape[0]} x {real.shape[1]} cells "
                             f"of {real_cell:g} m)")
    print(f"\nwrote {png.relative_to(HERE.parent)} in {time.perf_counter() - t0:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
