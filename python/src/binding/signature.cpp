/*
 * Parses a docstring's first line, such as `f(a, b=1.0, c="x")`, into a Signature, and matches
 * calls against it. parse takes the name before the first '(' and requires the line to end in ')'.
 * It splits the list at commas outside quotes, turns each `name=literal` into a default object,
 * and counts the leading required parameters. match places positional and keyword arguments into
 * per-parameter slots and raises TypeErrors worded like the interpreter's own.
 */
#include "binding/signature.hpp"

#include <charconv>

#include "binding/errors.hpp"

namespace velmora::python {
namespace {

[[noreturn]] void malformed(std::string_view doc, const char* why) {
  // Only the first line of the docstring goes into the message, not the whole docstring.
  const std::string line(doc.substr(0, doc.find('\n')));
  PyErr_Format(PyExc_SystemError, "velmora: bad signature line %s: %s", line.c_str(), why);
  throw PythonErrorSet{};
}

// Only spaces are stripped; tabs stay in the name or literal.
std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The Python literal of a default: None, True, False, a quoted text, an int or
// a float.
PyRef literal(std::string_view text, std::string_view doc) {
  // The singletons are borrowed, so the default holds an added reference instead of a new object.
  if (text == "None") return PyRef::borrow(Py_None);
  if (text == "True") return PyRef::borrow(Py_True);
  if (text == "False") return PyRef::borrow(Py_False);
  // A quoted default needs matching quotes at both ends. No escapes are processed, so 'deg'
  // becomes deg. The size check stops a lone quote from counting as a string.
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
    return PyRef::steal(check(PyUnicode_FromStringAndSize(text.data(), Py_ssize_t(text.size()))));
  }
  // Any '.', 'e' or 'E' makes a float: "1.0" and "1e3" become floats, while "100" becomes an int.
  const bool is_float = text.find_first_of(".eE") != std::string_view::npos;
  if (is_float) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so "1.0x" is refused as a bad default.
    if (ec != std::errc() || end != text.data() + text.size()) malformed(doc, "bad default");
    return PyRef::steal(check(PyFloat_FromDouble(value)));
  }
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) malformed(doc, "bad default");
  return PyRef::steal(check(PyLong_FromLongLong(value)));
}

// Joins names like the interpreter's messages: 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
std::string quoted_names(const std::vector<std::string>& names) {
  auto q = [](const std::string& n) { return "'" + n + "'"; };
  if (names.size() == 1) return q(names[0]);
  if (names.size() == 2) return q(names[0]) + " and " + q(names[1]);
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? ", and " : ", ";
    out += q(names[i]);
  }
  return out;
}

[[noreturn]] void type_error(const std::string& message) {
  PyErr_SetString(PyExc_TypeError, message.c_str());
  throw PythonErrorSet{};
}

}  // namespace

Signature Signature::parse(std::string_view doc) {
  const std::string_view line = doc.substr(0, doc.find('\n'));
  const auto open = line.find('(');
  // The npos test comes first, so back() never runs on an empty line.
  if (open == std::string_view::npos || line.back() != ')') malformed(doc, "no parameter list");
  Signature sig;
  sig.function_name = std::string(line.substr(0, open));
  sig.display_name = sig.function_name + "()";

  // Split the parameter list at commas outside quotes.
  const std::string_view list = line.substr(open + 1, line.size() - open - 2);
  std::size_t start = 0;
  char quote = 0;
  // i runs one step past the end, so the last item is closed at i == size. For "a, b", items are
  // taken at the comma and at the end.
  for (std::size_t i = 0; i <= list.size(); ++i) {
    // Inside quotes, commas do not split, and only the same quote character closes the text.
    if (i < list.size() && quote) {
      if (list[i] == quote) quote = 0;
      continue;
    }
    if (i < list.size() && (list[i] == '"' || list[i] == '\'')) {
      quote = list[i];
      continue;
    }
    if (i < list.size() && list[i] != ',') continue;
    const std::string_view item = trim(list.substr(start, i - start));
    start = i + 1;
    // A doubled comma or a trailing comma leaves an empty item.
    if (item.empty()) malformed(doc, "empty parameter");
    const auto eq = item.find('=');
    Parameter p;
    p.name = std::string(trim(item.substr(0, eq)));
    if (eq != std::string_view::npos) {
      p.default_value = literal(trim(item.substr(eq + 1)), doc);
    } else {
      // required equals the count so far only while every earlier parameter was required, so
      // "f(a=1, b)" is refused.
      if (sig.required != sig.parameters.size()) malformed(doc, "required after optional");
      ++sig.required;
    }
    sig.parameters.push_back(std::move(p));
  }
  return sig;
}

std::vector<PyObject*> Signature::match(PyObject* args, PyObject* kwargs) const {
  const std::size_t count = parameters.size();
  const auto given = static_cast<std::size_t>(PyTuple_Size(args));
  if (given > count) {
    const char* verb = given == 1 ? "was" : "were";
    // When every parameter is required, the message names one count, e.g. "f() takes 2 positional
    // arguments but 3 were given". Otherwise it gives a range.
    if (required == count)
      type_error(display_name + " takes " + std::to_string(count) +
                 " positional arguments but " + std::to_string(given) + " " + verb + " given");
    type_error(display_name + " takes from " + std::to_string(required) + " to " +
               std::to_string(count) + " positional arguments but " + std::to_string(given) +
               " " + verb + " given");
  }
  std::vector<PyObject*> slots(count, nullptr);
  // The slots hold borrowed references from the tuple and from the dict.
  for (std::size_t i = 0; i < given; ++i) slots[i] = PyTuple_GetItem(args, Py_ssize_t(i));

  if (kwargs) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      std::size_t i = 0;
      // A linear search by name, compared as ASCII.
      while (i < count && PyUnicode_CompareWithASCIIString(key, parameters[i].name.c_str()) != 0)
        ++i;
      if (i == count) {
        const char* name = PyUnicode_AsUTF8AndSize(key, nullptr);
        // A key that cannot be read as UTF-8 leaves its own error set.
        if (!name) throw PythonErrorSet{};
        type_error(display_name + " got an unexpected keyword argument '" + name + "'");
      }
      // Dict keys are unique, so a clash can only come from a keyword naming a parameter already
      // filled positionally.
      if (slots[i]) type_error(display_name + " got multiple values for argument '" +
                               parameters[i].name + "'");
      slots[i] = value;
    }
  }

  std::vector<std::string> missing;
  // Only the leading required slots are checked; optional slots left null stay null.
  for (std::size_t i = 0; i < required; ++i)
    if (!slots[i]) missing.push_back(parameters[i].name);
  if (!missing.empty())
    type_error(display_name + " missing " + std::to_string(missing.size()) +
               " required positional " + (missing.size() == 1 ? "argument" : "arguments") + ": " +
               quoted_names(missing));
  return slots;
}

}  // namespace velmora::python
