#pragma once
// Request signing: a signer may add headers to each request a reader sends.

#include <string>

#include "cloud/src/transport.hpp"

namespace velmora::cloud {

class CloudAuth {
 public:
  virtual ~CloudAuth() = default;
  // May append headers; throws CloudError to refuse the request.
  virtual void sign_request(const std::string& url, const std::string& method,
                            Headers& headers) const = 0;
};

// Public data: nothing to add.
class NoAuth final : public CloudAuth {
 public:
  void sign_request(const std::string&, const std::string&, Headers&) const override {}
};

}  // namespace velmora::cloud
