"""Relief rendering in NumPy, layer by layer as defined, for exact comparison."""
import math

import numpy as np
import velmora

HEX = lambda h: ((h >> 16) & 255, (h >> 8) & 255, h & 255)  # noqa: E731
STOPS = {
    "terrain": [(0, 0x228B22), (0.25, 0x90BE3C), (0.5, 0xDCC850), (0.75, 0xB4783C), (1, 0xFFFFFF)],
    "divergent": [(0, 0x2C3EB4), (0.25, 0x78A0DC), (0.5, 0xF0F0F0), (0.75, 0xDC7850),
                  (1, 0xB41E1E)],
    "ndvi": [(0, 0x784614), (0.3, 0xC8AA3C), (0.5, 0xF0E664), (0.7, 0x64B432), (1, 0x0A6414)],
    "bwr": [(0, 0x2166AC), (0.25, 0x67A9CF), (0.5, 0xF7F7F7), (0.75, 0xEF8A62), (1, 0xB2182B)],
    "water": [(0, 0xF0F9FF), (0.25, 0xBAE4FA), (0.5, 0x50B4E6), (0.75, 0x1E78C8), (1, 0x08306B)],
    "accumulation": [(0, 0xFFFFD4), (0.25, 0xFED98E), (0.5, 0xFE9929), (0.75, 0xCC4C02),
                     (1, 0x662506)],
}
GEOMORPHONS = [0xFFFFFF, 0x38A800, 0xC6DB7C, 0xFFFF73, 0xFFC841, 0xE99600, 0xFF5500, 0xC40000,
               0x8400A8, 0x005CE6]
SCHEMES = list(STOPS) + ["grayscale", "geomorphons"]
RAD = 0.017453292519943295
ELEVENTH = 0.09090909090909091


def byte(x):
    """Half away from zero, clamped to 0..255; NaN gives 0."""
    x = np.nan_to_num(np.asarray(x, np.float64), nan=0.0)
    a = np.abs(x)
    whole = np.floor(a)
    r = np.copysign(np.where(a - whole >= 0.5, whole + 1, whole), x)
    return np.clip(r, 0, 255).astype(np.uint8)


def colours(dem, scheme):
    usable = np.isfinite(dem)
    lo, hi = (dem[usable].min(), dem[usable].max()) if usable.any() else (0.0, 1.0)
    if abs(hi - lo) < 2.0 ** -52:
        hi = lo + 1.0
    scale = 1.0 / (hi - lo) if abs(hi - lo) > 2.0 ** -52 else 1.0
    with np.errstate(invalid="ignore"):
        t = np.where(usable, (dem - lo) * scale, 0.0)
    rgb = np.zeros(dem.shape + (3,), np.uint8)
    if scheme == "grayscale":
        rgb[:] = byte(np.clip(t, 0, 1) * 255)[..., None]
    elif scheme == "geomorphons":
        table = np.array([HEX(h) for h in GEOMORPHONS], np.uint8)
        rgb[:] = table[np.clip(np.floor(10 * t), 0, 9).astype(int)]
    else:
        pos = np.array([p for p, _ in STOPS[scheme]])
        col = np.array([HEX(h) for _, h in STOPS[scheme]], np.float64)
        i = np.clip(np.searchsorted(pos, t, side="left"), 1, len(pos) - 1)
        f = (t - pos[i - 1]) / (pos[i] - pos[i - 1])
        rgb[:] = byte(col[i - 1] + (col[i] - col[i - 1]) * f[..., None])
        rgb[t <= 0] = col[0]
        rgb[t >= 1] = col[-1]
    rgba = np.zeros(dem.shape + (4,), np.uint8)
    rgba[usable, :3] = rgb[usable]
    rgba[usable, 3] = 255
    return rgba


def _walk(z, dr, dc):
    """Yields (k, alive, sample) of the rays from every cell, positions advanced
    by repeated addition and truncated toward zero."""
    rows, cols = z.shape
    row, col = np.mgrid[0:rows, 0:cols].astype(np.float64)
    alive = np.ones(z.shape, bool)
    for k in range(1, max(rows, cols) + 1):
        row = row + dr
        alive &= ~(row < 0)
        col = col + dc
        alive &= ~((col < 0) | (row >= rows) | (col >= cols))
        if not alive.any():
            return
        r = np.where(np.isnan(row) | ~alive, 0, row).astype(int)
        c = np.where(np.isnan(col) | ~alive, 0, col).astype(int)
        yield k, alive, z[r, c]


