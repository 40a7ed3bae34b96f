#pragma once
// Cell storage for rasters.
//
// `Buffer<T>` is a std::vector whose elements are left uninitialised on resize,
// so that a raster about to be overwritten (an input copy, a kernel's output) is
// written once instead of zeroed first. Large blocks are aligned to 2 MiB and
// marked for transparent huge pages, which cuts the page-fault cost of touching
// a fresh 100 MB grid by two orders of magnitude.

#include <cstddef>
#include <new>
#include <type_traits>
#include <vector>

namespace velmora {

// A failed allocation of cell storage that says how many bytes were asked for
// and, where a grid adds it, for what ("... for a 20000 x 30000 grid of 8-byte
// cells"), so that a user can tell a request beyond the machine from a fault.
class AllocationFailure : public std::bad_alloc {
 public:
  explicit AllocationFailure(std::size_t bytes) noexcept;
  AllocationFailure(std::size_t bytes, std::size_t rows, std::size_t cols,
                    std::size_t cell_bytes) noexcept;
  std::size_t bytes() const noexcept { return bytes_; }
  const char* what() const noexcept override { return what_; }

 private:
  std::size_t bytes_;
  char what_[160];
};

namespace detail {
void* allocate_cells(std::size_t bytes);
void free_cells(void* p, std::size_t bytes) noexcept;
}  // namespace detail

template <class T>
struct UninitializedAllocator {
  static_assert(std::is_trivially_copyable_v<T>);
  using value_type = T;

  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw AllocationFailure(std::size_t(-1));
    return static_cast<T*>(detail::allocate_cells(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { detail::free_cells(p, n * sizeof(T)); }

  // Default construction leaves the cell as it is; value construction still works.
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  friend bool operator==(const UninitializedAllocator&, const UninitializedAllocator&) {
    return true;
  }
};

template <class T>
using Buffer = std::vector<T, UninitializedAllocator<T>>;

}  // namespace velmora
