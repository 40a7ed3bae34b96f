// Structuring elements and the element shapes only native callers reach:
// offsets, validation messages, and the offset-scanning path against a
// literal reading of the rules.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "morphology/dilate.hpp"
#include "morphology/erode.hpp"
#include "morphology/gradient.hpp"
#include "morphology/opening.hpp"

namespace velmora::morphology {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
using SE = StructuringElement;

// Square and Disk list offsets row by row, but Cross{1} puts (1, 0) before (0, 1), and this exact
// order is checked. Disk{2} keeps (1, 1) at distance √2 and drops (2, 1) at √5.
TEST(StructuringElement, OffsetsInOrder) {
  EXPECT_EQ(SE(SE::Square{1}).offsets(),
            (std::vector<Offset>{{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 0}, {0, 1}, {1, -1}, {1, 0}, {1, 1}}));
  EXPECT_EQ(SE(SE::Cross{1}).offsets(), (std::vector<Offset>{{-1, 0}, {0, -1}, {0, 0}, {1, 0}, {0, 1}}));
  EXPECT_EQ(SE(SE::Cross{2}).offsets().size(), 9u);
  EXPECT_EQ(SE(SE::Disk{1}).offsets(), (std::vector<Offset>{{-1, 0}, {0, -1}, {0, 0}, {0, 1}, {1, 0}}));
  const auto disk2 = SE(SE::Disk{2}).offsets();
  EXPECT_EQ(disk2.size(), 13u);
  EXPECT_NE(std::find(disk2.begin(), disk2.end(), Offset{1, 1}), disk2.end());
  EXPECT_EQ(std::find(disk2.begin(), disk2.end(), Offset{2, 1}), disk2.end());
  const SE plus(SE::Custom{{{false, true, false}, {true, true, true}, {false, true, false}}});
  EXPECT_EQ(plus.offsets(), (std::vector<Offset>{{-1, 0}, {0, -1}, {0, 0}, {0, 1}, {1, 0}}));
  EXPECT_EQ(SE(SE::Custom{{{true}}}).offsets(), (std::vector<Offset>{{0, 0}}));
  EXPECT_TRUE(SE(SE::Custom{{{false}}}).offsets().empty());
  EXPECT_EQ(plus.half_width(), 1u);
}

// validate checks shape only. Radius 0 and empty, even-sized or ragged masks are refused, while an
// all-false mask and the largest size_t radius both pass.
TEST(StructuringElement, ValidationMessages) {
  auto message = [](const SE& element) {
    try {
      element.validate();
    } catch (const Error& e) {
      return e.display();
    }
    return std::string("valid");
  };
  const std::string radius = "Invalid parameter: radius = 0 (structuring element radius must be at least 1)";
  EXPECT_EQ(message(SE::Square{0}), radius);
  EXPECT_EQ(message(SE::Cross{0}), radius);
  EXPECT_EQ(message(SE::Disk{0}), radius);
  EXPECT_EQ(message(SE::Custom{}), "Invalid parameter: custom_mask = empty (custom mask must not be empty)");
  EXPECT_EQ(message(SE::Custom{{{true, true, true}, {true, true, true}}}),
            "Invalid parameter: custom_mask = 2x2 (custom mask size must be odd)");
  EXPECT_EQ(message(SE::Custom{{{true, true, true}, {true, true}, {true, true, true, true}}}),
            "Invalid parameter: custom_mask = row length 2 (custom mask must be square (expected 3))");
  EXPECT_EQ(message(SE::Custom{{{false}}}), "valid");
  EXPECT_EQ(message(SE::Square{std::numeric_limits<std::size_t>::max()}), "valid");
}

// The rules read literally: a result only where the element's extent fits,
// the centre is valid and every value under the footprint is valid.
double literal(const Raster<double>& raster, const SE& element, std::size_t r, std::size_t c,
               bool minimum) {
  // The whole square of half_width must fit even when the offsets never reach its edge. The centre
  // must be valid even when the mask leaves it out. With no offsets the result stays at plus or
  // minus infinity, which the all-false element below checks.
  const auto h = std::ptrdiff_t(element.half_width());
  const auto rr = std::ptrdiff_t(r), cc = std::ptrdiff_t(c);
  if (rr < h || cc < h || rr + h >= std::ptrdiff_t(raster.rows()) ||
      cc + h >= std::ptrdiff_t(raster.cols()) || !raster.is_valid(raster.data(r, c)))
    return kNaN;
  double best = minimum ? kInf : -kInf;
  for (const Offset& o : element.offsets()) {
    const double v = raster.data(std::size_t(rr + o.dr), std::size_t(cc + o.dc));
    if (!raster.is_valid(v)) return kNaN;
    best = minimum ? std::min(best, v) : std::max(best, v);
  }
  return best;
}

TEST(ExtremeFilter, EveryElementFollowsTheRules) {
  std::mt19937_64 random(3);
  std::vector<double> values(15 * 13);
  for (double& v : values) {
    // About one value in 25 each is NaN, the nodata -9999 or +infinity; the rest are quarter steps
    // from 0 to 24.75.
    const auto u = random() % 25;
    v = u == 0 ? kNaN : u == 1 ? -9999.0 : u == 2 ? kInf : double(random() % 100) / 4.0;
  }
  Raster<double> raster = Raster<double>::from_vec(Buffer<double>(values.begin(), values.end()), 15, 13);
  raster.nodata = -9999.0;
  const SE elements[] = {
      SE::Square{1}, SE::Square{2}, SE::Cross{1}, SE::Cross{3}, SE::Disk{2},
      SE::Custom{{{true, false, false}, {false, false, false}, {false, false, true}}},  // centre false
      SE::Custom{{{false, false, false}, {false, false, false}, {false, false, false}}},
  };
  for (const SE& element : elements) {
    const Raster<double> eroded = erode(raster, element), dilated = dilate(raster, element);
    for (std::size_t r = 0; r < raster.rows(); ++r)
      for (std::size_t c = 0; c < raster.cols(); ++c) {
        for (const bool minimum : {true, false}) {
          const double got = (minimum ? eroded : dilated).data(r, c);
          const double expected = literal(raster, element, r, c, minimum);
          // NaN never equals itself, so an expected NaN is checked with isnan.
          if (std::isnan(expected)) EXPECT_TRUE(std::isnan(got)) << r << ", " << c;
          else EXPECT_EQ(got, expected) << r << ", " << c;
        }
      }
    // The result's nodata is NaN even though the input's was -9999.
    EXPECT_TRUE(std::isnan(*eroded.nodata));
  }
}

// Opening and gradient must keep the input's transform and CRS while reporting NaN as nodata.
TEST(ExtremeFilter, CompositionsKeepTheInputsMetadata) {
  Raster<double> raster = Raster<double>::from_vec(Buffer<double>(49, 1.0), 7, 7);
  raster.transform.origin_x = 500.0;
  raster.set_crs(Crs::from_epsg(32633));
  for (const Raster<double>& out : {opening(raster, SE::Disk{1}), gradient(raster, SE::Cross{1})}) {
    EXPECT_EQ(out.transform.origin_x, 500.0);
    ASSERT_TRUE(out.crs.has_value());
    EXPECT_EQ(out.crs->epsg, 32633);
    EXPECT_TRUE(std::isnan(*out.nodata));
  }
  // The disk's half-width decides the band: opening leaves 2 cells at each edge.
  const Raster<double> opened = opening(raster, SE::Disk{1});
  // Row 1 lies inside the two-cell band and is NaN; row 2 is the first row with a value.
  EXPECT_TRUE(std::isnan(opened.data(1, 3)));
  EXPECT_EQ(opened.data(2, 3), 1.0);
}

}  // namespace
}  // namespace velmora::morphology
