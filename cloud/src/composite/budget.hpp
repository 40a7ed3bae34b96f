#pragma once
// `MemoryBudget`: a counting semaphore over MiB of decoded window data in
// flight, shared by the download tasks of one composite. Grants are first in,
// first out: a large request at the head of the queue is not overtaken by
// small ones behind it, so no download starves. `BudgetPermit` gives its
// permits back when it is dropped, whatever way its holder ends.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace velmora::cloud {

class MemoryBudget;

class BudgetPermit {
 public:
  BudgetPermit() = default;
  BudgetPermit(BudgetPermit&& other) noexcept
      : budget_(std::exchange(other.budget_, nullptr)), permits_(std::exchange(other.permits_, 0)) {}
  BudgetPermit& operator=(BudgetPermit&& other) noexcept {
    if (this != &other) {
      release();
      budget_ = std::exchange(other.budget_, nullptr);
      permits_ = std::exchange(other.permits_, 0);
    }
    return *this;
  }
  BudgetPermit(const BudgetPermit&) = delete;
  BudgetPermit& operator=(const BudgetPermit&) = delete;
  ~BudgetPermit() { release(); }

  std::uint64_t permits() const noexcept { return permits_; }
  // Gives the permits back now.
  void release() noexcept;

 private:
  friend class MemoryBudget;
  BudgetPermit(std::shared_ptr<MemoryBudget> budget, std::uint64_t permits)
      : budget_(std::move(budget)), permits_(permits) {}
  std::shared_ptr<MemoryBudget> budget_;
  std::uint64_t permits_ = 0;
};

class MemoryBudget : public std::enable_shared_from_this<MemoryBudget> {
 public:
  // Made through `create`: permits keep the budget alive.
  static std::shared_ptr<MemoryBudget> create(std::uint64_t total_permits);

  std::uint64_t total_permits() const noexcept { return total_; }
  std::uint64_t available() const;

  // Asks for `permits` (cut to the total, so every request can be met). When
  // they are free and nobody waits ahead, they are granted at once and the
  // result is true. Otherwise the request joins the queue and `granted` runs,
  // on the thread that frees the permits, once they are held for the caller;
  // the caller then takes them with `adopt`.
  bool acquire_or_enqueue(std::uint64_t permits, std::function<void()> granted);
  // A permit for `permits` already granted to the caller.
  BudgetPermit adopt(std::uint64_t permits);

  // Waits on the calling thread until the permits are granted.
  BudgetPermit acquire_blocking(std::uint64_t permits);

  std::uint64_t clamp(std::uint64_t permits) const noexcept {
    return permits < total_ ? permits : total_;
  }

 private:
  explicit MemoryBudget(std::uint64_t total_permits)
      : total_(total_permits == 0 ? 1 : total_permits), available_(total_) {}
  friend class BudgetPermit;
  void give_back(std::uint64_t permits) noexcept;

  struct Waiter {
    std::uint64_t permits;
    std::function<void()> granted;
  };
  const std::uint64_t total_;
  mutable std::mutex mutex_;
  std::uint64_t available_;
  std::deque<Waiter> queue_;
};

}  // namespace velmora::cloud
