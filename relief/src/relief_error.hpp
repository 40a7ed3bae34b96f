#pragma once
// The error of relief rendering: a failed terrain step, a layer of the wrong
// size, a composed image of the wrong size, or a refused parameter.

#include <exception>
#include <string>

#include "error.hpp"
#include "rgba_image.hpp"

namespace velmora::relief {

class ReliefError : public std::exception {
 public:
  enum class Kind { Algorithm, Encode, ShapeMismatch, InvalidParameter };

  static ReliefError algorithm(const Error& error);                  // "algorithm: {}"
  static ReliefError encode(const colormap::EncodeError& error);     // "encode: {}"
  static ReliefError shape_mismatch(const std::string& text);        // "shape mismatch: {}"
  static ReliefError invalid_parameter(const std::string& text);     // "invalid parameter: {}"

  Kind kind() const noexcept { return kind_; }
  const std::string& display() const noexcept { return display_; }
  const char* what() const noexcept override { return display_.c_str(); }

 private:
  ReliefError(Kind kind, std::string display) : kind_(kind), display_(std::move(display)) {}
  Kind kind_;
  std::string display_;
};

}  // namespace velmora::relief
