#include "cloud/src/transport.hpp"

#include <curl/curl.h>
#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <queue>
#include <set>
#include <stdexcept>

#include "cancellation.hpp"
#include "cloud/src/redirect_target.hpp"
#include "cloud/src/url.hpp"

namespace velmora::cloud {

const std::string* HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return &value;
  return nullptr;
}

void resume_on(Executor* executor, std::coroutine_handle<> handle, CallToken call) {
  if (executor) {
    executor->post(handle, std::move(call));
  } else {
    CancellationScope scope(call.get());
    handle.resume();
  }
}

namespace {

// The HTTP library's one-time set-up runs when the module is loaded, on the
// loading thread, before any thread of ours exists. Run on first use instead,
// it could be halfway done by another thread when the process forks, and the
// child would wait on it for good.
const CURLcode g_global_init = curl_global_init(CURL_GLOBAL_DEFAULT);

void global_init() {
  if (const CURLcode code = g_global_init; code != CURLE_OK)
    throw std::runtime_error(std::string("HTTP library initialisation failed: ") +
                             curl_easy_strerror(code));
}

// A request that is not made: its link is not one we fetch.
struct RefusedLink : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

// One pool per client: the connection cache (and DNS and TLS sessions) of a
// libcurl share handle. Transfers of a client may run on any loop, so the share
// is locked.
class ConnectionPool {
 public:
  ConnectionPool() : share_(curl_share_init()) {
    if (!share_) throw TransportError{TransportError::Kind::Other, "cannot create connection pool"};
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &ConnectionPool::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &ConnectionPool::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    for (curl_lock_data data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
      curl_share_setopt(share_, CURLSHOPT_SHARE, data);
  }
  ~ConnectionPool() { curl_share_cleanup(share_); }
  CURLSH* get() const noexcept { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<ConnectionPool*>(self)->mutexes_[slot(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<ConnectionPool*>(self)->mutexes_[slot(data)].unlock();
  }
  static std::size_t slot(curl_lock_data data) {
    return std::min<std::size_t>(static_cast<std::size_t>(data), kSlots - 1);
  }
  static constexpr std::size_t kSlots = CURL_LOCK_DATA_LAST + 1;

  CURLSH* share_;
  std::mutex mutexes_[kSlots];
};

std::shared_ptr<ConnectionPool> make_connection_pool() {
  global_init();
  return std::make_shared<ConnectionPool>();
}

namespace {

// How often the loop looks for transfers and timers of cancelled calls while
// any are pending.
constexpr int kCancelCheckMs = 100;

bool is_cancelled(const CallToken& call) {
  return call && call->cancelled();
}

// One running transfer: the easy handle, what has arrived, and whom to tell.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  ConnectionPool* pool = nullptr;
  std::string url;
  std::uint64_t max_body = 0;
  CancelFlag cancel;
  CallToken call;  // of the call that started it
  std::function<void(TransferResult)> done;
  char error_text[CURL_ERROR_SIZE] = {};

  HttpResponse response;
  std::optional<RedirectTarget> link;  // where the request went last (it follows redirects)
  std::optional<std::string> location;  // of the current head, as the library reads it
  std::string refused_redirect;  // why a redirect was not followed, if one was not
  bool head_complete = false;  // a final response head has arrived
  bool overflowed = false;

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(header_list);
  }

  bool abandoned() const noexcept {
    return (cancel && cancel->load(std::memory_order_relaxed)) || is_cancelled(call);
  }
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Header lines, one per call. A status line starts a new head (after an interim
// 1xx or a redirect); the blank line ends it. A head is final unless it is
// interim or a redirect that will be followed; a redirect's target is noted
// with the answer. The target is the library's own reading of the head's
// first Location, the one it follows.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    t->location.reset();
    t->head_complete = false;
    return line.size();
  }
  if (trim(line).empty()) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    // A proxy's answer to CONNECT leaves the response code at 0: not the server's head.
    const bool interim = status < 200;
    const bool redirect = status >= 300 && status < 400 && t->location && t->link;
    if (redirect) {
      // A target we would not request is not followed: the library would read
      // "http:///user:pass@host/" as a link to that host with those credentials.
      if (const std::string_view refusal = redirect_refusal(t->link->current(), *t->location);
          !refusal.empty()) {
        t->refused_redirect = "redirect not followed: " + std::string(refusal);
        return 0;  // ends the transfer before the library follows it
      }
      // One the library cannot read, it does not follow: it ends the transfer.
      if (std::optional<std::string> target = t->link->follow(*t->location))
        t->response.redirects.push_back(std::move(*target));
    }
    if (!interim && !redirect) t->head_complete = true;
    return line.size();
  }
  if (!t->location) {
    if (const auto value = location_value(line)) t->location = std::string(*value);
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos)
    t->response.headers.emplace_back(lower(trim(line.substr(0, colon))),
                                     std::string(trim(line.substr(colon + 1))));
  return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->response.body.size() + n > t->max_body) {
    t->overflowed = true;
    return 0;  // ends the transfer
  }
  t->response.body.insert(t->response.body.end(), reinterpret_cast<std::uint8_t*>(data),
                          reinterpret_cast<std::uint8_t*>(data) + n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->abandoned() ? 1 : 0;
}

TransportError::Kind classify(CURLcode code, bool head_complete) {
  using Kind = TransportError::Kind;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return Kind::Timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return head_complete ? Kind::Other : Kind::Connect;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_WRITE_ERROR: return head_complete ? Kind::Body : Kind::Other;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CACERT_BADFILE: return Kind::Tls;
    default: return Kind::Other;
  }
}

std::unique_ptr<Transfer> make_transfer(const HttpRequest& request, const TransferSettings& settings,
                                        ConnectionPool* pool) {
  // The library reads the URL up to its first NUL: a text holding one would
  // be requested cut short, at another address than the caller's.
  if (request.url.find('\0') != std::string::npos)
    throw RefusedLink("URL using bad/illegal format: it holds a NUL character");
  // Only the web's two schemes, named in the URL and followed by an
  // authority: the library would fetch a text without a scheme
  // ("host:port/x.tif") as http, others as what they name, and would read a
  // host into "http:///host/x".
  if (const std::string_view refusal = refusal_of(request.url); !refusal.empty())
    throw RefusedLink(std::string(refusal));
  auto t = std::make_unique<Transfer>();
  t->easy = curl_easy_init();
  if (!t->easy) throw std::runtime_error("cannot create an HTTP transfer");
  t->pool = pool;
  t->url = request.url;
  t->link = RedirectTarget::at(request.url);
  t->max_body = request.max_body;
  t->cancel = request.cancel;
  t->call = share_current_cancellation();
  t->response.body.reserve(std::min<std::uint64_t>(request.size_hint, request.max_body));

  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_text);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  if (t->pool) curl_easy_setopt(e, CURLOPT_SHARE, t->pool->get());
  // Only the web's two schemes, for requests and for the redirects they follow:
  // a server must not send us to file:// or anywhere else.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  // Credentials go only where their link points: a redirect to another host
  // (or port, or scheme) carries only what its own link holds.
  curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);  // wait to multiplex rather than open more
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, 60L);  // idle connections are closed after 60 s
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());

  if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    // A HEAD has no body to delimit: its Content-Length is only information,
    // read by the caller. The library would fail the answer over a value it
    // cannot read (negative, say) where the caller just goes without it.
    curl_easy_setopt(e, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
  } else if (request.method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    t->header_list = curl_slist_append(t->header_list, line.c_str());
  }
  // No "Expect: 100-continue" round trip before a POST body.
  if (request.method == "POST") t->header_list = curl_slist_append(t->header_list, "Expect:");
  if (t->header_list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
  return t;
}

