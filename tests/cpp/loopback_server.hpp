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
  // Serves `bytes` as /name; returns its URL.
  std::string put(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
  std::string url(const std::string& path) const;
  int port() const { return port_; }

 private:
  LoopbackServer();
  std::filesystem::path root_;
  int port_ = 0;
  int pid_ = 0;
  int stdin_fd_ = -1;
};

}  // namespace velmora::testing