def horizon_tan(z, cell, azimuth):
    best = np.zeros(z.shape)
    with np.errstate(invalid="ignore", divide="ignore"):
        for k, alive, v in _walk(z, -math.cos(azimuth), math.sin(azimuth)):
            t = (v - z) * (1.0 / (k * abs(cell)))
            best = np.where(alive & (v - z > 0) & (t > best), t, best)
    return np.where(np.isnan(z), np.nan, best)


def shadow_mask(z, cell, azimuth_deg, altitude_deg):
    a = azimuth_deg * RAD
    rise = math.tan(altitude_deg * RAD) * abs(cell)
    height, lit = z.copy(), np.ones(z.shape)
    with np.errstate(invalid="ignore"):
        for _, alive, v in _walk(z, -math.cos(a), math.sin(a)):
            height = height + rise
            lit[alive & (v > height)] = 0.0
    return np.where(np.isnan(z), np.nan, lit)


def sun_altitudes(altitude):
    lo = 0.5 if math.isnan(altitude) else max(altitude - 5.0, 0.5)
    hi = 89.0 if math.isnan(altitude) else min(altitude + 5.0, 89.0)
    return [lo + k * ((hi - lo) / 10.0) for k in range(11)]


def lit_fraction(z, cell, azimuth, altitude):
    alts = sun_altitudes(altitude)
    if math.isfinite(azimuth):
        h = horizon_tan(z, cell, azimuth * RAD)
        count = sum((h <= math.tan(a * RAD)).astype(int) for a in alts)
        return np.where(np.isnan(h), np.nan, count * ELEVENTH)
    total = np.zeros(z.shape)
    for a in alts:
        m = shadow_mask(z, cell, azimuth, a)
        total = np.where(np.isnan(m), np.nan, m * ELEVENTH + total)
    return total


def ambient(z, cell):
    """Sky view factor of 16 directions by 30 cell steps, rises weighed by 1 / (k cell)."""
    rows, cols = z.shape
    total = np.zeros(z.shape)
    r0, c0 = np.mgrid[0:rows, 0:cols]
    for j in range(16):
        phi = j * 6.283185307179586 * 0.0625
        t = np.zeros(z.shape)
        alive = np.ones(z.shape, bool)
        for k in range(1, 31):
            dr = int(round_away(math.sin(phi) * k))
            dc = int(round_away(math.cos(phi) * k))
            rr, cc = r0 + dr, c0 + dc
            alive &= (rr >= 0) & (rr < rows) & (cc >= 0) & (cc < cols)
            v = z[np.clip(rr, 0, rows - 1), np.clip(cc, 0, cols - 1)]
            alive &= ~np.isnan(v)
            with np.errstate(invalid="ignore"):
                rise = v - z
                cand = rise * (1.0 / (k * abs(cell)))
                t = np.where(alive & (rise > 0), np.fmax(t, cand), t)
        with np.errstate(invalid="ignore"):  # an infinite rise gives NaN, as defined
            total = total + t * t / (t * t + 1.0)
    return np.where(np.isnan(z), np.nan, 1.0 - total / 16)


def round_away(x):
    whole = math.floor(abs(x))
    return math.copysign(whole + 1 if abs(x) - whole >= 0.5 else whole, x)


def multiply(canvas, intensity, opacity):
    """A grey Multiply layer made from an intensity raster in 0..1."""
    grey = np.where(np.isnan(intensity), 0,
                    byte(np.clip(np.nan_to_num(intensity), 0, 1) * 255)).astype(np.float64)
    out = canvas.copy()
    factor = (grey / 255.0) * opacity + (1.0 - opacity)
    out[..., :3] = byte(factor[..., None] * (canvas[..., :3] / 255.0) * 255.0)
    return out


def relief(dem, cell=1.0, colormap="terrain", azimuth=315.0, altitude=45.0, shadows=True,
           ambient_on=False, scheme=None):
    image = colours(dem, scheme or colormap)
    shade = velmora.hillshade_compute(dem, cell, azimuth, altitude) / 255.0  # grey levels
    image = multiply(image, shade, 0.6)
    if shadows:
        image = multiply(image, lit_fraction(dem, cell, azimuth, altitude), 0.7)
    if ambient_on:
        image = multiply(image, ambient(dem, cell), 0.3)
    return image
