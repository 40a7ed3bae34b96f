// D8 accumulation in topological order: a cell passes its count on only after
// every donor has passed on its own, found by counting each cell's donors
// first. Counts are whole numbers, so the order of the additions cannot change
// them.
//
// Each source starts a walk downstream that stops at the first cell still
// waiting for a donor; that donor's walk later carries on through it. Every
// cell is passed once, with no stack and no recursion. Walks from different
// sources run in parallel: a donor adds its count before it takes itself off
// the receiver's waiting list, so the donor that empties the list sees the
// final count and carries on. Sums of whole numbers do not depend on their
// order, so the result is the same for any number of threads.

#include "hydrology/flow_accumulation.hpp"

#include <algorithm>
#include <atomic>

#include "hydrology/d8.hpp"
#include "hydrology/grid_shape.hpp"
#include "par_map.hpp"

namespace velmora::hydrology {
namespace {

constexpr std::uint8_t kSource = 0xFF;  // no donors; beyond any donor count (at most 8)

struct Prepared {
  Grid<std::uint8_t> waiting;   // donors not yet passed on, or kSource
  Grid<std::uint8_t> outflow;   // the cell's code when it leads into the grid, else 0
};

Prepared prepare(const Raster<std::uint8_t>& directions) {
  const GridShape shape = GridShape::of(directions);
  Prepared p{Grid<std::uint8_t>::uninitialized(shape.rows, shape.cols),
             Grid<std::uint8_t>::uninitialized(shape.rows, shape.cols)};
  par_for_rows(shape.rows, [&](std::size_t r) {
    for (std::size_t c = 0; c < shape.cols; ++c) {
      const std::size_t cell = shape.index(r, c);
      std::uint8_t donors = 0;
      for_each_d8_neighbour(shape, cell, [&](std::size_t n, std::uint8_t code) {
        donors += directions.data[n] == kD8[code].opposite;
      });
      p.waiting[cell] = donors == 0 ? kSource : donors;
      const std::uint8_t code = directions.data[cell];
      p.outflow[cell] = d8_receiver(shape, cell, code) == kNoCell ? 0 : code;
    }
  });
  return p;
}

}  // namespace

Raster<double> flow_accumulation(const Raster<std::uint8_t>& directions) {
  if (directions.has_no_cells()) return Raster<double>::empty_like(directions);
  const GridShape shape = GridShape::of(directions);
  Prepared p = prepare(directions);
  auto upstream = Grid<double>::uninitialized(shape.rows, shape.cols);
  par_for_rows(shape.rows, [&](std::size_t r) {
    const auto row = upstream.row(r);
    std::fill(row.begin(), row.end(), 0.0);
  });

  std::array<std::ptrdiff_t, 9> step{};
  for (std::size_t code = 1; code <= 8; ++code)
    step[code] = kD8[code].dr * static_cast<std::ptrdiff_t>(shape.cols) + kD8[code].dc;

  par_for_rows(shape.rows, [&](std::size_t r) {
    for (std::size_t source = shape.index(r, 0); source < shape.index(r + 1, 0); ++source) {
      // Other walks may be counting this cell's donors down: read atomically
      // (a source's mark is never changed, so relaxed is enough to find it).
      if (std::atomic_ref<std::uint8_t>(p.waiting[source]).load(std::memory_order_relaxed) !=
          kSource)
        continue;
      for (std::size_t cell = source;;) {
        const std::uint8_t code = p.outflow[cell];
        if (code == 0) break;
        const std::size_t next = cell + static_cast<std::size_t>(step[code]);
        // Every donor of `cell` is done, so its count is final.
        const double passed = upstream[cell] + 1.0;
        std::atomic_ref<double>(upstream[next]).fetch_add(passed, std::memory_order_relaxed);
        std::atomic_ref<std::uint8_t> waiting(p.waiting[next]);
        if (waiting.fetch_sub(1, std::memory_order_acq_rel) != 1) break;  // others still to come
        cell = next;
      }
    }
  });
  return Raster<double>{std::move(upstream), directions.transform, directions.crs, std::nullopt};
}

}  // namespace velmora::hydrology
