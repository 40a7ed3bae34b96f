#include "cloud/src/url.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "cloud/src/redaction.hpp"
#include "cloud/src/text.hpp"

namespace velmora::cloud {
namespace {

// More bytes of secrets than any link holds: a text that would have to be
// matched against them is not shown at all.
constexpr std::size_t kMaxSecretBytes = 1 << 20;

constexpr std::string_view kUnsupportedScheme =
    "Unsupported protocol: only http:// and https:// URLs are fetched";
constexpr std::string_view kNoAuthority =
    "URL using bad/illegal format: the host must follow the scheme and \"//\" "
    "(http://host/path)";

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Where the scheme's ":" stands, or npos.
std::size_t scheme_end(std::string_view url) {
  if (url.empty() || !ascii_alpha(url.front())) return std::string_view::npos;
  for (std::size_t i = 1; i < url.size(); ++i) {
    const char c = url[i];
    if (c == ':') return i;
    if (!ascii_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
      return std::string_view::npos;
  }
  return std::string_view::npos;
}

// The five parts of a URI reference (RFC 3986, appendix B); absent parts are
// distinguished from empty ones.
struct UriParts {
  std::optional<std::string_view> scheme, authority, query, fragment;
  std::string_view path;
};

UriParts split_uri(std::string_view s) {
  UriParts p;
  if (const auto colon = scheme_end(s); colon != std::string_view::npos) {
    p.scheme = s.substr(0, colon);
    s.remove_prefix(colon + 1);
  }
  if (s.starts_with("//")) {
    s.remove_prefix(2);
    const auto end = std::min(s.find_first_of("/?#"), s.size());
    p.authority = s.substr(0, end);
    s.remove_prefix(end);
  }
  const auto path_end = std::min(s.find_first_of("?#"), s.size());
  p.path = s.substr(0, path_end);
  s.remove_prefix(path_end);
  if (s.starts_with('?')) {
    const auto hash = std::min(s.find('#'), s.size());
    p.query = s.substr(1, hash - 1);
    s.remove_prefix(hash);
  }
  if (s.starts_with('#')) p.fragment = s.substr(1);
  return p;
}

// RFC 3986, 5.2.4.
std::string remove_dot_segments(std::string_view in) {
  std::string out;
  const auto drop_last_segment = [&out] {
    const auto slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.remove_prefix(3);
      drop_last_segment();
    } else if (in == "/..") {
      in = "/";
      drop_last_segment();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      const auto next = std::min(in.find('/', 1), in.size());
      out += in.substr(0, next);
      in.remove_prefix(next);
    }
  }
  return out;
}

// The authority part of an absolute URL: [begin, end) of the text after "://".
std::optional<std::pair<std::size_t, std::size_t>> authority_span(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::size_t begin = sep + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", begin), url.size());
  return std::pair{begin, end};
}

// The user information of an absolute URL (before the authority's last "@").
std::string_view userinfo(std::string_view url) {
  const auto span = authority_span(url);
  if (!span) return {};
  const std::string_view authority = url.substr(span->first, span->second - span->first);
  const auto at = authority.rfind('@');
  return at == std::string_view::npos ? std::string_view{} : authority.substr(0, at);
}

// The query and fragment of a URL ("?..." or "#..." to the end), or nothing.
std::string_view query_and_fragment(std::string_view url) {
  const auto span = authority_span(url);
  const auto cut = url.find_first_of("?#", span ? span->second : 0);
  return cut == std::string_view::npos ? std::string_view{} : url.substr(cut);
}

// Standard base64 with padding: how Basic credentials travel.
std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k)
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k)
      out += k <= n ? kDigits[(group >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// The Basic credentials a client makes of a name and password, as sent and as
// servers write them back: without padding, and in the URL-safe alphabet.
void add_basic_forms(const std::string& credentials, std::vector<Pattern>& out) {
  const std::string padded = base64(credentials);
  const std::string bare = padded.substr(0, padded.find('='));
  std::string url_safe = padded;
  std::replace(url_safe.begin(), url_safe.end(), '+', '-');
  std::replace(url_safe.begin(), url_safe.end(), '/', '_');
  for (std::string form : {padded, bare, url_safe, url_safe.substr(0, bare.size())})
    out.push_back({std::move(form)});
}

// Every form in which a URL's secrets may come back in a text, as far as the
// URL decides it: its user information, user name and password as written
// and percent-decoded, and the Basic credentials a client makes of them; its
// query and fragment, their "&"-separated pieces (a token cut at "&" is
// secret too) and the pieces' values, as written and percent-decoded. (What
// the server does to the whole text, redact_occurrences undoes.) Each is a
// secret whose start alone tells too much, but for the query as a whole and
// its "name=value" pieces: those begin with a name, and their values are
// secrets of their own, whatever bytes they hold.
void add_secret_forms(std::string_view url, std::vector<Pattern>& out) {
  const auto add = [&out](std::string_view piece, bool start_tells = true) {
    out.push_back({std::string(piece), start_tells});
    std::string decoded = percent_decode(piece);
    if (decoded != piece) out.push_back({std::move(decoded), start_tells});
  };
  if (const std::string_view user = userinfo(url); !user.empty()) {
    const auto colon = user.find(':');
    const std::string_view name = user.substr(0, colon);
    const std::string_view password =
        colon == std::string_view::npos ? std::string_view{} : user.substr(colon + 1);
    for (std::string_view piece : {user, name, password}) add(piece);
    // A client sends the decoded name and password ("name:" without one).
    add_basic_forms(percent_decode(name) + ":" + percent_decode(password), out);
    add_basic_forms(std::string(name) + ":" + std::string(password), out);
  }
  std::string_view tail = query_and_fragment(url);
  if (tail.empty()) return;
  tail.remove_prefix(1);
  add(tail, false);
  for (std::size_t start = 0; start <= tail.size();) {
    const auto end = std::min(tail.find_first_of("&#?", start), tail.size());
    const std::string_view piece = tail.substr(start, end - start);
    const auto equals = piece.find('=');
    add(piece, equals == std::string_view::npos);
    if (equals != std::string_view::npos) add(piece.substr(equals + 1));
    start = end + 1;
  }
}

}  // namespace

std::string normalize_url(std::string_view url, std::string_view object_store) {
  constexpr std::string_view kScheme = "s3://";
  if (!url.starts_with(kScheme)) return std::string(url);
  const std::string_view rest = url.substr(kScheme.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::string(url);
  const auto object_scheme_end = object_store.find("://");
  const std::string_view scheme = object_scheme_end == std::string_view::npos
                                      ? "https"
                                      : object_store.substr(0, object_scheme_end);
  const std::string_view host = object_scheme_end == std::string_view::npos
                                    ? object_store
                                    : object_store.substr(object_scheme_end + 3);
  std::string out(scheme);
  out += "://";
  out += rest.substr(0, slash);
  out += '.';
  out += host;
  out += rest.substr(slash);
  return out;
}

std::string_view without_query(std::string_view url) { return url.substr(0, url.find('?')); }

bool has_scheme(std::string_view url) { return scheme_end(url) != std::string_view::npos; }

std::string_view refusal_of(std::string_view url) {
  const auto colon = scheme_end(url);
  if (colon == std::string_view::npos) return kUnsupportedScheme;
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(c | 0x20);  // letters only, checked above
  if (scheme != "http" && scheme != "https") return kUnsupportedScheme;
  const UriParts parts = split_uri(url);
  if (!parts.authority || parts.authority->empty()) return kNoAuthority;
  return {};
}

bool is_http_url(std::string_view url) { return refusal_of(url).empty(); }

std::string resolve_reference(std::string_view base_text, std::string_view reference) {
  const UriParts r = split_uri(reference);
  const UriParts base = split_uri(base_text);
  std::optional<std::string_view> authority, query;
  std::string path;
  std::optional<std::string_view> scheme = base.scheme;
  if (r.scheme) {
    scheme = r.scheme;
    authority = r.authority;
    path = remove_dot_segments(r.path);
    query = r.query;
  } else if (r.authority) {
    authority = r.authority;
    path = remove_dot_segments(r.path);
    query = r.query;
  } else {
    authority = base.authority;
    if (r.path.empty()) {
      path = base.path;
      query = r.query ? r.query : base.query;
    } else {
      if (r.path.starts_with('/')) {
        path = remove_dot_segments(r.path);
      } else if (base.authority && base.path.empty()) {
        path = remove_dot_segments("/" + std::string(r.path));
      } else {
        const auto slash = base.path.rfind('/');
        const std::string merged =
            (slash == std::string_view::npos ? std::string() : std::string(base.path.substr(0, slash + 1))) +
            std::string(r.path);
        path = remove_dot_segments(merged);
      }
      query = r.query;
    }
  }
  std::string out;
  if (scheme) (out += *scheme) += ':';
  if (authority) (out += "//") += *authority;
  out += path;
  if (query) (out += '?') += *query;
  if (r.fragment) (out += '#') += *r.fragment;
  return out;
}

std::string redact_url(std::string_view url) {
  std::string out(url);
  const std::string_view tail = query_and_fragment(url);
  if (!tail.empty()) out.replace(url.size() - tail.size(), tail.size(), std::string(1, tail[0]) + std::string(kRedacted));
  const std::string_view user = userinfo(url);
  if (!user.empty()) out.replace(static_cast<std::size_t>(user.data() - url.data()), user.size(), kRedacted);
  return out;
}

std::string redact_urls(std::string text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t sep = text.find("://"); sep != std::string::npos; sep = text.find("://", sep)) {
    // The URL runs to the next blank, quote or bracket.
    const std::size_t end = std::min(text.find_first_of(" \t\r\n\"'()[]{}", sep), text.size());
    // Its scheme: the letters, digits and "+-." just before the "://".
    std::size_t begin = sep;
    while (begin > copied && (ascii_alpha(text[begin - 1]) || (text[begin - 1] >= '0' && text[begin - 1] <= '9') ||
                              text[begin - 1] == '+' || text[begin - 1] == '-' || text[begin - 1] == '.'))
      --begin;
    out.append(text, copied, begin - copied);
    out += redact_url(std::string_view(text).substr(begin, end - begin));
    copied = end;
    sep = end;
  }
  out.append(text, copied);
  return out;
}

std::string scrub_secrets(std::string_view text, std::string_view url) {
  return scrub_secrets(text, std::initializer_list<std::string_view>{url});
}

std::string scrub_secrets(std::string_view text, std::initializer_list<std::string_view> urls,
                          std::size_t enough) {
  return scrub_secrets(text, std::span<const std::string_view>(urls.begin(), urls.size()), enough);
}

std::string scrub_secrets(std::string_view text, std::span<const std::string_view> urls,
                          std::size_t enough) {
  std::vector<Pattern> pieces;
  for (std::string_view url : urls) add_secret_forms(url, pieces);
  // Secrets of one or two characters would match ordinary words.
  std::erase_if(pieces, [](const Pattern& piece) { return piece.text.size() < 3; });
  std::size_t total = 0;
  for (const Pattern& piece : pieces) total += piece.text.size();
  if (total > kMaxSecretBytes) return std::string(kRedacted);
  return redact_occurrences(text, pieces, enough);
}

}  // namespace velmora::cloud
