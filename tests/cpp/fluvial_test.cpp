// The fluvial building blocks that Python cannot reach one by one: the stream
// graph's lists, total-variation denoising, SipHash-1-3, the nearest-point
// tree and the divide trace on a rotated grid.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "fluvial/divide_trace.hpp"
#include "fluvial/nearest_point_tree.hpp"
#include "fluvial/stream_traversal.hpp"
#include "fluvial/tv_denoise.hpp"
#include "siphash.hpp"

namespace velmora::fluvial {
namespace {

// Wraps row-major bytes as a rows-by-cols raster so test grids can be written out cell by cell.
Raster<std::uint8_t> bytes(std::size_t rows, std::size_t cols, std::vector<std::uint8_t> v) {
  return Raster<std::uint8_t>::from_vec(Buffer<std::uint8_t>(v.begin(), v.end()), rows, cols);
}

TEST(StreamGraph, NumbersCellsInRasterOrderAndListsDonorsAscending) {
  // (0, 0) and (2, 0) drain into (1, 1), as does (1, 0); (1, 1) drains east to
  // the outlet (1, 2). (0, 2) is a channel cell whose code leaves the grid.
  const auto stream = bytes(3, 3, {1, 0, 1, 1, 1, 1, 1, 0, 0});
  // Codes seen here: 1 points east, 2 north-east and 8 south-east, and in the next test 5 points
  // west; 0 gives no downstream cell.
  const auto fdir = bytes(3, 3, {8, 0, 3, 1, 1, 0, 2, 0, 0});
  const StreamGraph g = StreamGraph::build(stream, fdir);
  ASSERT_EQ(g.size(), 6u);
  // Graph indices follow raster order over stream cells only, skipping cells 1, 7 and 8.
  const std::vector<std::size_t> cells = {0, 2, 3, 4, 5, 6};
  for (GraphIndex i = 0; i < 6; ++i) EXPECT_EQ(g.cell(i), cells[i]);
  const auto none = StreamGraph::kNone;
  const std::vector<GraphIndex> down = {3, none, 3, 4, none, 3};
  for (GraphIndex i = 0; i < 6; ++i) {
    EXPECT_EQ(g.downstream(i), down[i]) << i;
    EXPECT_EQ(g.is_outlet(i), down[i] == none) << i;
  }
  // Donors come in ascending graph index: raster cells 0, 3 and 6 map to 0, 2 and 5.
  const auto donors = g.upstream(3);
  EXPECT_EQ(std::vector<GraphIndex>(donors.begin(), donors.end()), (std::vector<GraphIndex>{0, 2, 5}));
  EXPECT_EQ(g.upstream(4).size(), 1u);
  // Diagonal steps count the square root of two times the cell size, compared exactly.
  EXPECT_EQ(g.step_length(0, 3, 10.0), 10.0 * 1.4142135623730951);
  EXPECT_EQ(g.step_length(2, 3, 10.0), 10.0);
}

// Cells draining into each other form a loop: each is the other's only donor, and neither is an
// outlet.
TEST(StreamGraph, PairPointingAtEachOtherHasNoOutlet) {
  const StreamGraph g = StreamGraph::build(bytes(1, 2, {1, 1}), bytes(1, 2, {1, 5}));
  EXPECT_FALSE(g.is_outlet(0));
  EXPECT_FALSE(g.is_outlet(1));
  EXPECT_EQ(g.upstream(0)[0], 1u);
  EXPECT_EQ(g.upstream(1)[0], 0u);
}

TEST(StreamGraph, RefusesRastersOfDifferentShapes) {
  try {
    StreamGraph::build(bytes(3, 4, std::vector<std::uint8_t>(12)),
                       bytes(3, 5, std::vector<std::uint8_t>(15)));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.display(),
              "stream and flow_dir rasters disagree on shape: stream is (3, 4), flow_dir is (3, 5)");
  }
}

// The denoised signal by projected gradient on the dual, an independent way
// to the same minimiser: x = y - D^T u with |u| <= lambda.
std::vector<double> tv_by_dual_descent(const std::vector<double>& y, double lambda) {
  const std::size_t n = y.size();
  std::vector<double> u(n - 1, 0.0), x(y);
  for (int iteration = 0; iteration < 200000; ++iteration) {
    for (std::size_t k = 0; k < n; ++k)
      x[k] = y[k] - (k < n - 1 ? -u[k] : 0.0) - (k > 0 ? u[k - 1] : 0.0);
    // A projected gradient step: 0.25 is one over 4, the bound on the norm of D D^T, and clamping
    // keeps u within [-lambda, lambda].
    for (std::size_t k = 0; k + 1 < n; ++k)
      u[k] = std::clamp(u[k] + 0.25 * (x[k + 1] - x[k]), -lambda, lambda);
  }
  return x;
}

// With lambda 0.5, each flat run beside a jump moves toward it by lambda over its length: runs of
// three by 1/6 and the run of four by 0.125, while the lone 3 loses 0.5 at each of its two jumps
// and ends at 2.
TEST(TvDenoise, WorkedSequences) {
  // The alternating row flattens to its mean 0.5 because every partial sum of y minus 0.5 stays
  // within lambda.
  const struct {
    std::vector<double> y, expected;
  } cases[] = {
      {{0, 0, 0, 10, 10, 10}, {1.0 / 6, 1.0 / 6, 1.0 / 6, 59.0 / 6, 59.0 / 6, 59.0 / 6}},
      {{0, 0, 0, 0, 3, 0, 0, 0}, {0.125, 0.125, 0.125, 0.125, 2.0, 1.0 / 6, 1.0 / 6, 1.0 / 6}},
      {{0, 1, 0, 1, 0, 1}, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5}},
      {{4, 4, 4, 4}, {4, 4, 4, 4}},
      {{7}, {7}},
  };
  for (const auto& c : cases) {
    const auto x = tv_denoise(c.y, 0.5);
    ASSERT_EQ(x.size(), c.expected.size());
    for (std::size_t k = 0; k < x.size(); ++k) EXPECT_NEAR(x[k], c.expected[k], 1e-12) << k;
  }
  EXPECT_TRUE(tv_denoise(std::vector<double>{}, 0.5).empty());
}

