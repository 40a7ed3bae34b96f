#!/usr/bin/env python3
"""A tour of velmora on a real DEM and on a synthetic 2000 x 2000 one.

Runs every analysis listed in STEPS, prints a summary line with timings for
each, and writes a PNG of the slope of the real DEM to examples/out/.
"""
import pathlib
import sys
import time

import numpy as np
import rasterio
import velmora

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

    # terrain: indices, landforms, smoothing, contours

    # hydrology: conditioning, D8, accumulation, TWI, HAND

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
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(1, 2, figsize=(11, 5))
    axes[0].imshow(real, cmap="terrain")
    axes[0].set_title("Olinda DEM (m)")
    im = axes[1].imshow(results["slope (degrees)"], cmap="magma")
    axes[1].set_title("slope (degrees)")
    fig.colorbar(im, ax=axes[1], shrink=0.8)
    for ax in axes:
        ax.set_axis_off()
    fig.tight_layout()
    png = OUT / "slope.png"
    fig.savefig(png, dpi=100)
    print(f"\nwrote {png.relative_to(HERE.parent)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
