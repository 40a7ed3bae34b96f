#pragma once
// `HttpClient`: a connection pool with the request time limit and the retry
// count, and the retry policy every HEAD and ranged GET of a COG goes through.
// One process-wide client (30 s, 3 retries) serves every reader with the
// standard options.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/src/auth.hpp"
#include "cloud/src/retry.hpp"
#include "cloud/src/runtime.hpp"
#include "cloud/src/task.hpp"
#include "cloud/src/transport.hpp"
#include "cloud/src/url.hpp"

namespace velmora::cloud {

struct HttpClientOptions {
  std::chrono::milliseconds timeout{30000};  // one whole request
  std::uint32_t max_retries = 3;             // attempts after the first
  // Where s3:// links point (a setting so tests can serve them on loopback).
  std::string object_store{kObjectStoreEndpoint};
};

struct HeadInfo {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> content_length;
  bool accepts_ranges = false;
};

class HttpClient {
 public:
  // Throws CloudError::Http when the connection pool cannot be set up.
  HttpClient(Runtime& runtime, HttpClientOptions options);

  std::chrono::milliseconds timeout() const noexcept { return options_.timeout; }
  std::uint32_t max_retries() const noexcept { return options_.max_retries; }
  IoLoop& io() const noexcept { return runtime_->io(); }

  // The URL to request: s3:// links rewritten to the object store.
  std::string normalize(std::string_view url) const {
    return normalize_url(url, options_.object_store);
  }

  // One attempt (none when the request's cancel flag is already set).
  Task<TransferResult> send(const HttpRequest& request) const;

  // The request under `cog_request_policy`: the last answer, or the last
  // transport failure, comes back.
  Task<TransferResult> execute_with_retry(HttpRequest request) const;

  // HEAD probe: the status, Content-Length and whether "bytes" ranges are
  // announced. Throws CloudError::Http when no answer arrives.
  Task<HeadInfo> head(const std::string& url, const CloudAuth& auth) const;

 private:
  Runtime* runtime_;
  HttpClientOptions options_;
  std::shared_ptr<ConnectionPool> pool_;
};

// The attempts of one COG request (HEAD or ranged GET): max_retries + 1 in
// all. Time-outs and failed connections are retried, as are 429, 500, 502,
// 503 and 504 answers (after the wait their Retry-After asks for, at most
// 60 s) and partial answers whose body broke off or timed out; the waits are
// otherwise exponential back-off with clock jitter.
RetryPolicy<TransferResult> cog_request_policy(std::uint32_t max_retries);

// The process-wide client: 30 s, 3 retries, the shared runtime's loop (a
// forked child makes its own, with its own connections).
std::shared_ptr<HttpClient> shared_client();

// Whether a header value holds only visible ASCII and tabs (else it is ignored).
bool is_visible_ascii(std::string_view value);

}  // namespace velmora::cloud
