"""SLIC superpixels and graph segmentation: scikit-image's felzenszwalb,
literal step-by-step references (ties, NaN, small fragments), the worked
cases, the refusals, any memory layout, and thread-count independence."""
import math

import numpy as np
import pytest
import velmora

from conftest import assert_same_bits_on_one_cpu

NAN, INF = np.nan, np.inf


def numbered(keys):
    """Keys (None for no region) numbered 1, 2, ... by first appearance."""
    numbers, out = {}, []
    for key in keys:
        out.append(0 if key is None else numbers.setdefault(key, len(numbers) + 1))
    return np.array(out, float)


def find(parent, x):
    while parent[x] != x:
        parent[x] = parent[parent[x]]
        x = parent[x]
    return x


def round_half_up(x):
    whole = math.floor(x)
    return whole + (x - whole >= 0.5)


def connectivity_reference(labels, rows, cols, min_size):
    n = rows * cols
    parent = list(range(n))
    for i in range(n):
        if labels[i] < 0:
            continue
        for j in ((i - cols) if i >= cols else None, (i - 1) if i % cols else None):
            if j is not None and labels[j] == labels[i]:
                a, b = find(parent, i), find(parent, j)
                if a != b:
                    parent[a] = b
    size, members = {}, {}
    for i in range(n):
        if labels[i] >= 0:
            size[find(parent, i)] = size.get(find(parent, i), 0) + 1
    for i in range(n):
        if labels[i] >= 0 and size[find(parent, i)] < min_size:
            members.setdefault(find(parent, i), []).append(i)
    out = list(labels)
    for pixels in members.values():
        own, tally = labels[pixels[0]], {}
        for i in pixels:
            r, c = divmod(i, cols)
            for rr, cc in ((r - 1, c), (r + 1, c), (r, c - 1), (r, c + 1)):
                if 0 <= rr < rows and 0 <= cc < cols:
                    other = labels[rr * cols + cc]
                    if other >= 0 and other != own:
                        tally[other] = tally.get(other, 0) + 1
        if tally:
            best = min(tally, key=lambda label: (-tally[label], label))
            for i in pixels:
                out[i] = best
    return out


