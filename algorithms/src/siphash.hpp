#pragma once
// SipHash-1-3 (Aumasson and Bernstein 2012): a keyed 64-bit hash of a byte
// string, one compression round per 8-byte word and three finalisation rounds.
// Used where a result must draw "random" numbers that are the same on every run
// and every machine.

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora {

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes);

}  // namespace velmora
