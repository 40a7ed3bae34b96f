/*
 * Reads byte ranges of one remote file over HTTP. fetch_ranges fetches a range listed twice only
 * once, and fetch_merged_ranges joins nearby ranges through coalesce_ranges into fewer requests.
 * fetch_ranges_parallel keeps at most kMaxRangesInFlight of those requests running under one
 * shared cancel flag. fetch_range sends one request and checks its status and its Content-Range,
 * and when `expected` is given it also checks that the length and ETag still match the file. Each
 * result is a RangeBody: a view into a body that all views cut from one answer share.
 */
#include "cloud/src/ranged_read.hpp"

#include <algorithm>
#include <charconv>
#include <deque>
#include <exception>
#include <map>
#include <numeric>
#include <optional>

#include "cloud/src/cloud_error.hpp"
#include "cloud/src/url.hpp"

namespace velmora::cloud {
namespace {

struct ContentRange {
  std::optional<std::uint64_t> first, last;  // absent for "bytes */size"
  std::optional<std::uint64_t> size;         // absent for ".../*"
};

// Only a whole run of decimal digits that fits in 64 bits is a number: "", "12a", "+1" or a value
// past UINT64_MAX give nothing rather than a prefix.
std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// "bytes 0-99/1000", "bytes */1000"; nothing for anything else.
std::optional<ContentRange> parse_content_range(const std::string* header) {
  if (!header) return std::nullopt;
  std::string_view v = *header;
  if (!v.starts_with("bytes ")) return std::nullopt;
  v.remove_prefix(6);
  const auto slash = v.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  ContentRange out;
  const std::string_view span = v.substr(0, slash), size = v.substr(slash + 1);
  if (size != "*") {
    out.size = number(size);
    if (!out.size) return std::nullopt;
  }
  if (span != "*") {
    const auto dash = span.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    out.first = number(span.substr(0, dash));
    out.last = number(span.substr(dash + 1));
    // An inverted span such as "bytes 9-5/10" is refused like a malformed one.
    if (!out.first || !out.last || *out.last < *out.first) return std::nullopt;
  }
  return out;
}

// What an answer states of its file: the total of its Content-Range and its
// ETag (a value of other than visible ASCII counts as none).
FileVersion version_of(const HttpResponse& response, const std::optional<ContentRange>& range) {
  FileVersion v;
  if (range && range->size) v.length = *range->size;
  if (const std::string* etag = response.header("etag"); etag && is_visible_ascii(*etag))
    v.etag = *etag;
  return v;
}

}  // namespace

// An Http error with no status code, naming the URL as given.
FileChanged::FileChanged(const std::string& shown_url)
    : CloudError(cloud_error_kind::Http{
          std::nullopt, shown_url + " changed while it was read: an answer states another "
                                    "length or ETag than the file had when its header was read"}) {}

std::vector<CoalescedRange> coalesce_ranges(std::span<const RangeRequest> requests) {
  std::vector<std::size_t> order(requests.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The sort is stable, so requests at one offset keep their input order within a group.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return requests[a].offset < requests[b].offset;
  });
  std::vector<CoalescedRange> groups;
  for (std::size_t index : order) {
    const RangeRequest& r = requests[index];
    // A request joins the last group when it starts no more than kCoalesceGap bytes past that
    // group's end. With a gap of G after (0,100), a request at 100+G joins and one at 101+G starts
    // a new group.
    if (groups.empty() || r.offset > groups.back().offset + groups.back().length + kCoalesceGap) {
      groups.push_back(CoalescedRange{{{index, 0, r.length}}, r.offset, r.length});
      continue;
    }
    CoalescedRange& g = groups.back();
    g.members.push_back({index, r.offset - g.offset, r.length});
    // Uses max because a member may lie wholly inside the group: (0,100) then (10,20) leaves the
    // length at 100.
    g.length = std::max(g.length, r.offset + r.length - g.offset);
  }
  return groups;
}

