#pragma once
// The syntax of a JSON text, checked in one pass that polls for cancellation
// before the JSON library reads it. The library's own errors quote the token
// they fail in whole: for a broken token of many megabytes that quote takes
// seconds nothing can interrupt, and it carries page text into messages. Here
// a fault gets a short message naming it and its byte offset, and the library
// only ever reads text it accepts.
//
// Valid is what nlohmann-json (strict, without comments) accepts: an optional
// UTF-8 byte order mark, one value between blanks (space, tab, line feed,
// carriage return), then the end of the text or a NUL byte, where the library
// stops reading. Strings must be UTF-8 and their \u escapes pair surrogates.
// A number beyond the range of a double is refused, as the library refuses it.

#include <cstddef>
#include <string_view>

namespace velmora::cloud {

// Deeper texts are refused: readers of the values recurse, and a text of
// "[[[[..." must not exhaust the stack. GeoJSON needs a handful.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Throws StacJsonError naming the first fault of `text` and its byte offset,
// quoting none of the text.
void check_json_syntax(std::string_view text);

}  // namespace velmora::cloud
