#pragma once
// The per-pixel reduction of a composite strip: the scenes that have data for a
// band (its stack, each entry on the strip's grid) become one strip, the
// median of the valid values in each cell. Cells no scene covers are filled
// from the scenes in order of their coverage, then from their neighbours, up
// to 20 cells deep.

#include <cstddef>
#include <vector>

#include "raster/raster.hpp"

namespace velmora::cloud {

using Stack = std::vector<Grid<double>>;

// Adds a resampled scene to the stack when it holds at least one finite value;
// a scene without data in the strip takes no part in the reduction.
void admit(Raster<double> resampled, Stack& stack);

// Stack entries by their number of finite cells, largest first, ties in stack order.
std::vector<std::size_t> coverage_order(const Stack& stack);

// The median of each cell's finite values (the mean of the two middle values
// for an even count); NaN where no entry has one.
Grid<double> median_composite(const Stack& stack, std::size_t rows, std::size_t cols);

// Non-finite cells take the value of the first entry, in coverage order, that
// has a finite one there.
void fill_from_coverage(Grid<double>& composite, const Stack& stack,
                        const std::vector<std::size_t>& order);

// Passes of at most 20 that give each non-finite cell with at least two finite
// neighbours (of eight) their mean; a pass reads only what the previous one
// left, so the order of the scan does not matter. Nothing happens to a strip
// without any finite cell.
void fill_from_neighbours(Grid<double>& composite);

// The whole reduction: all NaN for an empty stack.
Grid<double> reduce_stack(const Stack& stack, std::size_t rows, std::size_t cols);

}  // namespace velmora::cloud
