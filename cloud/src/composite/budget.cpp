/*
 * Implements the first-in, first-out permit count. A request is granted at once only when it fits
 * and the queue is empty; otherwise it is queued. Returned permits go to the queue's head in
 * order, and their callbacks run once the lock is released.
 */
#include "cloud/src/composite/budget.hpp"

#include <condition_variable>
#include <vector>

namespace velmora::cloud {

void BudgetPermit::release() noexcept {
  // A default or moved-from permit holds no budget, so nothing is returned. Emptying the permit
  // afterwards makes the destructor's later call do nothing.
  if (budget_ && permits_ != 0) budget_->give_back(permits_);
  budget_.reset();
  permits_ = 0;
}

std::shared_ptr<MemoryBudget> MemoryBudget::create(std::uint64_t total_permits) {
  return std::shared_ptr<MemoryBudget>(new MemoryBudget(total_permits));
}

std::uint64_t MemoryBudget::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

bool MemoryBudget::acquire_or_enqueue(std::uint64_t permits, std::function<void()> granted) {
  // Cutting the request to the total first lets an oversized request be met once every permit is
  // back: with a total of 100, a request for 150 waits for 100.
  permits = clamp(permits);
  std::lock_guard lock(mutex_);
  // The empty-queue test keeps a small request from overtaking a larger one already waiting, even
  // when the small one would fit now.
  if (queue_.empty() && permits <= available_) {
    available_ -= permits;
    return true;
  }
  queue_.push_back(Waiter{permits, std::move(granted)});
  return false;
}

BudgetPermit MemoryBudget::adopt(std::uint64_t permits) {
  return BudgetPermit(shared_from_this(), clamp(permits));
}

BudgetPermit MemoryBudget::acquire_blocking(std::uint64_t permits) {
  std::mutex mutex;
  std::condition_variable cv;
  bool ready = false;
  // The callback runs on the thread that frees the permits, before or after the wait starts;
  // `ready` under the local mutex covers both cases. The locals outlive it because this frame
  // waits until it has run.
  if (!acquire_or_enqueue(permits, [&] {
        std::lock_guard lock(mutex);
        ready = true;
        cv.notify_one();
      })) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return ready; });
  }
  // Either way the permits are already taken from `available_`, so `adopt` only wraps them in a
  // permit.
  return adopt(permits);
}

void MemoryBudget::give_back(std::uint64_t permits) noexcept {
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard lock(mutex_);
    available_ += permits;
    // Strictly in arrival order: the head waits until it fits.
    while (!queue_.empty() && queue_.front().permits <= available_) {
      available_ -= queue_.front().permits;
      wake.push_back(std::move(queue_.front().granted));
      queue_.pop_front();
    }
  }
  for (auto& granted : wake) granted();  // outside the lock: a waker may take it again
}

}  // namespace velmora::cloud
