// Python functions of fluvial geomorphology: chi, channel steepness and
// knickpoints along a stream network, concavity and Melton ruggedness per
// basin, and the asymmetry across drainage divides.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "binding/bridge.hpp"
#include "binding/gil.hpp"
#include "fluvial/channel_steepness.hpp"
#include "fluvial/chi.hpp"
#include "fluvial/concavity.hpp"
#include "fluvial/divide_migration.hpp"
#include "fluvial/knickpoint.hpp"
#include "hydrology/melton.hpp"
#include "lib/tables.hpp"

namespace velmora::python {

template <>
struct DictFields<fluvial::Knickpoint> {
  // One dict per knickpoint, with keys in this tuple's order. The convex flag becomes the text
  // "convex" or "concave".
  static auto items(const fluvial::Knickpoint& k) {
    return std::tuple{field("row", k.row), field("col", k.col),
                      field("elevation_m", k.elevation_m), field("magnitude_m", k.magnitude_m),
                      field("chi", k.chi),
                      field("polarity", std::string(k.convex ? "convex" : "concave"))};
  }
};

template <>
struct DictFields<fluvial::BasinConcavity> {
  static auto items(const fluvial::BasinConcavity& b) {
    // Brace initialisation of std::int64_t refuses narrowing, so the id must fit losslessly. It
    // also selects the int64 overload of to_python.
    return std::tuple{field("basin_id", std::int64_t{b.basin_id}),
                      field("theta_opt", b.theta_opt), field("theta_ci_low", b.theta_ci_low),
                      field("theta_ci_high", b.theta_ci_high), field("n_cells", b.n_cells),
                      field("rmse", b.rmse)};
  }
};

template <>
struct DictFields<fluvial::DivideSegment> {
  static auto items(const fluvial::DivideSegment& s) {
    // Both ids are widened the same way. The sign of each median difference follows basin_a minus
    // basin_b, as the docstring describes.
    return std::tuple{field("basin_a", std::int64_t{s.basin_a}),
                      field("basin_b", std::int64_t{s.basin_b}),
                      field("median_chi_diff", s.median_chi_diff),
                      field("median_elev_diff", s.median_elev_diff),
                      field("median_relief_diff", s.median_relief_diff),
                      field("n_pairs", s.n_pairs)};
  }
};

template <>
struct DictFields<hydrology::MeltonRuggedness> {
  static auto items(const hydrology::MeltonRuggedness& m) {
    // The id is widened to int64 as in the other dicts. The remaining fields go through the
    // overloads of their own types.
    return std::tuple{field("watershed_id", std::int64_t{m.watershed_id}),
                      field("area_cells", m.area_cells), field("area_m2", m.area_m2),
                      field("min_elevation", m.min_elevation),
                      field("max_elevation", m.max_elevation), field("relief", m.relief),
                      field("melton_ratio", m.melton_ratio)};
  }
};

namespace {

// The network inputs of the channel-profile functions, converted in argument
// order (the first refusal ends the call).
struct ChannelInputs {
  // Members are initialised in declaration order, not in the order written in the constructor.
  // This declaration order, stream, flow_dir, flow_acc, dem, is what makes conversion follow
  // argument order, so reordering the members would change which refusal a caller sees first.
  Raster<std::uint8_t> stream, flow_dir;
  Raster<double> flow_acc, dem;

