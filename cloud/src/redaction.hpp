#pragma once
// The cut of secrets out of a text a server wrote: every occurrence of the
// patterns, in the text as written or in any form the text may have been
// escaped into, becomes "<redacted>".

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::cloud {

inline constexpr std::string_view kRedacted = "<redacted>";

// A text to replace wherever it occurs.
struct Pattern {
  std::string text;
  // Whether its start, where a server cut it, shows too much of it: so for
  // a secret in its own right (a password, a query value); not for a query
  // or a "name=value" piece, whose start is a name and whose values are
  // patterns of their own.
  bool start_tells = true;
};

// `text` with every occurrence of a pattern replaced, occurrences that overlap
// or touch by one "<redacted>". Patterns are compared as PatternAutomaton folds
// bytes (letters in either case), and also in their UTF-8 read as Latin-1 (as
// ISO-8859-1 and as windows-1252 have it), against the text as written and
// against its decodings by one, two and three EscapeDecoder layers (a text
// percent-encoded twice, then quoted in JSON), each started at the text's first
// byte and wherever an escape that began earlier could hide a pattern that
// begins there ("%1b" before "2c..." for a pattern "b2c..."); an occurrence in
// a decoded text covers the written bytes its decoded bytes came from. The
// start of a pattern followed by nothing but what servers append to a text they
// cut (blanks, closing quotes and brackets, end tags, ellipses:
// cut_trailer.hpp) up to the end of the text or of its line, up to an ellipsis
// ("..", U+2026, "&hellip;"), or up to a full stop after a closing quote, is
// taken to be the pattern cut there: that start is replaced once it is 8
// bytes, or half of a shorter pattern (at least 3), if the pattern's start
// tells; and then wherever else it occurs in the text read (a text may quote
// it twice and end only one copy). Occurrences are found in the text as
// given, never in what was inserted (a pattern "red" would otherwise match
// inside "<redacted>" for ever). The result is made from the start and ends
// once it holds `enough` bytes: the text is read no further than that needs
// (a start whose trailer runs on past what `enough` bytes can show counts as
// cut there), in time linear in what is read, with memory bounded by the
// patterns and the stretch of text still undecided.
std::string redact_occurrences(std::string_view text, const std::vector<Pattern>& patterns,
                               std::size_t enough = std::string::npos);

}  // namespace velmora::cloud
