#pragma once
// Where a redirect leads, as the HTTP library reads it. The library follows a
// Location by its own rules: it takes the first "Location:" line of a 3xx
// head, skips any blank, tab, vertical tab, form feed or carriage return
// before the value, ends it at the first carriage return, and resolves it
// against the current link with its own URL parser. A second reading of the
// same text (RFC 3986 resolution, say) could see a relative path where the
// library sees a host with credentials; every decision about a redirect is
// therefore made on the library's reading.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::cloud {

// The value of a response header line (as the header callback receives it,
// line end included) when the line is a "Location:" line, trimmed as the
// library trims it; nothing for any other line.
std::optional<std::string_view> location_value(std::string_view header_line);

// The link a transfer is at, held in the library's URL handle, and the
// redirects it follows from there.
class RedirectTarget {
 public:
  // The request's link as the library reads it, or nothing when it cannot
  // (the library then fails the request itself).
  static std::optional<RedirectTarget> at(const std::string& url);
  ~RedirectTarget();
  RedirectTarget(RedirectTarget&&) noexcept;
  RedirectTarget& operator=(RedirectTarget&&) noexcept;

  // The current link: the library's reading of the last link followed.
  const std::string& current() const noexcept { return current_; }
  // Moves to the link the library reads `location` (a location_value) as,
  // against the current link, and returns it; nothing, and no move, when the
  // library cannot read it (it then ends the transfer itself).
  std::optional<std::string> follow(std::string_view location);

 private:
  struct Handle;
  RedirectTarget();
  std::unique_ptr<Handle> handle_;
  std::string current_;
};

// Why a redirect to `location` (a location_value) is not followed, or nothing
// when it is: a value with a scheme must be a link we request (refusal_of),
// and one starting with "//" must be one after the current link's scheme.
// The library reads "http:///u:p@host/", "http:/u:p@host/" and "///u:p@host/"
// as links to that host with those credentials, where no authority follows
// "scheme://" or "//".
std::string_view redirect_refusal(std::string_view current_url, std::string_view location);

}  // namespace velmora::cloud