TransferResult finish(Transfer& t, CURLcode code) {
  using Kind = TransportError::Kind;
  if (code == CURLE_OK && !t.head_complete) {
    // A HEAD, or a body-less answer whose blank line we did not see: still an answer.
    t.head_complete = true;
  }
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L));

  if (code == CURLE_OK) return std::move(t.response);

  TransportError error;
  if (!t.refused_redirect.empty()) {
    error = {Kind::Refused, t.refused_redirect};
  } else if (t.overflowed) {
    error = {Kind::Overflow, "response body exceeds " + std::to_string(t.max_body) + " bytes"};
  } else if (code == CURLE_ABORTED_BY_CALLBACK && t.abandoned()) {
    error = {Kind::Cancelled, "request cancelled"};
  } else if (code == CURLE_OUT_OF_MEMORY && !t.head_complete) {
    // What the library reports when one header line exceeds its limit.
    error = {Kind::Other, "response header too large (a header line longer than " +
                              std::to_string(CURL_MAX_HTTP_HEADER) + " bytes)"};
  } else {
    std::string text = curl_easy_strerror(code);
    if (t.error_text[0]) text += std::string(": ") + t.error_text;
    std::vector<std::string_view> links{t.url};
    links.insert(links.end(), t.response.redirects.begin(), t.response.redirects.end());
    error = {classify(code, t.head_complete), scrub_secrets(text, links)};
  }
  if (!t.head_complete || t.response.status == 0) return error;
  t.response.body_error = std::move(error);
  return std::move(t.response);
}

}  // namespace