TEST(TvDenoise, MatchesDualDescentOnRandomProfiles) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> noise(0.0, 1.0);
  for (const double lambda : {0.1, 0.5, 2.0}) {
    std::vector<double> y(40);
    // A step of 5 after sample 20 on a ramp, with unit Gaussian noise from a fixed seed.
    for (std::size_t k = 0; k < y.size(); ++k) y[k] = (k > 20 ? 5.0 : 0.0) + 0.2 * k + noise(rng);
    const auto x = tv_denoise(y, lambda);
    const auto reference = tv_by_dual_descent(y, lambda);
    // Agreement to 1e-7 for each lambda ties tv_denoise to the objective the dual form solves.
    for (std::size_t k = 0; k < y.size(); ++k) EXPECT_NEAR(x[k], reference[k], 1e-7) << lambda;
  }
}

TEST(SipHash13, MatchesTheInterpretersBytesHashUnderAZeroSeed) {
  // Values of hash(bytes) with PYTHONHASHSEED=0 (SipHash-1-3, zero key), as
  // unsigned 64-bit numbers.
  const std::array<std::uint8_t, 3> abc = {'a', 'b', 'c'};
  EXPECT_EQ(siphash13(0, 0, abc), 13851880170939887858ULL);
  std::array<std::uint8_t, 15> counting{};
  for (std::uint8_t k = 0; k < 15; ++k) counting[k] = k;
  // Eight bytes fill exactly one block with an empty tail; fifteen add a seven-byte tail.
  EXPECT_EQ(siphash13(0, 0, std::span(counting).first(8)), 16921169381604339434ULL);
  EXPECT_EQ(siphash13(0, 0, counting), 17514137373579004394ULL);
  // struct.pack("<QiQQ", 42, -3, 3, 7): the bootstrap message of basin -3
  std::array<std::uint8_t, 28> message{};
  // Writes v's low n bytes least significant first, as pack's '<' asks; -3 cast to 32 bits gives
  // the two's-complement bytes of an 'i' field.
  const auto put = [&](std::size_t at, std::uint64_t v, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) message[at + k] = std::uint8_t(v >> (8 * k));
  };
  put(0, 42, 8);
  put(8, std::uint32_t(-3), 4);
  put(12, 3, 8);
  put(20, 7, 8);
  EXPECT_EQ(siphash13(0, 0, message), 15799582756603639635ULL);
}

TEST(NearestPointTree, AgreesWithAScanIncludingTiesAndRemovals) {
  std::mt19937_64 rng(3);
  std::uniform_int_distribution<int> coordinate(0, 30);
  std::vector<double> xs(500), ys(500);
  for (std::size_t k = 0; k < xs.size(); ++k) {
    xs[k] = coordinate(rng) * 0.5;  // a lattice: many equal distances
    ys[k] = coordinate(rng) * 0.5;
  }
  xs[17] = std::numeric_limits<double>::quiet_NaN();  // never found
  NearestPointTree tree(xs, ys);
  std::vector<bool> removed(xs.size(), false);
  for (int query = 0; query < 400; ++query) {
    // Query y steps by a quarter against the points' half, so many queries fall between lattice
    // rows.
    const double qx = coordinate(rng) * 0.5, qy = coordinate(rng) * 0.25;
    double best = std::numeric_limits<double>::infinity();
    std::uint32_t best_index = 0;
    for (std::uint32_t k = 0; k < xs.size(); ++k) {
      if (removed[k]) continue;
      const double dx = xs[k] - qx, dy = ys[k] - qy, d2 = dx * dx + dy * dy;
      // Strict < keeps the lowest index among equal distances, so the tree must break ties the
      // same way; the NaN point never passes it.
      if (d2 < best) best = d2, best_index = k;
    }
    const auto found = tree.nearest(qx, qy);
    ASSERT_EQ(found.distance2, best);
    ASSERT_EQ(found.index, best_index);
    // Each found point leaves both sides; 400 of the 499 findable points go, so the tree never
    // runs empty.
    tree.remove(found.index);
    removed[found.index] = true;
  }
}

