#include "geotiff/tiff_handle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "geotiff/geo_tags.hpp"

namespace velmora {

struct TiffHandle::State {
  int fd;
  std::string first_error;
  std::string last_warning;  // libtiff sometimes fails after only a warning
  int os_error = 0;          // errno of the last failed read, write or seek
};

namespace {

using State = TiffHandle::State;

// ---- Client procedures: plain system calls on the descriptor ----------------

// Moves all `size` bytes with `io` (read or write), resuming after signals and
// partial transfers; stops early at the end of the file, where libtiff reports
// the short read itself. On failure the errno is kept for the message.
template <class Io>
tmsize_t transfer_all(thandle_t handle, void* buffer, tmsize_t size, Io io) {
  auto* state = static_cast<State*>(handle);
  auto* bytes = static_cast<char*>(buffer);
  tmsize_t done = 0;
  while (done < size) {
    const ssize_t n = io(state->fd, bytes + done, static_cast<std::size_t>(size - done));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      state->os_error = errno;
      return -1;
    }
    done += n;
  }
  return done;
}

tmsize_t read_proc(thandle_t handle, void* buffer, tmsize_t size) {
  return transfer_all(handle, buffer, size, ::read);
}

tmsize_t write_proc(thandle_t handle, void* buffer, tmsize_t size) {
  return transfer_all(handle, buffer, size, ::write);
}

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  auto* state = static_cast<State*>(handle);
  if (whence == SEEK_SET && offset > static_cast<toff_t>(std::numeric_limits<off_t>::max())) {
    state->os_error = EOVERFLOW;
    return static_cast<toff_t>(-1);
  }
  // libtiff passes relative moves as wrapped unsigned values.
  const off_t result = ::lseek(state->fd, static_cast<off_t>(offset), whence);
  if (result < 0) {
    state->os_error = errno;
    return static_cast<toff_t>(-1);
  }
  return static_cast<toff_t>(result);
}

int close_proc(thandle_t) { return 0; }  // the `File` closes the descriptor

toff_t size_proc(thandle_t handle) {
  struct stat info;
  if (::fstat(static_cast<State*>(handle)->fd, &info) != 0) return 0;
  return static_cast<toff_t>(info.st_size);
}

int map_proc(thandle_t, void**, toff_t*) { return 0; }  // never memory-mapped
void unmap_proc(thandle_t, void*, toff_t) {}

// ---- Diagnostics ----------------------------------------------------------

// libtiff names the handle in some messages; that name adds nothing to ours.
constexpr const char* kHandleName = "TIFF";

std::string message_text(const char* module, const char* format, va_list args) {
  char message[512];
  std::vsnprintf(message, sizeof message, format, args);
  const bool named = module && *module && std::strcmp(module, kHandleName) != 0;
  return named ? std::string(module) + ": " + message : message;
}

// Both return 1 (handled), which keeps libtiff from printing the message.
int on_error(TIFF*, void* user_data, const char* module, const char* format, va_list args) {
  auto* state = static_cast<State*>(user_data);
  if (state->first_error.empty()) state->first_error = message_text(module, format, args);
  return 1;
}

int on_warning(TIFF*, void* user_data, const char* module, const char* format, va_list args) {
  static_cast<State*>(user_data)->last_warning = message_text(module, format, args);
  return 1;
}

// ---- The georeferencing tags ------------------------------------------------

// Registered with uint32 counts so that long lists survive. The two text tags
// are ASCII for writing; for reading they are raw bytes, because libtiff
// overwrites the last byte of an ASCII value that lacks its NUL ("-9999"
// would read as "-999") and we want the bytes exactly as stored.
using GeoFields = std::array<TIFFFieldInfo, 5>;

