/*
 * Turns each CloudError variant into its two texts: display_of builds the user-facing message
 * once, in the constructor, and debug_of builds the structural form each time debug() is called.
 * Both dispatch with std::visit over an Overload holding one lambda per alternative, so a variant
 * added to Kind without a lambda in each table fails to compile. The static factories only wrap
 * their arguments in the matching alternative and go through the one constructor, so every error
 * carries its display text from the start.
 */
#include "cloud/src/cloud_error.hpp"


namespace velmora::cloud {
namespace {

using namespace cloud_error_kind;

// Inherits every lambda's call operator into one object, so std::visit calls the lambda whose
// parameter matches the held alternative.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// Every lambda must return std::string, since std::visit needs one result type across all
// alternatives; that is why the texts without fields wrap their literal in std::string instead of
// returning a bare const char*. Example: TileOutOfRange{7, 4} gives "tile 7 out of range (max 4)".
std::string display_of(const CloudError::Kind& kind) {
  using std::to_string;
  return std::visit(
      Overload{
          [](const Http& e) { return "HTTP error: " + e.msg; },
          [](const RangeNotSupported& e) {
            return "server does not support Range requests for " + e.url;
          },
          [](const InvalidTiff& e) { return "invalid TIFF: " + e.reason; },
          [](const UnsupportedCompression& e) {
            // The uint16_t fields promote to int here, so to_string prints them as plain decimal
            // numbers.
            return "unsupported compression: " + to_string(e.code);
          },
          [](const UnsupportedDataType& e) {
            return "unsupported data type: bits_per_sample=" + to_string(e.bps) +
                   ", sample_format=" + to_string(e.sf);
          },
          [](const UnsupportedPlanarConfig& e) {
            return "unsupported planar configuration: " + to_string(e.config) +
                   " (only chunky=1 supported)";
          },
          [](const Auth& e) { return "authentication error: " + e.message; },
          [](const HttpStatus& e) { return "HTTP " + to_string(e.status) + " fetching " + e.url; },
          [](const Network& e) { return "network error: " + e.message; },
          [](const TileOutOfRange& e) {
            return "tile " + to_string(e.tile_idx) + " out of range (max " + to_string(e.max) + ")";
          },
          [](const NoIfd&) { return std::string("no IFD entries found in TIFF"); },
          [](const BBoxOutside&) { return std::string("bbox does not intersect raster extent"); },
          [](const Decompress& e) { return "decompression failed: " + e.message; },
          [](const Core& e) { return "core error: " + e.error.display(); },
          [](const Composite& e) { return "composite error: " + e.message; },
      },
      kind);
}


std::string debug_of(const CloudError::Kind& kind) {
  using std::to_string;
  return std::visit(
      Overload{
          [](const Http& e) {
            // An absent status prints as None and a present one as Some(n), so Http{503, ...}
            // begins "Http { status: Some(503), msg: ".
            const std::string status = e.status ? "Some(" + to_string(*e.status) + ")" : "None";
            return "Http { status: " + status + ", msg: " + debug_quoted(e.msg) + " }";
          },
          [](const RangeNotSupported& e) {
            return "RangeNotSupported { url: " + debug_quoted(e.url) + " }";
          },
          [](const InvalidTiff& e) { return "InvalidTiff { reason: " + debug_quoted(e.reason) + " }"; },
          [](const UnsupportedCompression& e) {
            return "UnsupportedCompression(" + to_string(e.code) + ")";
          },
          [](const UnsupportedDataType& e) {
            return "UnsupportedDataType { bps: " + to_string(e.bps) + ", sf: " + to_string(e.sf) +
                   " }";
          },
          [](const UnsupportedPlanarConfig& e) {
            return "UnsupportedPlanarConfig(" + to_string(e.config) + ")";
          },
          [](const Auth& e) { return "Auth(" + debug_quoted(e.message) + ")"; },
          [](const HttpStatus& e) {
            return "HttpStatus { status: " + to_string(e.status) + ", url: " + debug_quoted(e.url) +
                   " }";
          },
          [](const Network& e) { return "Network(" + debug_quoted(e.message) + ")"; },
          [](const TileOutOfRange& e) {
            return "TileOutOfRange { tile_idx: " + to_string(e.tile_idx) +
                   ", max: " + to_string(e.max) + " }";
          },
          [](const NoIfd&) { return std::string("NoIfd"); },
          [](const BBoxOutside&) { return std::string("BBoxOutside"); },
          [](const Decompress& e) { return "Decompress(" + debug_quoted(e.message) + ")"; },
          [](const Core& e) { return "Core(" + e.error.debug() + ")"; },
          [](const Composite& e) { return "Composite(" + debug_quoted(e.message) + ")"; },
      },
      kind);
}

}  // namespace

// display_of reads kind_, not the parameter: kind has already been moved into kind_, which is
// declared before display_ and so initialised first. Swapping the two members' order would format
// a moved-from variant.
CloudError::CloudError(Kind kind) : kind_(std::move(kind)), display_(display_of(kind_)) {}

CloudError CloudError::http(std::string msg, std::optional<std::uint16_t> status) {
  return CloudError(Http{status, std::move(msg)});
}
CloudError CloudError::range_not_supported(std::string url) {
  return CloudError(RangeNotSupported{std::move(url)});
}
CloudError CloudError::invalid_tiff(std::string reason) {
  return CloudError(InvalidTiff{std::move(reason)});
}
CloudError CloudError::unsupported_compression(std::uint16_t code) {
  return CloudError(UnsupportedCompression{code});
}
CloudError CloudError::unsupported_data_type(std::uint16_t bps, std::uint16_t sf) {
  return CloudError(UnsupportedDataType{bps, sf});
}
CloudError CloudError::auth(std::string message) { return CloudError(Auth{std::move(message)}); }
// Builds the same Auth alternative as auth(), but with outage set, so callers can tell a signing
// service that never answered from one that refused this link.
CloudError CloudError::auth_outage(std::string message) {
  return CloudError(Auth{std::move(message), true});
}
CloudError CloudError::http_status(std::uint16_t status, std::string url) {
  return CloudError(HttpStatus{status, std::move(url)});
}
CloudError CloudError::network(std::string message) {
  return CloudError(Network{std::move(message)});
}
CloudError CloudError::no_ifd() { return CloudError(NoIfd{}); }
CloudError CloudError::bbox_outside() { return CloudError(BBoxOutside{}); }
CloudError CloudError::decompress(std::string message) {
  return CloudError(Decompress{std::move(message)});
}
CloudError CloudError::core(velmora::Error error) { return CloudError(Core{std::move(error)}); }
CloudError CloudError::composite(std::string message) {
  return CloudError(Composite{std::move(message)});
}

// Built on each call; unlike display_, nothing is stored for it.
std::string CloudError::debug() const { return debug_of(kind_); }

}  // namespace velmora::cloud
