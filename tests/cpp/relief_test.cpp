// Relief rendering from C++: colour ramps, the blend rules and their size
// checks (unreachable from Python), and the shadow kernels against literal
// ray walks.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "color_scheme.hpp"
#include "relief_builder.hpp"
#include "relief_error.hpp"
#include "rgba_image.hpp"
#include "shadow_ray.hpp"

namespace velmora::relief {
namespace {

using colormap::ColorScheme;
using colormap::ColorStop;
using colormap::EncodeError;
using colormap::Rgb;
using colormap::RgbaImage;

// NaN probes each real-valued input below: ramp positions, opacity, intensities, heights, sun
// azimuth and altitude.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds a row-major raster of rows x cols with its origin at (0, 0) and square cells of side
// cell, with rows stepping south; cell is the ground distance the shadow kernels divide by.
Raster<double> dem_of(std::size_t rows, std::size_t cols, std::vector<double> values,
                      double cell = 1.0) {
  auto r = Raster<double>::from_vec(Buffer<double>(values.begin(), values.end()), rows, cols);
  r.transform = GeoTransform{0.0, cell, 0.0, 0.0, 0.0, -cell};
  return r;
}

// Positions below the first stop take its colour and positions past the last stop take the last
// colour, so a one-stop table is constant.
TEST(ColorRamp, MultiStopTable) {
  const std::vector<ColorStop> two = {{0.0, {0, 100, 200}}, {1.0, {255, 0, 201}}};
  const std::vector<ColorStop> short_table = {{0.0, {10, 10, 10}}, {0.5, {20, 20, 20}}};
  const std::vector<ColorStop> one = {{0.0, {7, 8, 9}}};
  struct Case {
    const std::vector<ColorStop>* stops;
    double t;
    Rgb expected;
  } cases[] = {
      {&two, -1.0, {0, 100, 200}},   {&two, 0.0, {0, 100, 200}},   {&two, 2.0, {255, 0, 201}},
      {&two, 0.5, {128, 50, 201}},   // 127.5 and 200.5 round away from zero
      {&two, kNaN, {255, 0, 201}},   // no stop follows NaN: the last colour
      {&short_table, 0.75, {20, 20, 20}},  // beyond a table that ends below 1
      {&one, 0.3, {7, 8, 9}},
  };
  for (const Case& c : cases) EXPECT_EQ(colormap::multi_stop(*c.stops, c.t), c.expected) << c.t;
  EXPECT_EQ(ColorScheme(ColorScheme::Terrain).color_at(0.125), (Rgb{89, 165, 47}));
  EXPECT_EQ(ColorScheme(ColorScheme::Ndvi).color_at(0.3), (Rgb{0xC8, 0xAA, 0x3C}));
  EXPECT_EQ(ColorScheme::from_name("Blue-White-Red"), ColorScheme(ColorScheme::Bwr));
  EXPECT_EQ(ColorScheme::from_name("gray"), ColorScheme(ColorScheme::Terrain));
}

TEST(EncodeError, Texts) {
  const EncodeError e({3, 2, 24, 24});
  EXPECT_EQ(e.display(), "shape mismatch: pixels.len()=24, expected=24 (3x2x4)");
  EXPECT_EQ(e.debug(), "Shape { width: 3, height: 2, got: 24, expected: 24 }");
  // A 2 x 2 image needs 2 x 2 x 4 = 16 bytes, so 15 bytes make the constructor throw.
  EXPECT_THROW(RgbaImage(2, 2, Buffer<std::uint8_t>(15)), EncodeError);
}

// One canvas pixel under one layer pixel.
std::array<std::uint8_t, 4> blend(std::array<std::uint8_t, 4> canvas,
                                  std::array<std::uint8_t, 4> layer, double opacity,
                                  BlendMode mode) {
  // The one-cell DEM sizes the output to 1 x 1, with the canvas pixel as the base and one layer on
  // top.
  const auto dem = dem_of(1, 1, {0.0});
  const RgbaImage base(1, 1, Buffer<std::uint8_t>(canvas.begin(), canvas.end()));
  auto image = ReliefBuilder(dem, base)
                   .add_layer({Buffer<std::uint8_t>(layer.begin(), layer.end()), 1, 1, opacity, mode})
                   .compose();
  return {image.pixels()[0], image.pixels()[1], image.pixels()[2], image.pixels()[3]};
}

TEST(ReliefBuilder, BlendRules) {
  using P = std::array<std::uint8_t, 4>;
  const P pixel = {200, 100, 50, 255};
  // Multiply darkens even through the layer's alpha of 0: 200 x (1 - 0.6) + 200 x 0 x 0.6 = 80,
  // and likewise 40 and 20.
  EXPECT_EQ(blend(pixel, {0, 0, 0, 0}, 0.6, BlendMode::Multiply), (P{80, 40, 20, 255}));
  EXPECT_EQ(blend(pixel, {255, 255, 255, 0}, 0.6, BlendMode::Multiply), pixel);
  // A NaN opacity acts as 0.5, and opacity clamps to [0, 1], so 2 gives black and -1 changes
  // nothing.
  EXPECT_EQ(blend(pixel, {0, 0, 0, 255}, kNaN, BlendMode::Multiply),
            blend(pixel, {0, 0, 0, 255}, 0.5, BlendMode::Multiply));
  EXPECT_EQ(blend(pixel, {0, 0, 0, 255}, 2.0, BlendMode::Multiply), (P{0, 0, 0, 255}));
  EXPECT_EQ(blend(pixel, {0, 0, 0, 255}, -1.0, BlendMode::Multiply), pixel);
  // Normal follows the layer's alpha: a transparent layer changes nothing, and an opaque layer
  // over a transparent canvas replaces the pixel.
  EXPECT_EQ(blend(pixel, {9, 9, 9, 0}, 1.0, BlendMode::Normal), pixel);
  EXPECT_EQ(blend({200, 100, 50, 0}, {9, 8, 7, 255}, 1.0, BlendMode::Normal), (P{9, 8, 7, 255}));
  // Alpha 51 at opacity 1: a = 0.2, c = 200 x 0.8 + 0 x 0.2, alpha (0.2 + 0.8 x 0) x 255 = 51.
  EXPECT_EQ(blend({200, 100, 50, 0}, {0, 0, 0, 51}, 1.0, BlendMode::Normal), (P{160, 80, 40, 51}));
}

// Without a base the canvas is white, and intensity scales it clamped to [0, 1]. So 0.5 gives
// 127.5, rounded to 128, and 2.0 gives 255.
TEST(ReliefBuilder, WhiteBaseIntensityAndSizeChecks) {
  const auto dem = dem_of(2, 3, std::vector<double>(6, 1.0));
  const auto white = ReliefBuilder(dem).compose();
  for (std::uint8_t v : white.pixels()) EXPECT_EQ(v, 255);
  const auto half = ReliefBuilder(dem)
                        .add_intensity(dem_of(2, 3, {0.5, kNaN, 2.0, -1.0, 0.0, 1.0}), 1.0)
                        .compose();
  const std::uint8_t expected_r[6] = {128, 0, 255, 0, 0, 255};  // NaN acts as black
  for (int i = 0; i < 6; ++i) EXPECT_EQ(half.pixels()[i * 4], expected_r[i]) << i;

  try {  // a 3 x 2 layer on a 2 x 3 canvas: equal byte counts, yet the wrong shape
    ReliefBuilder(dem_of(3, 2, std::vector<double>(6, 1.0)))
        .add_layer({Buffer<std::uint8_t>(24), 3, 2, 1.0, BlendMode::Multiply})
        .compose();
    FAIL();
  } catch (const ReliefError& e) {
    // A layer size error comes back as kind Encode, with the EncodeError text after "encode: ".
    EXPECT_EQ(e.kind(), ReliefError::Kind::Encode);
    EXPECT_EQ(e.display(), "encode: shape mismatch: pixels.len()=24, expected=24 (3x2x4)");
  }
  try {
    ReliefBuilder(dem, RgbaImage(2, 2, Buffer<std::uint8_t>(16))).compose();
    FAIL();
  } catch (const ReliefError& e) {
    EXPECT_EQ(e.kind(), ReliefError::Kind::ShapeMismatch);
    EXPECT_EQ(e.display(), "shape mismatch: render produced 2x2, expected 3x2");
  }
  EXPECT_EQ(ReliefError::algorithm(Error::other("raster data must be contiguous")).display(),
            "algorithm: raster data must be contiguous");
  EXPECT_EQ(ReliefError::invalid_parameter("x").display(), "invalid parameter: x");
}

// The ray walk as stated, with no early stop.
double literal_horizon(const Grid<double>& z, std::size_t r0, std::size_t c0, double azimuth,
                       double cell) {
  // Walks from (r0, c0) one cell per step toward the azimuth (0 is north up the rows, pi/2 is
  // east). It takes up to max(rows, cols) steps or stops when it leaves the grid, and keeps the
  // largest rise / (k x cell) over higher non-NaN cells, or 0 if there are none. Example: azimuth
  // pi/4 from (10, 10) first reads (9.29, 10.71), which is cell (9, 10).
  const double dr = -std::cos(azimuth), dc = std::sin(azimuth);
  double row = double(r0), col = double(c0), best = 0.0;
  for (std::size_t k = 1; k <= std::max(z.rows(), z.cols()); ++k) {
    row += dr;
    if (row < 0) break;
    col += dc;
    if (col < 0 || row >= double(z.rows()) || col >= double(z.cols())) break;
    // A NaN azimuth leaves the positions NaN, so the bound checks never stop the walk and every
    // step reads cell (0, 0).
    const double v = z(std::isnan(row) ? 0 : std::size_t(row), std::isnan(col) ? 0 : std::size_t(col));
    if (!std::isnan(v) && v - z(r0, c0) > 0) {
      // The test compares bit for bit, and a division here may differ from this reciprocal product
      // in the last bit.
      const double t = (v - z(r0, c0)) * (1.0 / (double(k) * cell));
      if (t > best) best = t;
    }
  }
  return best;
}

TEST(ShadowRay, HorizonTangentsEqualTheLiteralWalk) {
  // Rough terrain with ties, NaN holes and a few spikes, so that early stops
  // (on the highest cell, and on the corridor ahead) are taken often.
  std::mt19937 rng(3);
  std::normal_distribution<double> step(0.0, 3.0);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  const std::size_t rows = 61, cols = 47;
  std::vector<double> cells(rows * cols);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const double above = i >= cols ? cells[i - cols] : 0.0;
    // Each cell is the rounded cell above (0 under a NaN) plus a normal step, with about 3% NaN
    // holes and 0.4% spikes of 200.
    cells[i] = std::round((std::isnan(above) ? 0.0 : above) + step(rng));
    if (chance(rng) < 0.03) cells[i] = kNaN;
    if (chance(rng) < 0.004) cells[i] = 200.0;
  }
  const auto dem = dem_of(rows, cols, cells, 2.5);
  for (double degrees : {0.0, 30.0, 45.0, 90.0, 135.0, 200.0, 271.0, 315.0, 359.0}) {
    const double azimuth = degrees * 0.017453292519943295;
    const Grid<double> got = horizon_tan_map(dem, azimuth);
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t c = 0; c < cols; ++c) {
        // NaN cells must stay NaN; all other cells must equal the walk exactly.
        if (std::isnan(dem.data(r, c))) {
          EXPECT_TRUE(std::isnan(got(r, c)));
          continue;
        }
        ASSERT_EQ(got(r, c), literal_horizon(dem.data, r, c, azimuth, 2.5))
            << degrees << " at " << r << ", " << c;
      }
  }
}

