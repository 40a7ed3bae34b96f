"""predict_raster and extract_at_points: the Parts' worked cases, NumPy
references (masks and fancy indexing), the callback's batches, exceptions and
return values, and the argument errors in their stated order."""
import numpy as np
import pytest
import velmora

PREDICT = velmora.predict_raster
EXTRACT = velmora.extract_at_points


def feature_stack(seed=0, shape=(5, 7), n=3):
    rng = np.random.default_rng(seed)
    rasters = [rng.normal(size=shape) for _ in range(n)]
    rasters[0][1, 2] = np.nan
    rasters[1][3, 4] = np.inf
    rasters[2][0, 0] = -np.inf
    return rasters


def reference_prediction(rasters, model):
    stack = np.stack(rasters, axis=-1)
    finite = np.isfinite(stack).all(axis=-1)
    out = np.full(finite.shape, np.nan)
    out[finite] = model(stack[finite])
    return out


class Recorder:
    """A model that records every X it is given and returns a weighted sum."""

    def __init__(self, returns=lambda X: X @ np.arange(1.0, X.shape[1] + 1)):
        self.batches = []
        self.returns = returns

    def __call__(self, X):
        self.batches.append(X)
        return self.returns(X)


def test_prediction_of_every_finite_pixel():
    rasters = feature_stack()
    model = Recorder()
    got = PREDICT(rasters, model, batch_size=8)
    expected = reference_prediction(rasters, lambda X: X @ np.arange(1.0, 4.0))
    np.testing.assert_array_equal(got, expected)
    assert got.dtype == np.float64 and got.flags.c_contiguous and got.shape == (5, 7)
    # 32 finite pixels in batches of 8, in pixel order; each X is a fresh
    # row-major float64 array the model may keep.
    assert [X.shape for X in model.batches] == [(8, 3)] * 4
    stack = np.stack(rasters, axis=-1)
    np.testing.assert_array_equal(np.concatenate(model.batches), stack[np.isfinite(stack).all(axis=-1)])
    assert all(X.dtype == np.float64 and X.flags.c_contiguous for X in model.batches)
    assert len({id(X) for X in model.batches}) == 4


@pytest.mark.parametrize("batch_size, sizes", [
    (4, [4, 4, 2]),
    (1, [1] * 10),
    (10, [10]),
    (10**12, [10]),  # far more than the pixels: no reservation beyond them
])
def test_batches_of_ten_finite_pixels(batch_size, sizes):
    raster = np.arange(12.0).reshape(3, 4)
    raster[0, 1] = raster[2, 2] = np.nan
    model = Recorder()
    PREDICT([raster], model, batch_size=batch_size)
    assert [X.shape for X in model.batches] == [(n, 1) for n in sizes]
    np.testing.assert_array_equal(np.concatenate(model.batches)[:, 0], raster[np.isfinite(raster)])


@pytest.mark.parametrize("returns, expected", [
    (lambda X: X[:-1, 0], [0, 1, 2, np.nan]),              # fewer values: the rest stays NaN
    (lambda X: list(X[:, 0]) + [99.0, 100.0], [0, 1, 2, 3]),  # extra values are ignored
    (lambda X: tuple(int(v) for v in X[:, 0]), [0, 1, 2, 3]),
    (lambda X: X[:, 0].astype(np.float32), [0, 1, 2, 3]),
    (lambda X: X[::-1, 0][::-1], [0, 1, 2, 3]),            # a strided view
    (lambda X: X[:, 0].astype(">f8"), [0, 1, 2, 3]),
])
def test_returned_sequences(returns, expected):
    raster = np.arange(4.0).reshape(2, 2)
    got = PREDICT([raster], returns, batch_size=4)
    np.testing.assert_array_equal(got.ravel(), expected)


class Bad:
    def __float__(self):
        raise ZeroDivisionError("no float here")


@pytest.mark.parametrize("returns, text", [
    (lambda X: "1234", "TypeError: 'str' object cannot be converted to 'sequence of floats'"),
    (lambda X: 3.0, "TypeError: 'float' object cannot be converted to 'sequence of floats'"),
    (lambda X: (v for v in X[:, 0]), "TypeError: 'generator' object cannot be converted to 'sequence of floats'"),
    (lambda X: [1.0, "2"], "TypeError: must be real number, not str"),
    (lambda X: [Bad()] * len(X), "ZeroDivisionError: no float here"),
    (lambda X: np.array(1.0), "TypeError: len() of unsized object"),
])
def test_returns_that_are_not_floats(returns, text):
    with pytest.raises(ValueError) as raised:
        PREDICT([np.ones((2, 2))], returns)
    assert str(raised.value) == "predict_fn must return array-like of floats: " + text


