#include "par_map.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace velmora::detail {

void par_for_row_blocks(std::size_t rows, void (*run_block)(void*, std::size_t, std::size_t),
                        void* context) {
  const CancellationToken* token = current_cancellation();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      CancellationScope scope(token);
                      run_block(context, range.begin(), range.end());
                    });
}

}  // namespace velmora::detail
