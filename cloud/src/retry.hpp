#pragma once
// One way to retry. A `RetryPolicy` says how many attempts an operation gets,
// how long to wait before each, which outcomes are worth another attempt and
// whether the other side may name its own wait (Retry-After); `with_retries`
// runs the attempts. Every retrying caller is this loop with its own policy:
// a COG request, a STAC search POST, a signing request, a composite's window.
// Loops nest only where one operation is made of others (a window's attempt
// is a COG read, whose requests have their own attempts), never around one
// request.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

#include "cloud/src/task.hpp"
#include "cloud/src/transport.hpp"

namespace velmora::cloud {

template <class Outcome>
struct RetryPolicy {
  std::uint32_t attempts = 1;                 // in all, the first included
  std::chrono::milliseconds first_wait{0};    // before the first attempt
  // The wait before attempt k >= 1 when the outcome named none.
  std::function<std::chrono::milliseconds(std::uint32_t attempt)> backoff;
  // Whether an outcome is worth another attempt.
  std::function<bool(const Outcome&)> retried;
  // The wait an outcome asks for before the next attempt; unset when the
  // policy heeds none.
  std::function<std::optional<std::chrono::milliseconds>(const Outcome&)> retry_after;
};

// Outcomes that no policy retries, whatever it says: a transfer whose failure
// no further attempt can mend (a certificate that does not verify) ends the
// loop at once, for every caller alike.
inline bool never_retried(const TransferResult& outcome) {
  const auto* error = std::get_if<TransportError>(&outcome);
  return error && error->permanent();
}
template <class Outcome>
bool never_retried(const Outcome&) {
  return false;
}

// Runs `attempt(k)` (a Task<Outcome>) for k = 0, 1, ... until an outcome is not
// worth retrying or the attempts are used up, and returns that last outcome.
// Waits suspend the task on `loop`'s timer, never a thread.
template <class Outcome, class Attempt>
Task<Outcome> with_retries(IoLoop& loop, const RetryPolicy<Outcome>& policy, Attempt attempt) {
  std::optional<std::chrono::milliseconds> asked;
  for (std::uint32_t k = 0;; ++k) {
    std::chrono::milliseconds wait = policy.first_wait;
    if (k > 0) wait = asked ? *asked : policy.backoff(k);
    // Every wait of every retrying caller is this one.
    co_await sleep_for(loop, wait);
    Outcome outcome = co_await attempt(k);
    if (k + 1 >= policy.attempts || never_retried(outcome) || !policy.retried(outcome))
      co_return std::move(outcome);
    asked = policy.retry_after ? policy.retry_after(outcome) : std::nullopt;
  }
}

}  // namespace velmora::cloud