Task<Bytes> fetch_range(const HttpClient& client, const std::string& given_url,
                        std::uint64_t offset, std::uint64_t length, const CloudAuth& auth,
                        CancelFlag cancel, const FileVersion* expected, FileVersion* answered) {
  const std::string url = client.normalize(given_url);
  // Every error message names this redacted form of the URL.
  const std::string shown = redact_url(url);
  Headers signed_headers;
  auth.sign_request(url, "GET", signed_headers);
  HttpRequest request;
  request.url = url;
  request.headers.emplace_back(
      "Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1));
  request.headers.insert(request.headers.end(), signed_headers.begin(), signed_headers.end());
  // A body may exceed the request by kBodySlack; the sum saturates at UINT64_MAX instead of
  // wrapping.
  request.max_body = length > UINT64_MAX - kBodySlack ? UINT64_MAX : length + kBodySlack;
  // Room for all a server may send at once: a body that outgrew a buffer
  // sized to the request would cost twice its size.
  request.size_hint = request.max_body;
  request.cancel = std::move(cancel);

  // One retry loop for the request: its status, its connection and its body
  // are retried together, never one loop inside another.
  TransferResult result = co_await client.execute_with_retry(std::move(request));
  // A transport failure that outlasts the retries becomes a CloudError carrying its description.
  if (auto* error = std::get_if<TransportError>(&result)) throw CloudError::http(error->description);
  HttpResponse& response = std::get<HttpResponse>(result);

  const auto content_range = parse_content_range(response.header("content-range"));
  const FileVersion version = version_of(response, content_range);
  // Only answers about the file's bytes speak for the file: an error page's
  // ETag is the page's own.
  if (expected && (response.status == 206 || response.status == 416) &&
      !same_file(*expected, version))
    throw FileChanged(shown);
  if (response.status == 416) {
    // A range past the end of the file: a corrupt offset in the file's header.
    std::string reason = "byte range at offset " + std::to_string(offset) +
                         " lies beyond the end of the file";
    if (content_range && content_range->size)
      reason += " (" + std::to_string(*content_range->size) + " bytes)";
    throw CloudError::invalid_tiff(reason);
  }
  // This comes after the 416 case, so a range past the end is reported as a corrupt file rather
  // than as an HTTP status.
  if (response.status < 200 || response.status > 299)
    throw CloudError::http_status(response.status, shown);
  // A 2xx other than 206, such as a 200 with the whole file, means the server ignored the Range
  // header.
  if (response.status != 206) throw CloudError::range_not_supported(shown);
  // Only the start is compared here; the announced end is checked against the body below.
  if (content_range && content_range->first && *content_range->first != offset)
    throw CloudError::http("server answered the range at offset " + std::to_string(offset) +
                           " of " + shown + " with bytes from offset " +
                           std::to_string(*content_range->first));

  if (response.body_error) {
    const TransportError& error = *response.body_error;
    // Timeouts and body failures get a message naming the attempts made; any other kind is
    // reported by its own description.
    if (error.kind != TransportError::Kind::Timeout && error.kind != TransportError::Kind::Body)
      throw CloudError::http(error.description);
    throw CloudError::http("response body transfer failed after " +
                           std::to_string(client.max_retries() + 1) +
                           " attempts (likely server-side throttling under concurrent range "
                           "requests): " + shown + ": " + error.description);
  }
  // A body shorter than the span Content-Range announces is refused. A longer one passes, and an
  // answer without a span is not checked.
  if (content_range && content_range->first &&
      response.body.size() < *content_range->last - *content_range->first + 1)
    throw CloudError::http("range answer for " + shown + " holds " +
                           std::to_string(response.body.size()) + " bytes but announces " +
                           std::to_string(*content_range->last - *content_range->first + 1));
  // The answer's version is written only when the read succeeded.
  if (answered) *answered = version;
  co_return std::move(response.body);
}

Task<std::vector<Bytes>> fetch_ranges_parallel(const HttpClient& client, const std::string& url,
                                               std::vector<RangeRequest> requests,
                                               const CloudAuth& auth,
                                               const FileVersion* expected) {
  // One flag for the whole batch: each task gets its own handle to it, so setting it reaches every
  // read still running.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::vector<Bytes> results;
  results.reserve(requests.size());
  std::deque<Task<Bytes>> in_flight;
  std::size_t next = 0;
  std::exception_ptr failure;
  // Only the oldest task is awaited while up to kMaxRangesInFlight run, so results[i] answers
  // requests[i].
  while (results.size() < requests.size()) {
    while (in_flight.size() < kMaxRangesInFlight && next < requests.size()) {
      CancelFlag shared_cancel = cancel;
      in_flight.push_back(fetch_range(client, url, requests[next].offset, requests[next].length,
                                      auth, std::move(shared_cancel), expected));
      // It is started here so that it runs while older tasks are awaited.
      in_flight.back().start();
      ++next;
    }
    try {
      results.push_back(co_await in_flight.front());
    } catch (...) {
      failure = std::current_exception();
    }
    // The task is popped before the break, so the failed task is not awaited again below.
    in_flight.pop_front();
    if (failure) break;
  }
  if (failure) {
    // The reads still running are told to stop; each is awaited so that none
    // outlives the batch.
    cancel->store(true);
    // Errors of the cancelled reads are dropped; the caller sees only the first failure.
    for (auto& task : in_flight) {
      try {
        (void)co_await task;
      } catch (...) {
      }
    }
    std::rethrow_exception(failure);
  }
  co_return results;
}

namespace {

// The distinct ranges of a list, in first-seen order, and where each request's
// range is among them.
struct DistinctRanges {
  std::vector<RangeRequest> ranges;
  std::vector<std::size_t> slot;
};

// For example, (0,10), (20,5), (0,10) give the ranges (0,10), (20,5) and the slots 0, 1, 0.
DistinctRanges distinct_ranges(std::span<const RangeRequest> requests) {
  DistinctRanges out;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> seen;
  out.slot.reserve(requests.size());
  for (const RangeRequest& r : requests) {
    // try_emplace inserts only a pair not seen before; either way found.first holds that pair's
    // index in ranges.
    const auto found = seen.try_emplace({r.offset, r.length}, out.ranges.size());
    if (found.second) out.ranges.push_back(r);
    out.slot.push_back(found.first->second);
  }
  return out;
}

// One body as the shared owner of the views cut from it.
RangeBody whole(Bytes body) {
  // Copies of the result share this one body, which lives until its last view goes.
  auto owner = std::make_shared<const Bytes>(std::move(body));
  return RangeBody{owner, std::span<const std::uint8_t>(*owner)};
}

// Ranges that are all different, nearby ones merged into one request; each
// result is a view into its group's body.
Task<std::vector<RangeBody>> fetch_merged_ranges(const HttpClient& client, const std::string& url,
                                                 std::vector<RangeRequest> requests,
                                                 const CloudAuth& auth,
                                                 const FileVersion* expected) {
  const std::vector<CoalescedRange> groups = coalesce_ranges(requests);
  std::vector<RangeBody> results(requests.size());
  // As many groups as requests means nothing merged, so the ranges are fetched as they are.
  // Because fetch_ranges_parallel keeps request order, body i belongs to request i.
  if (groups.size() == requests.size()) {
    std::vector<Bytes> bodies =
        co_await fetch_ranges_parallel(client, url, std::move(requests), auth, expected);
    for (std::size_t i = 0; i < bodies.size(); ++i) results[i] = whole(std::move(bodies[i]));
    co_return results;
  }

  std::vector<RangeRequest> group_ranges;
  group_ranges.reserve(groups.size());
  for (const auto& g : groups) group_ranges.push_back({g.offset, g.length});
  std::vector<Bytes> bodies =
      co_await fetch_ranges_parallel(client, url, std::move(group_ranges), auth, expected);

  for (std::size_t g = 0; g < groups.size(); ++g) {
    const RangeBody group = whole(std::move(bodies[g]));
    for (const auto& m : groups[g].members) {
      // An answer may hold fewer bytes than its group asked for. A member reaching past them is
      // fetched by itself, one at a time and without the cancel flag.
      if (m.offset_in_group + m.length <= group.bytes.size()) {
        results[m.index] = {group.owner, group.bytes.subspan(m.offset_in_group, m.length)};
      } else {
        results[m.index] = whole(co_await fetch_range(client, url, requests[m.index].offset,
                                                      requests[m.index].length, auth, {},
                                                      expected));
      }
    }
  }
  co_return results;
}

}  // namespace

Task<std::vector<RangeBody>> fetch_ranges(const HttpClient& client, const std::string& url,
                                          std::vector<RangeRequest> requests,
                                          const CloudAuth& auth, const FileVersion* expected) {
  // No ranges means no request at all.
  if (requests.empty()) co_return std::vector<RangeBody>{};
  // A range listed twice (tiles that share one body) is fetched once, and
  // its results share the bytes.
  DistinctRanges distinct = distinct_ranges(requests);
  std::vector<RangeBody> bodies =
      co_await fetch_merged_ranges(client, url, std::move(distinct.ranges), auth, expected);
  std::vector<RangeBody> results(requests.size());
  // Requests for one range get copies of one RangeBody and so share its owner.
  for (std::size_t i = 0; i < requests.size(); ++i) results[i] = bodies[distinct.slot[i]];
  co_return results;
}

}  // namespace velmora::cloud
