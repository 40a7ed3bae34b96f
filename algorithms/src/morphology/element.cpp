/*
 * Checks, expands and measures a structuring element by visiting its shape variant with one lambda
 * per alternative. The offsets and half_width methods accept any shape without checking it, so
 * extreme_filter calls validate before it uses them.
 */
#include "morphology/element.hpp"

#include <string>

#include "error.hpp"

namespace velmora::morphology {

namespace {
// Merges the lambdas' call operators into one visitor, so std::visit calls the one matching the
// held alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
}  // namespace

void StructuringElement::validate() const {
  auto radius = [](std::size_t r) {
    if (r == 0)
      throw Error::invalid_parameter("radius", "0", "structuring element radius must be at least 1");
  };
  // Square, Cross and Disk share the radius rule; only Custom checks its mask.
  std::visit(Overloaded{[&](const Square& s) { radius(s.radius); },
                        [&](const Cross& s) { radius(s.radius); },
                        [&](const Disk& s) { radius(s.radius); },
                        [](const Custom& s) {
                          const std::size_t n = s.mask.size();
                          if (n == 0)
                            throw Error::invalid_parameter("custom_mask", "empty",
                                                           "custom mask must not be empty");
                          // An even size has no single middle cell, so the offsets would sit
                          // lopsided around the centre.
                          if (n % 2 == 0)
                            throw Error::invalid_parameter(
                                "custom_mask", std::to_string(n) + "x" + std::to_string(n),
                                "custom mask size must be odd");
                          // Each row must be as long as the row count, so an n by n mask with n
                          // odd passes.
                          for (const auto& row : s.mask)
                            if (row.size() != n)
                              throw Error::invalid_parameter(
                                  "custom_mask", "row length " + std::to_string(row.size()),
                                  "custom mask must be square (expected " + std::to_string(n) + ")");
                        }},
             shape_);
}

std::vector<Offset> StructuringElement::offsets() const {
  return std::visit(
      Overloaded{
          [](const Square& s) { return Neighborhood::offsets(WindowShape::Square, s.radius); },
          [](const Disk& s) { return Neighborhood::offsets(WindowShape::Circle, s.radius); },
          [](const Cross& s) {
            // For radius 2 this gives (-2,0), (0,-2), (-1,0), (0,-1), (0,0), (1,0), (0,1), (2,0),
            // (0,2): 4r + 1 offsets.
            const auto r = static_cast<std::ptrdiff_t>(s.radius);
            std::vector<Offset> out;
            for (std::ptrdiff_t j = -r; j <= r; ++j) {
              out.push_back({j, 0});
              // Skipping j == 0 keeps the centre from being added twice.
              if (j != 0) out.push_back({0, j});
            }
            return out;
          },
          [](const Custom& s) {
            // For a 3x3 mask middle is 1, so mask cell (0, 2) becomes offset (-1, 1).
            const auto middle = static_cast<std::ptrdiff_t>(s.mask.size() / 2);
            std::vector<Offset> out;
            for (std::size_t i = 0; i < s.mask.size(); ++i)
              for (std::size_t j = 0; j < s.mask[i].size(); ++j)
                if (s.mask[i][j])
                  out.push_back({static_cast<std::ptrdiff_t>(i) - middle,
                                 static_cast<std::ptrdiff_t>(j) - middle});
            return out;
          }},
      shape_);
}

// For Custom the half-width is size / 2, which bounds every mask offset even when the outer rows
// are all false.
std::size_t StructuringElement::half_width() const noexcept {
  return std::visit(Overloaded{[](const Square& s) { return s.radius; },
                               [](const Cross& s) { return s.radius; },
                               [](const Disk& s) { return s.radius; },
                               [](const Custom& s) { return s.mask.size() / 2; }},
                    shape_);
}

}  // namespace velmora::morphology
