#pragma once
// `CloudError`: the one error type of the remote-data code (HTTP transport, COG
// reader, STAC client). Fallible operations throw it; each variant has a fixed
// display text, which is what a Python caller sees as the ValueError message.
//
// No text built here may carry a URL's query: signed links hold their secret
// there. Producers pass URLs through `redact_url` (url.hpp) first.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "error.hpp"

namespace velmora::cloud {

namespace cloud_error_kind {
struct Http { std::optional<std::uint16_t> status; std::string msg; };
struct RangeNotSupported { std::string url; };
struct InvalidTiff { std::string reason; };
struct UnsupportedCompression { std::uint16_t code; };
struct UnsupportedDataType { std::uint16_t bps, sf; };
struct UnsupportedPlanarConfig { std::uint16_t config; };
// `outage`: the signing service never answered usefully (no response, 429 or
// 5xx on every attempt), as opposed to refusing this one link.
struct Auth { std::string message; bool outage = false; };
struct HttpStatus { std::uint16_t status; std::string url; };
struct Network { std::string message; };
struct TileOutOfRange { std::size_t tile_idx, max; };
struct NoIfd {};
struct BBoxOutside {};
struct Decompress { std::string message; };
struct Core { velmora::Error error; };
struct Composite { std::string message; };
}  // namespace cloud_error_kind

class CloudError : public std::exception {
 public:
  using Kind = std::variant<
      cloud_error_kind::Http, cloud_error_kind::RangeNotSupported, cloud_error_kind::InvalidTiff,
      cloud_error_kind::UnsupportedCompression, cloud_error_kind::UnsupportedDataType,
      cloud_error_kind::UnsupportedPlanarConfig, cloud_error_kind::Auth,
      cloud_error_kind::HttpStatus, cloud_error_kind::Network, cloud_error_kind::TileOutOfRange,
      cloud_error_kind::NoIfd, cloud_error_kind::BBoxOutside, cloud_error_kind::Decompress,
      cloud_error_kind::Core, cloud_error_kind::Composite>;

  explicit CloudError(Kind kind);

  static CloudError http(std::string msg, std::optional<std::uint16_t> status = std::nullopt);
  static CloudError range_not_supported(std::string url);
  static CloudError invalid_tiff(std::string reason);
  static CloudError unsupported_compression(std::uint16_t code);
  static CloudError unsupported_data_type(std::uint16_t bps, std::uint16_t sf);
  static CloudError auth(std::string message);
  static CloudError auth_outage(std::string message);
  static CloudError http_status(std::uint16_t status, std::string url);
  static CloudError network(std::string message);
  static CloudError no_ifd();
  static CloudError bbox_outside();
  static CloudError decompress(std::string message);
  static CloudError core(velmora::Error error);
  static CloudError composite(std::string message);

  const Kind& kind() const noexcept { return kind_; }
  template <class K>
  bool is() const noexcept { return std::holds_alternative<K>(kind_); }

  // "HTTP 503 fetching https://...", "invalid TIFF: header too short", ...
  const std::string& display() const noexcept { return display_; }
  const char* what() const noexcept override { return display_.c_str(); }
  // Structural form for internal failure messages: `Http { status: None, msg: "..." }`.
  std::string debug() const;

 private:
  Kind kind_;
  std::string display_;
};

}  // namespace velmora::cloud
