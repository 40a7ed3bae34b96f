#include "cloud/src/redaction.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <deque>
#include <iterator>
#include <limits>
#include <map>
#include <memory>

#include "cloud/src/cut_trailer.hpp"
#include "cloud/src/escape_decoder.hpp"
#include "cloud/src/pattern_automaton.hpp"
#include "cloud/src/text.hpp"

namespace velmora::cloud {
namespace {

constexpr std::size_t kNowhere = std::numeric_limits<std::size_t>::max();

// Escape layers undone before matching.
constexpr std::size_t kDecodedLayers = 3;

// Readings of the text that start at other bytes than its first, kept at
// once at most: enough for every alignment of three layers of two-byte
// escapes ("\\\\" runs), and a bound on the time each byte takes.
constexpr std::size_t kMostPaths = 16;

constexpr std::size_t kEmitEvery = 32;

// A stretch of the text, [begin, end).
struct Span {
  std::size_t begin = 0, end = 0;
};

// The start of a secret that may have been cut: its bytes in the text, and
// the state its bytes reach from the automaton's start.
struct Cut {
  Span span;
  PatternAutomaton::State start = PatternAutomaton::kStart;
};

// The automaton's walk over the text as written or as some layers decode it.
struct View {
  PatternAutomaton::State state = PatternAutomaton::kStart;
  // Where the bytes that may still begin a match begin (as many as the
  // state's reach).
  std::deque<std::size_t> begins;
  std::uint8_t previous = 0;  // the byte fed last (0 before the first)
  // The telling prefixes of secrets followed since by nothing but what
  // servers append to a text they cut, by the state of that trailer: a line
  // end or an ellipsis shows the server cut them there. Those in one state
  // read on alike and are kept as one span.
  std::array<Cut, cut_trailer::kStates> cuts{};
  std::uint64_t pending = 0;  // bit s: cuts[s] is pending
  static_assert(cut_trailer::kStates <= 64);

  void reset() {
    state = PatternAutomaton::kStart;
    begins.clear();
    previous = 0;
    pending = 0;
  }
  // Whether `other` finds nothing this view would not, once both are fed the
  // same bytes: it holds no partial match or cut, or the same ones (its
  // pending cuts within this view's).
  bool covers(const View& other) const {
    if (other.previous != previous) return false;
    if (other.state == PatternAutomaton::kStart && other.pending == 0) return true;
    constexpr std::size_t kLongestCompared = 64;  // longer ones stay apart until they shrink
    if (other.state != state || (other.pending & ~pending) != 0 || begins.size() > kLongestCompared ||
        other.begins != begins)
      return false;
    for (std::uint64_t bits = other.pending; bits != 0; bits &= bits - 1) {
      const int s = std::countr_zero(bits);
      const Span& mine = cuts[s].span;
      const Span& theirs = other.cuts[s].span;
      if (theirs.begin < mine.begin || theirs.end > mine.end) return false;
    }
    return true;
  }
};

// One reading of the text through the escape layers, from the first byte or
// from a byte where another reading was inside an escape.
struct Path {
  std::array<EscapeDecoder, kDecodedLayers> decoders;
  std::array<View, kDecodedLayers> views;  // after one, two, three layers

  bool idle() const {
    return std::all_of(decoders.begin(), decoders.end(), [](const EscapeDecoder& d) { return d.idle(); });
  }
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

// How many first bytes of a secret a text must end with to show too much of
// it: 8, or half of a shorter secret, and never fewer than 3 (0: never).
std::size_t telling_length(const Pattern& pattern) {
  if (!pattern.start_tells) return 0;
  return std::min<std::size_t>(8, std::max<std::size_t>(3, (pattern.text.size() + 1) / 2));
}

class Redactor {
 public:
  Redactor(std::string_view text, const PatternAutomaton& automaton, std::size_t enough)
      : text_(text), automaton_(automaton), enough_(enough) {
    paths_.push_back(std::make_unique<Path>());
  }

  std::string run() {
    for (std::size_t p = 0; p < text_.size(); ++p) {
      take(SpanByte{static_cast<std::uint8_t>(text_[p]), p, p + 1}, false);
      // What is decided is written out every few bytes: often enough to stop
      // reading soon after the result is long enough.
      if (p % kEmitEvery == 0) {
        confirm_cuts_past_the_excerpt(p + 1);
        if (emit(frontier(p + 1))) return std::move(out_);
      }
    }
    take({}, true);
    emit(kNowhere);
    return std::move(out_);
  }

  // The starts taken to be cut in what was read, each once.
  const std::vector<PatternAutomaton::State>& confirmed() const { return confirmed_; }
  // Whether a start taken to be cut may stand elsewhere in what was read and
  // not be redacted there: each place where a start stands is where a cut is
  // tried, and if every cut tried was taken, every such place is redacted.
  bool copies_may_be_left() const { return !confirmed_.empty() && start_read_as_text_; }

