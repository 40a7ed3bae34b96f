#pragma once
// Reading a remote file by byte ranges: one range with its checks and body
// retries, the merging of nearby ranges into one request, and batches read at
// most six at a time. Every answer says which file it comes from (its length
// and ETag), so that a caller holding that file's header can tell when the
// bytes come from another file.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cloud/src/auth.hpp"
#include "cloud/src/cloud_error.hpp"
#include "cloud/src/file_version.hpp"
#include "cloud/src/http.hpp"
#include "cloud/src/task.hpp"

// Coroutine parameters: inputs the caller keeps alive while it awaits are taken
// by reference; by-value parameters are always passed moved. (This compiler may
// destroy a temporary made for a coroutine argument twice.)

namespace velmora::cloud {

using Bytes = std::vector<std::uint8_t>;

// A range answer from another file than the one its caller expected (a new
// object behind the same path): an HTTP error whose text names the URL.
class FileChanged : public CloudError {
 public:
  explicit FileChanged(const std::string& shown_url);
};

// One requested range's bytes, a view into a body that it shares with the
// ranges that name the same bytes or were fetched in the same request.
struct RangeBody {
  std::shared_ptr<const Bytes> owner;
  std::span<const std::uint8_t> bytes;
};

struct RangeRequest {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // at least 1
};

struct CoalescedRange {
  struct Member {
    std::size_t index;              // position in the caller's list
    std::uint64_t offset_in_group;
    std::uint64_t length;
  };
  std::vector<Member> members;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Ranges that start at most this far past the current group's end join it.
inline constexpr std::uint64_t kCoalesceGap = 4096;
// Range reads in flight at once in one batch.
inline constexpr std::size_t kMaxRangesInFlight = 6;
// Extra body bytes accepted beyond a requested range before the read is cut off.
inline constexpr std::uint64_t kBodySlack = 4096;

// Groups the ranges by offset (stable for equal offsets); `requests` must not be empty.
std::vector<CoalescedRange> coalesce_ranges(std::span<const RangeRequest> requests);

// One range: a GET with "Range: bytes=a-b" that must be answered with 206 for
// exactly that start; a body that breaks off is requested again. When
// `expected` is given, an answer (206, or 416 past the end) from another file
// throws FileChanged. When `answered` is given, it receives what the answer
// states of its file.
Task<Bytes> fetch_range(const HttpClient& client, const std::string& url, std::uint64_t offset,
                        std::uint64_t length, const CloudAuth& auth, CancelFlag cancel = {},
                        const FileVersion* expected = nullptr, FileVersion* answered = nullptr);

// The ranges, at most six in flight, results in request order; the first
// failure fails the batch and abandons the reads still running.
Task<std::vector<Bytes>> fetch_ranges_parallel(const HttpClient& client, const std::string& url,
                                               std::vector<RangeRequest> requests,
                                               const CloudAuth& auth,
                                               const FileVersion* expected = nullptr);

// The ranges with nearby ones merged into one request each; each result is a
// view into its group's body (members beyond a short body are read alone). A
// range the list holds more than once is fetched once, and its results share
// the bytes.
Task<std::vector<RangeBody>> fetch_ranges(const HttpClient& client, const std::string& url,
                                          std::vector<RangeRequest> requests,
                                          const CloudAuth& auth,
                                          const FileVersion* expected = nullptr);

}  // namespace velmora::cloud
