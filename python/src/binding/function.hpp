#pragma once
// The declarative function table.
//
// A Python function is one entry: its docstring, whose first line is the
// signature, and a typed C++ callable:
//
//   def<slope_py>(R"(slope(dem, cell_size=1.0, units="degrees")
//   --
//
//   Compute slope from a DEM. ...)")
//
// The call frame matches arguments against the parsed signature, converts each
// one by its C++ parameter type (FromPython), calls the function and converts
// its result (to_python). The callable itself copies arrays into rasters, runs
// the computation with `without_gil` and returns native values.

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "binding/convert.hpp"
#include "binding/errors.hpp"
#include "binding/records.hpp"
#include "binding/result.hpp"
#include "binding/signature.hpp"

namespace velmora::python {

struct FunctionDef {
  const char* doc;
  std::size_t arity;
  PyCFunctionWithKeywords call;
  // Filled at registration and kept for the life of the process, like the
  // function objects that use them (never destroyed, so no Python reference is
  // dropped after the interpreter has gone).
  Signature** signature;
  PyMethodDef* method;
  void (*check_defaults)();
};

// Re-raises a TypeError from converting argument `name` as
// "argument '{name}': {message}", keeping the original's cause.
[[noreturn]] void rethrow_with_argument_name(const std::string& name);

template <auto Fn>
struct Binding;

template <class R, class... Args, R (*Fn)(Args...)>
struct Binding<Fn> {
  static inline Signature* signature = nullptr;
  static inline PyMethodDef method{};

  static PyObject* call(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    try {
      const std::vector<PyObject*> slots = signature->match(args, kwargs);
      auto native = convert_all(slots, std::index_sequence_for<Args...>{});
      return to_python(std::apply(Fn, std::move(native)));
    } catch (...) {
      translate_exception();
      return nullptr;
    }
  }

  static void check_defaults() {
    check_defaults_at(std::index_sequence_for<Args...>{});
  }

 private:
  template <class T>
  static T convert(const std::vector<PyObject*>& slots, std::size_t i) {
    PyObject* object = slots[i] ? slots[i] : signature->parameters[i].default_value.get();
    try {
      return FromPython<T>::convert(object);
    } catch (const PythonErrorSet&) {
      if (PyErr_ExceptionMatches(PyExc_TypeError))
        rethrow_with_argument_name(signature->parameters[i].name);
      throw;
    }
  }

  template <std::size_t... I>
  static std::tuple<std::remove_cvref_t<Args>...> convert_all(const std::vector<PyObject*>& slots,
                                                               std::index_sequence<I...>) {
    // Braced initialisation converts the arguments left to right.
    return std::tuple<std::remove_cvref_t<Args>...>{
        convert<std::remove_cvref_t<Args>>(slots, I)...};
  }

  template <std::size_t... I>
  static void check_defaults_at(std::index_sequence<I...>) {
    (check_default<std::remove_cvref_t<Args>>(I), ...);
  }
  template <class T>
  static void check_default(std::size_t i) {
    if (PyObject* d = signature->parameters[i].default_value.get()) (void)FromPython<T>::convert(d);
  }
};

template <class R, class... Args>
constexpr std::size_t arity_of(R (*)(Args...)) {
  return sizeof...(Args);
}

template <auto Fn>
constexpr FunctionDef def(const char* doc) {
  using B = Binding<Fn>;
  return FunctionDef{doc, arity_of(Fn), &B::call, &B::signature, &B::method, &B::check_defaults};
}

}  // namespace velmora::python
