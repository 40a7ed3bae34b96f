#pragma once
// Per-feature results: a list with one new dict per record, keys in a fixed
// order. A record type becomes convertible by specialising `DictFields` next to
// the function that returns it:
//
//   template <>
//   struct DictFields<Knickpoint> {
//     static auto items(const Knickpoint& k) {
//       return std::tuple{field("row", k.row), field("chi", k.chi)};
//     }
//   };
//
// Values convert as other results do (integers to int, doubles to float,
// std::string to str); pass narrower integers widened to std::int64_t.

#include <cstddef>
#include <tuple>
#include <utility>
#include <vector>

#include "binding/result.hpp"

namespace velmora::python {

template <class T>
struct DictFields;

template <class V>
struct Field {
  const char* key;
  V value;
};

template <class V>
Field<V> field(const char* key, V value) {
  return {key, std::move(value)};
}

template <class T>
concept DictRecord = requires(const T& record) { DictFields<T>::items(record); };

template <DictRecord T>
PyObject* to_python(std::vector<T>&& records) {
  PyRef list = PyRef::steal(check(PyList_New(Py_ssize_t(records.size()))));
  for (std::size_t i = 0; i < records.size(); ++i) {
    PyRef dict = PyRef::steal(check(PyDict_New()));
    std::apply(
        [&](auto&&... fields) {
          (([&] {
             PyRef value = PyRef::steal(to_python(std::move(fields.value)));
             check(PyDict_SetItemString(dict.get(), fields.key, value.get()));
           }()),
           ...);
        },
        DictFields<T>::items(records[i]));
    // The list takes over the dict (it holds a placeholder until then).
    check(PyList_SetItem(list.get(), Py_ssize_t(i), dict.release()));
  }
  return list.release();
}

}  // namespace velmora::python
