#pragma once
// Many patterns found in one pass over a text fed byte by byte: the
// Aho-Corasick automaton (a trie of the patterns with failure links, Aho and
// Corasick 1975). Time is linear in the text whatever the patterns, and memory
// linear in their total length. Bytes compare folded: letters in either case
// (ASCII, and in UTF-8 those of Latin-1 and Latin Extended-A), and "+" as a
// blank, which is how a form-encoded text writes one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::cloud {

class PatternAutomaton {
 public:
  using State = std::uint32_t;
  static constexpr State kStart = 0;

  // `telling[i]`, when given, is how many first bytes of pattern i a text
  // must end with for `telling_prefix` to report them (0: never).
  explicit PatternAutomaton(const std::vector<std::string>& patterns,
                            const std::vector<std::size_t>& telling = {});

  // The state after one more byte of the text; `previous` is the byte before
  // it (0 at the start), which tells the letter a UTF-8 byte belongs to.
  State next(State s, std::uint8_t previous, std::uint8_t byte) const { return step(s, fold(previous, byte)); }
  // The length of the longest pattern that ends where `s` was reached (0: none).
  std::uint32_t match_length(State s) const { return nodes_[s].match_length; }
  // How many of the last bytes may still begin a match: every match that ends
  // later begins within them, or later still.
  std::uint32_t reach(State s) const { return nodes_[s].reach; }
  // The longest end of the text read so far that is the start of a pattern
  // at least as long as that pattern's telling length (0: none), and the
  // state that start reaches from kStart.
  std::uint32_t telling_prefix(State s) const { return nodes_[nodes_[s].telling_node].depth; }
  State telling_node(State s) const { return nodes_[s].telling_node; }

  // The starts of patterns that `prefixes` reach from kStart match as whole
  // patterns from now on.
  void also_match(const std::vector<State>& prefixes);

  // How many states there are, and how many bytes lead to `s` from kStart.
  std::size_t size() const { return nodes_.size(); }
  std::uint32_t depth(State s) const { return nodes_[s].depth; }

  // Whether some pattern begins with this byte (the first of a text).
  bool begins_pattern(std::uint8_t byte) const { return from_start_[fold(0, byte)] != kStart; }

  // A byte as compared: `previous` is the byte before it in the same text.
  static std::uint8_t fold(std::uint8_t previous, std::uint8_t byte);

 private:
  struct Node {
    State fail = kStart;
    std::uint32_t depth = 0;
    std::uint32_t match_length = 0;
    std::uint32_t reach = 0;  // the depth, or a leaf's link's reach (it goes on from there)
    std::uint32_t least_telling = UINT32_MAX;  // the least telling length of the patterns below
    State telling_node = kStart;
    State first_child = kStart, next_sibling = kStart;  // kStart: none
    std::uint8_t byte = 0;
  };
  State child(State s, std::uint8_t byte) const;
  State step(State s, std::uint8_t folded) const;

  std::vector<Node> nodes_;
  std::array<State, 256> from_start_{};  // the start's children, looked up directly
};

}  // namespace velmora::cloud
