#pragma once
// The HTTP transport: one thread that drives every transfer of a runtime with
// one libcurl multi handle (HTTP/1.1 and HTTP/2 multiplexing, TLS verified), and
// the timers that retry waits sleep on. Coroutines await a transfer or a sleep;
// the I/O thread only moves bytes and hands them back to their executor.
//
// Every transfer has a body cap: a server that sends more than the caller can
// use is cut off, so no answer costs memory out of proportion to the request.

#include <atomic>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "cloud/src/task.hpp"

namespace velmora::cloud {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Set to abandon transfers and retries that nobody waits for any more.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct HttpRequest {
  std::string method = "GET";  // GET, HEAD or POST
  std::string url;
  Headers headers;             // sent in this order
  std::string body;            // POST only
  std::uint64_t max_body = 1 << 20;   // more body bytes end the transfer
  std::uint64_t size_hint = 0;        // expected body bytes, to size the buffer once
  CancelFlag cancel;
};

// A failure of the transport rather than an answer of the server.
struct TransportError {
  enum class Kind {
    Timeout,    // the request's time limit ran out
    Connect,    // no connection could be made (refused, unresolvable, proxy)
    Body,       // the body broke off after the head arrived
    Overflow,   // the body exceeded the request's cap
    Cancelled,  // abandoned by the caller
    Tls,        // the server's certificate did not verify
    Refused,    // a link, or a redirect's target, that is not requested
    Other,      // TLS handshake, protocol and the rest
  };
  Kind kind = Kind::Other;
  std::string description;  // the library's own text, the secrets of the links it went to taken out

  // Whether no further attempt can end otherwise: a certificate that does not
  // verify now will not verify in a moment, nor is a refused link requested.
  bool permanent() const noexcept { return kind == Kind::Tls || kind == Kind::Refused; }
};

struct HttpResponse {
  std::uint16_t status = 0;
  Headers headers;  // names in lower case, in arrival order
  std::vector<std::uint8_t> body;
  // A failure after the head arrived (the body is then incomplete).
  std::optional<TransportError> body_error;
  // The links the request was redirected to, in order: their secrets (user
  // information, signed queries) are the request's own once it went there,
  // and a server may quote them back.
  std::vector<std::string> redirects;

  // The first header of that (lower-case) name.
  const std::string* header(std::string_view name) const;
  std::string text() const { return std::string(body.begin(), body.end()); }
};

// An answer (possibly with a broken body), or no answer at all.
using TransferResult = std::variant<HttpResponse, TransportError>;

// A connection pool with the shared client settings; each HTTP client has its
// own, so that one client's connections serve all of its requests.
class ConnectionPool;
std::shared_ptr<ConnectionPool> make_connection_pool();  // throws TransportError

struct TransferSettings {
  std::chrono::milliseconds timeout{30000};  // the whole request, body included
};

class IoLoop {
 public:
  // Starts the I/O thread under `thread_name`; throws std::runtime_error or
  // std::system_error when it cannot.
  explicit IoLoop(const std::string& thread_name);
  ~IoLoop();
  IoLoop(const IoLoop&) = delete;
  IoLoop& operator=(const IoLoop&) = delete;

  // Runs one transfer; `done` is called on the I/O thread. The pool must outlive it.
  void submit(const HttpRequest& request, const TransferSettings& settings, ConnectionPool* pool,
              std::function<void(TransferResult)> done);
  // Calls `fire` on the I/O thread once `delay` has passed.
  void schedule(std::chrono::milliseconds delay, std::function<void()> fire);
  // Runs `work` on the I/O thread.
  void post(std::function<void()> work);

  bool on_loop_thread() const noexcept { return std::this_thread::get_id() == thread_id_; }

  struct State;

 private:
  void run();

  std::unique_ptr<State> state_;
  std::thread thread_;
  std::atomic<std::thread::id> thread_id_{};
};

// Resumes `handle` under `call` on `executor`, or right here when there is none.
void resume_on(Executor* executor, std::coroutine_handle<> handle, CallToken call);

// co_await TransferAwaiter{...}: runs one transfer and stores its result in
// `*result`. Awaiters hold only pointers and plain values: this compiler may
// destroy a co_await temporary twice, which must then cost nothing.
struct TransferAwaiter {
  IoLoop* loop;
  const HttpRequest* request;
  TransferSettings settings;
  ConnectionPool* pool;
  TransferResult* result;

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    Executor* executor = current_executor();
    TransferResult* out = result;
    loop->submit(*request, settings, pool,
                 [out, executor, handle, call = share_current_cancellation()](TransferResult r) {
                   *out = std::move(r);
                   resume_on(executor, handle, call);
                 });
  }
  void await_resume() const noexcept {}
};

// co_await sleep(loop, delay): suspends the calling task, never a thread.
struct SleepAwaiter {
  IoLoop& loop;
  std::chrono::milliseconds delay;

  bool await_ready() const noexcept { return delay.count() <= 0; }
  void await_suspend(std::coroutine_handle<> handle) {
    Executor* executor = current_executor();
    loop.schedule(delay, [executor, handle, call = share_current_cancellation()] {
      resume_on(executor, handle, call);
    });
  }
  void await_resume() const noexcept {}
};

inline SleepAwaiter sleep_for(IoLoop& loop, std::chrono::milliseconds delay) {
  return {loop, delay};
}

}  // namespace velmora::cloud