TEST(ShadowRay, SamplesAndWorkedLitFractions) {
  // There are eleven samples, each weighted 1/11 below; altitude 45 spans 40 to 50 in steps of 1.
  const auto a45 = sun_samples(10.0, 45.0);
  EXPECT_EQ(a45.front().altitude, 40.0);
  EXPECT_EQ(a45.back().altitude, 50.0);
  // The band is held to 0.5 at the bottom and 89 at the top: 3 gives 0.5 to 8 in steps of 0.75,
  // and 88 gives 83 to 89 in steps of 0.6.
  EXPECT_EQ(sun_samples(0.0, 3.0)[1].altitude, 0.5 + 0.75);
  EXPECT_EQ(sun_samples(0.0, 88.0)[10].altitude, 83.0 + 10 * 0.6);
  EXPECT_EQ(sun_samples(0.0, kNaN)[0].altitude, 0.5);

  // One cell of height 10 in zeros; the sun in the north at 45 degrees.
  std::vector<double> cells(20 * 3, 0.0);
  cells[1] = 10.0;
  // Rays run north up column 1 and rise tan(h) per step. From row 11 the peak is 11 steps off and
  // shades while 10 > 11 tan(h), that is h < 42.3, so samples 40 to 42 are shaded and 8 are lit.
  const auto lit = lit_fraction(dem_of(20, 3, cells), 0.0, 45.0);
  EXPECT_EQ(lit.data(1, 1), 0.0);
  EXPECT_EQ(lit.data(11, 1), 8 * 0.09090909090909091);
  // From row 12, 12 tan(h) > 10 for every h above 39.8, so all samples are lit.
  EXPECT_EQ(lit.data(12, 1), 11 * 0.09090909090909091);
  // Rays from column 0 go straight north and never cross column 1.
  EXPECT_EQ(lit.data(5, 0), 11 * 0.09090909090909091);
  // A NaN azimuth casts each sample's rays: positions stay NaN, so every
  // sample is cell (0, 0), and the fractions are summed sample by sample.
  std::vector<double> corner(4 * 4, 0.0);
  corner[0] = 10.0;
  const auto spread = lit_fraction(dem_of(4, 4, corner), kNaN, 45.0);
  double all = 0.0;
  // Eleven rounded additions of 1/11 need not give exactly 1.0, so the sum is rebuilt in the same
  // order.
  for (int k = 0; k < 11; ++k) all = 1.0 * 0.09090909090909091 + all;
  EXPECT_EQ(spread.data(2, 3), 0.0);  // 10 stands above 0 + k tan(h) for k = 1
  // Cell (0, 0) reads only itself, which is never higher, so every sample lights it.
  EXPECT_EQ(spread.data(0, 0), all);
}

