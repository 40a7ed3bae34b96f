// Python functions that grid scattered points: inverse distance, nearest and
// natural neighbour, and ordinary kriging with an automatically fitted
// variogram. They share one frame: the samples are checked and copied while
// the interpreter lock is held, then the method runs without it on a north-up
// grid whose lower-left corner is the map origin.

#include <vector>

#include "binding/bridge.hpp"
#include "binding/gil.hpp"
#include "interpolation/idw.hpp"
#include "interpolation/kriging.hpp"
#include "interpolation/natural_neighbor.hpp"
#include "interpolation/nearest_neighbor.hpp"
#include "interpolation/variogram.hpp"
#include "lib/tables.hpp"

namespace velmora::python {
namespace {

using interpolation::SamplePoint;

// The samples in the row order of `points_xy`; either array may be row- or
// column-major.
std::vector<SamplePoint> sample_points(const ArrayF64& points_xy, const ArrayF64& values) {
  // The sample count N comes from the rows of points_xy, and values must have exactly that many
  // rows. The shape checks run before the contiguity checks, so an array that is both misshapen
  // and strided is reported as a shape error.
  const std::size_t n = points_xy.dim(0);
  if (points_xy.dim(1) != 2) throw ValueErrorText{"points_xy must have shape (N, 2)"};
  if (values.dim(0) != n || values.dim(1) != 1) throw ValueErrorText{"values must have shape (N, 1)"};
  if (!points_xy.is_contiguous()) throw ValueErrorText{"points_xy must be contiguous"};
  if (!values.is_contiguous()) throw ValueErrorText{"values must be contiguous"};
  // With N = 0 this is an empty vector and no error is raised here. Whether an empty sample set is
  // accepted is left to the method that receives it.
  std::vector<SamplePoint> samples(n);
  for (std::size_t k = 0; k < n; ++k)
    samples[k] = {points_xy.at(k, 0), points_xy.at(k, 1), values.at(k, 0)};
  return samples;
}

// The samples are copied while the lock is held. The lambda below then captures these locals by
// reference, and they outlive the call because without_gil returns only after the lambda has
// finished.
Raster<double> idw_py(const ArrayF64& points_xy, const ArrayF64& values, std::size_t grid_rows,
                      std::size_t grid_cols, double cellsize, double power) {
  const auto samples = sample_points(points_xy, values);
  interpolation::IdwParams params;
  params.power = power;
  params.rows = grid_rows;
  params.cols = grid_cols;
  // The transform needs the row count because the grid's lower-left corner is the origin. The top
  // edge therefore lies grid_rows × cellsize above it, for example 100 rows of 1.0 reach y = 100.
  params.transform = interpolation::north_up_grid(grid_rows, cellsize);
  // Without the lock, the lambda reads only the copied samples and params, never the caller's
  // NumPy arrays.
  return without_gil([&] { return interpolation::idw(samples, params); });
}

Raster<double> nearest_neighbor_py(const ArrayF64& points_xy, const ArrayF64& values,
                                   std::size_t grid_rows, std::size_t grid_cols, double cellsize) {
  const auto samples = sample_points(points_xy, values);
  // The fields are given by position, so this list must follow the declaration order of
  // NearestParams. The first field is left empty here.
  const interpolation::NearestParams params{std::nullopt, grid_rows, grid_cols,
                                            interpolation::north_up_grid(grid_rows, cellsize)};
  return without_gil([&] { return interpolation::nearest_neighbor(samples, params); });
}

Raster<double> natural_neighbor_py(const ArrayF64& points_xy, const ArrayF64& values,
                                   std::size_t grid_rows, std::size_t grid_cols, double cellsize) {
  const auto samples = sample_points(points_xy, values);
  // The fields are given by position. The two fixed numbers cannot be set from Python.
  const interpolation::NaturalNeighborParams params{
      interpolation::north_up_grid(grid_rows, cellsize), 20, 11, grid_rows, grid_cols};
  return without_gil([&] { return interpolation::natural_neighbor(samples, params); });
}

Raster<double> ordinary_kriging_py(const ArrayF64& points_xy, const ArrayF64& values,
                                   std::size_t grid_rows, std::size_t grid_cols, double cellsize,
                                   std::size_t max_points) {
  const auto samples = sample_points(points_xy, values);
  // The fields are given by position. max_points is passed through unchecked here; the check comes
  // from check_kriging_params inside the released section.
  const interpolation::KrigingParams params{std::nullopt, grid_rows, grid_cols,
                                            interpolation::north_up_grid(grid_rows, cellsize),
                                            max_points, false};
  return without_gil([&] {
    // Arguments the fit cannot fix are refused before the pair loop runs.
    interpolation::check_kriging_params(params);
    // The binning settings are fixed here and cannot be set from Python. The empirical variogram
    // is rebuilt from the samples on every call.
    const auto empirical = interpolation::empirical_variogram(samples, {std::nullopt, 15, 1.0});
    // The fitted model depends only on this call's empirical variogram. Nothing is cached between
    // calls.
    const auto variogram = interpolation::fit_best_variogram(empirical);
    // Only the estimate grid is returned; any other member of the kriging result is dropped.
    return interpolation::ordinary_kriging(samples, variogram, params).estimate;
  });
}

// Each docstring starts with a signature line ended by the "--" line. CPython shows that signature
// for the function, and the text after the blank line as its help.
constexpr FunctionDef kFunctions[] = {
    def<idw_py>(R"(idw_interpolation(points_xy, values, grid_rows=100, grid_cols=100, cellsize=1.0, power=2.0)
--

IDW interpolation from scattered points to a raster grid.
points_xy is an (N, 2) array of (x, y) coordinates and values an (N, 1) array.)"),
    def<nearest_neighbor_py>(R"(nearest_neighbor_interpolation(points_xy, values, grid_rows=100, grid_cols=100, cellsize=1.0)
--

Nearest-neighbor interpolation from scattered points to a raster grid.)"),
    def<natural_neighbor_py>(R"(natural_neighbor_interpolation(points_xy, values, grid_rows=100, grid_cols=100, cellsize=1.0)
--

Natural neighbor (Sibson) interpolation from scattered points to a raster grid.)"),
    def<ordinary_kriging_py>(R"(ordinary_kriging_interpolation(points_xy, values, grid_rows=100, grid_cols=100, cellsize=1.0, max_points=16)
--

Ordinary Kriging interpolation from scattered points to a raster grid.
points_xy and values have the layout of the other interpolation functions:
(N, 2) (x, y) coordinates and (N, 1) values. The best of the spherical,
exponential and Gaussian variogram models is fitted automatically before
kriging.)"),
};

}  // namespace

// kFunctions has static storage, so whatever FunctionTable keeps of it stays valid for the life of
// the program.
FunctionTable interpolation_functions() { return kFunctions; }

}  // namespace velmora::python
