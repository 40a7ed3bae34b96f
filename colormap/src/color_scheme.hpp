#pragma once
// The colour schemes of shaded reliefs and classified rasters: piecewise-linear
// ramps between colour stops, grey, and the ten geomorphon class colours.

#include <cstdint>
#include <span>
#include <string_view>

namespace velmora::colormap {

struct Rgb {
  std::uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A stop of a ramp: the colour at position 0..1. Tables ascend from 0 to 1.
struct ColorStop {
  double position;
  Rgb color;
};

// A 64-bit colour value as a byte: rounded half away from zero, clamped to
// 0..255 (NaN gives 0).
std::uint8_t to_byte(double value) noexcept;

// The colour at t of a ramp of at least one stop: the first stop's colour at
// or below 0, the last one's at or above 1 (and for t NaN, or t beyond a table
// that ends below 1), otherwise the channels interpolated between the stops
// around t.
Rgb multi_stop(std::span<const ColorStop> stops, double t) noexcept;

class ColorScheme {
 public:
  enum Kind : std::uint8_t {
    Terrain, Divergent, Grayscale, Ndvi, Bwr, Geomorphons, Water, Accumulation
  };

  constexpr ColorScheme(Kind kind) noexcept : kind_(kind) {}
  // By name, ignoring the case of ASCII letters ("bwr" also as "blue-white-red");
  // any other name, the empty one included, gives terrain.
  static ColorScheme from_name(std::string_view name) noexcept;

  Kind kind() const noexcept { return kind_; }
  // The ramp of an interpolated scheme; empty for grayscale and geomorphons.
  std::span<const ColorStop> stops() const noexcept;
  // The colour of a value stretched to t in 0..1.
  Rgb color_at(double t) const noexcept;

  friend bool operator==(ColorScheme, ColorScheme) = default;

 private:
  Kind kind_;
};

}  // namespace velmora::colormap
