/*
 * Builds each kind of ReliefError with its display text: a fixed prefix naming the kind, followed
 * by the wrapped error's display or the given text. For example, shape_mismatch("2x2") displays
 * "shape mismatch: 2x2".
 */
#include "relief_error.hpp"

namespace velmora::relief {

ReliefError ReliefError::algorithm(const Error& error) {
  return {Kind::Algorithm, "algorithm: " + error.display()};
}
ReliefError ReliefError::encode(const colormap::EncodeError& error) {
  return {Kind::Encode, "encode: " + error.display()};
}
ReliefError ReliefError::shape_mismatch(const std::string& text) {
  return {Kind::ShapeMismatch, "shape mismatch: " + text};
}
ReliefError ReliefError::invalid_parameter(const std::string& text) {
  return {Kind::InvalidParameter, "invalid parameter: " + text};
}

}  // namespace velmora::relief
