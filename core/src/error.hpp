#pragma once
// The one error type of the raster core and the analysis algorithms.
//
// Fallible operations throw `Error`; nothing else signals failure. Each variant
// has a fixed display text (what users see as the ValueError message) and a
// debug form that spells out the fields, for diagnostics in other subsystems.

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace velmora {

namespace error_kind {
struct Io { std::error_code code; std::string message; };
struct InvalidDimensions { std::size_t width, height; };
struct IndexOutOfBounds { std::size_t row, col, rows, cols; };
struct SizeMismatch { std::size_t er, ec, ar, ac; };
struct ShapeMismatch {
  std::pair<std::size_t, std::size_t> expected, got;
  std::string context;
};
struct Misaligned { std::string reason; };
struct CrsMismatch { std::string first, second; };
struct UnsupportedDataType { std::string type; };
struct NoDataNotSet {};
struct InvalidParameter { const char* name; std::string value, reason; };
struct Algorithm { std::string message; };
struct Other { std::string message; };
}  // namespace error_kind

// A text as a debug form shows it: in double quotes, with quotes, backslashes
// and control characters escaped.
std::string debug_quoted(std::string_view text);

class Error : public std::exception {
 public:
  using Kind = std::variant<error_kind::Io, error_kind::InvalidDimensions,
                            error_kind::IndexOutOfBounds, error_kind::SizeMismatch,
                            error_kind::ShapeMismatch, error_kind::Misaligned,
                            error_kind::CrsMismatch, error_kind::UnsupportedDataType,
                            error_kind::NoDataNotSet, error_kind::InvalidParameter,
                            error_kind::Algorithm, error_kind::Other>;

  explicit Error(Kind kind);

  static Error io(std::error_code code, std::string message = {});
  static Error invalid_dimensions(std::size_t width, std::size_t height);
  static Error index_out_of_bounds(std::size_t row, std::size_t col, std::size_t rows,
                                   std::size_t cols);
  static Error size_mismatch(std::size_t er, std::size_t ec, std::size_t ar, std::size_t ac);
  static Error shape_mismatch(std::pair<std::size_t, std::size_t> expected,
                              std::pair<std::size_t, std::size_t> got, std::string context);
  static Error misaligned(std::string reason);
  static Error crs_mismatch(std::string first, std::string second);
  static Error unsupported_data_type(std::string type);
  static Error no_data_not_set();
  static Error invalid_parameter(const char* name, std::string value, std::string reason);
  static Error algorithm(std::string message);
  static Error other(std::string message);

  const Kind& kind() const noexcept { return kind_; }
  template <class K>
  bool is() const noexcept { return std::holds_alternative<K>(kind_); }

  // The user-facing text, e.g. "Invalid raster dimensions: 4x3".
  const std::string& display() const noexcept { return display_; }
  const char* what() const noexcept override { return display_.c_str(); }
  // Structural form, e.g. "InvalidDimensions { width: 3, height: 2 }"; the pretty
  // form puts each field on its own line.
  std::string debug(bool pretty = false) const;

 private:
  Kind kind_;
  std::string display_;
};

}  // namespace velmora