  // Runs with the interpreter lock held, so all four copies exist before any computation releases
  // it.
  ChannelInputs(const ArrayU8& stream_mask, const ArrayU8& directions, const ArrayF64& counts,
                const ArrayF64& elevations, double cell_size)
      : stream(numpy_u8_to_raster(stream_mask, cell_size)),
        flow_dir(numpy_u8_to_raster(directions, cell_size)),
        flow_acc(numpy_to_raster(counts, cell_size)),
        dem(numpy_to_raster(elevations, cell_size)) {}
};

Raster<double> chi_py(const ArrayU8& stream, const ArrayU8& flow_dir, const ArrayF64& flow_acc,
                      double theta_ref, double cell_size) {
  // chi has no DEM input, so it converts its three rasters itself instead of using ChannelInputs,
  // in the same argument order.
  auto mask = numpy_u8_to_raster(stream, cell_size);
  auto directions = numpy_u8_to_raster(flow_dir, cell_size);
  auto counts = numpy_to_raster(flow_acc, cell_size);
  return without_gil([&] {
    // The middle field is A0 = 1 km^2 expressed in square metres (1,000,000), matching the
    // docstring's definition of chi.
    return fluvial::chi_transform(mask, directions, counts,
                                  fluvial::ChiParams{cell_size, 1000000.0, theta_ref});
  });
}

Raster<double> ksn_py(const ArrayU8& stream, const ArrayU8& flow_dir, const ArrayF64& flow_acc,
                      const ArrayF64& dem, double theta_ref, double segment_length_m,
                      double cell_size) {
  const ChannelInputs in(stream, flow_dir, flow_acc, dem, cell_size);
  return without_gil([&] {
    // The smoothing window comes from the caller, while the cell size is the same one used to
    // convert the rasters.
    return fluvial::channel_steepness(in.stream, in.flow_dir, in.flow_acc, in.dem,
                                      fluvial::KsnParams{cell_size, segment_length_m, theta_ref});
  });
}

std::vector<fluvial::Knickpoint> knickpoints_py(const ArrayU8& stream, const ArrayU8& flow_dir,
                                                const ArrayF64& flow_acc, const ArrayF64& dem,
                                                double theta_ref, double cell_size) {
  const ChannelInputs in(stream, flow_dir, flow_acc, dem, cell_size);
  return without_gil([&] {
    // The middle parameter is fixed at 0.5 and cannot be set from Python.
    return fluvial::detect_knickpoints(in.stream, in.flow_dir, in.flow_acc, in.dem,
                                       fluvial::KnickpointParams{cell_size, 0.5, theta_ref});
  });
}

std::vector<fluvial::BasinConcavity> concavity_py(const ArrayU8& stream, const ArrayU8& flow_dir,
                                                  const ArrayF64& flow_acc, const ArrayF64& dem,
                                                  const ArrayF64& basins, double cell_size) {
  const ChannelInputs in(stream, flow_dir, flow_acc, dem, cell_size);
  // The basin ids are converted after the channel inputs, so a bad network array is reported
  // before a bad basin array.
  const auto ids = numpy_f64_to_raster_i32(basins, cell_size);
  return without_gil([&] {
    return fluvial::concavity_index(in.stream, in.flow_dir, in.flow_acc, in.dem, ids,
                                    fluvial::ConcavityParams{cell_size});
  });
}

std::vector<fluvial::DivideSegment> divide_migration_py(const ArrayF64& basins,
                                                        const ArrayF64& dem,
                                                        const ArrayF64& flow_acc,
                                                        const std::optional<ArrayF64>& chi,
                                                        double cell_size) {
  // Converted in argument order: basins, dem, flow_acc, then chi if it was given.
  auto ids = numpy_f64_to_raster_i32(basins, cell_size);
  auto elevations = numpy_to_raster(dem, cell_size);
  auto counts = numpy_to_raster(flow_acc, cell_size);
  std::optional<Raster<double>> chi_raster;
  // With chi=None nothing is converted, and a null pointer is passed to the computation.
  if (chi) chi_raster = numpy_to_raster(*chi, cell_size);
  return without_gil([&] {
    // 500.0 is the minimum divide length in metres that the docstring states.
    return fluvial::divide_migration(ids, elevations, counts,
                                     chi_raster ? &*chi_raster : nullptr,
                                     fluvial::DivideMigrationParams{cell_size, 500.0});
  });
}

std::vector<hydrology::MeltonRuggedness> melton_ruggedness_py(const ArrayF64& watersheds,
                                                              const ArrayF64& dem,
                                                              double cell_size) {
  // The same cell size serves both the conversion and the area computation. For example, 100 cells
  // of size 10 m give 10,000 m^2.
  auto ids = numpy_f64_to_raster_i32(watersheds, cell_size);
  auto elevations = numpy_to_raster(dem, cell_size);
  return without_gil([&] { return hydrology::melton_ruggedness(ids, elevations, cell_size); });
}

// Each entry pairs a callable with a docstring. The first docstring line is the Python signature,
// and the "--" line with the blank after it follows the interpreter's text-signature layout.
// Parameter order must match the C++ arguments: knickpoints_compute lists six names for
// knickpoints_py's six. Defaults such as theta_ref=0.45 are parsed into Python floats.
constexpr FunctionDef kFunctions[] = {
    def<melton_ruggedness_py>(R"(melton_ruggedness_compute(watersheds, dem, cell_size=1.0)
--

Compute Melton ruggedness (relief / sqrt(area)) for each basin.

Args:
    watersheds: 2D numpy array (f64) of basin ids (values above 0 are basins;
        rounded half away from zero)
    dem: 2D numpy array (f64) of elevations in metres (NaN cells are ignored)
    cell_size: Cell size in metres

Returns:
    list of dicts, one per basin in ascending id order, with the keys
    watershed_id, area_cells, area_m2, min_elevation, max_elevation, relief,
    melton_ratio)"),

    def<chi_py>(R"(chi_compute(stream, flow_dir, flow_acc, theta_ref=0.45, cell_size=1.0)
--

Compute the chi transform along a stream network.

Chi integrates (A0 / A) ** theta_ref upstream from each outlet over the channel
length, with A0 = 1 km^2 and A = (flow_acc + 1) * cell_size ** 2.

Args:
    stream: 2D numpy array (u8), 1 on channel cells
    flow_dir: 2D numpy array (u8) of D8 direction codes
    flow_acc: 2D numpy array (f64) of upstream cell counts
    theta_ref: Reference concavity
    cell_size: Cell size in metres

Returns:
    2D numpy array of chi in metres at channel cells (0 at outlets); NaN
    elsewhere and where the drainage area is unusable)"),

    def<ksn_py>(R"(ksn_compute(stream, flow_dir, flow_acc, dem, theta_ref=0.45, segment_length_m=500.0, cell_size=1.0)
--

Compute the normalised channel steepness index k_sn = S * A ** theta_ref.

Raw values need a drainage area of at least 1 km^2; each channel cell gets the
mean of the raw values within segment_length_m / 2 along the channel, downstream
and up the main stem.

Args:
    stream: 2D numpy array (u8), 1 on channel cells
    flow_dir: 2D numpy array (u8) of D8 direction codes
    flow_acc: 2D numpy array (f64) of upstream cell counts
    dem: 2D numpy array (f64) of elevations in metres
    theta_ref: Reference concavity
    segment_length_m: Length of the smoothing window along the channel (finite)
    cell_size: Cell size in metres

Returns:
    2D numpy array of k_sn at channel cells; NaN elsewhere)"),

    def<knickpoints_py>(R"(knickpoints_compute(stream, flow_dir, flow_acc, dem, theta_ref=0.45, cell_size=1.0)
--

Detect knickpoints on chi-elevation profiles of channel segments.

Segments run upstream between confluences; elevations are denoised by total
variation, and a knickpoint needs a curvature of at least 1 (d2z/dchi2) and a
drop of at least 10 m over four cells.

Args:
    stream: 2D numpy array (u8), 1 on channel cells
    flow_dir: 2D numpy array (u8) of D8 direction codes
    flow_acc: 2D numpy array (f64) of upstream cell counts
    dem: 2D numpy array (f64) of elevations in metres
    theta_ref: Reference concavity of chi
    cell_size: Cell size in metres

Returns:
    list of dicts with the keys row, col, elevation_m, magnitude_m, chi and
    polarity ("convex" or "concave"))"),

    def<concavity_py>(R"(concavity_compute(stream, flow_dir, flow_acc, dem, basins, cell_size=1.0)
--

Estimate the best-fit concavity (theta) of each basin by chi-elevation collinearity.

Candidates 0.10 to 0.90 in steps of 0.05; the interval comes from 200
reproducible bootstrap resamples of the basin's channel cells.

Args:
    stream: 2D numpy array (u8), 1 on channel cells
    flow_dir: 2D numpy array (u8) of D8 direction codes
    flow_acc: 2D numpy array (f64) of upstream cell counts
    dem: 2D numpy array (f64) of elevations in metres
    basins: 2D numpy array (f64) of basin ids (0 = no basin)
    cell_size: Cell size in metres

Returns:
    list of dicts, one per basin with at least 30 channel cells, with the keys
    basin_id, theta_opt, theta_ci_low, theta_ci_high, n_cells, rmse (theta
    values NaN and rmse inf when no candidate gives a fit))"),

    def<divide_migration_py>(R"(divide_migration_compute(basins, dem, flow_acc, chi=None, cell_size=1.0)
--

Measure the asymmetry across drainage divides between adjacent basins.

For each basin pair whose divide is at least 500 m long, the medians over the
facing cell pairs of the differences (smaller id minus larger id) in chi,
elevation and 3x3 local relief.

Args:
    basins: 2D numpy array (f64) of basin ids (0 = no basin)
    dem: 2D numpy array (f64) of elevations in metres
    flow_acc: 2D numpy array (f64) of upstream cell counts (shape check only)
    chi: optional 2D numpy array (f64) of chi, e.g. from chi_compute
    cell_size: Cell size in metres

Returns:
    list of dicts with the keys basin_a, basin_b, median_chi_diff,
    median_elev_diff, median_relief_diff, n_pairs)"),
};

}  // namespace

// Hands the table to the caller, which registers it through add_function.
FunctionTable fluvial_functions() { return kFunctions; }

}  // namespace velmora::python
