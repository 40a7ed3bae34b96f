// Python functions over a list of feature rasters read in place: applying a
// Python model to every finite pixel in batches, and sampling the rasters at
// pixel positions (the table a model is trained on). Both keep the interpreter
// lock for their whole run: the model is Python code, and the rasters are the
// caller's NumPy buffers.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "binding/bridge.hpp"
#include "binding/callable.hpp"
#include "lib/tables.hpp"

namespace velmora::python {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Shape {
  std::size_t rows, cols;
};

std::string bracketed(std::size_t rows, std::size_t cols) {
  return "[" + std::to_string(rows) + ", " + std::to_string(cols) + "]";
}

// The shape every raster of the list shares.
Shape common_shape(const ArrayListF64& rasters) {
  if (rasters.empty()) throw ValueErrorText{"rasters list must not be empty"};
  const Shape shape{rasters[0].dim(0), rasters[0].dim(1)};
  for (std::size_t i = 1; i < rasters.size(); ++i)
    if (rasters[i].dim(0) != shape.rows || rasters[i].dim(1) != shape.cols)
      throw ValueErrorMessage{"Raster " + std::to_string(i) + " shape " +
                              bracketed(rasters[i].dim(0), rasters[i].dim(1)) +
                              " does not match raster 0 shape " + bracketed(shape.rows, shape.cols)};
  return shape;
}

// Appends the pixel's value in every raster, in raster order; false (and
// nothing appended) when one of them is not finite.
bool append_finite_features(const ArrayListF64& rasters, std::size_t r, std::size_t c,
                            Buffer<double>& features) {
  const std::size_t start = features.size();
  for (std::size_t f = 0; f < rasters.size(); ++f) {
    const double value = rasters[f].at(r, c);
    if (!std::isfinite(value)) {
      features.resize(start);
      return false;
    }
    features.push_back(value);
  }
  return true;
}

// Hands one batch to the model and writes what it returns to the batch's
// pixels. The model's own exceptions pass through unchanged.
void predict_batch(const PyCallable& predict_fn, const Buffer<double>& features,
                   const std::vector<std::size_t>& pixels, std::size_t n_features,
                   Buffer<double>& out) {
  const std::array<std::size_t, 2> shape = {pixels.size(), n_features};
  // X owns a copy; the model may keep it.
  PyRef x = PyRef::steal(owned_to_numpy(Buffer<double>(features.begin(), features.end()), shape));
  PyRef returned = predict_fn({x.get()});
  std::vector<double> predictions;
  try {
    predictions = FromPython<std::vector<double>>::convert(returned.get());
  } catch (const PythonErrorSet&) {
    throw ValueErrorMessage{"predict_fn must return array-like of floats: " + take_error_text()};
  }
  // Missing values leave their pixels NaN; extra ones are ignored.
  for (std::size_t i = 0; i < pixels.size() && i < predictions.size(); ++i) out[pixels[i]] = predictions[i];
}

// The model ran Python code, which may have reshaped or retyped the arrays
// it was shown; they are read again only as they were.
void check_unchanged(const ArrayListF64& rasters, Shape shape) {
  for (std::size_t f = 0; f < rasters.size(); ++f) {
    PyObject* array = reinterpret_cast<PyObject*>(rasters[f].get());
    if (!ArrayF64::accepts(array) || rasters[f].dim(0) != shape.rows || rasters[f].dim(1) != shape.cols)
      throw ValueErrorText{"rasters changed shape or dtype while predict_fn ran"};
  }
}

OwnedArray<2> predict_raster_py(const ArrayListF64& rasters, const PyCallable& predict_fn,
                                std::size_t batch_size) {
  const Shape shape = common_shape(rasters);
  // A batch of no pixels would call the model once per pixel with nothing.
  if (batch_size == 0) throw ValueErrorText{"batch_size must be at least 1"};
  const std::size_t n_features = rasters.size(), n_pixels = shape.rows * shape.cols;
  const std::size_t batch_pixels = std::min(batch_size, n_pixels);
  std::vector<std::size_t> pixels;
  pixels.reserve(batch_pixels);
  Buffer<double> features;
  features.reserve(batch_pixels * n_features);
  Buffer<double> out(n_pixels, kNaN);
  auto flush = [&] {
    predict_batch(predict_fn, features, pixels, n_features, out);
    pixels.clear();
    features.clear();
    check_unchanged(rasters, shape);
  };
  // Rows of no pixels are skipped as a whole: there may be 2^40 of them.
  for (std::size_t r = 0; r < shape.rows && shape.cols > 0; ++r)
    for (std::size_t c = 0; c < shape.cols; ++c)
      if (append_finite_features(rasters, r, c, features)) {
        pixels.push_back(r * shape.cols + c);
        if (pixels.size() >= batch_size) flush();
      }
  if (!pixels.empty()) flush();
  return {std::move(out), {shape.rows, shape.cols}};
}

// Truncation toward zero, saturating at the ends of the 64-bit range; NaN
// gives 0.
std::int64_t pixel_index(double coordinate) {
  if (std::isnan(coordinate)) return 0;
  if (coordinate >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
  if (coordinate <= -0x1p63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(coordinate);
}

// Element i of a 2-D array in row-major order, whatever its memory order.
double element(const ArrayF64& array, std::size_t i) {
  return array.at(i / array.dim(1), i % array.dim(1));
}

OwnedArray<2> extract_at_points_py(const ArrayListF64& rasters, const ArrayF64& points_col,
                                   const ArrayF64& points_row) {
  const Shape shape = common_shape(rasters);
  if (!points_col.is_contiguous()) throw ValueErrorText{"points_col must be contiguous"};
  if (!points_row.is_contiguous()) throw ValueErrorText{"points_row must be contiguous"};
  if (points_col.size() != points_row.size())
    throw ValueErrorText{"points_col and points_row must have same length"};
  Buffer<double> table;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < points_col.size(); ++i) {
    const std::int64_t c = pixel_index(element(points_col, i)), r = pixel_index(element(points_row, i));
    if (c < 0 || r < 0 || std::uint64_t(c) >= shape.cols || std::uint64_t(r) >= shape.rows) continue;
    kept += append_finite_features(rasters, std::size_t(r), std::size_t(c), table);
  }
  return {std::move(table), {kept, rasters.size()}};
}

constexpr FunctionDef kFunctions[] = {
    def<predict_raster_py>(R"(predict_raster(rasters, predict_fn, batch_size=100000)
--

Apply a Python prediction function to a stack of rasters, producing a prediction raster.
rasters: list of 2D float64 arrays of one shape, one per feature.
predict_fn: callable taking an (N, n_features) float64 array and returning N values.
batch_size: number of pixels per batch (at least 1).
Only pixels whose features are all finite are passed; every other pixel is NaN.
The interpreter lock is not released: the function calls back into Python for
every batch.)"),
    def<extract_at_points_py>(R"(extract_at_points(rasters, points_col, points_row)
--

Extract pixel values from multiple rasters at point locations.
rasters: list of 2D float64 arrays of one shape.
points_col, points_row: 2D float64 arrays (e.g. (N, 1)) of column and row
indices in pixel space. Points outside the rasters or with NaN in any raster
are left out. Returns an (N_valid, n_rasters) array. The interpreter lock is
kept, as the NumPy buffers are read in place; the cost is proportional to the
number of points times the number of rasters.)"),
};

}  // namespace

FunctionTable model_application_functions() { return kFunctions; }

}  // namespace velmora::python
