#pragma once
// The call thread: where the main thread's calls compute, so that the main
// thread stays free to handle signals while it waits.
//
// Handing a call over costs a thread wake-up each way. Where the process may
// use more than one processor, both sides spin for a short while before they
// sleep, so that a run of small calls, which finish before that while is out,
// pays little more than a cache-line transfer. On one processor a spinning
// side would only hold up the other.

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "cancellation.hpp"

namespace velmora::python {

class CallThread {
 public:
  using Job = void (*)(void* context);
  using Tick = void (*)(void* context);

  // The process's call thread, started on first use (and again in a forked
  // child, which has no copy of its parent's). Called from the interpreter's
  // main thread, holding the lock.
  static CallThread& instance();

  // Runs `job(job_context)` on the call thread under `token` and waits for it,
  // calling `tick(tick_context)` whenever `interval_ms` pass without an end.
  // Returns what the job threw, if anything. When a tick forks (a signal
  // handler may), the child returns from it into a wait for a thread that
  // only its parent has: there the wait ends at once with a RuntimeError.
  std::exception_ptr run(Job job, void* job_context, const CancellationToken* token, Tick tick,
                         void* tick_context, int interval_ms);

  // True while a call runs: a signal handler that a tick runs may call again.
  bool busy() const noexcept { return busy_; }

 private:
  CallThread();
  void serve();

  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::atomic<bool> posted_{false}, done_{false};
  // Written before `posted_` is set and read after it is seen (and likewise
  // `error_` around `done_`).
  Job job_ = nullptr;
  void* context_ = nullptr;
  const CancellationToken* token_ = nullptr;
  std::exception_ptr error_;
  bool busy_ = false;  // the calling thread's alone
  const bool spin_;
};

}  // namespace velmora::python
