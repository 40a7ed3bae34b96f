#pragma once
// `Task<T>`: the asynchronous operations of the remote-data code (a COG open, a
// ranged read with its retries, a STAC search) are C++ coroutines of this type.
//
// A task is lazy: it runs when awaited, or when `start`ed so that several run at
// once inside one caller (the parallel range reads). It suspends only where it
// waits for the network or a timer; the I/O loop then hands it back to the
// executor it was running on, so all of one blocking call's code runs on the
// calling thread (`block_on`), and a spawned task's code on runtime workers.
//
// A rule for calling coroutines with this compiler (g++ 12): a by-value
// parameter must be given a named object (moved, or an lvalue copied), never a
// temporary such as `Options{}` or `make()`: the temporary is destroyed at the
// end of the calling expression while the coroutine frame still shares its
// resources. Likewise an awaiter holds only pointers and plain values.

#include <atomic>
#include <coroutine>
#include <exception>
#include <utility>
#include <variant>

#include "cancellation.hpp"

namespace velmora::cloud {

// The token of the call a task works for. It travels with the task's handle,
// so that the task polls it on whichever thread resumes it.
using CallToken = std::shared_ptr<const CancellationToken>;

// Where suspended coroutines resume.
class Executor {
 public:
  virtual ~Executor() = default;
  // Resumes `handle` on this executor, under `call`.
  virtual void post(std::coroutine_handle<> handle, CallToken call) = 0;
};

// The executor of the coroutine running on this thread, or null outside one.
Executor* current_executor() noexcept;
void set_current_executor(Executor* executor) noexcept;

namespace detail {

// 0: running, nobody waits; 1: finished; 2: an awaiter waits; 3: abandoned.
enum : int { kRunning = 0, kFinished = 1, kAwaited = 2, kAbandoned = 3 };

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::atomic<int> state{kRunning};
  std::exception_ptr error;

  std::suspend_always initial_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept {
      PromiseBase& p = self.promise();
      const int previous = p.state.exchange(kFinished, std::memory_order_acq_rel);
      if (previous == kAwaited) return p.continuation;
      if (previous == kAbandoned) self.destroy();
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
};

template <class T>
struct Promise : PromiseBase {
  std::variant<std::monostate, T> value;
  template <class U>
  void return_value(U&& v) {
    value.template emplace<1>(std::forward<U>(v));
  }
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(std::get<1>(value));
  }
};

template <>
struct Promise<void> : PromiseBase {
  void return_void() noexcept {}
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

template <class T = void>
class [[nodiscard]] Task {
 public:
  struct promise_type : detail::Promise<T> {
    Task get_return_object() {
      return Task(std::coroutine_handle<promise_type>::from_promise(*this));
    }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  Task(Task&& other) noexcept
      : handle_(std::exchange(other.handle_, {})), started_(other.started_) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, {});
      started_ = other.started_;
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { release(); }

  // Runs the task up to its first wait; await it later for the result.
  void start() {
    started_ = true;
    handle_.resume();
  }

  // Awaiting goes through a small awaiter that refers to the task (the task
  // itself is never copied).
  struct Awaiter {
    Task& task;
    bool await_ready() const noexcept {
      return task.started_ && task.handle_.promise().state.load(std::memory_order_acquire) ==
                                  detail::kFinished;
    }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> waiter) noexcept {
      auto& p = task.handle_.promise();
      p.continuation = waiter;
      if (!task.started_) {
        task.started_ = true;
        p.state.store(detail::kAwaited, std::memory_order_release);
        return task.handle_;  // run it now; it resumes us when it finishes
      }
      int expected = detail::kRunning;
      if (p.state.compare_exchange_strong(expected, detail::kAwaited, std::memory_order_acq_rel))
        return std::noop_coroutine();
      return waiter;  // finished meanwhile
    }
    T await_resume() { return task.handle_.promise().take(); }
  };
  Awaiter operator co_await() & noexcept { return Awaiter{*this}; }
  Awaiter operator co_await() && noexcept { return Awaiter{*this}; }

 private:
  explicit Task(Handle handle) : handle_(handle) {}

  void release() noexcept {
    if (!handle_) return;
    // A task dropped while it still waits finishes on its own and frees itself.
    if (started_ && handle_.promise().state.exchange(detail::kAbandoned,
                                                     std::memory_order_acq_rel) !=
                        detail::kFinished) {
      handle_ = {};
      return;
    }
    handle_.destroy();
    handle_ = {};
  }

  Handle handle_;
  bool started_ = false;
};

}  // namespace velmora::cloud
