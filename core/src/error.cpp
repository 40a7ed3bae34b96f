/*
 * Turns an Error's variant into its two texts. The display text is made once, when the Error is
 * built, by display_of visiting the variant; the debug text is made on each call by listing the
 * variant's fields for structural, which lays them out on one line or one per line. Text fields
 * are quoted by debug_quoted in the debug form but appear raw in the display.
 */
#include "error.hpp"

#include <cstdio>
#include <string_view>
#include <vector>

namespace velmora {

// Works byte by byte, so bytes of 0x80 and above, UTF-8 sequences included, are copied unchanged;
// only ASCII quotes, backslashes and control bytes are escaped.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char ch : text) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (ch < 0x20 || ch == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", ch);
          out += buf;
        } else {
          out += static_cast<char>(ch);
        }
    }
  }
  return out + "\"";
}

namespace {

using namespace error_kind;

// A (rows, cols) pair as "(3, 4)".
std::string pair_text(std::pair<std::size_t, std::size_t> p) {
  return "(" + std::to_string(p.first) + ", " + std::to_string(p.second) + ")";
}


// One field of a debug form: a named field prints as "name: value", an unnamed one as its value
// alone.
struct Field {
  const char* name;  // nullptr for unnamed fields
  std::string value;
};

// Named fields use braces, unnamed ones parentheses: width 3 and height 2 give "InvalidDimensions
// { width: 3, height: 2 }", and pretty gives "InvalidDimensions {", then "    width: 3," and "
// height: 2," on their own lines, then "}".
std::string structural(const char* variant, const std::vector<Field>& fields, bool pretty) {
  // A variant without fields shows as its bare name.
  if (fields.empty()) return variant;
  // The first field decides for all of them, so callers pass fields that are either all named or
  // all unnamed.
  const bool named = fields.front().name != nullptr;
  std::string out = variant;
  out += named ? (pretty ? " {\n" : " { ") : (pretty ? "(\n" : "(");
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::string item = named ? std::string(fields[i].name) + ": " + fields[i].value
                             : fields[i].value;
    if (pretty) {
      out += "    " + item + ",\n";
    } else {
      out += item;
      // The compact form separates fields but leaves no comma after the last one, while the pretty
      // form ends every line with a comma.
      if (i + 1 < fields.size()) out += ", ";
    }
  }
  out += named ? (pretty ? "}" : " }") : ")";
  return out;
}

// An Io error with an empty message falls back to the error code's own message text.
std::string io_message(const Io& e) {
  return e.message.empty() ? e.code.message() : e.message;
}

// The display text of each variant; the branch is chosen at compile time by the variant's type.
std::string display_of(const Error::Kind& kind) {
  return std::visit(
      [](const auto& e) -> std::string {
        using K = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<K, Io>) {
          return "I/O error: " + io_message(e);
        } else if constexpr (std::is_same_v<K, InvalidDimensions>) {
          return "Invalid raster dimensions: " + std::to_string(e.width) + "x" +
                 std::to_string(e.height);
        } else if constexpr (std::is_same_v<K, IndexOutOfBounds>) {
          return "Index out of bounds: (" + std::to_string(e.row) + ", " + std::to_string(e.col) +
                 ") in raster of size (" + std::to_string(e.rows) + ", " +
                 std::to_string(e.cols) + ")";
        } else if constexpr (std::is_same_v<K, SizeMismatch>) {
          return "Raster size mismatch: expected (" + std::to_string(e.er) + ", " +
                 std::to_string(e.ec) + "), got (" + std::to_string(e.ar) + ", " +
                 std::to_string(e.ac) + ")";
        } else if constexpr (std::is_same_v<K, ShapeMismatch>) {
          return "Shape mismatch (" + e.context + "): expected " + pair_text(e.expected) +
                 " (rows, cols), got " + pair_text(e.got);
        } else if constexpr (std::is_same_v<K, Misaligned>) {
          return "Misaligned rasters: " + e.reason;
        } else if constexpr (std::is_same_v<K, CrsMismatch>) {
          return "CRS mismatch: " + e.first + " vs " + e.second;
        } else if constexpr (std::is_same_v<K, UnsupportedDataType>) {
          return "Unsupported data type: " + e.type;
        } else if constexpr (std::is_same_v<K, NoDataNotSet>) {
          return "No data value not set";
        } else if constexpr (std::is_same_v<K, InvalidParameter>) {
          return "Invalid parameter: " + std::string(e.name) + " = " + e.value + " (" + e.reason +
                 ")";
        } else if constexpr (std::is_same_v<K, Algorithm>) {
          return "Algorithm error: " + e.message;
        } else {
          // The last branch asserts that it is reached only by Other, so adding a variant to Kind
          // without a display branch fails to compile.
          static_assert(std::is_same_v<K, Other>);
          return e.message;
        }
      },
      kind);
}

}  // namespace

