#include "cloud/src/runtime.hpp"

#include <pthread.h>

#include "cloud/src/cloud_error.hpp"
#include "per_process.hpp"

namespace velmora::cloud {
namespace {

thread_local Executor* g_current_executor = nullptr;
thread_local bool g_runtime_thread = false;

}  // namespace

Executor* current_executor() noexcept { return g_current_executor; }
void set_current_executor(Executor* executor) noexcept { g_current_executor = executor; }
bool on_runtime_thread() noexcept { return g_runtime_thread || g_current_executor != nullptr; }

namespace detail {

ExecutorScope::ExecutorScope(Executor* executor) : previous_(g_current_executor) {
  g_current_executor = executor;
}
ExecutorScope::~ExecutorScope() { g_current_executor = previous_; }

}  // namespace detail

WorkerPool::WorkerPool(std::size_t workers, const std::string& thread_name) {
  try {
    for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this, thread_name] { run(thread_name); });
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
    throw;
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::post(std::coroutine_handle<> handle, CallToken call) {
  // Notified under the lock: posts come from threads outside the pool (the
  // I/O thread), and the pool's owner may destroy it as soon as its last task
  // has run; the destructor takes the lock first, so it waits for this.
  std::lock_guard lock(mutex_);
  queue_.push_back({handle, std::move(call)});
  ready_.notify_one();
}

void WorkerPool::run(const std::string& thread_name) {
  pthread_setname_np(pthread_self(), thread_name.substr(0, 15).c_str());
  g_runtime_thread = true;
  g_current_executor = this;
  for (;;) {
    Resumption next;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    CancellationScope scope(next.call.get());
    next.handle.resume();
  }
}

Runtime::Runtime(std::size_t workers, const std::string& thread_name)
    : io_(thread_name), workers_(workers, thread_name) {
  io_.post([] { g_runtime_thread = true; });
}

Runtime& RuntimeCell::get() {
  std::call_once(once_, [&] {
    try {
      runtime_ = builder_();
      if (!runtime_) failure_ = "no runtime was built";
    } catch (const std::exception& e) {
      failure_ = e.what();
    }
  });
  if (!runtime_)
    throw CloudError::network("failed to build the shared asynchronous runtime: " + failure_);
  return *runtime_;
}

RuntimeCell& shared_runtime() {
  // Never destroyed: its threads run until the process ends.
  static PerProcess<RuntimeCell> cell([] {
    return std::make_unique<RuntimeCell>(
        [] { return std::make_unique<Runtime>(1, kSharedRuntimeThreadName); });
  });
  return cell.get();
}

}  // namespace velmora::cloud