struct IoLoop::State {
  CURLM* multi = nullptr;
  std::mutex mutex;
  std::vector<std::function<void()>> commands;  // guarded by mutex
  bool stopping = false;                          // guarded by mutex

  struct Timer {
    std::chrono::steady_clock::time_point due;
    std::uint64_t order;
    std::function<void()> fire;
    CallToken call;  // of the call that set it
    bool operator>(const Timer& o) const { return std::tie(due, order) > std::tie(o.due, o.order); }
  };
  struct TimerQueue : std::priority_queue<Timer, std::vector<Timer>, std::greater<>> {
    // Takes out the timers of cancelled calls, earliest first.
    std::vector<Timer> take_cancelled() {
      const auto kept = std::partition(c.begin(), c.end(),
                                       [](const Timer& t) { return !is_cancelled(t.call); });
      std::vector<Timer> taken(std::make_move_iterator(kept), std::make_move_iterator(c.end()));
      if (taken.empty()) return taken;
      c.erase(kept, c.end());
      std::make_heap(c.begin(), c.end(), comp);
      std::sort(taken.begin(), taken.end(), [](const Timer& a, const Timer& b) { return b > a; });
      return taken;
    }
  };
  TimerQueue timers;  // loop thread only
  std::uint64_t timer_order = 0;
  std::set<void*> active;  // running transfers, loop thread only

  ~State() {
    if (multi) curl_multi_cleanup(multi);
  }
};

IoLoop::IoLoop(const std::string& thread_name) : state_(std::make_unique<State>()) {
  global_init();
  state_->multi = curl_multi_init();
  if (!state_->multi) throw std::runtime_error("cannot create the HTTP transfer driver");
  std::mutex started_mutex;
  std::condition_variable started;
  bool ready = false;
  thread_ = std::thread([&] {
    pthread_setname_np(pthread_self(), thread_name.substr(0, 15).c_str());
    thread_id_ = std::this_thread::get_id();
    {
      // Notified under the lock: the constructor, and with it `started`,
      // cannot end before the notification is done.
      std::lock_guard lock(started_mutex);
      ready = true;
      started.notify_one();
    }
    run();
  });
  std::unique_lock lock(started_mutex);
  started.wait(lock, [&] { return ready; });
}

IoLoop::~IoLoop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  curl_multi_wakeup(state_->multi);
  if (thread_.joinable()) thread_.join();
}

void IoLoop::post(std::function<void()> work) {
  {
    std::lock_guard lock(state_->mutex);
    state_->commands.push_back(std::move(work));
  }
  curl_multi_wakeup(state_->multi);
}

