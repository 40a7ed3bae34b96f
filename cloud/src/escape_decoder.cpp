#include "cloud/src/escape_decoder.hpp"

#include <array>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "cloud/src/text.hpp"

namespace velmora::cloud {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// What the held bytes begin with.
struct Escape {
  enum Kind { kUndecided, kNone, kDecoded } kind = kNone;
  std::size_t length = 0;  // bytes of the escape
  char32_t code = 0;       // what it stands for
  bool single_byte = false;  // a percent escape: the byte itself, not a character
};

constexpr Escape undecided() { return {Escape::kUndecided}; }
constexpr Escape none() { return {Escape::kNone}; }
constexpr Escape decoded(std::size_t length, char32_t code) { return {Escape::kDecoded, length, code}; }

char lower(std::uint8_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c); }

int hex_value(std::uint8_t c) { return hex_digit_value(static_cast<char>(c)); }

// The held bytes, read with a flag for the end of the text: a prefix of an
// escape is undecided until more bytes come, and none once the text has ended.
class Reader {
 public:
  Reader(std::span<const SpanByte> bytes, bool at_end) : bytes_(bytes), at_end_(at_end) {}
  bool has(std::size_t i) const { return i < bytes_.size(); }
  std::uint8_t operator[](std::size_t i) const { return bytes_[i].byte; }
  Escape short_of_bytes() const { return at_end_ ? none() : undecided(); }
  bool at_end() const { return at_end_; }

  // Four hex digits at `at`: their value, or the verdict when there are none.
  std::variant<char32_t, Escape> hex4(std::size_t at) const {
    char32_t v = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      if (!has(i)) return short_of_bytes();
      const int d = hex_value(bytes_[i].byte);
      if (d < 0) return none();
      v = v << 4 | static_cast<char32_t>(d);
    }
    return v;
  }

 private:
  std::span<const SpanByte> bytes_;
  bool at_end_;
};

Escape percent(const Reader& r) {
  for (std::size_t i = 1; i < 3; ++i) {
    if (!r.has(i)) return r.short_of_bytes();
    if (hex_value(r[i]) < 0) return none();
  }
  Escape e = decoded(3, static_cast<char32_t>(hex_value(r[1]) << 4 | hex_value(r[2])));
  e.single_byte = true;
  return e;
}

