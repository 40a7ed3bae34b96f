#include "par_map.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace velmora::detail {

void par_for_row_blocks(std::size_t rows, void (*run_block)(void*, std::size_t, std::size_t),
                        void* context) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows),
                    carrying_cancellation([&](const tbb::blocked_range<std::size_t>& range) {
                      run_block(context, range.begin(), range.end());
                    }));
}

}  // namespace velmora::detail
