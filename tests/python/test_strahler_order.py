"""strahler_order_compute: Strahler's rule at junctions (the order rises only
when two or more donors share the highest order), channel ends, cycles, and a
cross-check against the recursive definition."""
import numpy as np
import pytest
import velmora

from d8_walk import receiver, serpentine_cycle, steepest_descent_codes


def network(shape, cells):
    """A direction raster and stream mask from {(row, col): code}."""
    fdir, mask = np.zeros(shape, np.uint8), np.zeros(shape, np.uint8)
    for cell, code in cells.items():
        fdir[cell], mask[cell] = code, 1
    return fdir, mask


# J at (2, 2) is reached by the heads (1, 1) and (1, 3) and by (3, 2), which
# two heads from the bottom row feed: donors of orders 1, 1 and 2 give 2.
JUNCTION = network((5, 5), {(1, 1): 8, (1, 3): 6, (4, 1): 2, (4, 3): 4, (3, 2): 3, (2, 2): 0})
JUNCTION_ORDERS = {(1, 1): 1, (1, 3): 1, (4, 1): 1, (4, 3): 1, (3, 2): 2, (2, 2): 2}


def orders(shape, expected):
    out = np.zeros(shape)
    for cell, order in expected.items():
        out[cell] = order
    return out


@pytest.mark.parametrize("fdir, mask, expected", [
    (*JUNCTION, orders((5, 5), JUNCTION_ORDERS)),
    # a straight channel is order 1 all along
    (*network((1, 4), {(0, 0): 1, (0, 1): 1, (0, 2): 1, (0, 3): 0}), [[1, 1, 1, 1]]),
    # two heads join: 2 below the junction, kept until an equal order joins
    (*network((3, 4), {(0, 0): 8, (2, 0): 2, (1, 1): 1, (1, 2): 1, (1, 3): 0}),
     [[1, 0, 0, 0], [0, 2, 2, 2], [1, 0, 0, 0]]),
    # two order-2 channels meet: 3
    (*network((5, 3), {(0, 0): 8, (0, 2): 6, (1, 1): 7, (4, 0): 2, (4, 2): 4, (3, 1): 3,
                       (2, 1): 0}),
     [[1, 0, 1], [0, 2, 0], [0, 3, 0], [0, 2, 0], [1, 0, 1]]),
    # a stream cell draining into a non-stream cell, off the grid or with an
    # out-of-range code ends its channel and keeps its own order
    (*network((1, 3), {(0, 0): 1, (0, 2): 1}), [[1, 0, 1]]),
    (*network((2, 2), {(0, 0): 200, (1, 1): 7}), [[1, 0], [0, 1]]),
    # a cycle (0, 1) <-> (0, 2) fed by a head: the cycle cells are never
    # released and keep what their released donors gave them
    (*network((1, 3), {(0, 0): 1, (0, 1): 1, (0, 2): 5}), [[1, 1, 0]]),
])
def test_orders(fdir, mask, expected):
    np.testing.assert_array_equal(velmora.strahler_order_compute(fdir, mask), expected)


def test_any_nonzero_mask_value_is_a_stream_and_cell_size_does_nothing():
    fdir, mask = JUNCTION
    result = velmora.strahler_order_compute(fdir, mask * np.uint8(7) + (mask * 248), 30.0)
    np.testing.assert_array_equal(result, orders((5, 5), JUNCTION_ORDERS))


def test_empty_mask_and_one_big_cycle_give_zeros():
    fdir = serpentine_cycle(20, 15)
    np.testing.assert_array_equal(
        velmora.strahler_order_compute(fdir, np.zeros_like(fdir)), 0)
    np.testing.assert_array_equal(
        velmora.strahler_order_compute(fdir, np.ones_like(fdir)), 0)


def test_mask_of_another_shape_is_refused():
    with pytest.raises(ValueError, match=r"^Raster size mismatch: expected \(5, 5\), got \(4, 5\)$"):
        velmora.strahler_order_compute(np.zeros((5, 5), np.uint8), np.zeros((4, 5), np.uint8))


def reference_orders(fdir, mask):
    """Strahler's recursive definition, evaluated from the heads down."""
    rows, cols = fdir.shape
    donors = {}
    for r in range(rows):
        for c in range(cols):
            nxt = receiver(fdir, (r, c))
            if mask[r, c] and nxt is not None and mask[nxt]:
                donors.setdefault(nxt, []).append((r, c))
    memo = {}

    def order(cell):
        if cell not in memo:
            below = [order(d) for d in donors.get(cell, [])]
            top = max(below, default=0)
            memo[cell] = 1 if not below else top + (below.count(top) >= 2)
        return memo[cell]

    out = np.zeros(fdir.shape)
    for r in range(rows):
        for c in range(cols):
            if mask[r, c]:
                out[r, c] = order((r, c))
    return out


@pytest.mark.parametrize("seed", [0, 1])
def test_matches_the_recursive_definition(seed):
    rng = np.random.default_rng(seed)
    fdir = steepest_descent_codes(rng.normal(size=(25, 30)).cumsum(axis=0))
    for mask in (np.ones(fdir.shape, np.uint8), (rng.random(fdir.shape) < 0.8).astype(np.uint8)):
        np.testing.assert_array_equal(velmora.strahler_order_compute(fdir, mask),
                                      reference_orders(fdir, mask))
