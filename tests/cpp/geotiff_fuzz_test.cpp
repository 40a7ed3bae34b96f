// Malformed input: every truncation and thousands of byte-level corruptions of
// small valid files must either read or fail with an `Error`, never crash,
// hang or throw anything else.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>

#include "geotiff/geotiff_reader.hpp"
#include "geotiff/geotiff_writer.hpp"
#include "tiff_fixtures.hpp"

namespace velmora {
namespace {

// Builds an anonymous in-memory file with memfd_create, writes the bytes and rewinds to offset 0
// so decoding starts at the header; no file on disk is touched per trial.
File in_memory(const std::vector<std::uint8_t>& bytes) {
  File file(::memfd_create("fuzz", MFD_CLOEXEC));
  EXPECT_TRUE(file.is_open());
  EXPECT_EQ(::write(file.fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::lseek(file.fd(), 0, SEEK_SET);
  return file;
}

// Reads `bytes`; returns whether they read, failing the test on anything but
// success or an `Error`.
bool reads(const std::vector<std::uint8_t>& bytes) {
  try {
    File file = in_memory(bytes);
    const auto size = file.size();
    // Both stages run, the inner decode given the file's own size and then the conversion to a
    // raster, so a throw from either is caught below.
    decoded_to_raster(decode_raw_inner(std::move(file), size));
    return true;
  } catch (const Error&) {
    return false;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "non-Error exception: " << e.what();
    return false;
  }
}

// Three seeds: a Deflate file, the writer's variant with its second option true, and a hand-built
// big-endian 20 x 10 image of three 16-bit samples in two 16 x 16 tiles carrying georeferencing
// and metadata tags.
std::vector<std::vector<std::uint8_t>> valid_files() {
  testing::TempDir dir;
  auto raster = Raster<double>::from_vec(Buffer<double>(30, 2.5), 5, 6);
  raster.data[3] = -9999.0;
  raster.crs = Crs::from_epsg(32633);
  raster.nodata = -9999.0;
  encode_geotiff(raster, File::create(dir.path("deflate.tif")), {"deflate", false});
  encode_geotiff(raster, File::create(dir.path("big.tif")), {"", true});

  std::vector<std::uint8_t> tile(16 * 16 * 3 * 2);
  // The cast wraps i * 7 modulo 256, giving varied but repeatable tile bytes.
  for (std::size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<std::uint8_t>(i * 7);
  testing::TiffBuilder tiled(true);
  tiled.image(20, 10, 3, 16, 1, tile, 16, 16)
      .longs(324, {8, 8})  // two tiles, both at the same bytes
      .longs(325, {static_cast<std::uint32_t>(tile.size()), static_cast<std::uint32_t>(tile.size())})
      .doubles(33550, {1, 1, 0})
      .doubles(33922, {0, 0, 0, 5, 6, 0})
      .shorts(34735, {1, 1, 0, 1, 2048, 0, 1, 4326})
      .text(42112, "<Item name=\"SCALE\">0.5</Item>")
      .text(42113, std::string("7\0", 2));
  return {testing::read_file(dir.path("deflate.tif")), testing::read_file(dir.path("big.tif")),
          tiled.bytes()};
}

TEST(GeoTiffFuzz, MalformedFilesFailWithAnErrorNeverACrash) {
  ::testing::internal::CaptureStderr();  // corrupted metadata may warn
  // A fixed seed makes the random corruptions the same on every run, so any failure can be
  // reproduced.
  std::mt19937 random(20240611);
  for (const auto& valid : valid_files()) {
    ASSERT_TRUE(reads(valid));
    // Every proper prefix, from the empty file up to one byte short of the whole.
    for (std::size_t length = 0; length < valid.size(); ++length)
      reads(std::vector<std::uint8_t>(valid.begin(), valid.begin() + static_cast<long>(length)));
    for (std::size_t at = 0; at < valid.size(); ++at) {
      for (std::uint8_t value : {0x00, 0xFF, 0x80}) {
        auto broken = valid;
        broken[at] = value;
        reads(broken);
      }
    }
    std::uniform_int_distribution<std::size_t> position(0, valid.size() - 1);
    for (int trial = 0; trial < 2000; ++trial) {
      auto broken = valid;
      // Four bytes per trial at random positions, possibly the same one twice; the cast keeps only
      // the low 8 bits of each 32-bit draw.
      for (int k = 0; k < 4; ++k) broken[position(random)] = static_cast<std::uint8_t>(random());
      reads(broken);
    }
  }
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace velmora