def test_the_models_exceptions_pass_through_unchanged():
    class Stop(BaseException):
        pass
    error = KeyError("model failed")
    calls = []

    def failing(X):
        calls.append(len(X))
        raise error
    with pytest.raises(KeyError) as raised:
        PREDICT([np.ones((3, 3))], failing, batch_size=2)
    assert raised.value is error and calls == [2]

    def stopping(X):
        raise Stop()
    with pytest.raises(Stop):
        PREDICT([np.ones((3, 3))], stopping)
    # A conversion failure that is not an error is not turned into text.
    class Interrupting:
        def __float__(self):
            raise KeyboardInterrupt
    with pytest.raises(KeyboardInterrupt):
        PREDICT([np.ones((1, 1))], lambda X: [Interrupting()])


def test_no_finite_pixel_and_empty_rasters_never_call_the_model():
    model = Recorder()
    got = PREDICT([np.full((2, 3), np.nan), np.ones((2, 3))], model)
    assert model.batches == [] and got.shape == (2, 3) and np.isnan(got).all()
    assert np.isnan(PREDICT([np.full((2, 2), np.inf)], "not callable")).all()
    for shape in [(0, 4), (3, 0), (0, 0)]:
        assert PREDICT([np.zeros(shape)], model).shape == shape
    assert model.batches == []
    with pytest.raises(TypeError, match="'str' object is not callable"):
        PREDICT([np.ones((2, 2))], "not callable")


def test_memory_layouts_read_by_index():
    rasters = feature_stack(1, shape=(6, 9))
    expected = PREDICT(rasters, lambda X: X.sum(axis=1))
    for layout in [np.asfortranarray, lambda a: a[::-1, ::-1].copy()[::-1, ::-1]]:
        got = PREDICT([layout(r) for r in rasters], lambda X: X.sum(axis=1))
        np.testing.assert_array_equal(got, expected)
    strided = np.zeros((6, 18))
    strided[:, ::2] = rasters[0]
    got = PREDICT([strided[:, ::2], rasters[1], rasters[2]], lambda X: X.sum(axis=1))
    np.testing.assert_array_equal(got, expected)


def test_the_model_may_change_the_callers_list_but_not_the_arrays():
    rasters = [np.ones((4, 4)), np.full((4, 4), 2.0)]

    def emptying(X):
        rasters.clear()  # the arrays live on: the call holds them
        return X[:, 1]
    got = PREDICT(rasters, emptying, batch_size=3)
    np.testing.assert_array_equal(got, np.full((4, 4), 2.0))

    held = [np.ones((4, 4))]

    def reshaping(X):
        held[0].shape = (16,)
        return X[:, 0]
    with pytest.raises(ValueError, match="^rasters changed shape or dtype while predict_fn ran$"):
        PREDICT(held, reshaping, batch_size=3)


def test_predict_argument_errors():
    a = np.ones((3, 4))
    with pytest.raises(ValueError, match=r"^Raster 1 shape \[4, 3\] does not match raster 0 shape \[3, 4\]$"):
        PREDICT([a, np.ones((4, 3))], len)
    with pytest.raises(ValueError, match="^rasters list must not be empty$"):
        PREDICT([], len)
    with pytest.raises(ValueError, match="^batch_size must be at least 1$"):
        PREDICT([a], len, batch_size=0)
    for rasters, text in [("ab", "'str' object cannot be converted to 'sequence of 2-D float64 arrays'"),
                          (a, "item 0: 'ndarray' object cannot be converted to '2-D float64 array' (got a 1-D float64 array)"),
                          ([a, a.astype(np.float32)], "item 1: 'ndarray' object cannot be converted to '2-D float64 array' (got a 2-D float32 array)"),
                          ([[1.0]], "item 0: 'list' object cannot be converted to '2-D float64 array'"),
                          (5, "'int' object cannot be converted to 'sequence of 2-D float64 arrays'")]:
        with pytest.raises(TypeError) as raised:
            PREDICT(rasters, len)
        assert str(raised.value) == "argument 'rasters': " + text
    with pytest.raises(TypeError, match="^argument 'batch_size'"):
        PREDICT([a], len, batch_size=2.0)
    with pytest.raises(OverflowError):
        PREDICT([a], len, batch_size=-1)
    assert PREDICT((a,), lambda X: X[:, 0], batch_size=np.int64(5)).shape == (3, 4)  # any sequence


