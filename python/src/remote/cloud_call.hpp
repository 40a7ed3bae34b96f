#pragma once
// How the remote-data functions run: the interpreter lock released for the
// whole network and decoding work, and a CloudError turned into ValueError with
// its display text once the lock is held again.

#include <utility>

#include "binding/errors.hpp"
#include "binding/gil.hpp"
#include "cloud/src/cloud_error.hpp"

namespace velmora::python {

template <class Work>
decltype(auto) run_cloud(Work&& work) {
  try {
    return without_gil(std::forward<Work>(work));
  } catch (const cloud::CloudError& e) {
    throw ValueErrorMessage{e.display()};
  }
}

}  // namespace velmora::python
