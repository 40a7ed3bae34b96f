#include "raster/buffer.hpp"

#include <sys/mman.h>

#include <cstdlib>

namespace velmora::detail {
namespace {
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kHugeThreshold = 8 * kHugePage;
}  // namespace

void* allocate_cells(std::size_t bytes) {
  if (bytes >= kHugeThreshold) {
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    if (void* p = std::aligned_alloc(kHugePage, rounded)) {
      ::madvise(p, rounded, MADV_HUGEPAGE);  // a hint: failure only costs speed
      return p;
    }
    throw std::bad_alloc();
  }
  if (bytes == 0) bytes = 1;
  if (void* p = std::malloc(bytes)) return p;
  throw std::bad_alloc();
}

void free_cells(void* p, std::size_t) noexcept { std::free(p); }

}  // namespace velmora::detail
