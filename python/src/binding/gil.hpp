#pragma once
// Letting go of the interpreter lock while native code runs: every function
// but the two that call back into Python or read arrays in place computes
// inside `without_gil`.

#include <utility>

#include "binding/python.hpp"

namespace velmora::python {

// Runs `work` with the interpreter lock released and returns its result; the lock
// is re-taken however `work` ends. `work` must not touch Python objects.
template <class Work>
decltype(auto) without_gil(Work&& work) {
  struct Release {
    PyThreadState* state = PyEval_SaveThread();
    ~Release() { PyEval_RestoreThread(state); }
  } release;
  return std::forward<Work>(work)();
}

}  // namespace velmora::python
