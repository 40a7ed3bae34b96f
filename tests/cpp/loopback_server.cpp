/*
 * Starts one Python HTTP server for the whole test process, serving files from a fresh temporary
 * folder, and gives tests URLs and fault controls for it. The constructor creates the folder and
 * spawns python3 on the server script with that folder as argument, its stdin and stdout on pipes.
 * It then reads the port from the first line the child prints. put writes files straight into the
 * folder, so publishing one needs no request. plan, reset and log go through control, which sends
 * requests to /_control/ paths with the library's own HTTP client. Every member but instance needs
 * the port the constructor sets.
 */
#include "loopback_server.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "cloud/src/http.hpp"
#include "cloud/src/runtime.hpp"

// Passed to posix_spawn so the server inherits this process's environment.
extern char** environ;

namespace velmora::testing {

LoopbackServer& LoopbackServer::instance() {
  // Never destroyed: the server ends with the process (it watches its stdin).
  static LoopbackServer* server = new LoopbackServer();
  return *server;
}

LoopbackServer::LoopbackServer() {
  char pattern[] = "/tmp/velmora-loopback-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  const std::string script = std::string(VELMORA_SOURCE_DIR) + "/tests/servers/loopback_server.py";
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  posix_spawn_file_actions_addclose(&actions, to_child[1]);
  posix_spawn_file_actions_addclose(&actions, from_child[0]);
  const std::string root = root_.string();
  char* argv[] = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script.c_str()),
                  const_cast<char*>(root.c_str()), nullptr};
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0)
    throw std::runtime_error("cannot start the loopback server");
  posix_spawn_file_actions_destroy(&actions);
  close(to_child[0]);
  close(from_child[1]);
  // The write end of the child's stdin stays open and is never closed here, so the child sees end
  // of input only when this process exits.
  stdin_fd_ = to_child[1];
  std::string line;
  char c;
  while (read(from_child[0], &c, 1) == 1 && c != '\n') line += c;
  close(from_child[0]);
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) throw std::runtime_error("the loopback server did not start");
  // Set in this process only, after the child has started, so the HTTP client does not send
  // loopback requests through a proxy named in the environment.
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
}

std::string LoopbackServer::put(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
  std::filesystem::create_directories((root_ / name).parent_path());
  std::ofstream(root_ / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return url(name);
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

namespace {

std::string control(const LoopbackServer& server, const std::string& path, const std::string& body) {
  using namespace velmora::cloud;
  // A single client, built on the first control call, with a 10-second timeout.
  static HttpClient client(shared_runtime().get(), HttpClientOptions{std::chrono::seconds(10), 0});
  HttpRequest request;
  // log sends an empty body and so a GET; reset sends "{}" and so a POST.
  request.method = body.empty() ? "GET" : "POST";
  request.url = server.base() + path;
  request.body = body;
  request.max_body = 64 << 20;
  TransferResult result = block_on(client.send(request));
  if (!std::holds_alternative<HttpResponse>(result)) throw std::runtime_error("control request failed");
  return std::get<HttpResponse>(result).text();
}

}  // namespace

void LoopbackServer::plan(const std::string& path, const std::string& faults_json) const {
  // faults_json is inserted as raw JSON, so it must already be a JSON list.
  control(*this, "/_control/plan", R"({"path": ")" + path + R"(", "faults": )" + faults_json + "}");
}

void LoopbackServer::reset() const { control(*this, "/_control/reset", "{}"); }

std::string LoopbackServer::log() const { return control(*this, "/_control/log", ""); }

}  // namespace velmora::testing
