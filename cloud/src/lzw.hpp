#pragma once
// The LZW variant of TIFF: codes read most significant bit first, starting 9
// bits wide after the clear code 256 (end code 257), widened one code early,
// up to 12 bits.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace velmora::cloud {

struct LzwResult {
  std::size_t consumed = 0;  // input bytes read, up to the end code's last bit
  std::size_t produced = 0;
  bool output_full = false;  // the next string would not have fit in `out`
  std::string error;         // an invalid code; empty when decoding went well
};

// Decodes `in` into `out` until the end code, the end of the input, an
// invalid code or a full output.
LzwResult lzw_decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

}  // namespace velmora::cloud
