#pragma once
// An interpreter embedded in the C++ test binary, so the binding layer can be
// driven with functions that exist only for tests (faults on pool workers,
// every argument kind).

#include <gtest/gtest.h>

#include <string>

#include "binding/python.hpp"

namespace velmora::testing {

// Runs `code` in the embedded interpreter's __main__ (on the main thread, which
// holds the interpreter lock); fails the test with the
// Python traceback text when it raises.
void expect_python(const std::string& code);

}  // namespace velmora::testing
