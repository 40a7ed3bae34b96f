// Flow path lengths in linear time: a cell's path is one step longer than its
// receiver's, so one walk up from every outlet measures every path that ends.
// Steps are counted as whole numbers of straight and diagonal steps and turned
// into a length once, so no rounding piles up along long paths.
//
// Cells left over drain into cycles. For those, the length is that of a walk
// cut after rows x cols + 1 steps: the steps down to the cycle, then whole
// laps and a part lap of the cycle, which prefix sums around it give directly.

#include "hydrology/flow_path_length.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "hydrology/d8_graph.hpp"

namespace velmora::hydrology {

namespace {

struct Steps {
  std::uint64_t straight = 0, diagonal = 0;

  void add(std::uint8_t code) noexcept { (kD8[code].distance == 1.0 ? straight : diagonal) += 1; }
  std::uint64_t count() const noexcept { return straight + diagonal; }
  double length() const noexcept { return double(straight) + double(diagonal) * kSqrt2; }
  Steps operator+(const Steps& o) const noexcept {
    return {straight + o.straight, diagonal + o.diagonal};
  }
  Steps operator-(const Steps& o) const noexcept {
    return {straight - o.straight, diagonal - o.diagonal};
  }
  Steps times(std::uint64_t n) const noexcept { return {straight * n, diagonal * n}; }
};

constexpr double kUnmeasured = std::numeric_limits<double>::quiet_NaN();
constexpr double kOnCurrentWalk = -1.0;

bool measured(double length) noexcept { return length >= 0.0; }

// One cycle of codes, with the steps of its first i cells (from cells[0]) in
// laps[i], over two laps so that any part lap is one difference.
class Cycle {
 public:
  Cycle(const D8Graph& graph, std::size_t start) {
    std::size_t cell = start;
    do {
      cells_.push_back(cell);
      cell = graph.receiver(cell);
    } while (cell != start);
    laps_.resize(2 * cells_.size() + 1);
    for (std::size_t i = 0; i < 2 * cells_.size(); ++i) {
      laps_[i + 1] = laps_[i];
      laps_[i + 1].add(graph.code(cells_[i % cells_.size()]));
    }
  }

  std::size_t size() const noexcept { return cells_.size(); }
  std::size_t cell(std::size_t position) const noexcept { return cells_[position]; }

  // The steps of `steps` moves along the cycle from the cell at `position`.
  Steps walk(std::size_t position, std::uint64_t steps) const noexcept {
    const std::size_t n = cells_.size();
    return laps_[n].times(steps / n) + (laps_[position + steps % n] - laps_[position]);
  }

 private:
  std::vector<std::size_t> cells_;
  std::vector<Steps> laps_;
};

// A cell upstream of a cycle: its steps down to the cycle and where it joins it.
struct Tail {
  Steps steps;
  std::size_t entry;  // position on the cycle
};

void measure_cycle_basin(const D8Graph& graph, const Cycle& cycle, Grid<double>& length) {
  const std::uint64_t cut = std::uint64_t(graph.cells()) + 1;
  for (std::size_t p = 0; p < cycle.size(); ++p)
    length[cycle.cell(p)] = cycle.walk(p, cut).length();
  UpstreamWalker<Tail> walker(graph);
  for (std::size_t p = 0; p < cycle.size(); ++p) {
    walker.walk(cycle.cell(p), Tail{{}, p}, [&](std::size_t donor, Tail tail) -> std::optional<Tail> {
      if (measured(length[donor])) return std::nullopt;  // the cycle itself
      tail.steps.add(graph.code(donor));
      const Steps total = tail.steps + cycle.walk(tail.entry, cut - tail.steps.count());
      length[donor] = total.length();
      return tail;
    });
  }
}

}  // namespace

Raster<double> flow_path_length(const Raster<std::uint8_t>& fdir) {
  const D8Graph graph(fdir.data);
  Grid<double> length = Grid<double>::filled(fdir.rows(), fdir.cols(), kUnmeasured);

  UpstreamWalker<Steps> walker(graph);
  for (std::size_t outlet = 0; outlet < graph.cells(); ++outlet) {
    if (graph.receiver(outlet) != D8Graph::kNone) continue;
    length[outlet] = 0.0;
    walker.walk(outlet, Steps{}, [&](std::size_t donor, Steps steps) -> std::optional<Steps> {
      steps.add(graph.code(donor));
      length[donor] = steps.length();
      return steps;
    });
  }

  // Every cell still unmeasured leads into a cycle that no earlier cell led
  // into: follow it down, marking the way, until the walk meets itself.
  for (std::size_t start = 0; start < graph.cells(); ++start) {
    if (!std::isnan(length[start])) continue;
    std::size_t cell = start;
    while (length[cell] != kOnCurrentWalk) {
      length[cell] = kOnCurrentWalk;
      cell = graph.receiver(cell);
    }
    measure_cycle_basin(graph, Cycle(graph, cell), length);
  }
  return Raster<double>::derived_from(fdir, std::move(length));
}

}  // namespace velmora::hydrology
