#include "cloud/src/pattern_automaton.hpp"

#include <cstddef>

namespace velmora::cloud {

std::uint8_t PatternAutomaton::fold(std::uint8_t byte) {
  if (byte >= 'A' && byte <= 'Z') return byte | 0x20;
  return byte == '+' ? ' ' : byte;
}

PatternAutomaton::State PatternAutomaton::child(State s, std::uint8_t byte) const {
  if (s == kStart) return from_start_[byte];
  for (State c = nodes_[s].first_child; c != kStart; c = nodes_[c].next_sibling)
    if (nodes_[c].byte == byte) return c;
  return kStart;
}

PatternAutomaton::PatternAutomaton(const std::vector<std::string>& patterns) {
  nodes_.emplace_back();
  // The trie; a node whose path is a whole pattern matches its own depth.
  for (const std::string& pattern : patterns) {
    State s = kStart;
    for (const char c : pattern) {
      const std::uint8_t b = fold(static_cast<std::uint8_t>(c));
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
      link(c, next(nodes_[parent].fail, nodes_[c].byte));
      order.push_back(c);
    }
  }
}

PatternAutomaton::State PatternAutomaton::next(State s, std::uint8_t byte) const {
  const std::uint8_t b = fold(byte);
  for (;;) {
    if (const State c = child(s, b); c != kStart || s == kStart) return c;
    s = nodes_[s].fail;
  }
}

}  // namespace velmora::cloud
