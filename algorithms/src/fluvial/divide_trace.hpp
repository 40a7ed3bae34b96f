#pragma once
// The length test of a divide: whether the greedy trace through the midpoints
// of a basin pair's facing cells, from the first pair to the nearest untaken
// midpoint each time, reaches a given length. The trace stops as soon as its
// length gets there (it only grows), and nearest midpoints are found by
// looking around the current one on the raster's own lattice of midpoints,
// with a 2-D tree for what that cannot settle, so a divide costs about
// n log n, not n^2.

#include <cstdint>
#include <span>

#include "raster/raster.hpp"

namespace velmora::fluvial {

// A cell pair across a divide, as its scanned cell and direction:
// (row * cols + col) * 2, plus 1 for the pair with the cell below (0 for the
// pair with the cell to the right).
using PairLocation = std::uint64_t;

// `pairs`: all pairs of the basin pair (a < b), ascending (the order in which
// a row-major scan finds them).
bool divide_reaches(const Raster<std::int32_t>& basins, std::int32_t a, std::int32_t b,
                    std::span<const PairLocation> pairs, double min_length);

}  // namespace velmora::fluvial