 private:
  // One byte of the text (or its end) through every view.
  void take(SpanByte byte, bool at_end) {
    if (at_end) {
      for (std::size_t i = 0; i < live_; ++i) read(*paths_[i], byte, true);
      end(raw_);
      for (std::size_t i = 0; i < live_; ++i)
        for (View& view : paths_[i]->views) end(view);
      return;
    }
    feed(raw_, byte);
    // An escape that began before this byte may hide a secret that begins
    // here: unless some reading is between escapes here, one starts here.
    // (A byte that begins no escape stands for itself in every layer: if no
    // pattern begins with it, no secret begins here.)
    const bool may_begin = byte.byte == '%' || byte.byte == '\\' || byte.byte == '&' ||
                           automaton_.begins_pattern(byte.byte);
    if (may_begin && live_ < kMostPaths &&
        std::none_of(paths_.begin(), paths_.begin() + static_cast<std::ptrdiff_t>(live_),
                     [](const auto& p) { return p->idle(); }))
      start_path();
    for (std::size_t i = 0; i < live_; ++i) read(*paths_[i], byte, false);
    merge_paths();
  }

  void read(Path& path, const SpanByte& byte, bool at_end) {
    layer_in_.clear();
    if (!at_end) layer_in_.push_back(byte);
    for (std::size_t k = 0; k < kDecodedLayers; ++k) {
      layer_out_.clear();
      for (const SpanByte& b : layer_in_) path.decoders[k].push(b, layer_out_);
      if (at_end) path.decoders[k].finish(layer_out_);
      for (const SpanByte& b : layer_out_) feed(path.views[k], b);
      std::swap(layer_in_, layer_out_);
    }
  }

  void start_path() {
    if (live_ == paths_.size()) paths_.push_back(std::make_unique<Path>());
    Path& path = *paths_[live_++];
    for (EscapeDecoder& d : path.decoders) d.reset();
    for (View& v : path.views) v.reset();
  }

  // Two readings in the same state from here on read the same bytes: the one
  // whose views hold nothing the other's do not is dropped.
  void merge_paths() {
    for (std::size_t j = live_; j-- > 1;) {
      for (std::size_t i = 0; i < j; ++i) {
        const Path& keep = *paths_[i];
        const Path& drop = *paths_[j];
        if (keep.decoders != drop.decoders) continue;
        bool covered = true;
        for (std::size_t k = 0; k < kDecodedLayers && covered; ++k)
          covered = keep.views[k].covers(drop.views[k]);
        if (!covered) continue;
        std::swap(paths_[j], paths_[live_ - 1]);
        --live_;
        break;
      }
    }
  }

  void feed(View& view, const SpanByte& b) {
    view.state = automaton_.next(view.state, view.previous, b.byte);
    view.previous = b.byte;
    view.begins.push_back(b.begin);
    if (const std::size_t n = automaton_.match_length(view.state); n != 0)
      spans_.add(view.begins[view.begins.size() - n], b.end);
    // A telling prefix: the server may have cut the secret here.
    const std::size_t n = automaton_.telling_prefix(view.state);
    const std::size_t start = n != 0 ? view.begins[view.begins.size() - n] : kNowhere;
    if (view.pending != 0) read_trailers(view, b.byte, start);
    if (n != 0) keep_pending(view, cut_trailer::kReady, {{start, b.end}, automaton_.telling_node(view.state)});
    while (view.begins.size() > automaton_.reach(view.state)) view.begins.pop_front();
  }

  // The pending cuts read one more byte: each is confirmed, dropped or read on.
  // One that this byte makes a longer start (beginning at `start`) is tried
  // again as that.
  void read_trailers(View& view, std::uint8_t byte, std::size_t start) {
    struct Moved {  // no initializers: the array is filled only up to `count`
      cut_trailer::State to;
      std::size_t begin, end;
      PatternAutomaton::State start;
    };
    std::array<Moved, cut_trailer::kStates> moved;
    std::size_t count = 0;
    for (std::uint64_t bits = view.pending; bits != 0; bits &= bits - 1) {
      const auto s = static_cast<cut_trailer::State>(std::countr_zero(bits));
      const Cut& cut = view.cuts[s];
      const cut_trailer::Step step = cut_trailer::step(s, byte);
      if (step.verdict == cut_trailer::Verdict::kCut)
        confirm(cut);
      else if (step.verdict == cut_trailer::Verdict::kGoesOn)
        moved[count++] = {step.next, cut.span.begin, cut.span.end, cut.start};
      else if (cut.span.begin != start)
        start_read_as_text_ = true;
    }
    view.pending = 0;
    for (std::size_t i = 0; i < count; ++i)
      keep_pending(view, moved[i].to, {{moved[i].begin, moved[i].end}, moved[i].start});
  }

  void confirm(const Cut& cut) {
    spans_.add(cut.span.begin, cut.span.end);
    if (seen_.empty()) seen_.resize(automaton_.size());
    if (!seen_[cut.start]) {
      seen_[cut.start] = true;
      confirmed_.push_back(cut.start);
    }
  }

