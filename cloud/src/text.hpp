#pragma once
// Text helpers of the remote-data messages: white space as Unicode defines it,
// UTF-8 (lossy reading, writing), excerpts counted in characters, percent
// escapes and HTTP status texts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::cloud {

// `text` without Unicode white space at either end (UTF-8).
std::string_view trim_unicode_space(std::string_view text);
// The length of the white-space character `text` starts with, or 0.
std::size_t unicode_space_prefix(std::string_view text);

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Whether the bytes are UTF-8 text already (utf8_lossy would copy them unchanged).
bool is_valid_utf8(std::string_view bytes);
// The length of the valid UTF-8 sequence at `i` of `bytes`, or 0 when none
// starts there.
std::size_t valid_utf8_sequence(std::string_view bytes, std::size_t i);
// Appends the UTF-8 bytes of a code point.
void append_utf8(std::string& out, char32_t code);

// The small letter of a capital of Latin-1 or Latin Extended-A (U+00C0 to
// U+017F), any other character unchanged. Letters whose other case lies
// outside that range (the dotted and dotless i, the long s) are left as they
// are.
char32_t latin_lower(char32_t code);
// The bytes each read as one Latin-1 character and written as UTF-8: what a
// UTF-8 text becomes when a server reads it as Latin-1 ("ä" -> "Ã¤").
std::string latin1_as_utf8(std::string_view bytes);
// The same as the web reads "latin1": windows-1252, whose bytes 0x80 to 0x9F
// are mostly signs and letters ("€" -> "â‚¬"), the five it leaves unassigned
// read as the C1 controls.
std::string windows1252_as_utf8(std::string_view bytes);

// The first `count` characters of valid UTF-8 `text`.
std::string first_characters(std::string_view text, std::size_t count);

// "503 Service Unavailable", "299 <unknown status code>".
std::string status_text(std::uint16_t status);

// The value of a hexadecimal digit (either case), or -1.
int hex_digit_value(char c);

// `text` percent-encoded for a query value (unreserved characters kept).
std::string percent_encode(std::string_view text);
// `text` with each "%" and two hexadecimal digits replaced by that byte; any
// other "%" stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace velmora::cloud
