// The module entry: creates `velmora` once per process and registers its
// functions in their fixed order.

#include "binding/python.hpp"

#include <cstdint>
#include <map>
#include <string_view>

#include "binding/errors.hpp"
#include "binding/gil.hpp"
#include "binding/registry.hpp"
#include "lib/tables.hpp"
#include "registration_order.hpp"

namespace velmora::python {
namespace {

// The process-wide import state: the interpreter that imported the module first
// and the module object, kept for the life of the process.
std::int64_t g_importing_interpreter = -1;
PyObject* g_module = nullptr;

PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT,
    "velmora",
    "",       // empty docstring
    0,        // no per-module state; 0 (not -1) makes a second interpreter call us
    nullptr,  // functions are added one by one, in order
    nullptr, nullptr, nullptr, nullptr,
};

std::string_view name_of(const FunctionDef& function) {
  const std::string_view doc = function.doc;
  return doc.substr(0, doc.find('('));
}

void register_functions(PyObject* module) {
  std::map<std::string_view, const FunctionDef*> available;
  for (const FunctionTable& table : all_function_tables())
    for (const FunctionDef& function : table) available.emplace(name_of(function), &function);

  std::size_t added = 0;
  for (std::string_view name : registration_order()) {
    if (auto it = available.find(name); it != available.end()) {
      add_function(module, *it->second);
      ++added;
    }
  }
  if (added != available.size()) {
    PyErr_SetString(PyExc_SystemError,
                    "velmora: a function table holds a name that is not in the registration order");
    throw PythonErrorSet{};
  }
}

PyObject* import_module() {
  const std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (interpreter < 0) return nullptr;
  if (g_importing_interpreter < 0) g_importing_interpreter = interpreter;
  if (interpreter != g_importing_interpreter) {
    PyErr_SetString(PyExc_ImportError,
                    "velmora does not support sub-interpreters: it can only be imported once "
                    "per process, by the main interpreter");
    return nullptr;
  }
  if (g_module) return Py_NewRef(g_module);

  if (import_numpy() < 0) return nullptr;
  PyRef module = PyRef::steal(PyModule_Create(&g_definition));
  if (!module) return nullptr;
  // One-time set-up happens here, on the importing thread, so that no thread
  // can be halfway through it when the process forks.
  if (!panic_exception_type()) return nullptr;
  try {
    remember_main_thread();
    register_functions(module.get());
  } catch (...) {
    translate_exception();
    return nullptr;
  }
  g_module = Py_NewRef(module.get());
  return module.release();
}

}  // namespace
}  // namespace velmora::python

PyMODINIT_FUNC PyInit_velmora(void) { return velmora::python::import_module(); }
