#pragma once
// How failures cross into Python.
//
// Inside a call, failures travel as C++ exceptions and are turned into a Python
// exception once, at the call's boundary (`translate_exception`):
//   velmora::Error          -> ValueError with the error's display text
//   ValueErrorText          -> ValueError with a fixed text
//   ValueErrorMessage       -> ValueError with a text composed at run time
//   RuntimeErrorText        -> RuntimeError with a fixed text (a call that
//                              cannot go on in this process)
//   PythonErrorSet          -> the Python error already set by the interpreter
//                              (a signal handler's, KeyboardInterrupt, when a
//                              call was interrupted)
//   Cancelled               -> the same, or KeyboardInterrupt if none is set
//   std::bad_alloc          -> MemoryError, saying how much could not be
//                              allocated and for which grid where known
//   anything else           -> the panic exception (a BaseException, so that
//                              `except Exception` does not swallow a bug)

#include <exception>
#include <string>

#include "binding/python.hpp"
#include "error.hpp"

namespace velmora::python {

// Thrown after a Python API call has set the interpreter's error indicator.
struct PythonErrorSet {};

// A ValueError whose text is fixed by the function that refuses its input.
struct ValueErrorText {
  const char* text;
};

// A ValueError whose text is composed from the caller's input (which may hold
// any character, NUL included).
struct ValueErrorMessage {
  std::string text;
};

// A RuntimeError with a fixed text: the call's inputs were fine, but the
// process is in a state where the call cannot end.
struct RuntimeErrorText {
  const char* text;
};

// Throws PythonErrorSet when `result` signals failure (null / -1).
inline PyObject* check(PyObject* result) {
  if (!result) throw PythonErrorSet{};
  return result;
}
inline int check(int status) {
  if (status < 0) throw PythonErrorSet{};
  return status;
}

// Sets the Python exception for the exception being handled. Call only from a
// catch block.
void translate_exception() noexcept;

// Sets ValueError with the error's display text.
void to_value_error(const Error& error) noexcept;

// Takes the pending Python exception off the interpreter and returns its
// display text, "{type name}: {message}". Call after PythonErrorSet. An
// exception that is not an error (KeyboardInterrupt, SystemExit) is left
// pending and PythonErrorSet thrown again, so it is never turned into text.
std::string take_error_text();

// The panic exception type (created on first use; not a module attribute).
PyObject* panic_exception_type() noexcept;

}  // namespace velmora::python
