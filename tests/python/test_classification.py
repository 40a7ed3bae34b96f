"""k-means and ISODATA: the worked cases, scikit-learn's KMeans from the same
start, literal step-by-step references (including long centroid lists), the
refusals, and thread-count independence."""
import numpy as np
import pytest
import velmora

from conftest import assert_same_bits_on_one_cpu

NAN, INF = np.nan, np.inf


def row(*values):
    return np.array([values], float)


def quantile_start(values, k):
    s = np.sort(values, kind="stable")
    n = len(s)
    return s[[min(n - 1, n // (2 * k) + j * n // k) for j in range(k)]]


def nearest(values, centroids):
    """First of the equally near centroids, by |value - centroid|."""
    if len(centroids) == 0:
        return np.zeros(len(values), int)
    return np.argmin(np.abs(values[:, None] - np.asarray(centroids)[None, :]), axis=1)


def kmeans_reference(data, k, max_iterations):
    """The classifier step by step; per-cluster sums added in list order
    (bincount), as the library does for lists shorter than one chunk."""
    values = data[np.isfinite(data)]
    c = quantile_start(values, k)
    labels = np.zeros(len(values), int)
    for _ in range(max_iterations):
        labels = nearest(values, c)
        sums = np.bincount(labels, weights=values, minlength=k)
        counts = np.bincount(labels, minlength=k)
        moved = np.where(counts > 0, sums / np.maximum(counts, 1), c)
        shift = np.abs(moved - c).max()
        c = moved
        if shift < 0.001:
            break
    return classes_like(data, labels)


def classes_like(data, labels):
    out = np.full(data.shape, NAN)
    out[np.isfinite(data)] = labels + 1
    return out


def isodata_reference(data, initial_k, max_iterations):
    values = data[np.isfinite(data)]
    c = list(quantile_start(values, initial_k))
    labels = nearest(values, c)
    for _ in range(max_iterations):
        k = len(c)
        labels = nearest(values, c)
        sums = np.bincount(labels, weights=values, minlength=k)
        counts = np.bincount(labels, minlength=k)
        kept = [p for p in range(k) if counts[p] >= 10]
        new = [sums[p] / counts[p] for p in kept]
        if not new:      # every cluster dropped: stop with the last list
            break
        if len(new) < k:
            position = {p: i for i, p in enumerate(kept)}
            near = nearest(values, new)
            labels = np.array([position.get(l, near[i]) for i, l in enumerate(labels)])
        if len(new) <= 9:
            squares = np.bincount(labels, weights=(values - np.asarray(new)[labels]) ** 2,
                                  minlength=len(new))
            members = np.bincount(labels, minlength=len(new))
            chosen = []
            for p in range(len(new)):
                spread = np.sqrt(squares[p] / members[p])
                if members[p] > 20 and spread > 10.0 and len(new) + len(chosen) <= 9:
                    chosen.append((p, spread))
            for p, spread in chosen:
                mean = new[p]
                new[p] = mean - spread / 2
                new.append(mean + spread / 2)
        if len(new) >= 3:
            absorbed, merged = set(), []
            for i, ci in enumerate(new):
                if i in absorbed:
                    continue
                j = next((j for j in range(i + 1, len(new))
                          if j not in absorbed and abs(ci - new[j]) < 5.0), None)
                if j is None:
                    merged.append(ci)
                else:
                    absorbed.add(j)
                    merged.append((ci + new[j]) / 2)
            new = merged
        converged = len(new) == k and max(abs(a - b) for a, b in zip(c, new)) < 0.001
        c = new
        if converged:
            break
    return classes_like(data, nearest(values, c))


@pytest.mark.parametrize("data, k, iterations, expected", [
    # Start 2 and 11 (sorted indices 1 and 4); the first update moves nothing.
    (row(1, 2, 3, 10, 11, 12), 2, 100, row(1, 1, 1, 2, 2, 2)),
    # Start 2 and 4: 3 lies halfway and takes the lower class.
    (row(0, 2, 3, 4), 2, 1, row(1, 1, 1, 2)),
    # No iteration: every label stays at the first cluster.
    (row(1, 2, 3, 10, 11, 12), 2, 0, row(1, 1, 1, 1, 1, 1)),
    # n = k: start indices 0 and 1.
    (row(5, -5), 2, 100, row(2, 1)),
    # All equal: every cell in class 1, the other clusters stay empty.
    (np.full((3, 4), 7.0), 3, 100, np.ones((3, 4))),
    # Non-finite cells are left out and come out NaN.
    (row(INF, 1, NAN, 10, -INF), 2, 100, row(NAN, 1, NAN, 2, NAN)),
])
def test_kmeans_worked_cases(data, k, iterations, expected):
    np.testing.assert_array_equal(velmora.kmeans_compute(data, k, iterations), expected)


@pytest.mark.parametrize("data, initial_k, iterations, expected", [
    # Start 0 and 100; converges at once.
    (row(*[0] * 30, *[100] * 30), 2, 50, row(*[1] * 30, *[2] * 30)),
    # Start 0, 100, 100: the tie leaves cluster 2 empty, and it is dropped.
    (row(*[0] * 30, *[100] * 30), 3, 50, row(*[1] * 30, *[2] * 30)),
    # 0 and 3 merge into 1.5.
    (row(*[0] * 30, *[3] * 30, *[100] * 30), 3, 50, row(*[1] * 60, *[2] * 30)),
    # The 0/40 cluster (sd 20) splits; settles at 0, 1000, 40.
    (row(*[0] * 25, *[40] * 25, *[1000] * 30), 2, 50, row(*[1] * 25, *[3] * 25, *[2] * 30)),
    # No iteration: one assignment to the start centroids 0 and 100.
    (row(*[0] * 3, 40, *[100] * 3), 2, 0, row(1, 1, 1, 1, 2, 2, 2)),
    # Fewer than 10 finite cells: the first iteration drops every cluster, and
    # the classes come from the last list that had clusters (the start).
    (row(0, 1, 2, 3, 4), 2, 50, row(1, 1, 1, 2, 2)),
    # Never settles: every iteration drops one cluster and splits the other, so
    # the list alternates between (35.36, 64.64) after odd counts and (11.14,
    # 38.86) after even ones. Any count, 2^64 - 1 included, returns at once in
    # its phase (the 40-cells go with the 0-cells after odd counts).
    (row(*[0] * 6, *[40] * 10, *[70] * 5), 2, 2**64 - 1, row(*[1] * 16, *[2] * 5)),
    (row(*[0] * 6, *[40] * 10, *[70] * 5), 2, 10**18, row(*[1] * 6, *[2] * 15)),
])
def test_isodata_worked_cases(data, initial_k, iterations, expected):
    np.testing.assert_array_equal(velmora.isodata_compute(data, initial_k, iterations), expected)


def test_kmeans_matches_scikit_learn_from_the_same_start(olinda):
    sklearn = pytest.importorskip("sklearn.cluster")
    # The DEM holds whole metres, whose midpoints tie with centroids that
    # scikit-learn breaks by its own rounding of squared distances: jitter
    # them. Millimetres keep the shifts above the stop rule early on.
    dem = (olinda[0] + np.random.default_rng(5).uniform(-0.5, 0.5, olinda[0].shape)) * 1000.0
    values = dem.ravel()
    for k in (3, 6):
        start = quantile_start(values, k)
        for iterations in (1, 2, 4):
            # scikit-learn labels against the centroids after its last update,
            # which is our assignment one iteration later.
            fit = sklearn.KMeans(k, init=start[:, None], n_init=1, max_iter=iterations, tol=0.0,
                                 algorithm="lloyd").fit(values[:, None])
            ours = velmora.kmeans_compute(dem, k, iterations + 1)
            np.testing.assert_array_equal(ours.ravel(), fit.labels_ + 1)
    # Well separated groups converge in both.
    rng = np.random.default_rng(7)
    data = np.concatenate([rng.normal(m, 1.0, 500) for m in (0, 50, 90, 200)])
    rng.shuffle(data)
    start = quantile_start(data, 4)
    fit = sklearn.KMeans(4, init=start[:, None], n_init=1, max_iter=300, tol=0.0,
                         algorithm="lloyd").fit(data[:, None])
    np.testing.assert_array_equal(velmora.kmeans_compute(data.reshape(40, 50), 4).ravel(),
                                  fit.labels_ + 1)


@pytest.mark.parametrize("k, iterations", [(2, 100), (5, 3), (40, 100), (600, 5)])
def test_kmeans_matches_the_reference(k, iterations):
    # 40 and 600 clusters take the sorted nearest-centroid search; integer
    # values make exact ties between centroids common.
    rng = np.random.default_rng(k)
    data = np.round(rng.gamma(2.0, 30.0, (50, 60)))
    data[rng.random(data.shape) < 0.05] = NAN
    np.testing.assert_array_equal(velmora.kmeans_compute(data, k, iterations),
                                  kmeans_reference(data, k, iterations))


@pytest.mark.parametrize("initial_k, iterations, scale", [
    (4, 50, 100.0), (9, 50, 30.0), (12, 50, 300.0), (60, 20, 300.0), (300, 10, 1000.0),
])
def test_isodata_matches_the_reference(initial_k, iterations, scale):
    rng = np.random.default_rng(initial_k)
    data = np.round(rng.gamma(1.5, scale, (40, 75)), 1)
    data[rng.random(data.shape) < 0.03] = INF
    np.testing.assert_array_equal(velmora.isodata_compute(data, initial_k, iterations),
                                  isodata_reference(data, initial_k, iterations))


def test_isodata_never_splits_beyond_ten_clusters():
    rng = np.random.default_rng(3)
    data = rng.uniform(0, 10000, (100, 100))
    classes = velmora.isodata_compute(data, 5, 50)
    assert 1 <= np.nanmax(classes) <= 10
    np.testing.assert_array_equal(classes, isodata_reference(data, 5, 50))


@pytest.mark.parametrize("call, message", [
    (lambda: velmora.kmeans_compute(row(1, 2, 3), 1), "K-means requires k >= 2"),
    (lambda: velmora.kmeans_compute(row(1, 2, 3), 0), "K-means requires k >= 2"),
    (lambda: velmora.kmeans_compute(row(1, NAN, 3, INF), 5),
     "Not enough valid pixels (2) for 5 clusters"),
    (lambda: velmora.kmeans_compute(np.full((4, 4), NAN), 2),
     "Not enough valid pixels (0) for 2 clusters"),
    (lambda: velmora.kmeans_compute(np.zeros((0, 7)), 2),
     "Not enough valid pixels (0) for 2 clusters"),
    (lambda: velmora.kmeans_compute(np.zeros((7, 0)), 2**64 - 1),
     "Not enough valid pixels (0) for 18446744073709551615 clusters"),
    (lambda: velmora.isodata_compute(row(1, 2, 3), 1), "ISODATA requires initial_k >= 2"),
    (lambda: velmora.isodata_compute(np.full((3, 3), NAN), 2),
     "Not enough valid pixels for ISODATA"),
    (lambda: velmora.isodata_compute(np.zeros((0, 0)), 2), "Not enough valid pixels for ISODATA"),
])
def test_refusals(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == "Algorithm error: " + message


def test_argument_kinds():
    with pytest.raises(TypeError, match="argument 'k'"):
        velmora.kmeans_compute(row(1, 2), 2.0)
    with pytest.raises(OverflowError):
        velmora.isodata_compute(row(1, 2), -1)
    with pytest.raises(TypeError, match="argument 'data'"):
        velmora.kmeans_compute(np.ones((3, 3), np.float32))


def test_extreme_values_stay_classes():
    # Sums of huge values overflow; the classes stay whole numbers in range.
    data = row(-1.7e308, -1.6e308, 1.6e308, 1.7e308, 0.0, 1.0)
    for result in (velmora.kmeans_compute(data, 2), velmora.isodata_compute(data, 2)):
        assert set(np.unique(result)) <= {1.0, 2.0}


def test_same_bits_on_one_cpu(tmp_path):
    # 300 x 300 finite values: more than one chunk of the assignment.
    rng = np.random.default_rng(11)
    data = rng.gamma(2.0, 50.0, (300, 300))
    data[::7, ::5] = NAN
    assert_same_bits_on_one_cpu(tmp_path, data, "velmora.kmeans_compute(d, 7, 30)",
                                "velmora.kmeans_compute(d, 40, 5)",
                                "velmora.isodata_compute(d, 6, 20)")