  // Cuts whose trailers reach one state read on alike: one span holds them
  // (and what lies between them, trailer bytes that are redacted with them),
  // and the longer start stands for both.
  void keep_pending(View& view, cut_trailer::State s, Cut cut) const {
    const std::uint64_t bit = std::uint64_t{1} << s;
    if (view.pending & bit) {
      const Cut& kept = view.cuts[s];
      cut.span = {std::min(cut.span.begin, kept.span.begin), std::max(cut.span.end, kept.span.end)};
      if (automaton_.depth(kept.start) > automaton_.depth(cut.start)) cut.start = kept.start;
    }
    view.cuts[s] = cut;
    view.pending |= bit;
  }

  // The text has ended: the pending cuts are confirmed, unless their trailer
  // is a full stop.
  void end(const View& view) {
    for (std::uint64_t bits = view.pending; bits != 0; bits &= bits - 1) {
      const auto s = static_cast<cut_trailer::State>(std::countr_zero(bits));
      if (cut_trailer::at_end(s) == cut_trailer::Verdict::kCut)
        confirm(view.cuts[s]);
      else
        start_read_as_text_ = true;
    }
  }

  // A caller that shows only the start of the text needs no verdict on a cut
  // whose trailer runs on past all that start can show: the start counts as
  // cut there. Otherwise a start followed by many megabytes of blanks would
  // hold the output back, and be read, to the end of the text.
  void confirm_cuts_past_the_excerpt(std::size_t read) {
    if (enough_ == std::string::npos) return;
    // Whatever the verdict, what the excerpt shows after a cut lies within
    // `room` bytes of its end.
    const std::size_t room = enough_ - std::min(enough_, out_.size());
    const auto settle = [&](View& view) {
      for (std::uint64_t bits = view.pending; bits != 0; bits &= bits - 1) {
        const int s = std::countr_zero(bits);
        if (read < view.cuts[s].span.end + room) continue;
        confirm(view.cuts[s]);
        view.pending &= ~(std::uint64_t{1} << s);
      }
    };
    settle(raw_);
    for (std::size_t i = 0; i < live_; ++i)
      for (View& view : paths_[i]->views) settle(view);
  }

  // No match found from now on begins before this: the text is read up to
  // `next`, the layers hold bytes back, and each view's last bytes may begin
  // one, or its pending cuts be confirmed.
  std::size_t frontier(std::size_t next) const {
    std::size_t f = std::min(next, earliest(raw_));
    for (std::size_t i = 0; i < live_; ++i) {
      for (const EscapeDecoder& d : paths_[i]->decoders) f = std::min(f, d.held_begin());
      for (const View& v : paths_[i]->views) f = std::min(f, earliest(v));
    }
    return f;
  }

  static std::size_t earliest(const View& v) {
    std::size_t f = v.begins.empty() ? kNowhere : v.begins.front();
    for (std::uint64_t bits = v.pending; bits != 0; bits &= bits - 1)
      f = std::min(f, v.cuts[std::countr_zero(bits)].span.begin);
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
  const PatternAutomaton& automaton_;
  std::size_t enough_;
  View raw_;
  // The first `live_` are read; the rest are kept for reuse (a path's
  // buffers outlive its reading).
  std::vector<std::unique_ptr<Path>> paths_;
  std::size_t live_ = 1;
  std::vector<SpanByte> layer_in_, layer_out_;
  Spans spans_;
  std::string out_;
  std::size_t copied_ = 0;
  std::vector<bool> seen_;  // by state, once a start is confirmed
  std::vector<PatternAutomaton::State> confirmed_;
  bool start_read_as_text_ = false;  // a start was found followed by more text
};

}  // namespace

std::string redact_occurrences(std::string_view text, const std::vector<Pattern>& patterns,
                               std::size_t enough) {
  // A server that reads UTF-8 as Latin-1 writes each byte as a character:
  // as ISO-8859-1 has it, or as the web's "latin1" (windows-1252) does.
  std::vector<Pattern> all = patterns;
  for (const Pattern& p : patterns) {
    if (std::none_of(p.text.begin(), p.text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
      continue;
    all.push_back({latin1_as_utf8(p.text), p.start_tells});
    if (std::string web = windows1252_as_utf8(p.text); web != all.back().text)
      all.push_back({std::move(web), p.start_tells});
  }
  std::vector<std::string> texts;
  std::vector<std::size_t> telling;
  texts.reserve(all.size());
  telling.reserve(all.size());
  for (Pattern& p : all) {
    telling.push_back(telling_length(p));
    texts.push_back(std::move(p.text));
  }
  PatternAutomaton automaton(texts, telling);
  {
    Redactor first(text, automaton, enough);
    std::string out = first.run();
    if (!first.copies_may_be_left()) return out;
    // A start shown cut is the secret wherever else it stands: the text is
    // read once more (the first result let go), those starts matched as
    // whole patterns.
    automaton.also_match(first.confirmed());
  }
  return Redactor(text, automaton, enough).run();
}

}  // namespace velmora::cloud
