#pragma once
// The text of a JSON document as the parser reads it, one byte at a time. It
// polls for cancellation as it goes: one string of a page may run for many
// megabytes, and the parser calls back only once it ends. And it refuses a
// long string or number that is broken before the parser gets to the break:
// the parser's error quotes the token it failed in whole, and building that
// quote of a token of many megabytes takes seconds nothing can interrupt.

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

  // Tokens longer than this are checked to their end before they are read
  // on: shorter ones cost the parser's error little.
  static constexpr std::size_t kCheckedLength = 64 * 1024;

  // The reader at `at` of the text [begin, end).
  JsonTextReader(const char* begin, const char* at, const char* end)
      : begin_(begin), at_(at), end_(end) {}

  reference operator*() const { return *at_; }
  JsonTextReader& operator++() {
    follow(*at_);
    ++at_;
    poll_();
    return *this;
  }
  bool operator==(const JsonTextReader& other) const { return at_ == other.at_; }

 private:
  // Keeps track of where strings and numbers begin, as the parser's lexer
  // does: outside a string, a quote always begins one, and a run of the bytes
  // of numbers is one number (were it more, the parse would have stopped at
  // the second). Inline: it runs for every byte of a page.
  void follow(char c) {
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      } else if (!checked_ && static_cast<std::size_t>(at_ - token_begin_) >= kCheckedLength) {
        checked_ = true;
        check_rest_of_string(at_);
      }
      return;
    }
    if (c == '"') {
      in_string_ = true;
      token_begin_ = at_;
      checked_ = false;
      number_run_ = 0;
    } else if (!number_byte(c)) {
      number_run_ = 0;
    } else if (number_run_++ == 0) {
      token_begin_ = at_;
    } else if (number_run_ == kCheckedLength) {
      check_number();
    }
  }

  static bool number_byte(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  }

  // Throws StacJsonError when the string does not go on from `from` (where no
  // escape is open) to its end as JSON requires.
  void check_rest_of_string(const char* from) const;
  // Throws StacJsonError when the number that starts at `token_begin_` is not
  // one as JSON writes them.
  void check_number() const;

  const char* begin_;
  const char* at_;
  const char* end_;
  CancellationPoll poll_;
  const char* token_begin_ = nullptr;
  std::size_t number_run_ = 0;  // bytes of the number being read, or 0
  bool in_string_ = false;
  bool escaped_ = false;
  bool checked_ = false;
};

}  // namespace velmora::cloud