def slic_reference(stack, n_segments, compactness):
    nb, rows, cols = stack.shape
    n = rows * cols
    finite = np.isfinite(stack)
    valid = finite.all(axis=0)
    features = np.zeros(stack.shape)
    for b in range(nb):
        values = stack[b][finite[b]]
        lo, hi = (values.min(), values.max()) if values.size else (INF, -INF)
        span = hi - lo if lo < hi else 1.0
        features[b][finite[b]] = (values - lo) / span
    step = max(1, round_half_up(max(math.sqrt(n / n_segments), 1.0)))
    centres = []
    for gr in range(-(-rows // step)):
        for gc in range(-(-cols // step)):
            r, c = min(gr * step + step // 2, rows - 1), min(gc * step + step // 2, cols - 1)
            centres.append(np.array([*features[:, r, c], r, c], float))
    weight = (compactness / step) ** 2
    rr, cc = np.indices((rows, cols)).astype(float)
    for iteration in range(10):
        distance = np.full((rows, cols), INF)
        labels = np.full((rows, cols), -1)
        for k, centre in enumerate(centres):
            rk, ck = centre[nb], centre[nb + 1]
            if math.isnan(rk) or math.isnan(ck):
                continue
            box = (slice(int(max(rk - step, 0)), min(int(rk + step), rows - 1) + 1),
                   slice(int(max(ck - step, 0)), min(int(ck + step), cols - 1) + 1))
            f = np.zeros(distance[box].shape)
            for b in range(nb):
                f = f + (features[b][box] - centre[b]) ** 2
            dr, dc = rr[box] - rk, cc[box] - ck
            with np.errstate(invalid="ignore"):
                d = f + weight * (dc * dc + dr * dr)
                take = valid[box] & (d < distance[box])
            distance[box][take] = d[take]
            labels[box][take] = k
        if iteration == 9:
            break
        flat, held = labels.ravel(), labels.ravel() >= 0
        count = np.bincount(flat[held], minlength=len(centres)).astype(float)
        planes = [*features.reshape(nb, -1), rr.ravel(), cc.ravel()]
        sums = [np.bincount(flat[held], weights=p[held], minlength=len(centres)) for p in planes]
        for k in range(len(centres)):
            if count[k] > 0:
                centres[k] = np.array([s[k] for s in sums]) / count[k]
            else:
                centres[k] = np.array([0.0] * nb + [NAN, NAN])
    kept = connectivity_reference(list(labels.ravel()), rows, cols, max(1, step * step // 4))
    return numbered([k if k >= 0 else None for k in kept]).reshape(rows, cols)


def felzenszwalb_reference(stack, scale, min_size):
    """Edges in scan order, stably sorted by weight; the merge rules as stated."""
    nb, rows, cols = stack.shape
    valid = np.isfinite(stack).all(axis=0).ravel()
    values = stack.reshape(nb, -1)
    edges = []
    for p in range(rows * cols):
        r, c = divmod(p, cols)
        if not valid[p]:
            continue
        for rr, cc in ((r, c + 1), (r + 1, c - 1), (r + 1, c), (r + 1, c + 1)):
            if 0 <= rr < rows and 0 <= cc < cols and valid[rr * cols + cc]:
                q = rr * cols + cc
                d = values[:, p] - values[:, q]
                edges.append((math.sqrt(sum(x * x for x in d)), p, q))
    edges.sort(key=lambda e: e[0])  # stable
    parent = list(range(rows * cols))
    size, internal = [1] * (rows * cols), [0.0] * (rows * cols)

    def merge(a, b):
        if size[b] > size[a]:
            a, b = b, a
        parent[b] = a
        size[a] += size[b]
        return a

    for w, p, q in edges:
        a, b = find(parent, p), find(parent, q)
        if a != b and w <= min(scale / size[a] + internal[a], scale / size[b] + internal[b]):
            internal[merge(a, b)] = w
    if min_size >= 2:
        for w, p, q in edges:
            a, b = find(parent, p), find(parent, q)
            if a != b and (size[a] < min_size or size[b] < min_size):
                merge(a, b)
    return numbered([find(parent, i) if valid[i] else None
                     for i in range(rows * cols)]).reshape(rows, cols)


def test_felzenszwalb_matches_scikit_image():
    segmentation = pytest.importorskip("skimage.segmentation")
    rng = np.random.default_rng(3)
    # Smooth fields plus noise: regions of many sizes, no equal edge weights.
    base = np.cumsum(np.cumsum(rng.normal(size=(3, 40, 50)), axis=1), axis=2) / 20
    stack = base + rng.uniform(0, 0.3, base.shape)
    for scale, min_size in ((0.5, 1), (1.0, 20), (4.0, 5), (20.0, 50)):
        ours = velmora.felzenszwalb_compute(stack, scale, min_size)
        theirs = segmentation.felzenszwalb(np.moveaxis(stack, 0, -1), scale=255 * scale, sigma=0,
                                           min_size=min_size, channel_axis=-1)
        pairs = set(zip(ours.ravel(), theirs.ravel()))
        assert len(pairs) == len(np.unique(ours)) == len(np.unique(theirs)), (scale, min_size)


@pytest.mark.parametrize("seed, scale, min_size", [(1, 1.0, 1), (2, 3.0, 4), (3, 0.5, 20), (4, 9.0, 2)])
def test_felzenszwalb_matches_the_reference_with_ties_and_nan(seed, scale, min_size):
    rng = np.random.default_rng(seed)
    stack = rng.integers(0, 4, (2, 18, 23)).astype(float)  # many equal weights
    stack[0][rng.random((18, 23)) < 0.08] = NAN
    stack[1, 5, 7] = -INF
    np.testing.assert_array_equal(velmora.felzenszwalb_compute(stack, scale, min_size),
                                  felzenszwalb_reference(stack, scale, min_size))


@pytest.mark.parametrize("seed, shape, n_segments, compactness", [
    (1, (3, 24, 30), 12, 0.5), (2, (1, 17, 13), 9, 0.1), (3, (2, 31, 29), 40, 2.0),
    (4, (2, 12, 12), 200, 1.0),   # more segments than pixels: one seed per pixel
    (5, (3, 40, 35), 5, 0.05),    # step 17: fragments below 72 pixels are absorbed
])
def test_slic_matches_the_reference(seed, shape, n_segments, compactness):
    rng = np.random.default_rng(seed)
    stack = np.round(rng.normal(size=shape).cumsum(axis=1).cumsum(axis=2), 1)
    stack[0][rng.random(shape[1:]) < 0.05] = NAN
    np.testing.assert_array_equal(velmora.slic_compute(stack, n_segments, compactness),
                                  slic_reference(stack, n_segments, compactness))


def test_slic_worked_cases():
    # Step 1: one centre on each pixel, min_size 1.
    np.testing.assert_array_equal(velmora.slic_compute(np.array([[[1, 2], [3, 4.0]]]), 2),
                                  [[1, 2], [3, 4]])
    rng = np.random.default_rng(8)
    stack = rng.normal(size=(2, 20, 20))
    labels = velmora.slic_compute(stack, 4)
    # A constant band adds nothing to any distance.
    with_constant = np.concatenate([stack, np.full((1, 20, 20), 7.5)])
    np.testing.assert_array_equal(velmora.slic_compute(with_constant, 4), labels)
    # Invalid pixels end as 0, also beside labelled regions.
    holed = stack.copy()
    holed[1, 5:9, 5:9] = INF
    holed_labels = velmora.slic_compute(holed, 4)
    assert (holed_labels[5:9, 5:9] == 0).all() and (np.delete(holed_labels.ravel(), []) >= 0).all()
    assert (holed_labels[np.isfinite(holed).all(axis=0)] > 0).all()
    # Nothing valid, or infinite compactness: no pixel is assigned.
    assert (velmora.slic_compute(np.full((2, 5, 6), NAN), 4) == 0).all()
    assert (velmora.slic_compute(stack, 4, INF) == 0).all()


def test_felzenszwalb_worked_cases():
    step = np.array([[[0, 0], [0, 100.0]]])
    np.testing.assert_array_equal(velmora.felzenszwalb_compute(step, 1.0, 20), [[1, 1], [1, 1]])
    for min_size in (0, 1):
        np.testing.assert_array_equal(velmora.felzenszwalb_compute(step, 1.0, min_size),
                                      [[1, 1], [1, 2]])
    assert (velmora.felzenszwalb_compute(np.full((2, 4, 5), 3.0)) == 1).all()
    assert (velmora.felzenszwalb_compute(np.full((1, 4, 5), NAN)) == 0).all()
    # A non-finite column splits the raster, whatever the scale.
    split = np.zeros((1, 4, 5))
    split[0, :, 2] = NAN
    np.testing.assert_array_equal(velmora.felzenszwalb_compute(split, INF, 0),
                                  np.tile([1, 1, 0, 2, 2], (4, 1)))
    # Only diagonal neighbours: still joined.
    diagonal = np.full((1, 3, 3), NAN)
    diagonal[0, 0, 0] = diagonal[0, 1, 1] = diagonal[0, 2, 0] = 5.0
    np.testing.assert_array_equal(velmora.felzenszwalb_compute(diagonal, INF, 0),
                                  [[1, 0, 0], [0, 1, 0], [1, 0, 0]])


@pytest.mark.parametrize("call, message", [
    (lambda: velmora.slic_compute(np.zeros((0, 4, 4))), "SLIC needs at least one band"),
    (lambda: velmora.slic_compute(np.zeros((1, 4, 4)), 1), "SLIC n_segments must be >= 2"),
    (lambda: velmora.slic_compute(np.zeros((1, 4, 4)), 0), "SLIC n_segments must be >= 2"),
    (lambda: velmora.slic_compute(np.zeros((1, 4, 4)), 4, 0.0), "SLIC compactness must be > 0"),
    (lambda: velmora.slic_compute(np.zeros((1, 4, 4)), 4, NAN), "SLIC compactness must be > 0"),
    (lambda: velmora.slic_compute(np.zeros((2, 1, 9))), "SLIC requires raster >= 2x2"),
    (lambda: velmora.slic_compute(np.zeros((2, 9, 1))), "SLIC requires raster >= 2x2"),
    (lambda: velmora.slic_compute(np.zeros((2, 0, 0))), "SLIC requires raster >= 2x2"),
    (lambda: velmora.felzenszwalb_compute(np.zeros((0, 4, 4))),
     "Felzenszwalb needs at least one band"),
    (lambda: velmora.felzenszwalb_compute(np.zeros((1, 4, 4)), 0.0),
     "Felzenszwalb scale must be > 0"),
    (lambda: velmora.felzenszwalb_compute(np.zeros((1, 4, 4)), -INF),
     "Felzenszwalb scale must be > 0"),
    (lambda: velmora.felzenszwalb_compute(np.zeros((1, 4, 4)), NAN),
     "Felzenszwalb scale must be > 0"),
    (lambda: velmora.felzenszwalb_compute(np.zeros((3, 1, 5))),
     "Felzenszwalb requires raster >= 2x2"),
])
def test_refusals(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == "Algorithm error: " + message


def test_any_memory_layout_and_cell_size():
    rng = np.random.default_rng(6)
    stack = rng.normal(size=(3, 21, 26))
    # The same stack as a transposed, reversed, non-contiguous view.
    view = np.moveaxis(np.ascontiguousarray(np.moveaxis(stack, 0, -1))[::-1, :, :], -1, 0)[:, ::-1]
    for fn in (velmora.slic_compute, velmora.felzenszwalb_compute):
        np.testing.assert_array_equal(fn(view), fn(stack))
    np.testing.assert_array_equal(velmora.slic_compute(stack, cell_size=30.0),
                                  velmora.slic_compute(stack))
    with pytest.raises(TypeError, match="argument 'bands'"):
        velmora.slic_compute(stack[0])


def test_same_bits_on_one_cpu(tmp_path):
    rng = np.random.default_rng(9)
    stack = np.round(rng.normal(size=(3, 160, 170)).cumsum(axis=1), 1)
    stack[1, 40:45, 60:70] = NAN
    assert_same_bits_on_one_cpu(tmp_path, stack, "velmora.slic_compute(d, 60, 0.2)",
                                "velmora.felzenszwalb_compute(d, 2.0, 15)")