void IoLoop::schedule(std::chrono::milliseconds delay, std::function<void()> fire) {
  const auto due = std::chrono::steady_clock::now() + delay;
  post([this, due, fire = std::move(fire), call = share_current_cancellation()]() mutable {
    state_->timers.push(State::Timer{due, state_->timer_order++, std::move(fire), std::move(call)});
  });
}

void IoLoop::submit(const HttpRequest& request, const TransferSettings& settings,
                    ConnectionPool* pool, std::function<void(TransferResult)> done) {
  std::unique_ptr<Transfer> transfer;
  try {
    transfer = make_transfer(request, settings, pool);
  } catch (const std::exception& e) {
    const auto kind = dynamic_cast<const RefusedLink*>(&e) ? TransportError::Kind::Refused
                                                            : TransportError::Kind::Other;
    post([done = std::move(done), error = TransportError{kind, e.what()}] { done(error); });
    return;
  }
  transfer->done = std::move(done);
  post([this, raw = transfer.release()] {
    if (curl_multi_add_handle(state_->multi, raw->easy) != CURLM_OK) {
      std::unique_ptr<Transfer> t(raw);
      t->done(TransportError{TransportError::Kind::Other, "cannot start the HTTP transfer"});
      return;
    }
    state_->active.insert(raw);
  });
}

void IoLoop::run() {
  State& s = *state_;
  std::vector<std::function<void()>> commands;
  for (;;) {
    {
      std::lock_guard lock(s.mutex);
      if (s.stopping) break;
      commands.swap(s.commands);
    }
    for (auto& command : commands) command();
    commands.clear();

    // A cancelled call's transfers end at once and its timers fire early, so
    // that its waiting caller unwinds without waiting for the network.
    for (State::Timer& timer : s.timers.take_cancelled()) timer.fire();
    std::vector<void*> abandoned;
    for (void* p : s.active)
      if (static_cast<Transfer*>(p)->abandoned()) abandoned.push_back(p);
    for (void* p : abandoned) {
      std::unique_ptr<Transfer> t(static_cast<Transfer*>(p));
      curl_multi_remove_handle(s.multi, t->easy);
      s.active.erase(p);
      auto done = std::move(t->done);
      t.reset();
      done(TransportError{TransportError::Kind::Cancelled, "request cancelled"});
    }

    const auto now = std::chrono::steady_clock::now();
    while (!s.timers.empty() && s.timers.top().due <= now) {
      auto fire = std::move(const_cast<State::Timer&>(s.timers.top()).fire);
      s.timers.pop();
      fire();
    }

    int running = 0;
    curl_multi_perform(s.multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(s.multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      const CURLcode code = message->data.result;
      Transfer* raw = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
      curl_multi_remove_handle(s.multi, easy);
      s.active.erase(raw);
      std::unique_ptr<Transfer> t(raw);
      TransferResult result = finish(*t, code);
      auto done = std::move(t->done);
      t.reset();  // the easy handle goes before anyone resumes
      done(std::move(result));
    }

    int wait_ms = s.active.empty() && s.timers.empty() ? 1000 : kCancelCheckMs;
    if (!s.timers.empty()) {
      const auto until = std::chrono::duration_cast<std::chrono::milliseconds>(
          s.timers.top().due - std::chrono::steady_clock::now());
      wait_ms = static_cast<int>(std::clamp<long long>(until.count() + 1, 0, wait_ms));
    }
    {
      std::lock_guard lock(s.mutex);
      if (!s.commands.empty() || s.stopping) wait_ms = 0;
    }
    curl_multi_poll(s.multi, nullptr, 0, wait_ms, nullptr);
  }
  // Transfers still running when a loop stops end as cancelled, so that no
  // caller waits for ever.
  for (void* p : s.active) {
    std::unique_ptr<Transfer> t(static_cast<Transfer*>(p));
    curl_multi_remove_handle(s.multi, t->easy);
    auto done = std::move(t->done);
    t.reset();
    done(TransportError{TransportError::Kind::Cancelled, "request cancelled"});
  }
  s.active.clear();
}

}  // namespace velmora::cloud
