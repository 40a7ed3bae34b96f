// Tile decompression against bare libdeflate on the same 512 x 512 float32
// tiles (a smooth surface, floating-point predictor applied as writers do).

#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "cloud/src/decompress.hpp"

namespace {

constexpr std::size_t kSide = 512;
// One float32 of 4 bytes per cell, so 512 x 512 x 4 = 1,048,576 bytes. All three benchmarks report
// this decompressed size as bytes processed, so their throughputs compare directly.
constexpr std::size_t kBytes = kSide * kSide * 4;

// For each row, every float's bits are split into four byte planes, most significant byte first (k
// = 0 takes bits >> 24), so plane k fills planes[k * 512 .. k * 512 + 511].
std::vector<std::uint8_t> predicted_tile() {
  std::vector<std::uint8_t> out(kBytes);
  for (std::size_t r = 0; r < kSide; ++r) {
    std::vector<std::uint8_t> planes(kSide * 4);
    for (std::size_t c = 0; c < kSide; ++c) {
      const float v = 800.0f + 300.0f * std::sin(float(r) * 0.01f) * std::cos(float(c) * 0.013f);
      std::uint32_t bits;
      std::memcpy(&bits, &v, 4);
      for (std::size_t k = 0; k < 4; ++k) planes[k * kSide + c] = std::uint8_t(bits >> (8 * (3 - k)));
    }
    // Each byte becomes its difference from the byte before it. The loop runs from the end so that
    // every subtraction reads a predecessor not yet changed; for example, 10, 12, 15 become 10, 2,
    // 3. Byte 0 stays as it is, and i >= 1 stops the loop before the unsigned index wraps.
    for (std::size_t i = planes.size() - 1; i >= 1; --i) planes[i] = std::uint8_t(planes[i] - planes[i - 1]);
    std::memcpy(out.data() + r * kSide * 4, planes.data(), planes.size());
  }
  return out;
}

std::vector<std::uint8_t> zlib_tile() {
  const auto raw = predicted_tile();
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(c, raw.size()));
  // The buffer is first sized to the compressor's bound and then cut to the length the compressor
  // returns.
  out.resize(libdeflate_zlib_compress(c, raw.data(), raw.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

void BM_DecompressTile(benchmark::State& state) {
  const auto tile = zlib_tile();
  for (auto _ : state) benchmark::DoNotOptimize(velmora::cloud::decompress_tile(tile, 8, kBytes));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBytes));
}
BENCHMARK(BM_DecompressTile);

void BM_BareLibdeflate(benchmark::State& state) {
  const auto tile = zlib_tile();
  // The decompressor and the output buffer are allocated once, so only the decompression itself is
  // timed.
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::vector<std::uint8_t> out(kBytes);
  for (auto _ : state) {
    std::size_t n = 0;
    benchmark::DoNotOptimize(
        libdeflate_zlib_decompress(d, tile.data(), tile.size(), out.data(), out.size(), &n));
  }
  libdeflate_free_decompressor(d);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBytes));
}
BENCHMARK(BM_BareLibdeflate);

void BM_FloatingPointPredictor(benchmark::State& state) {
  // Each iteration works in place on the buffer as the previous iteration left it. ClobberMemory
  // makes the compiler keep those writes.
  auto tile = predicted_tile();
  for (auto _ : state) {
    velmora::cloud::undo_floating_point_predictor_multi(tile, kSide, 4, 1);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBytes));
}
BENCHMARK(BM_FloatingPointPredictor);

}  // namespace
