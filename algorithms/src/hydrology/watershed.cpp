// Basins by walking up the D8 graph from their outlets: a cell has one
// receiver, so the walk from an outlet reaches exactly the cells that drain to
// it, each once, and labels them with the outlet's basin.

#include "hydrology/watershed.hpp"

#include <limits>
#include <string>

#include "hydrology/d8_graph.hpp"

namespace velmora::hydrology {

namespace {

using Label = std::int32_t;

void require_inside(const Raster<std::uint8_t>& fdir, GridCell p) {
  if (p.row < fdir.rows() && p.col < fdir.cols()) return;
  throw Error::invalid_parameter(
      "pour point", "(" + std::to_string(p.row) + ", " + std::to_string(p.col) + ")",
      "outside the raster of " + std::to_string(fdir.rows()) + " rows and " +
          std::to_string(fdir.cols()) + " columns");
}

}  // namespace

Raster<Label> watershed(const Raster<std::uint8_t>& fdir, std::optional<GridCell> pour_point) {
  if (pour_point) require_inside(fdir, *pour_point);
  const D8Graph graph(fdir.data);
  Grid<Label> labels(fdir.rows(), fdir.cols());
  UpstreamWalker<Label> walker(graph);
  // A label of 0 means "not reached yet"; the check also keeps a pour point on a
  // cycle of codes from being entered a second time.
  const auto label_upstream = [&](std::size_t root, Label label) {
    labels[root] = label;
    walker.walk(root, label, [&](std::size_t donor, Label basin) -> std::optional<Label> {
      if (labels[donor] != 0) return std::nullopt;
      labels[donor] = basin;
      return basin;
    });
  };

  if (pour_point) {
    label_upstream(pour_point->row * fdir.cols() + pour_point->col, 1);
  } else {
    Label next = 0;
    for (std::size_t cell = 0; cell < graph.cells(); ++cell) {
      if (graph.receiver(cell) != D8Graph::kNone) continue;
      if (next == std::numeric_limits<Label>::max())
        throw Error::algorithm("more basins than a 32-bit basin identifier can number");
      label_upstream(cell, ++next);
    }
  }
  auto result = Raster<Label>::derived_from(fdir, std::move(labels));
  result.nodata = 0;
  return result;
}

}  // namespace velmora::hydrology