constexpr GeoFields geo_fields(TIFFDataType text_type) {
  constexpr auto list = [](std::uint32_t tag, TIFFDataType type, const char* name) {
    return TIFFFieldInfo{static_cast<ttag_t>(tag), TIFF_VARIABLE2, TIFF_VARIABLE2, type,
                         FIELD_CUSTOM, 1, 1, const_cast<char*>(name)};
  };
  return {list(geo_tags::kModelPixelScale, TIFF_DOUBLE, "ModelPixelScaleTag"),
          list(geo_tags::kModelTiepoint, TIFF_DOUBLE, "ModelTiepointTag"),
          list(geo_tags::kGeoKeyDirectory, TIFF_SHORT, "GeoKeyDirectoryTag"),
          list(geo_tags::kGdalMetadata, text_type, "GDAL_METADATA"),
          list(geo_tags::kGdalNodata, text_type, "GDAL_NODATA")};
}

constexpr GeoFields kWriteFields = geo_fields(TIFF_ASCII);
constexpr GeoFields kReadFields = geo_fields(TIFF_UNDEFINED);

TIFFExtendProc previous_extender = nullptr;

// libtiff has one tag extender for the whole process, and other libraries in
// it (GDAL among them) open their files through the same libtiff with their
// own definitions of these tags and call them with their own argument layout.
// So our definitions go only into handles that run on our client procedures;
// every other handle is passed on untouched.
void extend_with_geo_fields(TIFF* tif) {
  if (TIFFGetReadProc(tif) == read_proc) {
    // libtiff sets the mode before it sets up the first directory.
    const GeoFields& fields = TIFFGetMode(tif) == O_RDONLY ? kReadFields : kWriteFields;
    TIFFMergeFieldInfo(tif, fields.data(), static_cast<std::uint32_t>(fields.size()));
  }
  if (previous_extender) previous_extender(tif);
}

// Registered when the library is loaded, on the loading thread: a one-time
// registration on first use could be halfway done by another thread when the
// process forks, leaving the child waiting on it for good.
[[maybe_unused]] const bool g_geo_fields_registered =
    (previous_extender = TIFFSetTagExtender(extend_with_geo_fields), true);

struct OptionsDeleter {
  void operator()(TIFFOpenOptions* options) const noexcept { TIFFOpenOptionsFree(options); }
};

}  // namespace

TiffHandle::TiffHandle(std::unique_ptr<State> state) : state_(std::move(state)) {}
TiffHandle::TiffHandle(TiffHandle&&) noexcept = default;
TiffHandle& TiffHandle::operator=(TiffHandle&&) noexcept = default;
// Members go in reverse order: the TIFF (whose handlers point at the state) first.
TiffHandle::~TiffHandle() = default;

TiffHandle TiffHandle::open(File& file, const char* mode, std::uint64_t max_single_alloc,
                            std::string_view failure_prefix) {
  TiffHandle handle(std::make_unique<State>(State{file.fd(), {}, {}, 0}));
  std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
  if (!options) throw Error::other(std::string(failure_prefix) + "out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, handle.state_.get());
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, handle.state_.get());
  if (max_single_alloc > 0) {
    const auto cap = std::min<std::uint64_t>(max_single_alloc,
                                             std::numeric_limits<tmsize_t>::max());
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(cap));
  }
  handle.tif_.reset(TIFFClientOpenExt(kHandleName, mode, handle.state_.get(), read_proc, write_proc,
                                      seek_proc, close_proc, size_proc, map_proc, unmap_proc,
                                      options.get()));
  if (!handle.tif_) throw handle.failure(failure_prefix);
  return handle;
}

Error TiffHandle::failure(std::string_view prefix) {
  std::string text(prefix);
  text += !state_->first_error.empty()    ? state_->first_error
          : !state_->last_warning.empty() ? state_->last_warning
                                          : "libtiff gave no reason";
  if (state_->os_error != 0) text += std::string(" (") + std::strerror(state_->os_error) + ")";
  clear_failure();
  return Error::other(std::move(text));
}

void TiffHandle::clear_failure() noexcept {
  state_->first_error.clear();
  state_->last_warning.clear();
  state_->os_error = 0;
}

