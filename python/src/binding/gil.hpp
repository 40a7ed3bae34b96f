#pragma once
// Letting go of the interpreter lock while native code runs: every function
// but the two that call back into Python or read arrays in place computes
// inside `without_gil`.
//
// On the interpreter's main thread, where Python handles signals, the work runs
// on the call thread while the main thread waits, waking a few times a second
// to let the interpreter run its signal handlers. When a handler raises (Ctrl-C
// raises KeyboardInterrupt), the call's cancellation token is set, the work
// unwinds from its next poll point, and the handler's exception is what the
// call raises. On any other thread the work runs right there, as Python
// delivers no signals to it.

#include <optional>
#include <type_traits>
#include <utility>

#include "binding/python.hpp"

namespace velmora::python {

namespace detail {
using Job = void (*)(void* context);
// Runs `job(context)` with the interpreter lock released, as described above;
// rethrows what the job throws, or throws PythonErrorSet when a signal handler
// raised.
void run_without_gil(Job job, void* context);
}  // namespace detail

// Remembers the interpreter's main thread (in a child made by fork(), the
// thread that forked); called once at import.
void remember_main_thread();

// Runs `work` with the interpreter lock released and returns its result; the lock
// is re-taken however `work` ends. `work` must not touch Python objects.
template <class Work>
decltype(auto) without_gil(Work&& work) {
  using Result = decltype(std::forward<Work>(work)());
  if constexpr (std::is_void_v<Result>) {
    auto job = [&] { std::forward<Work>(work)(); };
    detail::run_without_gil([](void* j) { (*static_cast<decltype(job)*>(j))(); }, &job);
  } else {
    static_assert(!std::is_reference_v<Result>, "work must return a value");
    std::optional<Result> result;
    auto job = [&] { result.emplace(std::forward<Work>(work)()); };
    detail::run_without_gil([](void* j) { (*static_cast<decltype(job)*>(j))(); }, &job);
    return Result(std::move(*result));
  }
}

}  // namespace velmora::python
