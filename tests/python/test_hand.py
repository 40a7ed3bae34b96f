"""hand_compute: heights above the first channel cell on a worked plane, the
threshold extremes, cells below their drainage, NaN cells, and a walk from
every cell on real routing."""
import numpy as np
import pytest
import velmora

import hydrology_reference as reference


def east_rising_plane(rows=4, cols=6):
    """Every cell drains west and collects the cols-1-c cells east of it."""
    return np.tile(np.arange(cols) * 10.0, (rows, 1))


@pytest.mark.parametrize("threshold, expected_row", [
    (3.0, [0, 0, 0, 10, 20, 30]),   # columns 0..2 are channels; the first met is column 2
    (1.0, [0, 0, 0, 0, 0, 10]),
    (0.0, [0] * 6),                 # every cell is a channel
    (-1.0, [0] * 6),
    (100.0, [np.nan] * 6),          # no channel: no drainage anywhere
    (np.nan, [np.nan] * 6),
])
def test_worked_plane(threshold, expected_row):
    hand = velmora.hand_compute(east_rising_plane(), 10.0, threshold)
    np.testing.assert_array_equal(hand, np.tile(expected_row, (4, 1)))


def test_cells_below_their_drainage_and_nan_cells():
    dem = east_rising_plane(5, 6)
    dem[2, 4] = 5.0  # an unfilled hole below the channel it drains to
    dem[1, 5] = np.nan
    hand = velmora.hand_compute(dem, 10.0, 3.0)
    assert hand[2, 4] == 0.0 and np.isnan(hand[1, 5])
    assert np.nanmin(hand) >= 0.0  # heights are never negative


def walk_heights(dem, fdir, counts, threshold):
    """Height above the first channel cell met by following the codes."""
    rows, cols = dem.shape
    out = np.full(dem.shape, np.nan)
    for r in range(rows):
        for c in range(cols):
            cr, cc = r, c
            for _ in range(dem.size):
                if counts[cr, cc] >= threshold:
                    out[r, c] = max(0.0, dem[r, c] - dem[cr, cc])
                    break
                code = fdir[cr, cc]
                if not 1 <= code <= 8:
                    break
                dr, dc, _ = reference.D8[code]
                cr, cc = cr + dr, cc + dc
                if not (0 <= cr < rows and 0 <= cc < cols):
                    break
    return out


def test_matches_walking_from_every_cell():
    rng = np.random.default_rng(12)
    dem = np.cumsum(np.cumsum(rng.normal(size=(45, 50)), axis=0), axis=1)
    dem[rng.random(dem.shape) < 0.01] = np.nan
    fdir = velmora.flow_direction_d8(velmora.fill_depressions(dem, 5.0), 5.0)
    counts = velmora.flow_accumulation_d8(fdir)
    hand = velmora.hand_compute(dem, 5.0, 40.0)
    np.testing.assert_array_equal(hand, walk_heights(dem, fdir, counts, 40.0))
    assert np.isnan(hand).any() and (hand > 0).any()
