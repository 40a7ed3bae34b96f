"""Pansharpening of four bands against NumPy implementations of the same
methods. The bands are made from the benchmark DEM (flipped four ways, all
positive); pan is their mean with detail of its own."""
import numpy as np
import velmora

from harness import case


def scene(dem):
    flips = [dem, dem[::-1], dem[:, ::-1], dem[::-1, ::-1]]
    ms = np.stack([100.0 + f / (10.0 + k) for k, f in enumerate(flips)])
    pan = ms.mean(axis=0) + 0.05 * np.roll(dem, 3, axis=1)
    return pan, ms


def numpy_brovey(pan, ms):
    mean = ms.mean(axis=0)
    valid = np.isfinite(pan) & np.isfinite(ms).all(axis=0) & (mean > 0)
    out = ms * (pan / mean)
    out[:, ~valid] = np.nan
    return out


def numpy_gram_schmidt(pan, ms):
    n = len(ms)
    ok = np.isfinite(pan) & np.isfinite(ms).all(axis=0)
    b, p = ms[:, ok], pan[ok]
    mu = b.mean(axis=1)
    s = b.sum(axis=0) / n
    g = [s - s.mean()]
    c = {}
    for j in range(1, n + 1):
        centred = b[j - 1] - mu[j - 1]
        for l in range(j):
            c[j, l] = np.dot(centred, g[l]) / max(np.dot(g[l], g[l]), 1e-30)
        gj = centred
        for l in range(j):
            gj = gj - c[j, l] * g[l]
        g.append(gj)
    gain = max(g[0].std(), 1e-12) / max(p.std(), 1e-12)
    matched = (p - p.mean()) * gain
    out = np.full(ms.shape, np.nan)
    for j in range(1, n + 1):
        o = c[j, 0] * matched + g[j]
        for l in range(1, j):
            o += c[j, l] * g[l]
        out[j - 1][ok] = o + mu[j - 1]
    return out


def numpy_pca(pan, ms):
    ok = np.isfinite(pan) & np.isfinite(ms).all(axis=0)
    b, p = ms[:, ok], pan[ok]
    mu = b.mean(axis=1)
    centred = b - mu[:, None]
    w, v = np.linalg.eigh(centred @ centred.T / ok.sum())
    e = v[:, ::-1]
    pcs = e.T @ centred
    pcs[0] = (p - p.mean()) * (max(pcs[0].std(), 1e-12) / max(p.std(), 1e-12))
    out = np.full(ms.shape, np.nan)
    out[:, ok] = e @ pcs + mu[:, None]
    return out


for method, peer in (("brovey", numpy_brovey), ("gram_schmidt", numpy_gram_schmidt),
                     ("pca", numpy_pca)):
    def make(dem, ctx, method=method, peer=peer):
        pan, ms = scene(dem)
        return {"velmora": lambda: velmora.pansharpen_compute(pan, ms, method=method),
                "numpy": lambda: peer(pan, ms)}
    case(f"pansharpen_compute {method} 4 bands", group="pansharpening")(make)
