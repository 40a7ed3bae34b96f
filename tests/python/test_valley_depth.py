"""valley_depth_compute: the worked grids, scikit-image's reconstruction by
erosion of the inverted DEM, NaN cells, errors and empty shapes."""
import numpy as np
import pytest
import velmora


def reconstruction_depth(dem):
    """Fill of the inverted DEM by grey-level reconstruction (erosion) from
    its border and the cells beside NaN, minus the inverted DEM."""
    morphology = pytest.importorskip("skimage.morphology")
    ndimage = pytest.importorskip("scipy.ndimage")
    valid = ~np.isnan(dem)
    inverted = np.where(valid, np.nanmax(dem) - dem, np.nan)
    outlet = np.zeros(dem.shape, bool)
    outlet[[0, -1], :] = outlet[:, [0, -1]] = True
    outlet |= ndimage.binary_dilation(~valid, np.ones((3, 3)))
    top = np.nanmax(inverted)
    mask = np.where(valid, inverted, top)  # NaN cells never lower anything
    seed = np.where(outlet, mask, top)
    filled = morphology.reconstruction(seed, mask, method="erosion", footprint=np.ones((3, 3)))
    return np.where(valid, filled - mask, np.nan)


def cone(n=21, height=8.0):
    r, c = np.indices((n, n)) - n // 2
    return np.maximum(0.0, height - np.hypot(r, c))


@pytest.mark.parametrize("name, dem, expected", [
    ("peak in a 3x3", np.array([[0, 0, 0], [0, 10.0, 0], [0, 0, 0]]),
     np.array([[0, 0, 0], [0, 10.0, 0], [0, 0, 0]])),
    ("cone on a plain", cone(), cone()),
    ("tilted plane", np.add.outer(np.arange(6.0), 2 * np.arange(7.0)), np.zeros((6, 7))),
    ("V valley", np.tile(np.abs(np.arange(-4.0, 5.0)), (6, 1)), np.zeros((6, 9))),
    ("closed pit", 5.0 - cone(9, 3.0), np.zeros((9, 9))),
    ("single cell", np.array([[3.0]]), np.zeros((1, 1))),
    ("constant", np.full((4, 5), 2.0), np.zeros((4, 5))),
])
def test_worked_grids(name, dem, expected):
    np.testing.assert_array_equal(velmora.valley_depth_compute(dem), expected)


def test_equals_reconstruction_by_erosion():
    rng = np.random.default_rng(8)
    dem = np.cumsum(np.cumsum(rng.normal(size=(60, 55)), axis=0), axis=1)
    dem[rng.random(dem.shape) < 0.02] = np.nan
    got = velmora.valley_depth_compute(dem, 30.0)
    np.testing.assert_array_equal(got, reconstruction_depth(dem))
    assert (got > 0).any()
    # Border cells and cells beside NaN are outlets.
    border = np.concatenate([got[[0, -1], :].ravel(), got[:, [0, -1]].ravel()])
    assert np.nanmax(border) == 0.0


def test_cell_size_plays_no_part():
    dem = np.random.default_rng(9).normal(size=(12, 10))
    np.testing.assert_array_equal(velmora.valley_depth_compute(dem, 1.0),
                                  velmora.valley_depth_compute(dem, -7.5))


@pytest.mark.parametrize("dem", [np.full((3, 3), np.nan), np.array([[1.0, np.inf, 2.0]])])
def test_no_valid_elevation(dem):
    with pytest.raises(ValueError, match=r"^DEM contains no valid elevation data$"):
        velmora.valley_depth_compute(dem)


@pytest.mark.parametrize("shape", [(0, 4), (4, 0), (0, 0)])
def test_empty(shape):
    assert velmora.valley_depth_compute(np.zeros(shape)).shape == shape
