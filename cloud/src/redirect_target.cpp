#include "cloud/src/redirect_target.hpp"

#include <curl/curl.h>

#include "cloud/src/url.hpp"

namespace velmora::cloud {
namespace {

// What the library counts as white space around a header value.
bool library_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether the library reads `text` as an absolute link: up to 40 characters
// of letters, digits, "+", "-" and "." (a digit first too), then ":".
bool library_absolute(std::string_view text) {
  constexpr std::size_t kMaxSchemeLength = 40;
  std::size_t i = 0;
  while (i < text.size() && i < kMaxSchemeLength &&
         (ascii_alnum(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
    ++i;
  return i > 0 && i < text.size() && text[i] == ':';
}

// The flags the library reads a request's link with, and those it reads a
// redirect's Location with against the current link.
constexpr unsigned kRequestFlags = CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME;
constexpr unsigned kRedirectFlags = CURLU_URLENCODE | CURLU_ALLOW_SPACE;

}  // namespace

std::optional<std::string_view> location_value(std::string_view line) {
  constexpr std::string_view kName = "location:";
  if (line.size() < kName.size()) return std::nullopt;
  for (std::size_t i = 0; i < kName.size(); ++i)
    if ((line[i] | 0x20) != kName[i]) return std::nullopt;
  std::string_view value = line.substr(kName.size());
  while (!value.empty() && library_space(value.front())) value.remove_prefix(1);
  // The library reads the value as a C string up to its first carriage
  // return, or else its first line feed.
  value = value.substr(0, value.find('\0'));
  const auto cr = value.find('\r');
  value = value.substr(0, cr != std::string_view::npos ? cr : value.find('\n'));
  while (!value.empty() && library_space(value.back())) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;  // the library ignores an empty Location
  return value;
}

struct RedirectTarget::Handle {
  CURLU* url = curl_url();
  ~Handle() { curl_url_cleanup(url); }

  bool set(const std::string& text, unsigned flags) {
    return curl_url_set(url, CURLUPART_URL, text.c_str(), flags) == CURLUE_OK;
  }
  std::string get() const {
    char* text = nullptr;
    if (curl_url_get(url, CURLUPART_URL, &text, 0) != CURLUE_OK) return {};
    std::string out(text);
    curl_free(text);
    return out;
  }
};

RedirectTarget::RedirectTarget() : handle_(std::make_unique<Handle>()) {}

std::optional<RedirectTarget> RedirectTarget::at(const std::string& url) {
  RedirectTarget target;
  if (!target.handle_->url || !target.handle_->set(url, kRequestFlags)) return std::nullopt;
  target.current_ = target.handle_->get();
  return target;
}

RedirectTarget::~RedirectTarget() = default;
RedirectTarget::RedirectTarget(RedirectTarget&&) noexcept = default;
RedirectTarget& RedirectTarget::operator=(RedirectTarget&&) noexcept = default;

std::optional<std::string> RedirectTarget::follow(std::string_view location) {
  // A failed set leaves the handle as it was.
  if (!handle_->set(std::string(location), kRedirectFlags)) return std::nullopt;
  // The library then requests the link it wrote, read again as a request's.
  std::string followed = handle_->get();
  if (!handle_->set(followed, kRequestFlags)) {
    handle_->set(current_, kRequestFlags);
    return std::nullopt;
  }
  current_ = handle_->get();
  return current_;
}

std::string_view redirect_refusal(std::string_view current_url, std::string_view location) {
  if (library_absolute(location)) return refusal_of(location);
  if (location.starts_with("//")) {
    const std::string scheme(current_url.substr(0, current_url.find(':') + 1));
    return refusal_of(scheme + std::string(location));
  }
  return {};  // a path, query or fragment on the current link's authority
}

}  // namespace velmora::cloud