def points(*values):
    return np.array(values, float)[:, None]


def test_extract_worked_cases():
    a = np.arange(12.0).reshape(3, 4)
    b = a * 10
    b[2, 3] = np.nan
    cols = points(2.9, -0.5, -1.0, np.nan, 4.0, 3.0, np.inf, 1.0, 3.0)
    rows = points(0.2, 1.0, 1.0, 2.0, 0.0, 3.0, 0.0, -0.9, 2.0)
    got = EXTRACT([a, b], cols, rows)
    # (0, 2); (1, 0); dropped (col -1); (2, 0) from NaN col; dropped (col 4 = cols);
    # dropped (row 3 = rows); dropped (inf); (0, 1) from row -0.9; dropped (NaN in b).
    np.testing.assert_array_equal(got, [[2, 20], [4, 40], [8, 80], [1, 10]])
    assert got.dtype == np.float64 and got.flags.c_contiguous


def test_extract_against_fancy_indexing():
    rng = np.random.default_rng(5)
    rasters = feature_stack(2, shape=(40, 30), n=4)
    cols = rng.uniform(-3, 33, (500, 1))
    rows = rng.uniform(-3, 43, (500, 1))
    got = EXTRACT(rasters, cols, rows)
    c, r = np.trunc(cols[:, 0]).astype(int), np.trunc(rows[:, 0]).astype(int)
    inside = (c >= 0) & (c < 30) & (r >= 0) & (r < 40)
    table = np.stack([x[r[inside], c[inside]] for x in rasters], axis=1)
    expected = table[np.isfinite(table).all(axis=1)]
    np.testing.assert_array_equal(got, expected)
    # Shapes (Q, 1) and (1, Q) pair element by element; column-major arrays
    # read as their row-major copies.
    np.testing.assert_array_equal(EXTRACT(rasters, cols.T.copy(), rows), expected)
    np.testing.assert_array_equal(
        EXTRACT([np.asfortranarray(x) for x in rasters], np.asfortranarray(cols), rows), expected)
    square_c, square_r = cols[:400].reshape(20, 20), rows[:400].reshape(20, 20)
    np.testing.assert_array_equal(EXTRACT(rasters, np.asfortranarray(square_c), square_r),
                                  EXTRACT(rasters, square_c.copy(), square_r.copy()))


def test_extract_empty_results():
    assert EXTRACT([np.ones((3, 3))] * 2, points(9.0), points(9.0)).shape == (0, 2)
    assert EXTRACT([np.ones((3, 3))] * 3, np.zeros((0, 1)), np.zeros((0, 1))).shape == (0, 3)
    for shape in [(0, 3), (3, 0)]:
        assert EXTRACT([np.ones(shape)], points(0.0, 1.0), points(0.0, 1.0)).shape == (0, 1)


def test_extract_argument_errors_in_order():
    a = np.ones((3, 4))
    strided = np.zeros((4, 2))[:, :1]
    with pytest.raises(ValueError, match="^rasters list must not be empty$"):
        EXTRACT([], strided, points(1.0, 2.0))
    with pytest.raises(ValueError, match=r"^Raster 2 shape \[3, 3\] does not match raster 0 shape \[3, 4\]$"):
        EXTRACT([a, a, np.ones((3, 3))], strided, strided)
    with pytest.raises(ValueError, match="^points_col must be contiguous$"):
        EXTRACT([a], strided, strided)
    with pytest.raises(ValueError, match="^points_row must be contiguous$"):
        EXTRACT([a], points(1.0, 2.0, 3.0), strided)
    with pytest.raises(ValueError, match="^points_col and points_row must have same length$"):
        EXTRACT([a], points(1.0, 2.0, 3.0), points(1.0, 2.0))
    with pytest.raises(TypeError, match="^argument 'points_col'"):
        EXTRACT([a], np.array([1.0, 2.0]), points(1.0, 2.0))
    with pytest.raises(TypeError, match="^argument 'points_row'"):
        EXTRACT([a], points(1.0), [[1.0]])
    with pytest.raises(TypeError, match="^argument 'rasters'"):
        EXTRACT([a, None], points(1.0), points(1.0))
