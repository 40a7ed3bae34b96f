#include "pool.hpp"

#include <atomic>
#include <cstdint>

#include "per_process.hpp"

namespace velmora {
namespace {

constexpr std::uint64_t kUnclaimed = ~std::uint64_t{0};

// The fork generation of the process the pool belongs to. It is claimed
// before the pool is first touched, so a child forked at any moment after
// that (even while the pool starts) sees the claim and keeps off the pool.
std::atomic<std::uint64_t> g_owner{kUnclaimed};

}  // namespace

bool pool_usable() noexcept {
  const std::uint64_t mine = process_generation();
  std::uint64_t owner = g_owner.load(std::memory_order_acquire);
  if (owner == kUnclaimed && g_owner.compare_exchange_strong(owner, mine, std::memory_order_seq_cst))
    return true;
  return owner == mine;
}

}  // namespace velmora
