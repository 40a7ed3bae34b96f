#pragma once
// The loopback HTTP server of tests/servers/, started once per test process
// (and ended with it): it serves the files written under its root.

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::testing {

class LoopbackServer {
 public:
  static LoopbackServer& instance();
  // Serves `bytes` as /name (folders made as needed); returns its URL.
  std::string put(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
  std::string url(const std::string& path) const;
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Queues faults for requests of `path` (JSON list, see the server's docstring).
  void plan(const std::string& path, const std::string& faults_json) const;
  void reset() const;
  // The request log as JSON text (control requests included).
  std::string log() const;

 private:
  LoopbackServer();
  std::filesystem::path root_;
  int port_ = 0;
  int pid_ = 0;
  int stdin_fd_ = -1;
};

}  // namespace velmora::testing
