#pragma once
// Runs a per-cell function of Horn's gradient over a DEM through the 3x3
// window driver, with metric cell sizes per row so that geographic DEMs are
// measured on the ground. Shared by slope, aspect and the hillshades.

#include <cstddef>

#include "terrain/cell_sizes.hpp"
#include "terrain/horn_gradient.hpp"
#include "window/window3.hpp"

namespace velmora::terrain {

// `of_gradient(const Gradient&) -> double`. Classifies the DEM's CRS once per
// call, which may print the warning for degree-like cells without a CRS.
template <class OfGradient>
Raster<double> map_horn_gradient(const Raster<double>& dem, OfGradient of_gradient,
                                 double z_factor = 1.0) {
  const CellSizes sizes = CellSizes::for_dem(dem);
  return map_window3(dem, [&](std::size_t row) {
    const auto [dx, dy] = sizes.at_row(row);
    return [=](const Window3& w) { return of_gradient(horn_gradient(w, dx, dy, z_factor)); };
  });
}

// The window driver's two-stage kernel of a function of Horn's gradient.
template <class Stage, class Finish>
struct StagedGradientKernel {
  double dx, dy;
  Stage stage;
  Finish last;
  auto operator()(const Window3& w) const { return stage(horn_gradient(w, dx, dy)); }
  template <class Value>
  double finish(const Value& value) const {
    return last(value);
  }
};

// As above for a function of the gradient in two stages, `stage(const
// Gradient&)` and `finish(stage value) -> double`: the window driver runs the
// gradient and the first stage as a vector loop, and the second (a library
// arc tangent, say) cell by cell; each cell gets finish(stage(gradient)).
template <class Stage, class Finish>
Raster<double> map_horn_gradient(const Raster<double>& dem, Stage stage, Finish finish) {
  const CellSizes sizes = CellSizes::for_dem(dem);
  return map_window3(dem, [&](std::size_t row) {
    const auto [dx, dy] = sizes.at_row(row);
    return StagedGradientKernel<Stage, Finish>{dx, dy, stage, finish};
  });
}

}  // namespace velmora::terrain