// "\" and one character, or "\u" and four hex digits; a high surrogate takes
// the low one that follows it, and a surrogate without its partner stands for
// U+FFFD. The letters are read in either case: an upper-cased text writes
// "\U0026".
Escape json(const Reader& r) {
  if (!r.has(1)) return r.short_of_bytes();
  switch (lower(r[1])) {
    case '"': return decoded(2, '"');
    case '\\': return decoded(2, '\\');
    case '/': return decoded(2, '/');
    case 'b': return decoded(2, '\b');
    case 'f': return decoded(2, '\f');
    case 'n': return decoded(2, '\n');
    case 'r': return decoded(2, '\r');
    case 't': return decoded(2, '\t');
    case 'u': break;
    default: return none();
  }
  const auto first = r.hex4(2);
  if (const Escape* verdict = std::get_if<Escape>(&first)) return *verdict;
  const char32_t high = std::get<char32_t>(first);
  if (high >= 0xDC00 && high <= 0xDFFF) return decoded(6, kReplacement);
  if (high < 0xD800 || high > 0xDBFF) return decoded(6, high);
  const Escape lone = decoded(6, kReplacement);
  if (!r.has(6)) return r.at_end() ? lone : undecided();
  if (r[6] != '\\') return lone;
  if (!r.has(7)) return r.at_end() ? lone : undecided();
  if (lower(r[7]) != 'u') return lone;
  const auto second = r.hex4(8);
  if (const Escape* verdict = std::get_if<Escape>(&second))
    return verdict->kind == Escape::kUndecided ? *verdict : lone;
  const char32_t low = std::get<char32_t>(second);
  if (low < 0xDC00 || low > 0xDFFF) return lone;
  return decoded(12, 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
}

// The HTML5 named references that stand for one ASCII character (written
// with their ";"), names in lower case: some encoders write every sign they
// have a name for. Names are read in either case, as an upper-cased text
// writes them; the few names that differ from these only in case (&Colon;,
// &Vert;, &Lt;...) stand for other characters and are read as these.
constexpr std::array<std::pair<std::string_view, char32_t>, 41> kNamedReferences = {{
    {"tab", '\t'}, {"newline", '\n'}, {"excl", '!'}, {"quot", '"'}, {"num", '#'},
    {"dollar", '$'}, {"percnt", '%'}, {"amp", '&'}, {"apos", '\''}, {"lpar", '('},
    {"rpar", ')'}, {"ast", '*'}, {"midast", '*'}, {"plus", '+'}, {"comma", ','},
    {"period", '.'}, {"sol", '/'}, {"colon", ':'}, {"semi", ';'}, {"lt", '<'},
    {"equals", '='}, {"gt", '>'}, {"quest", '?'}, {"commat", '@'}, {"lsqb", '['},
    {"lbrack", '['}, {"bsol", '\\'}, {"rsqb", ']'}, {"rbrack", ']'}, {"hat", '^'},
    {"lowbar", '_'}, {"underbar", '_'}, {"grave", '`'}, {"diacriticalgrave", '`'},
    {"lcub", '{'}, {"lbrace", '{'}, {"verbar", '|'}, {"vert", '|'}, {"verticalline", '|'},
    {"rcub", '}'}, {"rbrace", '}'},
}};
constexpr std::size_t kLongestName = 16;  // "diacriticalgrave"
static_assert(1 + kLongestName + 1 == EscapeDecoder::kLongestEscape);

// "&#" and decimal digits, "&#x" and hex digits, or "&" and a name, then ";".
// Leading zeros aside, no valid code point has more digits than allowed here.
Escape html(const Reader& r) {
  if (!r.has(1)) return r.short_of_bytes();
  if (r[1] != '#') {
    std::string name;
    std::size_t i = 1;
    for (; r.has(i) && r[i] != ';'; ++i) {
      const char c = lower(r[i]);
      if (c < 'a' || c > 'z' || name.size() == kLongestName) return none();
      name += c;
    }
    if (!r.has(i)) return r.short_of_bytes();
    for (const auto& [known, code] : kNamedReferences)
      if (name == known) return decoded(i + 1, code);
    return none();
  }
  if (!r.has(2)) return r.short_of_bytes();
  const bool hex = lower(r[2]) == 'x';
  const std::size_t first = hex ? 3 : 2, most = hex ? 6 : 7;
  char32_t code = 0;
  std::size_t i = first;
  for (; r.has(i) && r[i] != ';'; ++i) {
    const int d = hex ? hex_value(r[i]) : (r[i] >= '0' && r[i] <= '9' ? r[i] - '0' : -1);
    if (d < 0 || i - first == most) return none();
    code = code * (hex ? 16 : 10) + static_cast<char32_t>(d);
  }
  if (!r.has(i)) return r.short_of_bytes();
  if (i == first) return none();
  const bool valid = code != 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
  return decoded(i + 1, valid ? code : kReplacement);
}

Escape recognise(const Reader& r) {
  switch (r[0]) {
    case '%': return percent(r);
    case '\\': return json(r);
    case '&': return html(r);
    default: return none();
  }
}

}  // namespace

void EscapeDecoder::push(SpanByte in, std::vector<SpanByte>& out) {
  if (held_size_ == 0 && in.byte != '%' && in.byte != '\\' && in.byte != '&') {
    out.push_back(in);
    return;
  }
  held_[held_size_++] = in;
  drain(false, out);
}

void EscapeDecoder::finish(std::vector<SpanByte>& out) { drain(true, out); }

std::size_t EscapeDecoder::held_begin() const {
  return held_size_ == 0 ? std::numeric_limits<std::size_t>::max() : held_[0].begin;
}

void EscapeDecoder::drain(bool at_end, std::vector<SpanByte>& out) {
  std::size_t start = 0;
  while (start < held_size_) {
    const std::span<const SpanByte> rest = held().subspan(start);
    const Escape e = recognise(Reader(rest, at_end));
    if (e.kind == Escape::kUndecided) break;
    if (e.kind == Escape::kNone) {
      out.push_back(rest[0]);
      ++start;
      continue;
    }
    const std::size_t begin = rest[0].begin, end = rest[e.length - 1].end;
    std::string bytes;
    if (e.single_byte) bytes += static_cast<char>(e.code);
    else append_utf8(bytes, e.code);
    for (const char byte : bytes) out.push_back({static_cast<std::uint8_t>(byte), begin, end});
    start += e.length;
  }
  std::copy(held_.begin() + static_cast<std::ptrdiff_t>(start),
            held_.begin() + static_cast<std::ptrdiff_t>(held_size_), held_.begin());
  held_size_ -= start;
}

}  // namespace velmora::cloud