TEST(ShadowRay, PerSampleMethodEqualsTheLiteralMasks) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> height(0.0, 12.0), chance(0.0, 1.0);
  std::vector<double> cells(9 * 13);
  for (double& v : cells) v = chance(rng) < 0.1 ? kNaN : height(rng);
  const auto dem = dem_of(9, 13, cells, 1.5);
  const Grid<double> mask = cast_shadow_ray_mask(dem, {123.0, 20.0});
  const double dr = -std::cos(123.0 * 0.017453292519943295), dc = std::sin(123.0 * 0.017453292519943295);
  // The ray climbs tan(20) x 1.5 per step, one cell of ground. The first crossed cell above the
  // ray shades the source; NaN cells neither shade nor get checked.
  const double rise = std::tan(20.0 * 0.017453292519943295) * 1.5;
  for (std::size_t r = 0; r < 9; ++r)
    for (std::size_t c = 0; c < 13; ++c) {
      if (std::isnan(dem.data(r, c))) continue;
      double row = double(r), col = double(c), h = dem.data(r, c), lit = 1.0;
      for (std::size_t k = 1; k <= 13; ++k) {
        row += dr;
        if (row < 0) break;
        col += dc;
        if (col < 0 || row >= 9 || col >= 13) break;
        const double v = dem.data(std::size_t(row), std::size_t(col));
        h += rise;
        if (!std::isnan(v) && v > h) {
          lit = 0.0;
          break;
        }
      }
      EXPECT_EQ(mask(r, c), lit) << r << ", " << c;
    }
}

}  // namespace
}  // namespace velmora::relief
