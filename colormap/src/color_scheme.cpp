/*
 * Maps a value t to an RGB colour under one of several schemes. Six schemes blend linearly between
 * five fixed stops through multi_stop. Grayscale scales t to a byte, and geomorphons pick one of
 * ten class colours by tenths of t. from_name chooses the scheme, stops hands multi_stop its
 * table, and to_byte rounds and saturates every channel.
 */
#include "color_scheme.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace velmora::colormap {

namespace {

// Unpacks 0xRRGGBB; the uint8_t casts keep only the low byte of each shift, so 0x102030 gives 16,
// 32, 48.
constexpr Rgb hex(std::uint32_t rgb) {
  return {std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb)};
}

// Positions rise from 0 to 1 in every table, which multi_stop relies on to find the bracketing
// pair of stops.
constexpr std::array<ColorStop, 5> kTerrain = {{{0.0, hex(0x228B22)}, {0.25, hex(0x90BE3C)},
                                               {0.5, hex(0xDCC850)}, {0.75, hex(0xB4783C)},
                                               {1.0, hex(0xFFFFFF)}}};
constexpr std::array<ColorStop, 5> kDivergent = {{{0.0, hex(0x2C3EB4)}, {0.25, hex(0x78A0DC)},
                                                 {0.5, hex(0xF0F0F0)}, {0.75, hex(0xDC7850)},
                                                 {1.0, hex(0xB41E1E)}}};
constexpr std::array<ColorStop, 5> kNdvi = {{{0.0, hex(0x784614)}, {0.3, hex(0xC8AA3C)},
                                            {0.5, hex(0xF0E664)}, {0.7, hex(0x64B432)},
                                            {1.0, hex(0x0A6414)}}};
constexpr std::array<ColorStop, 5> kBwr = {{{0.0, hex(0x2166AC)}, {0.25, hex(0x67A9CF)},
                                           {0.5, hex(0xF7F7F7)}, {0.75, hex(0xEF8A62)},
                                           {1.0, hex(0xB2182B)}}};
constexpr std::array<ColorStop, 5> kWater = {{{0.0, hex(0xF0F9FF)}, {0.25, hex(0xBAE4FA)},
                                             {0.5, hex(0x50B4E6)}, {0.75, hex(0x1E78C8)},
                                             {1.0, hex(0x08306B)}}};
constexpr std::array<ColorStop, 5> kAccumulation = {
    {{0.0, hex(0xFFFFD4)}, {0.25, hex(0xFED98E)}, {0.5, hex(0xFE9929)}, {0.75, hex(0xCC4C02)},
     {1.0, hex(0x662506)}}};
// Landform classes 1 (flat) to 10 (pit), at index class - 1.
constexpr std::array<Rgb, 10> kGeomorphons = {
    hex(0xFFFFFF), hex(0x38A800), hex(0xC6DB7C), hex(0xFFFF73), hex(0xFFC841),
    hex(0xE99600), hex(0xFF5500), hex(0xC40000), hex(0x8400A8), hex(0x005CE6)};

// A linear blend: halfway from 0 to 255 gives 127.5, which to_byte rounds to 128.
std::uint8_t channel(std::uint8_t from, std::uint8_t to, double f) noexcept {
  return to_byte(double(from) + (double(to) - double(from)) * f);
}

}  // namespace

std::uint8_t to_byte(double value) noexcept {
  // Zero, negative and NaN inputs all give 0, since NaN fails the comparison.
  if (!(value > 0.0)) return 0;  // NaN too
  const double rounded = std::round(value);
  // Rounded values of 255 or more saturate, so 254.6 and 300 both give 255.
  return rounded >= 255.0 ? 255 : std::uint8_t(rounded);
}

Rgb multi_stop(std::span<const ColorStop> stops, double t) noexcept {
  if (t <= 0.0) return stops.front().color;
  if (t >= 1.0) return stops.back().color;
  for (std::size_t i = 1; i < stops.size(); ++i) {
    // The first stop at or above t closes the segment; t = 0.4 in kNdvi lies between 0.3 and 0.5,
    // so f = 0.5.
    if (!(t <= stops[i].position)) continue;
    const ColorStop &lo = stops[i - 1], &hi = stops[i];
    const double f = (t - lo.position) / (hi.position - lo.position);
    return {channel(lo.color.r, hi.color.r, f), channel(lo.color.g, hi.color.g, f),
            channel(lo.color.b, hi.color.b, f)};
  }
  // Reached when t is NaN, whose comparisons all fail, so NaN gets the last colour.
  return stops.back().color;
}

// Only ASCII letters are lowered, and any unknown name, the empty one included, falls back to
// Terrain.
ColorScheme ColorScheme::from_name(std::string_view name) noexcept {
  std::string lower(name);
  for (char& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  if (lower == "divergent") return Divergent;
  if (lower == "grayscale") return Grayscale;
  if (lower == "ndvi") return Ndvi;
  if (lower == "bwr" || lower == "blue-white-red") return Bwr;
  if (lower == "geomorphons") return Geomorphons;
  if (lower == "water") return Water;
  if (lower == "accumulation") return Accumulation;
  return Terrain;
}

// Grayscale and geomorphons get an empty span; color_at returns before calling multi_stop for
// them.
std::span<const ColorStop> ColorScheme::stops() const noexcept {
  switch (kind_) {
    case Terrain: return kTerrain;
    case Divergent: return kDivergent;
    case Ndvi: return kNdvi;
    case Bwr: return kBwr;
    case Water: return kWater;
    case Accumulation: return kAccumulation;
    case Grayscale:
    case Geomorphons: break;
  }
  return {};
}

Rgb ColorScheme::color_at(double t) const noexcept {
  if (kind_ == Grayscale) {
    const std::uint8_t g = to_byte(std::clamp(t, 0.0, 1.0) * 255.0);
    return {g, g, g};
  }
  if (kind_ == Geomorphons) {
    // t = 0.45 gives index 4, the fifth class; t = 1 gives 10, clamped to 9.
    const double index = std::clamp(std::floor(10.0 * t), 0.0, 9.0);
    // NaN passes through std::clamp unchanged, so it is sent to the first class here.
    return kGeomorphons[std::isnan(index) ? 0 : std::size_t(index)];
  }
  return multi_stop(stops(), t);
}

}  // namespace velmora::colormap
