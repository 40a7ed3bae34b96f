#include "binding/call_thread.hpp"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <memory>
#include <thread>

#include "binding/errors.hpp"
#include "per_process.hpp"

namespace velmora::python {
namespace {

// How long either side spins before it sleeps.
constexpr auto kSpin = std::chrono::microseconds(50);

// Spins until `flag` is set or kSpin has passed (not at all unless `spin`);
// true when it was set.
bool spin_for(const std::atomic<bool>& flag, bool spin) {
  if (!spin) return flag.load(std::memory_order_acquire);
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (flag.load(std::memory_order_acquire)) return true;
      __builtin_ia32_pause();
    }
    if (std::chrono::steady_clock::now() > until) return flag.load(std::memory_order_acquire);
  }
}

bool several_processors() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) > 1;
}

}  // namespace

CallThread& CallThread::instance() {
  // Never destroyed: the process may exit while the thread waits for work.
  static PerProcess<CallThread> current([] { return std::unique_ptr<CallThread>(new CallThread); });
  return current.get();
}

CallThread::CallThread() : spin_(several_processors()) {
  std::thread([this] { serve(); }).detach();
}

void CallThread::serve() {
  pthread_setname_np(pthread_self(), "velmora-call");
  for (;;) {
    if (!spin_for(posted_, spin_)) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return posted_.load(std::memory_order_acquire); });
    }
    posted_.store(false, std::memory_order_relaxed);
    std::exception_ptr error;
    try {
      CancellationScope scope(token_);
      job_(context_);
    } catch (...) {
      error = std::current_exception();
    }
    error_ = std::move(error);
    done_.store(true, std::memory_order_release);
    { std::lock_guard lock(mutex_); }  // a waiter past its check is asleep now
    finished_.notify_one();
  }
}

std::exception_ptr CallThread::run(Job job, void* job_context, const CancellationToken* token, Tick tick,
                                   void* tick_context, int interval_ms) {
  struct Busy {
    bool& flag;
    explicit Busy(bool& f) : flag(f) { flag = true; }
    ~Busy() { flag = false; }
  } busy(busy_);
  job_ = job;
  context_ = job_context;
  token_ = token;
  done_.store(false, std::memory_order_relaxed);
  posted_.store(true, std::memory_order_release);
  { std::lock_guard lock(mutex_); }
  wake_.notify_one();
  const std::uint64_t posted_in = process_generation();
  if (!spin_for(done_, spin_)) {
    std::unique_lock lock(mutex_);
    while (!finished_.wait_for(lock, std::chrono::milliseconds(interval_ms),
                               [&] { return done_.load(std::memory_order_acquire); })) {
      lock.unlock();
      tick(tick_context);
      // In a child the tick forked, the lock may be held by a thread that is
      // not there, and nothing will ever end the job: neither is touched.
      if (process_generation() != posted_in)
        return std::make_exception_ptr(RuntimeErrorText{
            "velmora: the process was forked while this call ran; the call's work stayed in the "
            "parent process"});
      lock.lock();
    }
  }
  return std::exchange(error_, nullptr);
}

}  // namespace velmora::python
