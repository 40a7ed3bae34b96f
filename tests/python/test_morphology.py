"""Grey-level morphology with square elements: the worked grids, gaps and
borders, infinities, scipy.ndimage on the valid interior, errors, tiny and
huge inputs, and the thread count."""
import numpy as np
import pytest
import velmora
from scipy import ndimage

from conftest import assert_same_bits_on_one_cpu

NAN, INF = np.nan, np.inf
MORPH = ["morph_erode", "morph_dilate", "morph_opening", "morph_closing", "morph_top_hat",
         "morph_black_hat", "morph_gradient"]
ONE_TO_25 = np.arange(1.0, 26.0).reshape(5, 5)
SPIKE = np.zeros((7, 7))
SPIKE[3, 3] = 10.0


def inner(values, size, border):
    """A size x size grid of NaN with `values` placed `border` cells in."""
    out = np.full((size, size), NAN)
    values = np.asarray(values, float)
    out[border:border + values.shape[0], border:border + values.shape[1]] = values
    return out


@pytest.mark.parametrize("name, data, expected", [
    ("morph_erode", ONE_TO_25, inner([[1, 2, 3], [6, 7, 8], [11, 12, 13]], 5, 1)),
    ("morph_dilate", ONE_TO_25, inner([[13, 14, 15], [18, 19, 20], [23, 24, 25]], 5, 1)),
    ("morph_opening", ONE_TO_25, inner([[13]], 5, 2)),
    ("morph_closing", ONE_TO_25, inner([[13]], 5, 2)),
    ("morph_top_hat", ONE_TO_25, inner([[0]], 5, 2)),
    ("morph_black_hat", ONE_TO_25, inner([[0]], 5, 2)),
    ("morph_gradient", ONE_TO_25, inner(np.full((3, 3), 12), 5, 1)),
    # A bright spike of 10 on zeros: the top-hat isolates it, the black-hat sees
    # nothing, the gradient marks the 3 x 3 block around it.
    ("morph_top_hat", SPIKE, inner([[0, 0, 0], [0, 10, 0], [0, 0, 0]], 7, 2)),
    ("morph_black_hat", SPIKE, inner(np.zeros((3, 3)), 7, 2)),
    ("morph_gradient", SPIKE, inner(np.pad(np.full((3, 3), 10.0), 1), 7, 1)),
])
def test_worked_grids(name, data, expected):
    np.testing.assert_array_equal(getattr(velmora, name)(data, 1), expected)


def test_a_gap_blanks_every_window_that_holds_it():
    data = np.arange(49.0).reshape(7, 7)
    data[3, 3] = NAN
    for name, reach in (("morph_erode", 1), ("morph_dilate", 1), ("morph_gradient", 1),
                        ("morph_opening", 2), ("morph_closing", 2), ("morph_top_hat", 2)):
        out = getattr(velmora, name)(data, 1)
        blank = np.zeros(data.shape, bool)
        blank[3 - reach:4 + reach, 3 - reach:4 + reach] = True
        border = np.ones(data.shape, bool)
        border[reach:-reach, reach:-reach] = False
        assert np.isnan(out[blank | border]).all(), name
        assert not np.isnan(out[~(blank | border)]).any(), name


def test_infinities_are_values():
    data = np.ones((5, 5))
    data[2, 2] = INF
    assert (velmora.morph_dilate(data, 1)[1:4, 1:4] == INF).all()
    assert (velmora.morph_erode(data, 1)[1:4, 1:4] == 1.0).all()
    assert (velmora.morph_erode(np.full((3, 3), INF), 1)[1, 1] == INF)
    data[2, 2] = -INF
    assert (velmora.morph_erode(data, 1)[1:4, 1:4] == -INF).all()
    assert np.isnan(velmora.morph_gradient(np.full((3, 3), INF), 1)[1, 1])  # inf - inf


SCIPY = {
    "morph_erode": ndimage.grey_erosion, "morph_dilate": ndimage.grey_dilation,
    "morph_opening": ndimage.grey_opening, "morph_closing": ndimage.grey_closing,
    "morph_top_hat": ndimage.white_tophat, "morph_black_hat": ndimage.black_tophat,
    "morph_gradient": ndimage.morphological_gradient,
}


@pytest.mark.parametrize("name", MORPH)
@pytest.mark.parametrize("radius", [1, 2, 4])
def test_matches_scipy_on_the_valid_interior(name, radius):
    """Away from the edges every window lies inside, where the border mode
    scipy uses plays no part."""
    rng = np.random.default_rng(radius)
    data = np.round(rng.normal(100, 20, (31, 26)), 1)
    size = 2 * radius + 1
    expected = SCIPY[name](data, size=(size, size))
    got = getattr(velmora, name)(data, radius)
    reach = radius if name in ("morph_erode", "morph_dilate", "morph_gradient") else 2 * radius
    inside = (slice(reach, -reach), slice(reach, -reach))
    np.testing.assert_array_equal(got[inside], expected[inside])
    outside = np.ones(data.shape, bool)
    outside[inside] = False
    assert np.isnan(got[outside]).all()


@pytest.mark.parametrize("name", MORPH)
def test_small_grids_and_huge_radii(name):
    fn = getattr(velmora, name)
    # Fewer than 2r + 1 rows: nothing fits; fewer than 4r + 1 rows: nothing
    # fits twice, while the gradient (one step) still has values.
    assert np.isnan(fn(np.ones((2, 9)), 1)).all()
    twice = fn(np.ones((4, 9)), 1)
    assert np.isnan(twice).all() != (name in ("morph_erode", "morph_dilate", "morph_gradient"))
    for shape in [(0, 5), (5, 0), (0, 0)]:
        assert fn(np.ones(shape), 1).shape == shape
    assert np.isnan(fn(np.ones((6, 6)), 2**64 - 1)).all()


@pytest.mark.parametrize("name", MORPH)
def test_argument_errors(name):
    fn = getattr(velmora, name)
    with pytest.raises(ValueError, match=r"^Invalid parameter: radius = 0 \(structuring element "
                                         r"radius must be at least 1\)$"):
        fn(ONE_TO_25, 0)
    with pytest.raises(OverflowError):
        fn(ONE_TO_25, -1)
    with pytest.raises(TypeError, match="argument 'radius'"):
        fn(ONE_TO_25, 1.5)
    with pytest.raises(TypeError, match="argument 'data'"):
        fn([[1.0]])
    assert fn.__text_signature__ == "(data, radius=1)"


def test_docstrings():
    assert velmora.morph_erode.__doc__ == "Morphological erosion with square kernel."
    assert velmora.morph_top_hat.__doc__ == (
        "Top-hat transform (original minus opening). Extracts bright features.")


def test_same_bits_on_one_cpu(tmp_path):
    rng = np.random.default_rng(5)
    dem = np.cumsum(rng.normal(size=(140, 120)), axis=1)
    dem[rng.random(dem.shape) < 0.01] = NAN
    assert_same_bits_on_one_cpu(tmp_path, dem, *[f"velmora.{name}(d, 3)" for name in MORPH])
