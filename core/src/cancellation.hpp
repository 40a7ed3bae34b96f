#pragma once
// Stopping a running call from outside. A caller that may want to stop a
// computation installs a token as the current thread's (`CancellationScope`);
// the computation polls it at cheap points (`throw_if_cancelled`) and unwinds
// with `Cancelled` once it is set. Work spread over a pool carries the token of
// the thread that spread it into its workers. Tokens are per call, so stopping
// one call never disturbs another running at the same time.

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

namespace velmora {

class CancellationToken : public std::enable_shared_from_this<CancellationToken> {
 public:
  void cancel() noexcept { cancelled_.store(true, std::memory_order_relaxed); }
  bool cancelled() const noexcept { return cancelled_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> cancelled_{false};
};

// Thrown from a poll point of a cancelled call. Not a std::exception, so that
// no handler turns it into an error text or a result.
struct Cancelled final {};

// The token of the call running on this thread, or null.
const CancellationToken* current_cancellation() noexcept;

// The current thread's token, shared, for work that may outlive the caller's
// frame (transfers, suspended tasks); null when there is none or nobody
// shares it.
std::shared_ptr<const CancellationToken> share_current_cancellation();

// Makes `token` the current thread's for the scope's duration.
class CancellationScope {
 public:
  explicit CancellationScope(const CancellationToken* token) noexcept;
  ~CancellationScope();
  CancellationScope(const CancellationScope&) = delete;
  CancellationScope& operator=(const CancellationScope&) = delete;

 private:
  const CancellationToken* previous_;
};

inline void throw_if_cancelled() {
  if (const CancellationToken* token = current_cancellation(); token && token->cancelled())
    throw Cancelled{};
}

// `body` made to run under the current thread's token on whichever pool
// thread calls it, polling once before each call: for work handed to the pool
// directly rather than through the row-parallel map.
template <class Body>
auto carrying_cancellation(Body body) {
  return [body = std::move(body), token = current_cancellation()](auto&&... args) -> decltype(auto) {
    CancellationScope scope(token);
    throw_if_cancelled();
    return body(std::forward<decltype(args)>(args)...);
  };
}

// Runs `slice(first, last)` over consecutive slices of `size` indices that
// cover [0, count), in order, polling before each: for one thread's pass over
// every cell of a large grid.
template <class Slice>
void in_polled_slices(std::size_t count, std::size_t size, Slice&& slice) {
  for (std::size_t first = 0; first < count; first += size) {
    throw_if_cancelled();
    slice(first, count - first > size ? first + size : count);
  }
}

// For loops whose steps are too cheap to poll each (heap pops, sweeps): polls
// on every `kInterval`-th call.
class CancellationPoll {
 public:
  static constexpr unsigned kInterval = 4096;
  void operator()() {
    if (--countdown_ == 0) {
      countdown_ = kInterval;
      throw_if_cancelled();
    }
  }

 private:
  unsigned countdown_ = kInterval;
};

}  // namespace velmora