// ---- Tag access ---------------------------------------------------------------
//
// Another library in the process may have registered these tags before us, with
// 16-bit counts or without counts; ask the field how it wants to be called.

namespace {

const TIFFField* field_of(TIFF* tif, std::uint32_t tag, TIFFDataType type) {
  const TIFFField* field = TIFFFindField(tif, tag, TIFF_ANY);
  return field && TIFFFieldDataType(field) == type ? field : nullptr;
}

template <class T>
std::span<const T> counted_values(TIFF* tif, std::uint32_t tag, TIFFDataType type) {
  const TIFFField* field = field_of(tif, tag, type);
  if (!field || !TIFFFieldPassCount(field)) return {};
  T* values = nullptr;
  std::uint32_t count = 0;
  if (TIFFFieldReadCount(field) == TIFF_VARIABLE2) {
    if (!TIFFGetField(tif, tag, &count, &values)) return {};
  } else {
    std::uint16_t short_count = 0;
    if (!TIFFGetField(tif, tag, &short_count, &values)) return {};
    count = short_count;
  }
  return values ? std::span<const T>(values, count) : std::span<const T>{};
}

template <class T>
bool set_counted_values(TIFF* tif, std::uint32_t tag, TIFFDataType type, const T* values,
                        std::size_t count) {
  const TIFFField* field = field_of(tif, tag, type);
  if (!field || !TIFFFieldPassCount(field)) return false;
  if (TIFFFieldWriteCount(field) == TIFF_VARIABLE2) {
    if (count > std::numeric_limits<std::uint32_t>::max()) return false;
    return TIFFSetField(tif, tag, static_cast<std::uint32_t>(count), values) == 1;
  }
  if (count > std::numeric_limits<std::uint16_t>::max()) return false;
  return TIFFSetField(tif, tag, static_cast<int>(count), values) == 1;
}

}  // namespace

std::span<const double> tag_doubles(TIFF* tif, std::uint32_t tag) {
  return counted_values<double>(tif, tag, TIFF_DOUBLE);
}

std::span<const std::uint16_t> tag_shorts(TIFF* tif, std::uint32_t tag) {
  return counted_values<std::uint16_t>(tif, tag, TIFF_SHORT);
}

std::optional<std::string_view> tag_text(TIFF* tif, std::uint32_t tag) {
  const TIFFField* field = TIFFFindField(tif, tag, TIFF_ANY);
  if (!field) return std::nullopt;
  const TIFFDataType type = TIFFFieldDataType(field);
  if (type == TIFF_ASCII && !TIFFFieldPassCount(field)) {
    const char* text = nullptr;
    if (!TIFFGetField(tif, tag, &text) || !text) return std::nullopt;
    return std::string_view(text);
  }
  if (type != TIFF_ASCII && type != TIFF_UNDEFINED && type != TIFF_BYTE) return std::nullopt;
  const auto bytes = counted_values<char>(tif, tag, type);
  if (bytes.data() == nullptr) return std::nullopt;
  return std::string_view(bytes.data(), bytes.size());
}

bool set_tag_doubles(TIFF* tif, std::uint32_t tag, std::span<const double> values) {
  return set_counted_values(tif, tag, TIFF_DOUBLE, values.data(), values.size());
}

bool set_tag_shorts(TIFF* tif, std::uint32_t tag, std::span<const std::uint16_t> values) {
  return set_counted_values(tif, tag, TIFF_SHORT, values.data(), values.size());
}

bool set_tag_text(TIFF* tif, std::uint32_t tag, std::string_view text) {
  const TIFFField* field = field_of(tif, tag, TIFF_ASCII);
  if (field && !TIFFFieldPassCount(field)) {
    const std::string terminated(text.substr(0, text.find('\0')));
    return TIFFSetField(tif, tag, terminated.c_str()) == 1;
  }
  return set_counted_values(tif, tag, TIFF_ASCII, text.data(), text.size());
}

}  // namespace velmora
