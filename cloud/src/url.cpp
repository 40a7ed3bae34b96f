#include "cloud/src/url.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace velmora::cloud {

std::string normalize_url(std::string_view url, std::string_view object_store) {
  constexpr std::string_view kScheme = "s3://";
  if (!url.starts_with(kScheme)) return std::string(url);
  const std::string_view rest = url.substr(kScheme.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::string(url);
  const auto scheme_end = object_store.find("://");
  const std::string_view scheme =
      scheme_end == std::string_view::npos ? "https" : object_store.substr(0, scheme_end);
  const std::string_view host =
      scheme_end == std::string_view::npos ? object_store : object_store.substr(scheme_end + 3);
  std::string out(scheme);
  out += "://";
  out += rest.substr(0, slash);
  out += '.';
  out += host;
  out += rest.substr(slash);
  return out;
}

std::string_view without_query(std::string_view url) { return url.substr(0, url.find('?')); }

std::string redact_url(std::string_view url) {
  const auto q = url.find('?');
  if (q == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, q)) + "?<redacted>";
}

std::string scrub_query(std::string text, std::string_view url) {
  const auto q = url.find('?');
  if (q == std::string_view::npos || q + 1 >= url.size()) return text;
  // Fragments of the query (a token cut at "&") are secret too. Every place
  // they occur in the text is found first and replaced once: replacing as we
  // go would let a piece match inside an inserted "<redacted>" (a piece
  // "red" then grew the text for ever).
  const std::string_view query = url.substr(q + 1);
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // [begin, end) of text
  for (std::size_t start = 0; start <= query.size();) {
    auto end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    for (std::string_view piece : {query, query.substr(start, end - start)}) {
      if (piece.size() < 3) continue;
      for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        spans.emplace_back(at, at + piece.size());
    }
    start = end + 1;
  }
  if (spans.empty()) return text;
  std::sort(spans.begin(), spans.end());
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < spans.size();) {
    std::size_t end = spans[i].second;
    std::size_t j = i + 1;
    for (; j < spans.size() && spans[j].first <= end; ++j) end = std::max(end, spans[j].second);
    out.append(text, copied, spans[i].first - copied);
    out += "<redacted>";
    copied = end;
    i = j;
  }
  out.append(text, copied);
  return out;
}

}  // namespace velmora::cloud
