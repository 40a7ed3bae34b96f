/*
 * Builds the messages of `AllocationFailure` and allocates raw cell storage. Requests of 16 MiB or
 * more get 2 MiB-aligned blocks with a huge-page hint; smaller ones come from malloc. Both kinds
 * are released with free.
 */
#include "raster/buffer.hpp"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

namespace velmora {

namespace {

// "4000000000 bytes (3.7 GiB)"; sizes past the address space read as such.
void describe_bytes(char* out, std::size_t size, std::size_t bytes) noexcept {
  // `std::size_t(-1)` is the value passed when a byte count overflowed, so it is worded as such
  // rather than printed as a number.
  if (bytes == std::size_t(-1))
    std::snprintf(out, size, "more bytes than the address space holds");
  else
    std::snprintf(out, size, "%zu bytes (%.1f GiB)", bytes, double(bytes) / double(1u << 30));
}

}  // namespace

AllocationFailure::AllocationFailure(std::size_t bytes) noexcept : bytes_(bytes) {
  char amount[64];
  describe_bytes(amount, sizeof amount, bytes);
  std::snprintf(what_, sizeof what_, "cannot allocate %s", amount);
}

AllocationFailure::AllocationFailure(std::size_t bytes, std::size_t rows, std::size_t cols,
                                     std::size_t cell_bytes) noexcept
    : bytes_(bytes) {
  char amount[64];
  describe_bytes(amount, sizeof amount, bytes);
  std::snprintf(what_, sizeof what_, "cannot allocate %s for a %zu x %zu grid of %zu-byte cells",
                amount, rows, cols, cell_bytes);
}

}  // namespace velmora

namespace velmora::detail {
namespace {
constexpr std::size_t kHugePage = std::size_t(2) << 20;
// The threshold is 16 MiB, eight huge pages.
constexpr std::size_t kHugeThreshold = 8 * kHugePage;
}  // namespace

void* allocate_cells(std::size_t bytes) {
  if (bytes >= kHugeThreshold) {
    // `aligned_alloc` takes a size that is a multiple of the alignment: 17 MiB rounds up to 18
    // MiB.
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    if (void* p = std::aligned_alloc(kHugePage, rounded)) {
      ::madvise(p, rounded, MADV_HUGEPAGE);  // a hint: failure only costs speed
      return p;
    }
    throw AllocationFailure(bytes);
  }
  // A zero-byte request asks for one byte, so that a null result from malloc(0) is not taken for a
  // failure.
  if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
  throw AllocationFailure(bytes);
}

// The size is unused: free releases blocks from both malloc and aligned_alloc.
void free_cells(void* p, std::size_t) noexcept { std::free(p); }

}  // namespace velmora::detail
