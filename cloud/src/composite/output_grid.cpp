/*
 * Turns the caller's WGS84 box and the first scene's EPSG code into the composite's output grid,
 * and rejects outputs that would not fit in physical memory. derive_output_grid reprojects the box
 * when the code is a UTM zone, counts cells along each axis with cells_across and anchors a
 * north-up transform at the box's top-left corner. check_output_size stands apart: it takes a band
 * count with a width and height and only throws or returns.
 */
#include "cloud/src/composite/output_grid.hpp"

#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>

#include "cloud/src/cloud_error.hpp"
#include "cloud/src/reproject.hpp"

namespace velmora::cloud {

std::size_t cells_across(double extent, double cell_size) noexcept {
  // The sign of the cell size is dropped, so a negative pixel height still counts cells; e.g. an
  // extent of 1000 over -30 gives round(33.33) = 33, and 1005 over 30 gives round(33.5) = 34.
  const double cells = std::round(extent / std::abs(cell_size));
  // Written as !(cells > 0) so that NaN (from 0/0, for instance) falls here along with zero and
  // negative counts.
  if (!(cells > 0.0)) return 0;
  // The literal is 2^64; casting a value at or above it to a 64-bit size_t would be undefined, so
  // it saturates instead.
  if (cells >= 18446744073709551616.0) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(cells);
}

OutputGrid derive_output_grid(const BBox& wgs84_bbox, std::optional<std::uint32_t> epsg,
                              double pixel_width, double pixel_height) {
  if (!epsg)
    throw CloudError::composite(
        "cannot derive the output grid: neither the first scene nor its first COG names an "
        "EPSG code");
  if (*epsg != kWgs84Epsg && !utm_zone(*epsg))
    throw CloudError::composite("cannot derive the output grid: EPSG:" + std::to_string(*epsg) +
                                " is neither WGS84 (4326) nor a WGS84 UTM zone");
  // Any code other than 4326 is a UTM zone by now, and the box is brought into that CRS before
  // cells are counted, so the extents are in its units.
  const BBox box = *epsg == kWgs84Epsg ? wgs84_bbox : reproject_bbox_to_cog(wgs84_bbox, *epsg);
  OutputGrid grid;
  grid.crs = Crs::from_epsg(*epsg);
  grid.width = cells_across(box.max_x - box.min_x, pixel_width);
  grid.height = cells_across(box.max_y - box.min_y, pixel_height);
  if (grid.width == 0 || grid.height == 0)
    throw CloudError::composite("the bounding box covers no output cell (" +
                                std::to_string(grid.width) + " x " + std::to_string(grid.height) +
                                " cells of the first band's size)");
  // The origin is the box's top-left corner and the pixel height is negative, so rows run south;
  // the absolute values make the grid independent of the signs the caller passes.
  grid.transform = GeoTransform{box.min_x, std::abs(pixel_width), 0.0,
                                box.max_y, 0.0, -std::abs(pixel_height)};
  grid.bbox = box;
  return grid;
}

void check_output_size(std::size_t bands, std::size_t width, std::size_t height) {
  std::size_t bytes = 0;
  // Each product is checked in turn; once one overflows, `bytes` holds a partial value, which the
  // message below prints only when there was no overflow.
  const bool overflow = __builtin_mul_overflow(bands, width, &bytes) ||
                        __builtin_mul_overflow(bytes, height, &bytes) ||
                        __builtin_mul_overflow(bytes, sizeof(double), &bytes);
  // sysconf returns -1 when a value is unknown; the physical size is then infinite, and only
  // overflow can fail the check.
  const long pages = ::sysconf(_SC_PHYS_PAGES), page_size = ::sysconf(_SC_PAGE_SIZE);
  const double physical =
      pages > 0 && page_size > 0 ? static_cast<double>(pages) * static_cast<double>(page_size)
                                 : std::numeric_limits<double>::infinity();
  if (overflow || static_cast<double>(bytes) > physical)
    throw CloudError::composite(
        "the output of " + std::to_string(bands) + " band(s) of " + std::to_string(width) + " x " +
        std::to_string(height) + " cells does not fit in memory" +
        (overflow ? std::string(" (its size overflows)")
                  : " (" + std::to_string(bytes) + " bytes; the machine has " +
                        std::to_string(static_cast<unsigned long long>(physical)) + ")"));
}

}  // namespace velmora::cloud
