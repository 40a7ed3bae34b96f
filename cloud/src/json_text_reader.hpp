#pragma once
// The text of a JSON document as the parser reads it, one byte at a time,
// polling for cancellation as it goes: one string of a page may run for many
// megabytes, and the parser calls back only once it ends.

#include <cstddef>
#include <iterator>

#include "cancellation.hpp"

namespace velmora::cloud {

class JsonTextReader {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  explicit JsonTextReader(const char* at) : at_(at) {}

  reference operator*() const { return *at_; }
  JsonTextReader& operator++() {
    ++at_;
    poll_();
    return *this;
  }
  bool operator==(const JsonTextReader& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  CancellationPoll poll_;
};

}  // namespace velmora::cloud
