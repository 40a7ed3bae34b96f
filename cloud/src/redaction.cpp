#include "cloud/src/redaction.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <iterator>
#include <limits>
#include <map>

#include "cloud/src/escape_decoder.hpp"
#include "cloud/src/pattern_automaton.hpp"

namespace velmora::cloud {
namespace {

constexpr std::size_t kNowhere = std::numeric_limits<std::size_t>::max();

// Escape layers undone before matching.
constexpr std::size_t kDecodedLayers = 3;

// The automaton's walk over the text as written or as one layer decodes it.
struct View {
  PatternAutomaton::State state = PatternAutomaton::kStart;
  // Where the bytes that may still begin a match begin (as many as the
  // state's reach).
  std::deque<std::size_t> begins;
};

// Spans of the text to redact, [begin, end), kept apart from each other:
// those that overlap or touch are one.
class Spans {
 public:
  void add(std::size_t begin, std::size_t end) {
    // Matches mostly extend the last span.
    if (!spans_.empty()) {
      auto last = std::prev(spans_.end());
      if (last->first <= begin && begin <= last->second) {
        last->second = std::max(last->second, end);
        return;
      }
    }
    auto it = spans_.upper_bound(begin);
    if (it != spans_.begin() && std::prev(it)->second >= begin) --it;
    while (it != spans_.end() && it->first <= end) {
      begin = std::min(begin, it->first);
      end = std::max(end, it->second);
      it = spans_.erase(it);
    }
    spans_.emplace(begin, end);
  }
  bool empty() const { return spans_.empty(); }
  std::pair<std::size_t, std::size_t> first() const { return *spans_.begin(); }
  void drop_first() { spans_.erase(spans_.begin()); }

 private:
  std::map<std::size_t, std::size_t> spans_;
};

class Redactor {
 public:
  Redactor(std::string_view text, const std::vector<std::string>& patterns, std::size_t enough)
      : text_(text), automaton_(patterns), enough_(enough) {}

  std::string run() {
    for (std::size_t p = 0; p < text_.size(); ++p) {
      take(SpanByte{static_cast<std::uint8_t>(text_[p]), p, p + 1}, false);
      if (emit(frontier(p + 1))) return std::move(out_);
    }
    take({}, true);
    emit(kNowhere);
    return std::move(out_);
  }

 private:
  // One byte of the text (or its end) through the views and the layers.
  void take(SpanByte byte, bool at_end) {
    layer_in_.clear();
    if (!at_end) layer_in_.push_back(byte);
    for (std::size_t k = 0; k < views_.size(); ++k) {
      for (const SpanByte& b : layer_in_) feed(views_[k], b);
      if (k == kDecodedLayers) break;
      layer_out_.clear();
      for (const SpanByte& b : layer_in_) decoders_[k].push(b, layer_out_);
      if (at_end) decoders_[k].finish(layer_out_);
      std::swap(layer_in_, layer_out_);
    }
  }

  void feed(View& view, const SpanByte& b) {
    view.state = automaton_.next(view.state, b.byte);
    view.begins.push_back(b.begin);
    if (const std::size_t n = automaton_.match_length(view.state); n != 0)
      spans_.add(view.begins[view.begins.size() - n], b.end);
    while (view.begins.size() > automaton_.reach(view.state)) view.begins.pop_front();
  }

  // No match found from now on begins before this: the text is read up to
  // `next`, the layers hold bytes back, and each view's last bytes may begin one.
  std::size_t frontier(std::size_t next) const {
    std::size_t f = next;
    for (const EscapeDecoder& d : decoders_) f = std::min(f, d.held_begin());
    for (const View& v : views_)
      if (!v.begins.empty()) f = std::min(f, v.begins.front());
    return f;
  }

  // Appends what is decided before `decided`; true once the result is long enough.
  bool emit(std::size_t decided) {
    for (;;) {
      const std::size_t room = enough_ - std::min(enough_, out_.size());
      if (room == 0) return true;
      // A span is whole once no later match can touch it.
      if (!spans_.empty() && spans_.first().second < decided) {
        const auto [begin, end] = spans_.first();
        if (copy_to(std::max(begin, copied_), room)) return true;
        out_ += kRedacted;
        copied_ = end;
        spans_.drop_first();
        continue;
      }
      std::size_t until = std::min(decided, text_.size());
      if (!spans_.empty()) until = std::min(until, spans_.first().first);
      return copy_to(std::max(until, copied_), room);
    }
  }

  // Copies the plain text up to `until`, or `room` bytes of it: true when cut.
  bool copy_to(std::size_t until, std::size_t room) {
    const std::size_t n = std::min(until - copied_, room);
    out_.append(text_, copied_, n);
    copied_ += n;
    return copied_ < until;
  }

  std::string_view text_;
  PatternAutomaton automaton_;
  std::size_t enough_;
  std::array<View, kDecodedLayers + 1> views_;
  std::array<EscapeDecoder, kDecodedLayers> decoders_;
  std::vector<SpanByte> layer_in_, layer_out_;
  Spans spans_;
  std::string out_;
  std::size_t copied_ = 0;
};

}  // namespace

std::string redact_occurrences(std::string_view text, const std::vector<std::string>& patterns,
                               std::size_t enough) {
  return Redactor(text, patterns, enough).run();
}

}  // namespace velmora::cloud
