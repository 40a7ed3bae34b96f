#pragma once
// Placeholder until the COG reader lands: the composite's own error kind only.

#include <exception>
#include <string>

namespace velmora::cloud {

class CloudError : public std::exception {
 public:
  static CloudError composite(std::string message) {
    CloudError e;
    e.display_ = "composite error: " + std::move(message);
    return e;
  }
  const std::string& display() const noexcept { return display_; }
  const char* what() const noexcept override { return display_.c_str(); }

 private:
  std::string display_;
};

}  // namespace velmora::cloud
