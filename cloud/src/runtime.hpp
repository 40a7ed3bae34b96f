#pragma once
// The asynchronous runtime of the remote-data code: an I/O thread that drives
// every transfer and timer, and worker threads that run spawned tasks. One
// shared runtime serves the whole process; it is built on first use, and a
// failure to build it is kept and reported to every later caller.
//
// Blocking callers use `block_on`: the task runs on the calling thread, which
// parks while the task waits and resumes it when the I/O thread hands it back.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cloud/src/task.hpp"
#include "cloud/src/transport.hpp"

namespace velmora::cloud {

// The name every thread of the shared runtime carries (Linux keeps 15 bytes).
inline constexpr const char* kSharedRuntimeThreadName = "velmora-cloud-b";

// True on the threads of any runtime and inside a `block_on`.
bool on_runtime_thread() noexcept;

class WorkerPool final : public Executor {
 public:
  WorkerPool(std::size_t workers, const std::string& thread_name);
  ~WorkerPool() override;
  void post(std::coroutine_handle<> handle, CallToken call) override;

 private:
  struct Resumption {
    std::coroutine_handle<> handle;
    CallToken call;
  };
  void run(const std::string& thread_name);
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Resumption> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

class Runtime {
 public:
  // An I/O thread plus `workers` worker threads, all named `thread_name`.
  // Throws std::system_error or std::runtime_error when a thread, or the
  // transfer driver, cannot be created.
  Runtime(std::size_t workers, const std::string& thread_name);

  IoLoop& io() noexcept { return io_; }

  // Runs `task` on the workers; the future holds its result or its exception.
  template <class T>
  std::future<T> spawn(Task<T> task);

 private:
  IoLoop io_;
  WorkerPool workers_;
};

// A once-built runtime, or the text of the failure that prevented building it.
class RuntimeCell {
 public:
  using Builder = std::function<std::unique_ptr<Runtime>()>;
  explicit RuntimeCell(Builder builder) : builder_(std::move(builder)) {}

  // The runtime, built on first use (concurrent first uses wait for one build).
  // Throws CloudError::Network with the stored text when building failed.
  Runtime& get();

 private:
  Builder builder_;
  std::once_flag once_;
  std::unique_ptr<Runtime> runtime_;
  std::string failure_;
};

// The process-wide runtime: the I/O thread and one worker, never shut down.
// A child made by fork() builds its own on first use (it has none of its
// parent's threads).
RuntimeCell& shared_runtime();

namespace detail {

class LocalExecutor final : public Executor {
 public:
  // The waiting thread runs under its own call's token already.
  void post(std::coroutine_handle<> handle, CallToken) override {
    // Notified under the lock: the waiting thread may finish and destroy this
    // executor as soon as it can take the lock.
    std::lock_guard lock(mutex_);
    queue_.push_back(handle);
    ready_.notify_one();
  }
  std::coroutine_handle<> next() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty(); });
    auto handle = queue_.front();
    queue_.pop_front();
    return handle;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::coroutine_handle<>> queue_;
};

// Awaits `task` and records how it ended, so that the waiting loop always learns
// that it did.
template <class T>
Task<void> run_into(Task<T>& task, std::optional<T>& out, std::exception_ptr& error, bool& done) {
  try {
    out.emplace(co_await task);
  } catch (...) {
    error = std::current_exception();
  }
  done = true;
}
inline Task<void> run_into(Task<void>& task, std::optional<bool>& out, std::exception_ptr& error,
                           bool& done) {
  try {
    co_await task;
    out.emplace(true);
  } catch (...) {
    error = std::current_exception();
  }
  done = true;
}

// Marks the calling thread as running tasks for the scope's duration.
class ExecutorScope {
 public:
  explicit ExecutorScope(Executor* executor);
  ~ExecutorScope();
  ExecutorScope(const ExecutorScope&) = delete;
  ExecutorScope& operator=(const ExecutorScope&) = delete;

 private:
  Executor* previous_;
};

}  // namespace detail

// Runs `task` to completion on the calling thread and returns its result (or
// rethrows its exception; throws Cancelled when the thread's call was
// cancelled meanwhile). Refused on a runtime thread, where waiting would
// stall the tasks the wait depends on.
template <class T>
T block_on(Task<T> task) {
  if (on_runtime_thread())
    throw std::logic_error("a blocking call cannot wait inside the asynchronous runtime");
  detail::LocalExecutor executor;
  detail::ExecutorScope scope(&executor);
  using Slot = std::conditional_t<std::is_void_v<T>, bool, T>;
  std::optional<Slot> out;
  std::exception_ptr error;
  bool done = false;
  Task<void> root = detail::run_into(task, out, error, done);
  root.start();
  while (!done) executor.next().resume();
  // A cancelled call's failures come from its cancellation alone.
  throw_if_cancelled();
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*out);
}

template <class T>
std::future<T> Runtime::spawn(Task<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> future = promise->get_future();
  struct Runner {
    static Task<void> run(Task<T> task, std::shared_ptr<std::promise<T>> promise) {
      try {
        if constexpr (std::is_void_v<T>) {
          co_await task;
          promise->set_value();
        } else {
          promise->set_value(co_await task);
        }
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    }
  };
  // The runner frees itself when it finishes (a dropped, started task does).
  Task<void> runner = Runner::run(std::move(task), std::move(promise));
  struct Kick {
    static Task<void> on(WorkerPool& pool, Task<void> runner) {
      struct Hop {
        WorkerPool& pool;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { pool.post(h, share_current_cancellation()); }
        void await_resume() const noexcept {}
      };
      co_await Hop{pool};
      co_await runner;
    }
  };
  Task<void> kick = Kick::on(workers_, std::move(runner));
  kick.start();
  return future;
}

}  // namespace velmora::cloud
