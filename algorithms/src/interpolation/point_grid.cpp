/*
 * Builds the north-up transform used by the interpolation functions and vets a requested grid
 * shape before any cell is allocated. check_grid_size first refuses shapes beyond the signed
 * machine size, then shapes whose double cells exceed physical memory.
 */
#include "interpolation/point_grid.hpp"

#include <unistd.h>

#include <string>

#include "error.hpp"

namespace velmora::interpolation {

GeoTransform north_up_grid(std::size_t rows, double cell_size) {
  // For 4 rows of side 10 the origin is (0, 40), so the centre of row 0 lies at y = 35 and row 3's
  // bottom edge at y = 0.
  return {0.0, cell_size, 0.0, double(rows) * cell_size, 0.0, -cell_size};
}

namespace {

std::size_t physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGE_SIZE);
  // When the page count or size cannot be read, the limit becomes the largest size_t, so the
  // memory check refuses nothing.
  if (pages <= 0 || page_size <= 0) return std::numeric_limits<std::size_t>::max();
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(std::size_t(pages), std::size_t(page_size), &bytes))
    return std::numeric_limits<std::size_t>::max();
  return bytes;
}

}  // namespace

void check_grid_size(std::size_t rows, std::size_t cols) {
  constexpr std::size_t kLargest = std::size_t(std::numeric_limits<std::ptrdiff_t>::max());
  const std::string shape = std::to_string(rows) + " x " + std::to_string(cols);
  std::size_t cells = 0;
  // An empty side counts as 1, so a 0 x huge shape is still refused when the huge side alone
  // exceeds the limit.
  if (rows > kLargest || cols > kLargest ||
      __builtin_mul_overflow(rows ? rows : 1, cols ? cols : 1, &cells) || cells > kLargest)
    throw Error::invalid_parameter("grid_rows x grid_cols", shape,
                                   "the cell count exceeds the addressable size");
  const std::size_t memory = physical_memory_bytes();
  // The product cannot overflow here, because the check above already bounds it.
  if (rows * cols > memory / sizeof(double))
    throw Error::invalid_parameter("grid_rows x grid_cols", shape,
                                   "its " + std::to_string(rows * cols) +
                                       " cells of 8 bytes need more than this machine's " +
                                       std::to_string(memory) + " bytes of memory");
}

}  // namespace velmora::interpolation
