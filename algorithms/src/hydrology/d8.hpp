#pragma once
// The D8 direction code: one byte per cell naming the neighbour that receives
// its flow, counter-clockwise from east (rows grow southward, so north is the
// row above). 0 means no outflow; readers treat 9..255 like 0. Every non-zero
// code points at an in-grid, valid cell.
//
// Two neighbour orders are in use and are not interchangeable: code order here,
// in direction and accumulation work; row-major order (kRowMajorNeighbours) in
// filling, flooding and breaching.

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora::hydrology {

inline constexpr double kSqrt2 = 1.4142135623730951;

struct D8Step {
  int dr, dc;                 // row and column offset of the receiving neighbour
  double distance;            // in cell units: 1 or sqrt(2)
  std::uint8_t opposite;      // the code pointing back
  double angle;               // radians, counter-clockwise from east
};

// Indexed by code; entry 0 stands for "no outflow" and is never stepped.
inline constexpr std::array<D8Step, 9> kD8 = {{
    {0, 0, 0.0, 0, 0.0},
    {0, 1, 1.0, 5, 0.0},                        // 1 east
    {-1, 1, kSqrt2, 6, 0.7853981633974483},     // 2 north-east
    {-1, 0, 1.0, 7, 1.5707963267948966},        // 3 north
    {-1, -1, kSqrt2, 8, 2.356194490192345},     // 4 north-west
    {0, -1, 1.0, 1, 3.141592653589793},         // 5 west
    {1, -1, kSqrt2, 2, 3.9269908169872414},     // 6 south-west
    {1, 0, 1.0, 3, 4.71238898038469},           // 7 south
    {1, 1, kSqrt2, 4, 5.497787143782138},       // 8 south-east
}};

inline constexpr bool is_flow_code(std::uint8_t code) noexcept { return code >= 1 && code <= 8; }

struct NeighbourOffset {
  int dr, dc;
  double distance;
};

// North-west, north, north-east, west, east, south-west, south, south-east.
inline constexpr std::array<NeighbourOffset, 8> kRowMajorNeighbours = {{
    {-1, -1, kSqrt2}, {-1, 0, 1.0}, {-1, 1, kSqrt2}, {0, -1, 1.0},
    {0, 1, 1.0}, {1, -1, kSqrt2}, {1, 0, 1.0}, {1, 1, kSqrt2},
}};

}  // namespace velmora::hydrology
