// Redirect targets read as the HTTP library reads them: generated Location
// forms served by the loopback server, each followed by a bare libcurl handle
// (the reference: where the library itself goes) and by the transport.

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <cstdio>
#include <vector>

#include "cloud/src/http.hpp"
#include "cloud/src/runtime.hpp"
#include "loopback_server.hpp"

namespace velmora::cloud {
namespace {

using testing::LoopbackServer;

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      (out += '\\') += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// One Location form: the text the server sends, and whether it writes the
// authority it leads to after "scheme://" or "//" (a relative path keeps the
// current one).
struct Form {
  std::string location;
  bool written_authority;
};

// Values around bodies that lead to this server (by its address or its
// name) or nowhere the library accepts; the leads and trails are the bytes around a header
// value that servers send and parsers disagree on.
std::vector<Form> generated_forms(const std::string& host) {
  const std::vector<std::pair<std::string, bool>> bodies = {
      {"http://" + host + "/a", true},
      {"http://u:p@" + host + "/a?q=1", true},
      {"HTTP://U:P@" + host + "/a#f", true},
      {"http:///u:p@" + host + "/b", false},
      {"HTTP:///" + host + "/b", false},
      {"http:/u:p@" + host + "/b", false},
      {"http:////" + host + "/b", false},
      {"http:u:p@" + host + "/b", false},
      {"//" + host + "/c", true},
      {"//u:p@localhost:" + host.substr(host.find(':') + 1) + "/c", true},
      {"///u:p@" + host + "/c", false},
      {"////" + host + "/c", false},
      {"/e/f", true},
      {"e/../../g", true},
      {"?q=2", true},
      {"#frag", true},
      {"/sp ace/\xe9", true},
      {"\\\\" + host + "/h", true},
      {"/%41%zz/x", true},
      {"1http://" + host + "/i", true},
      {"http://u:p@" + host + "@127.0.0.2/j", true},
  };
  const std::vector<std::string> leads = {"", " ", "\t", "\v", "\f", "\r", "\n", " \v\f\r\t"};
  const std::vector<std::string> trails = {"", "\v", " \f", "\rjunk"};
  std::vector<Form> forms;
  for (const auto& lead : leads)
    for (const auto& [body, written] : bodies)
      for (const auto& trail : trails) forms.push_back({lead + body + trail, written});
  return forms;
}

struct LibraryRun {
  CURLcode code;
  std::string effective_url;
};

// Where the library goes from `url` on its own (one redirect at most).
LibraryRun library_follow(const std::string& url) {
  CURL* e = curl_easy_init();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION,
                   +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
  LibraryRun run{curl_easy_perform(e), {}};
  char* effective = nullptr;
  curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);
  run.effective_url = effective ? effective : "";
  curl_easy_cleanup(e);
  return run;
}

std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

TEST(RedirectTarget, EveryLocationIsReadWhereTheLibraryGoes) {
  auto& server = LoopbackServer::instance();
  server.reset();
  HttpClient client(shared_runtime().get(), HttpClientOptions{std::chrono::seconds(10), 0});
  const std::string host = server.base().substr(7);
  const std::vector<Form> forms = generated_forms(host);
  std::size_t followed = 0, refused = 0;
  for (std::size_t n = 0; n < forms.size(); ++n) {
    const Form& form = forms[n];
    const std::string path = "loc/" + std::to_string(n);
    // Every redirect status in turn: the library follows a Location of any 3xx.
    const std::string plan = R"([{"kind": "redirect", "status": )" + std::to_string(300 + n % 9) +
                             R"(, "location": )" + json_string(form.location) + "}]";
    SCOPED_TRACE(printable(form.location));

    server.plan("/" + path, plan);
    const LibraryRun library = library_follow(server.url(path));
    const bool library_followed = library.effective_url != server.url(path);

    server.plan("/" + path, plan);
    HttpRequest request;
    request.url = server.url(path);
    request.max_body = 1 << 20;
    const TransferResult result = block_on(client.send(request));
    const auto* error = std::get_if<TransportError>(&result);
    if (error && error->kind == TransportError::Kind::Refused) {
      // Refused: the library would have gone to a host the text does not
      // write after "scheme://" or "//", or nowhere.
      ++refused;
      EXPECT_TRUE(!form.written_authority || !library_followed) << error->description;
      EXPECT_EQ(error->description.find("u:p"), std::string::npos) << error->description;
      continue;
    }
    EXPECT_FALSE(!form.written_authority && library_followed) << library.effective_url;
    const auto* response = std::get_if<HttpResponse>(&result);
    const std::vector<std::string> none;
    const std::vector<std::string>& redirects = response ? response->redirects : none;
    if (library_followed) {
      ++followed;
      EXPECT_EQ(redirects, std::vector<std::string>{library.effective_url});
    } else {
      EXPECT_EQ(redirects, none) << library.code;
    }
  }
  // Both outcomes in numbers: a loop that followed or refused nothing proves
  // nothing.
  EXPECT_GT(followed, forms.size() / 3);
  EXPECT_GT(refused, forms.size() / 5) << followed;
}

}  // namespace
}  // namespace velmora::cloud