// display_ is built from kind_, not from the moved-from argument; this works because kind_ is
// declared before display_ and so is initialised first.
Error::Error(Kind kind) : kind_(std::move(kind)), display_(display_of(kind_)) {}

std::string Error::debug(bool pretty) const {
  auto n = [](std::size_t v) { return std::to_string(v); };
  return std::visit(
      [&](const auto& e) -> std::string {
        using K = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<K, Io>) {
          // An Io error with a nonzero code shows as Os with the code's number and message, one
          // with a zero code as Custom with its message; either way the message falls back as in
          // io_message.
          std::string inner =
              e.code ? "Os { code: " + n(static_cast<std::size_t>(e.code.value())) +
                           ", message: " + debug_quoted(io_message(e)) + " }"
                     : "Custom { message: " + debug_quoted(io_message(e)) + " }";
          return structural("Io", {{nullptr, inner}}, pretty);
        } else if constexpr (std::is_same_v<K, InvalidDimensions>) {
          return structural("InvalidDimensions", {{"width", n(e.width)}, {"height", n(e.height)}},
                            pretty);
        } else if constexpr (std::is_same_v<K, IndexOutOfBounds>) {
          return structural(
              "IndexOutOfBounds",
              {{"row", n(e.row)}, {"col", n(e.col)}, {"rows", n(e.rows)}, {"cols", n(e.cols)}},
              pretty);
        } else if constexpr (std::is_same_v<K, SizeMismatch>) {
          return structural("SizeMismatch",
                            {{"er", n(e.er)}, {"ec", n(e.ec)}, {"ar", n(e.ar)}, {"ac", n(e.ac)}},
                            pretty);
        } else if constexpr (std::is_same_v<K, ShapeMismatch>) {
          return structural("ShapeMismatch",
                            {{"expected", pair_text(e.expected)},
                             {"got", pair_text(e.got)},
                             {"context", debug_quoted(e.context)}},
                            pretty);
        } else if constexpr (std::is_same_v<K, Misaligned>) {
          return structural("Misaligned", {{"reason", debug_quoted(e.reason)}}, pretty);
        } else if constexpr (std::is_same_v<K, CrsMismatch>) {
          return structural("CrsMismatch", {{nullptr, debug_quoted(e.first)}, {nullptr, debug_quoted(e.second)}},
                            pretty);
        } else if constexpr (std::is_same_v<K, UnsupportedDataType>) {
          return structural("UnsupportedDataType", {{nullptr, debug_quoted(e.type)}}, pretty);
        } else if constexpr (std::is_same_v<K, NoDataNotSet>) {
          // NoDataNotSet has no fields, so it returns its bare name as structural would.
          return "NoDataNotSet";
        } else if constexpr (std::is_same_v<K, InvalidParameter>) {
          return structural(
              "InvalidParameter",
              {{"name", debug_quoted(e.name)}, {"value", debug_quoted(e.value)}, {"reason", debug_quoted(e.reason)}},
              pretty);
        } else if constexpr (std::is_same_v<K, Algorithm>) {
          return structural("Algorithm", {{nullptr, debug_quoted(e.message)}}, pretty);
        } else {
          return structural("Other", {{nullptr, debug_quoted(e.message)}}, pretty);
        }
      },
      kind_);
}

// Each factory below wraps its arguments in one variant; the constructor computes the display
// text, so an Error is complete as soon as it is made.
Error Error::io(std::error_code code, std::string message) {
  return Error(Io{code, std::move(message)});
}
Error Error::invalid_dimensions(std::size_t width, std::size_t height) {
  return Error(InvalidDimensions{width, height});
}
Error Error::index_out_of_bounds(std::size_t row, std::size_t col, std::size_t rows,
                                 std::size_t cols) {
  return Error(IndexOutOfBounds{row, col, rows, cols});
}
Error Error::size_mismatch(std::size_t er, std::size_t ec, std::size_t ar, std::size_t ac) {
  return Error(SizeMismatch{er, ec, ar, ac});
}
Error Error::shape_mismatch(std::pair<std::size_t, std::size_t> expected,
                            std::pair<std::size_t, std::size_t> got, std::string context) {
  return Error(ShapeMismatch{expected, got, std::move(context)});
}
Error Error::misaligned(std::string reason) { return Error(Misaligned{std::move(reason)}); }
Error Error::crs_mismatch(std::string first, std::string second) {
  return Error(CrsMismatch{std::move(first), std::move(second)});
}
Error Error::unsupported_data_type(std::string type) {
  return Error(UnsupportedDataType{std::move(type)});
}
Error Error::no_data_not_set() { return Error(NoDataNotSet{}); }
// Keeps name as a bare pointer, so the text it points to has to outlive the Error.
Error Error::invalid_parameter(const char* name, std::string value, std::string reason) {
  return Error(InvalidParameter{name, std::move(value), std::move(reason)});
}
Error Error::algorithm(std::string message) { return Error(Algorithm{std::move(message)}); }
Error Error::other(std::string message) { return Error(Other{std::move(message)}); }

}  // namespace velmora
