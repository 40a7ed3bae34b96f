#pragma once
// `TiffHandle`: one libtiff handle over a `File`. What libtiff would print to
// standard error is captured instead: its first error (with the operating-system
// error behind it) becomes the text of our `Error`, its warnings are dropped.
// Also knows the georeferencing tags, which libtiff itself does not.

#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.hpp"
#include "geotiff/file.hpp"

namespace velmora {

class TiffHandle {
 public:
  // `mode` as for TIFFOpen ("r"; "wl" classic little-endian; "wl8" BigTIFF).
  // `max_single_alloc` caps every buffer libtiff allocates itself (0: no cap).
  // Throws `Error::other(failure_prefix + libtiff's description)` when libtiff
  // cannot open the file (header or first directory unreadable or unwritable).
  static TiffHandle open(File& file, const char* mode, std::uint64_t max_single_alloc,
                         std::string_view failure_prefix);

  TiffHandle(TiffHandle&&) noexcept;
  TiffHandle& operator=(TiffHandle&&) noexcept;
  // Frees the handle without writing anything more.
  ~TiffHandle();

  TIFF* get() const noexcept { return tif_.get(); }

  // `Error::other(prefix + what went wrong since the last call)`; clears it.
  Error failure(std::string_view prefix);
  // Forgets earlier complaints, so that `failure` describes the next call.
  void clear_failure() noexcept;

  // Writes the directory and the header's pointer to it (writers only).
  bool finish_directory() { return TIFFWriteDirectory(tif_.get()) == 1; }

  // What the client procedures and message handlers share; opaque.
  struct State;

 private:
  struct Cleanup {
    void operator()(TIFF* tif) const noexcept { TIFFCleanup(tif); }
  };
  explicit TiffHandle(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
  std::unique_ptr<TIFF, Cleanup> tif_;
};

// The values of a variable-length DOUBLE or SHORT tag; empty when the tag is
// absent. Valid until the handle changes or closes.
std::span<const double> tag_doubles(TIFF* tif, std::uint32_t tag);
std::span<const std::uint16_t> tag_shorts(TIFF* tif, std::uint32_t tag);
// The bytes of a text tag as stored (NUL characters included), whatever its
// field type; nothing when the tag is absent.
std::optional<std::string_view> tag_text(TIFF* tif, std::uint32_t tag);

bool set_tag_doubles(TIFF* tif, std::uint32_t tag, std::span<const double> values);
bool set_tag_shorts(TIFF* tif, std::uint32_t tag, std::span<const std::uint16_t> values);
// `text` is stored as given; include the terminating NUL.
bool set_tag_text(TIFF* tif, std::uint32_t tag, std::string_view text);

}  // namespace velmora
