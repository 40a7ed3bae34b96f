// The output of a composite: grid derivation and its refusals, the size check
// before any buffer is made, and the sink that collects the strips.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cloud/src/cloud_error.hpp"
#include "cloud/src/composite/buffer_sink.hpp"
#include "cloud/src/composite/output_grid.hpp"
#include "cloud/src/reproject.hpp"

namespace velmora::cloud {
namespace {

// Returns the display text of a thrown CloudError, or an empty string when f returns normally;
// other exception types pass through.
std::string composite_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const CloudError& e) {
    return e.display();
  }
  return "";
}

TEST(OutputGrid, SizesRoundHalfAwayFromZero) {
  // 1005 / 10 is 100.5 cell widths, which rounds away from zero to 101.
  EXPECT_EQ(cells_across(1005.0, 10.0), 101u);  // 100.5 cell widths
  EXPECT_EQ(cells_across(1004.9, 10.0), 100u);  // 100.49
  // Only the magnitude of the cell size counts.
  EXPECT_EQ(cells_across(1005.0, -10.0), 101u);
  // A negative or NaN span gives no cells rather than a wrapped size_t.
  EXPECT_EQ(cells_across(-5.0, 10.0), 0u);
  EXPECT_EQ(cells_across(std::nan(""), 10.0), 0u);
  // A zero cell size saturates at the largest size_t.
  EXPECT_EQ(cells_across(1.0, 0.0), std::numeric_limits<std::size_t>::max());
}

TEST(OutputGrid, DerivedInTheFirstScenesCrs) {
  const BBox wgs84{14.99, 36.12, 15.01, 36.14};
  // The WGS84 box is reprojected into the zone, and the grid's origin is the reprojected box's
  // west and north edges.
  const OutputGrid utm = derive_output_grid(wgs84, 32633, 10.0, -10.0);
  const BBox box = reproject_bbox_to_cog(wgs84, 32633);
  EXPECT_EQ(utm.crs, Crs::from_epsg(32633));
  EXPECT_EQ(utm.transform, (GeoTransform{box.min_x, 10.0, 0.0, box.max_y, 0.0, -10.0}));
  EXPECT_EQ(utm.width, cells_across(box.max_x - box.min_x, 10.0));
  EXPECT_EQ(utm.bbox.min_y, box.min_y);
  // A 4326 grid keeps the box as given: 0.02 degrees at 0.0001 gives 200 cells, and the positive
  // height comes back negative.
  const OutputGrid geographic = derive_output_grid(wgs84, 4326, 0.0001, 0.0001);
  EXPECT_EQ(geographic.bbox.min_x, 14.99);
  EXPECT_EQ(geographic.width, 200u);
  EXPECT_EQ(geographic.transform.pixel_height, -0.0001);

  EXPECT_EQ(composite_error([&] { derive_output_grid(wgs84, std::nullopt, 10, -10); }),
            "composite error: cannot derive the output grid: neither the first scene nor its "
            "first COG names an EPSG code");
  EXPECT_EQ(composite_error([&] { derive_output_grid(wgs84, 3857, 10, -10); }),
            "composite error: cannot derive the output grid: EPSG:3857 is neither WGS84 (4326) "
            "nor a WGS84 UTM zone");
  // A box with no width is refused even though it is many cells tall.
  EXPECT_EQ(composite_error([&] { derive_output_grid(BBox{15, 36, 15, 36.1}, 32633, 10, -10); }),
            "composite error: the bounding box covers no output cell (0 x 1109 cells of the "
            "first band's size)");
}

TEST(OutputGrid, OutputsBeyondMemoryAreRefusedBeforeAllocation) {
  EXPECT_NO_THROW(check_output_size(2, 1000, 1000));
  // 2^40 by 2^30 cells overflows size_t before any byte count exists.
  EXPECT_NE(composite_error([] { check_output_size(2, std::size_t(1) << 40, std::size_t(1) << 30); })
                .find("does not fit in memory (its size overflows)"),
            std::string::npos);
  // 2^24 by 2^24 cells of 8-byte doubles is 2^51 bytes, the number in the message.
  EXPECT_NE(composite_error([] { check_output_size(1, 1u << 24, 1u << 24); })
                .find("does not fit in memory (2251799813685248 bytes; the machine has"),
            std::string::npos);
}

TEST(BufferSink, CollectsStripsIntoNanFilledBands) {
  BufferSink sink(2);
  // The buffers are 3 cells wide and 4 rows tall, as the indices below show.
  sink.begin(3, 4);
  // A 2 x 3 strip for band 1 at row 1 fills flat indices 3 to 8.
  sink.accept(1, 1, Grid<double>(2, 3, Buffer<double>{1, 2, 3, 4, 5, 6}));
  Buffer<double> band1 = sink.take(1);
  ASSERT_EQ(band1.size(), 12u);
  EXPECT_TRUE(std::isnan(band1[0]) && std::isnan(band1[2]) && std::isnan(band1[9]));
  EXPECT_EQ(band1[3], 1.0);
  EXPECT_EQ(band1[8], 6.0);
  Buffer<double> band0 = sink.take(0);  // never written: all NaN
  for (double v : band0) EXPECT_TRUE(std::isnan(v));
  // begin again: fresh NaN buffers.
  sink.begin(3, 4);
  sink.accept(0, 0, Grid<double>::filled(1, 3, 7.0));
  // Calling begin again discards the 7 written just before.
  sink.begin(3, 4);
  EXPECT_TRUE(std::isnan(sink.take(0)[0]));
  // Strips outside the buffers are refused, never written.
  EXPECT_NE(composite_error([&] { sink.accept(2, 0, Grid<double>::filled(1, 3, 0)); }), "");
  EXPECT_NE(composite_error([&] { sink.accept(0, 3, Grid<double>::filled(2, 3, 0)); }), "");
  EXPECT_NE(composite_error([&] { sink.accept(0, 0, Grid<double>::filled(1, 2, 0)); }), "");
}

}  // namespace
}  // namespace velmora::cloud
