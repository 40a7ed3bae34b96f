/*
 * Hands row blocks to a type-erased callback, so only this file includes the pool's headers.
 */
#include "par_map.hpp"

#include "pool.hpp"

namespace velmora::detail {

void par_for_row_blocks(std::size_t rows, void (*run_block)(void*, std::size_t, std::size_t),
                        void* context) {
  // The grain stays at parallel_blocks' default of one row.
  parallel_blocks(std::size_t{0}, rows,
                  carrying_cancellation([&](std::size_t first, std::size_t last) {
                    run_block(context, first, last);
                  }));
}

}  // namespace velmora::detail
