/*
 * Runs HTTP requests as coroutines on the runtime's IO loop over one connection pool per client.
 * execute_with_retry builds the COG retry policy and hands with_retries an attempt that calls
 * send, which checks cancellation and awaits a transfer into a local result; head wraps this for a
 * HEAD probe. shared_client builds its client lazily, once per process, under a mutex.
 */
#include "cloud/src/http.hpp"

#include <mutex>
#include <stdexcept>

#include "cancellation.hpp"
#include "cloud/src/cloud_error.hpp"
#include "cloud/src/retry_after.hpp"
#include "per_process.hpp"

namespace velmora::cloud {
namespace {

bool cancellation_requested() {
  const CancellationToken* token = current_cancellation();
  // With no current token, nothing counts as cancelled.
  return token && token->cancelled();
}

bool retriable_status(std::uint16_t status) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

}  // namespace

// Tab is the only control byte allowed; DEL and every byte above 0x7e fail, and an empty value
// passes.
bool is_visible_ascii(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

HttpClient::HttpClient(Runtime& runtime, HttpClientOptions options)
    : runtime_(&runtime), options_(std::move(options)) {
  try {
    // Either failure becomes CloudError::http, carrying the transport's description or the
    // exception's message.
    pool_ = make_connection_pool();
  } catch (const TransportError& e) {
    throw CloudError::http(e.description);
  } catch (const std::exception& e) {
    throw CloudError::http(e.what());
  }
}

Task<TransferResult> HttpClient::send(const HttpRequest& request) const {
  // Cancellation comes back as a Cancelled TransportError rather than an exception; the retry
  // policy retries only Timeout and Connect failures, so it ends the attempts at once.
  if ((request.cancel && request.cancel->load()) || cancellation_requested())
    co_return TransportError{TransportError::Kind::Cancelled, "request cancelled"};
  TransferResult result;
  // The awaiter writes into `result`, which stays alive in this coroutine frame while the transfer
  // runs.
  co_await TransferAwaiter{&io(), &request, TransferSettings{options_.timeout}, pool_.get(), &result};
  co_return result;
}

RetryPolicy<TransferResult> cog_request_policy(std::uint32_t max_retries) {
  using Kind = TransportError::Kind;
  RetryPolicy<TransferResult> policy;
  // The default of 3 retries gives 4 attempts in all.
  policy.attempts = max_retries + 1;
  policy.backoff = [](std::uint32_t attempt) { return backoff_delay(attempt); };
  policy.retried = [](const TransferResult& result) {
    if (const auto* error = std::get_if<TransportError>(&result))
      return error->kind == Kind::Timeout || error->kind == Kind::Connect;
    const auto& response = std::get<HttpResponse>(result);
    if (retriable_status(response.status)) return true;
    // A range whose body broke off is asked for again, whole.
    return response.status == 206 && response.body_error &&
           (response.body_error->kind == Kind::Timeout || response.body_error->kind == Kind::Body);
  };
  policy.retry_after = [](const TransferResult& result) -> std::optional<std::chrono::milliseconds> {
    const auto* response = std::get_if<HttpResponse>(&result);
    // Only the Retry-After of a retriable status is read; without a usable one the back-off delay
    // applies.
    if (!response || !retriable_status(response->status)) return std::nullopt;
    const std::string* value = response->header("retry-after");
    if (!value || !is_visible_ascii(*value)) return std::nullopt;
    // The current Unix time lets a Retry-After given as a date become a wait.
    return parse_retry_after(*value, unix_seconds_now());
  };
  return policy;
}

Task<TransferResult> HttpClient::execute_with_retry(HttpRequest request) const {
  const RetryPolicy<TransferResult> policy = cog_request_policy(options_.max_retries);
  // The lambda holds `request` by reference; it is this coroutine's own by-value parameter, alive
  // until with_retries finishes, and each attempt sends it unchanged, signature included.
  auto attempt = [&](std::uint32_t) { return send(request); };
  co_return co_await with_retries(io(), policy, std::move(attempt));
}

Task<HeadInfo> HttpClient::head(const std::string& url, const CloudAuth& auth) const {
  HttpRequest request;
  request.method = "HEAD";
  request.url = normalize(url);
  auth.sign_request(request.url, "HEAD", request.headers);
  TransferResult result = co_await execute_with_retry(std::move(request));
  // Only a transport failure throws; an HTTP error status comes back in `info.status`.
  if (auto* error = std::get_if<TransportError>(&result)) throw CloudError::http(error->description);
  const auto& response = std::get<HttpResponse>(result);
  HeadInfo info;
  info.status = response.status;
  // Any value containing "bytes" counts, e.g. "bytes" or "none, bytes".
  if (const std::string* ranges = response.header("accept-ranges"))
    info.accepts_ranges = is_visible_ascii(*ranges) && ranges->find("bytes") != std::string::npos;
  if (const std::string* length = response.header("content-length");
      length && is_visible_ascii(*length))
    info.content_length = parse_unsigned_decimal(*length);
  co_return info;
}

std::shared_ptr<HttpClient> shared_client() {
  // One per process: a forked child has none of the parent's transfers, and
  // must not share its connections with the parent.
  struct Slot {
    std::mutex mutex;
    std::shared_ptr<HttpClient> client;
  };
  static PerProcess<Slot> slot([] { return std::make_unique<Slot>(); });
  auto& [mutex, client] = slot.get();
  std::lock_guard lock(mutex);
  // Built on the first call under the lock, so concurrent first calls make only one client.
  if (!client) {
    try {
      client = std::make_shared<HttpClient>(shared_runtime().get(), HttpClientOptions{});
    } catch (const CloudError& e) {
      if (e.is<cloud_error_kind::Network>()) throw;  // the runtime's stored failure
      // An internal failure, not a CloudError: nothing is stored, so a later
      // call tries again.
      throw std::runtime_error("the process-wide shared HTTP client failed to build: " +
                               e.debug());
    }
  }
  return client;
}

}  // namespace velmora::cloud
