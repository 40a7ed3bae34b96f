#include "cloud/src/http.hpp"

#include <stdexcept>
#include <mutex>

#include "cloud/src/cloud_error.hpp"
#include "cloud/src/retry_after.hpp"

namespace velmora::cloud {
namespace {

bool retriable_status(std::uint16_t status) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}


}  // namespace

bool is_visible_ascii(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

HttpClient::HttpClient(Runtime& runtime, HttpClientOptions options)
    : runtime_(&runtime), options_(std::move(options)) {
  try {
    pool_ = make_connection_pool();
  } catch (const TransportError& e) {
    throw CloudError::http(e.description);
  } catch (const std::exception& e) {
    throw CloudError::http(e.what());
  }
}

Task<TransferResult> HttpClient::send(const HttpRequest& request) const {
  TransferResult result;
  co_await TransferAwaiter{&io(), &request, TransferSettings{options_.timeout}, pool_.get(), &result};
  co_return result;
}

Task<TransferResult> HttpClient::execute_with_retry(HttpRequest request) const {
  std::optional<TransportError> last_error;
  std::optional<std::chrono::milliseconds> pending_delay;
  for (std::uint32_t attempt = 0; attempt <= options_.max_retries; ++attempt) {
    if (attempt > 0) {
      const auto delay = pending_delay ? *pending_delay : backoff_delay(attempt);
      pending_delay.reset();
      co_await sleep_for(io(), delay);
    }
    if (request.cancel && request.cancel->load())
      co_return TransportError{TransportError::Kind::Cancelled, "request cancelled"};

    TransferResult result = co_await send(request);
    if (auto* error = std::get_if<TransportError>(&result)) {
      if (error->kind == TransportError::Kind::Timeout ||
          error->kind == TransportError::Kind::Connect) {
        last_error = std::move(*error);
        continue;
      }
      co_return result;
    }
    auto& response = std::get<HttpResponse>(result);
    if (retriable_status(response.status) && attempt < options_.max_retries) {
      if (const std::string* value = response.header("retry-after");
          value && is_visible_ascii(*value)) {
        if (auto wait = parse_retry_after(*value, unix_seconds_now())) pending_delay = *wait;
      }
      continue;
    }
    co_return result;
  }
  co_return std::move(*last_error);
}

Task<HeadInfo> HttpClient::head(const std::string& url, const CloudAuth& auth) const {
  HttpRequest request;
  request.method = "HEAD";
  request.url = normalize(url);
  auth.sign_request(request.url, "HEAD", request.headers);
  TransferResult result = co_await execute_with_retry(std::move(request));
  if (auto* error = std::get_if<TransportError>(&result)) throw CloudError::http(error->description);
  const auto& response = std::get<HttpResponse>(result);
  HeadInfo info;
  info.status = response.status;
  if (const std::string* ranges = response.header("accept-ranges"))
    info.accepts_ranges = is_visible_ascii(*ranges) && ranges->find("bytes") != std::string::npos;
  if (const std::string* length = response.header("content-length");
      length && is_visible_ascii(*length))
    info.content_length = parse_unsigned_decimal(*length);
  co_return info;
}

std::shared_ptr<HttpClient> shared_client() {
  static std::mutex mutex;
  static std::shared_ptr<HttpClient> client;
  std::lock_guard lock(mutex);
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