// The greedy trace written out, for any geotransform.
double plain_trace_length(const Raster<std::int32_t>& basins, std::span<const PairLocation> pairs) {
  std::vector<std::pair<double, double>> points;
  // Bit 0 of a location pairs the cell with its east neighbour and bit 1 with its south one; the
  // point is the midpoint of the two cell centres under the full transform.
  for (const PairLocation loc : pairs) {
    const std::size_t cell = loc / 2, r = cell / basins.cols(), c = cell % basins.cols();
    const std::size_t r2 = (loc & 1) ? r + 1 : r, c2 = (loc & 1) ? c : c + 1;
    const auto [xa, ya] = basins.transform.pixel_to_geo_corner(c + 0.5, r + 0.5);
    const auto [xb, yb] = basins.transform.pixel_to_geo_corner(c2 + 0.5, r2 + 0.5);
    points.emplace_back((xa + xb) * 0.5, (ya + yb) * 0.5);
  }
  // Greedy chain from the first pair: step to the nearest untaken point, with strict < keeping the
  // lowest index on ties, until none is left.
  std::vector<bool> taken(points.size(), false);
  taken[0] = true;
  std::size_t last = 0;
  double length = 0.0;
  for (;;) {
    double best = std::numeric_limits<double>::infinity();
    std::size_t next = 0;
    for (std::size_t k = 0; k < points.size(); ++k) {
      if (taken[k]) continue;
      const double dx = points[k].first - points[last].first;
      const double dy = points[k].second - points[last].second;
      if (dx * dx + dy * dy < best) best = dx * dx + dy * dy, next = k;
    }
    if (!(best < std::numeric_limits<double>::infinity())) return length;
    length += std::sqrt(best);
    taken[next] = true;
    last = next;
  }
}

TEST(DivideTrace, RotatedAndStretchedGridsAgreeWithThePlainTrace) {
  // Basin 1 west of a wandering boundary, basin 2 east of it, with a gap.
  const std::size_t rows = 40, cols = 12;
  Buffer<std::int32_t> ids(rows * cols);
  std::mt19937_64 rng(5);
  std::size_t edge = 6;
  for (std::size_t r = 0; r < rows; ++r) {
    // The boundary moves by -1, 0 or +1 per row and stays between columns 2 and 10.
    edge = std::clamp<std::size_t>(edge + rng() % 3 - 1, 2, cols - 2);
    for (std::size_t c = 0; c < cols; ++c) ids[r * cols + c] = c < edge ? 1 : 2;
    // Rows 15 to 21 become basin 3, splitting the divide into two pieces the trace must jump
    // between.
    if (r >= 15 && r < 22) std::fill_n(ids.begin() + std::ptrdiff_t(r * cols), cols, 3);
  }
  auto basins = Raster<std::int32_t>::from_vec(std::move(ids), rows, cols);
  // Every east or south neighbour pair of basins 1 and 2 in raster order, coded as cell times two
  // plus 0 for east or 1 for south.
  std::vector<PairLocation> pairs;
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c) {
      const auto a = basins.data(r, c);
      const auto is12 = [&](std::int32_t b) { return (a == 1 && b == 2) || (a == 2 && b == 1); };
      if (c + 1 < cols && is12(basins.data(r, c + 1))) pairs.push_back((r * cols + c) * 2);
      if (r + 1 < rows && is12(basins.data(r + 1, c))) pairs.push_back((r * cols + c) * 2 + 1);
    }
  // The length in map units must follow each transform, rotation, shear and unequal cell sides
  // included.
  const GeoTransform transforms[] = {
      {500000.0, 30.0, 0.0, 9000000.0, 0.0, -30.0},
      {100.0, 20.0, 7.0, 50.0, -4.0, -25.0},   // rotated and sheared
      {0.0, 10.0, 0.0, 0.0, 0.0, -40.0},       // rectangular cells
  };
  for (const GeoTransform& t : transforms) {
    basins.transform = t;
    const double length = plain_trace_length(basins, pairs);
    for (const double fraction : {0.5, 0.999999, 1.0, 1.000001, 2.0}) {
      // True exactly when the threshold is at most the traced length, the bare length included, so
      // divide_reaches must match the plain trace to within a millionth.
      EXPECT_EQ(divide_reaches(basins, 1, 2, pairs, length * fraction), fraction <= 1.0)
          << t.pixel_width << " " << fraction;
    }
  }
}

}  // namespace
}  // namespace velmora::fluvial
