#include "cloud/src/pattern_automaton.hpp"

#include <algorithm>

#include "cloud/src/text.hpp"

namespace velmora::cloud {

// The lead bytes of the letters of Latin-1 and Latin Extended-A (U+00C0 to
// U+017F) fold to one, and the byte after such a lead to the low byte of the
// small letter: the pair then names the letter in either case, and no two
// letters of the range fold alike.
std::uint8_t PatternAutomaton::fold(std::uint8_t previous, std::uint8_t byte) {
  constexpr auto is_latin_lead = [](std::uint8_t b) { return b >= 0xC3 && b <= 0xC5; };
  if (is_latin_lead(byte)) return 0xC3;
  if (is_latin_lead(previous) && byte >= 0x80 && byte <= 0xBF) {
    const char32_t code = static_cast<char32_t>(previous & 0x1F) << 6 | (byte & 0x3F);
    return static_cast<std::uint8_t>(latin_lower(code) & 0xFF);
  }
  if (byte >= 'A' && byte <= 'Z') return byte | 0x20;
  return byte == '+' ? ' ' : byte;
}

PatternAutomaton::State PatternAutomaton::child(State s, std::uint8_t byte) const {
  if (s == kStart) return from_start_[byte];
  for (State c = nodes_[s].first_child; c != kStart; c = nodes_[c].next_sibling)
    if (nodes_[c].byte == byte) return c;
  return kStart;
}

PatternAutomaton::PatternAutomaton(const std::vector<std::string>& patterns,
                                   const std::vector<std::size_t>& telling) {
  nodes_.emplace_back();
  // The trie; a node whose path is a whole pattern matches its own depth.
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const std::string& pattern = patterns[i];
    const std::uint32_t least =
        i < telling.size() && telling[i] != 0
            ? static_cast<std::uint32_t>(std::min<std::size_t>(telling[i], UINT32_MAX))
            : UINT32_MAX;
    State s = kStart;
    std::uint8_t previous = 0;
    for (const char c : pattern) {
      const std::uint8_t b = fold(previous, static_cast<std::uint8_t>(c));
      previous = static_cast<std::uint8_t>(c);
      State next = child(s, b);
      if (next == kStart) {
        next = static_cast<State>(nodes_.size());
        Node node;
        node.depth = nodes_[s].depth + 1;
        node.byte = b;
        if (s == kStart) {
          from_start_[b] = next;
        } else {
          node.next_sibling = nodes_[s].first_child;
          nodes_[s].first_child = next;
        }
        nodes_.push_back(node);
      }
      s = next;
      nodes_[s].least_telling = std::min(nodes_[s].least_telling, least);
    }
    nodes_[s].match_length = nodes_[s].depth;
  }
  // Failure links breadth first: a node's link is the longest proper suffix
  // of its path that is in the trie, found from its parent's link. A node
  // that is no pattern's end matches what its link matches.
  std::vector<State> order;
  order.reserve(nodes_.size());
  const auto link = [this](State c, State fail) {
    Node& node = nodes_[c];
    node.fail = fail;
    if (node.match_length == 0) node.match_length = nodes_[fail].match_length;
    node.telling_node = node.depth >= node.least_telling ? c : nodes_[fail].telling_node;
    node.reach = node.first_child != kStart ? node.depth : nodes_[fail].reach;
  };
  for (const State c : from_start_)
    if (c != kStart) {
      link(c, kStart);
      order.push_back(c);
    }
  for (std::size_t i = 0; i < order.size(); ++i) {
    const State parent = order[i];
    for (State c = nodes_[parent].first_child; c != kStart; c = nodes_[c].next_sibling) {
      link(c, step(nodes_[parent].fail, nodes_[c].byte));
      order.push_back(c);
    }
  }
}

void PatternAutomaton::also_match(const std::vector<State>& prefixes) {
  for (const State s : prefixes) nodes_[s].match_length = nodes_[s].depth;
  // Each node matches what its link matches, unless it ends a pattern itself:
  // breadth first, links (shallower) before the nodes that lead to them.
  std::vector<State> order;
  order.reserve(nodes_.size());
  for (const State c : from_start_)
    if (c != kStart) order.push_back(c);
  for (std::size_t i = 0; i < order.size(); ++i) {
    Node& node = nodes_[order[i]];
    if (node.match_length != node.depth) node.match_length = nodes_[node.fail].match_length;
    for (State c = node.first_child; c != kStart; c = nodes_[c].next_sibling) order.push_back(c);
  }
}

PatternAutomaton::State PatternAutomaton::step(State s, std::uint8_t folded) const {
  for (;;) {
    if (const State c = child(s, folded); c != kStart || s == kStart) return c;
    s = nodes_[s].fail;
  }
}

}  // namespace velmora::cloud
