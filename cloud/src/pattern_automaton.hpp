#pragma once
// Many patterns found in one pass over a text fed byte by byte: the
// Aho-Corasick automaton (a trie of the patterns with failure links, Aho and
// Corasick 1975). Time is linear in the text whatever the patterns, and memory
// linear in their total length. Bytes compare folded: ASCII letters in either
// case, and "+" as a blank, which is how a form-encoded text writes one.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::cloud {

class PatternAutomaton {
 public:
  using State = std::uint32_t;
  static constexpr State kStart = 0;

  explicit PatternAutomaton(const std::vector<std::string>& patterns);

  // The state after one more byte of the text.
  State next(State s, std::uint8_t byte) const;
  // The length of the longest pattern that ends where `s` was reached (0: none).
  std::uint32_t match_length(State s) const { return nodes_[s].match_length; }
  // How many of the last bytes may still begin a match: every match that ends
  // later begins within them, or later still.
  std::uint32_t reach(State s) const { return nodes_[s].reach; }

  static std::uint8_t fold(std::uint8_t byte);

 private:
  struct Node {
    State fail = kStart;
    std::uint32_t depth = 0;
    std::uint32_t match_length = 0;
    std::uint32_t reach = 0;  // the depth, or a leaf's link's reach (it goes on from there)
    State first_child = kStart, next_sibling = kStart;  // kStart: none
    std::uint8_t byte = 0;
  };
  State child(State s, std::uint8_t byte) const;

  std::vector<Node> nodes_;
  std::array<State, 256> from_start_{};  // the start's children, looked up directly
};

}  // namespace velmora::cloud
