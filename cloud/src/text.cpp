/*
 * Text helpers for the remote-data code: Unicode white-space trimming, UTF-8 checking and lossy
 * repair, Latin-1 and Windows-1252 to UTF-8, Latin lowercasing, HTTP status phrases, and percent
 * encoding and decoding. `valid_utf8_sequence` is the decoder that `is_valid_utf8` and
 * `utf8_lossy` share. `append_utf8` is the encoder behind both code-page converters.
 */
#include "cloud/src/text.hpp"

#include <array>
#include <cstdio>

namespace velmora::cloud {

// Gives the byte length (1, 2 or 3) of the white-space character that `s` starts with, or 0. It
// accepts ASCII space and tab through carriage return, U+0085 and U+00A0 in two bytes, and the
// listed three-byte code points.
std::size_t unicode_space_prefix(std::string_view s) {
  const auto* u = reinterpret_cast<const unsigned char*>(s.data());
  if (s.empty()) return 0;
  if (u[0] == ' ' || (u[0] >= '\t' && u[0] <= '\r')) return 1;
  if (s.size() >= 2 && u[0] == 0xC2 && (u[1] == 0x85 || u[1] == 0xA0)) return 2;
  if (s.size() >= 3 && (u[0] & 0xF0) == 0xE0) {
    // For example, E2 80 8A gives (2 << 12) | (0 << 6) | 0x0A = 0x200A, inside the U+2000 to
    // U+200A run, so 3.
    const unsigned cp = ((u[0] & 0x0F) << 12) | ((u[1] & 0x3F) << 6) | (u[2] & 0x3F);
    if (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
        cp == 0x202F || cp == 0x205F || cp == 0x3000)
      return 3;
  }
  return 0;
}

std::string_view trim_unicode_space(std::string_view s) {
  while (std::size_t n = unicode_space_prefix(s)) s.remove_prefix(n);
  // At the end, suffixes of 1, 2 and 3 bytes are tried, shortest first. A suffix is cut only when
  // it is exactly one white-space character. For example, "a" followed by C2 A0: the 1-byte suffix
  // A0 gives 0, then C2 A0 gives 2, so 2 bytes go.
  for (;;) {
    std::size_t cut = 0;
    for (std::size_t n = 1; n <= 3 && n <= s.size() && !cut; ++n)
      if (unicode_space_prefix(s.substr(s.size() - n)) == n) cut = n;
    if (!cut) break;
    s.remove_suffix(cut);
  }
  return s;
}

// Gives the length of the well-formed sequence at `i`, or 0 when it is truncated, has a bad
// continuation byte, is overlong, is above U+10FFFF or is a surrogate. `i` must be below
// `bytes.size()`.
std::size_t valid_utf8_sequence(std::string_view bytes, std::size_t i) {
  const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char c = u[i];
  const std::size_t len =
      c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > bytes.size()) return 0;
  for (std::size_t k = 1; k < len; ++k)
    if ((u[i + k] & 0xC0) != 0x80) return 0;
  if (len > 1) {
    // `0x7F >> len` keeps the lead's payload bits (len 2 gives 0x1F, 3 gives 0x0F, 4 gives 0x07).
    // For example, C0 80 decodes to 0, which is below 0x80, so it is overlong and rejected.
    unsigned cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = cp << 6 | (u[i + k] & 0x3F);
    const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  }
  return len;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = valid_utf8_sequence(bytes, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (const std::size_t len = valid_utf8_sequence(bytes, i)) {
      out.append(bytes.substr(i, len));
      i += len;
      continue;
    }
    // One U+FFFD for the longest start of a valid sequence (at least one byte).
    const unsigned char c = u[i];
    const std::size_t len =
        c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A valid lead swallows its continuation bytes, up to the length it announces. For example, E2
    // 82 'A' gives one U+FFFD for two bytes, then 'A' is kept. A stray 0x80 has len 0, so it skips
    // 1.
    std::size_t skip = 1;
    if (len > 1)
      while (skip < len && i + skip < n && (u[i + skip] & 0xC0) == 0x80) ++skip;
    out += "\xEF\xBF\xBD";
    i += skip;
  }
  return out;
}

// Lowercases Latin-1 capitals (U+00C0 to U+00DE, except U+00D7) and Latin Extended-A pairs. U+0178
// maps to U+00FF, and every other value comes back unchanged. For example, 0x100 is even, so it
// gives 0x101. In the odd-first run, 0x141 gives 0x142, while 0x142 stays as it is.
char32_t latin_lower(char32_t code) {
  if (code >= 0xC0 && code <= 0xDE && code != 0xD7) return code + 0x20;
  if (code == 0x178) return 0xFF;
  // Latin Extended-A pairs each capital with the small letter after it; the
  // pairs start on even code points but for two runs that start on odd ones.
  const bool odd_first = (code >= 0x139 && code <= 0x148) || (code >= 0x179 && code <= 0x17E);
  const bool paired = (code >= 0x100 && code <= 0x137 && code != 0x130 && code != 0x131) ||
                      odd_first || (code >= 0x14A && code <= 0x177);
  if (paired && (code % 2 == 1) == odd_first) return code + 1;
  return code;
}

// Each byte is taken as the code point of the same value, so output is at most two bytes per input
// byte.
std::string latin1_as_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

// Bytes 0x80 to 0x9F are looked up in the table, and every other byte is its own code point. Table
// entries stay below 0x10000, so three output bytes per input byte always suffice.
std::string windows1252_as_utf8(std::string_view bytes) {
  static constexpr std::array<char16_t, 32> kFrom0x80 = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
  };
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    append_utf8(out, b >= 0x80 && b < 0xA0 ? kFrom0x80[b - 0x80] : b);
  }
  return out;
}

// Takes a prefix of at most `count` characters, where a character is one byte plus any
// continuation bytes after it. For example, "héllo" with count 2 gives "hé", which is 3 bytes.
// Empty text or a count of 0 gives "".
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t chars = 0; i < text.size() && chars < count; ++chars) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(text.substr(0, i));
}

std::string status_text(std::uint16_t status) {
  const char* phrase = nullptr;
  switch (status) {
    case 100: phrase = "Continue"; break;
    case 101: phrase = "Switching Protocols"; break;
    case 102: phrase = "Processing"; break;
    case 200: phrase = "OK"; break;
    case 201: phrase = "Created"; break;
    case 202: phrase = "Accepted"; break;
    case 203: phrase = "Non Authoritative Information"; break;
    case 204: phrase = "No Content"; break;
    case 205: phrase = "Reset Content"; break;
    case 206: phrase = "Partial Content"; break;
    case 207: phrase = "Multi-Status"; break;
    case 208: phrase = "Already Reported"; break;
    case 226: phrase = "IM Used"; break;
    case 300: phrase = "Multiple Choices"; break;
    case 301: phrase = "Moved Permanently"; break;
    case 302: phrase = "Found"; break;
    case 303: phrase = "See Other"; break;
    case 304: phrase = "Not Modified"; break;
    case 305: phrase = "Use Proxy"; break;
    case 307: phrase = "Temporary Redirect"; break;
    case 308: phrase = "Permanent Redirect"; break;
    case 400: phrase = "Bad Request"; break;
    case 401: phrase = "Unauthorized"; break;
    case 402: phrase = "Payment Required"; break;
    case 403: phrase = "Forbidden"; break;
    case 404: phrase = "Not Found"; break;
    case 405: phrase = "Method Not Allowed"; break;
    case 406: phrase = "Not Acceptable"; break;
    case 407: phrase = "Proxy Authentication Required"; break;
    case 408: phrase = "Request Timeout"; break;
    case 409: phrase = "Conflict"; break;
    case 410: phrase = "Gone"; break;
    case 411: phrase = "Length Required"; break;
    case 412: phrase = "Precondition Failed"; break;
    case 413: phrase = "Payload Too Large"; break;
    case 414: phrase = "URI Too Long"; break;
    case 415: phrase = "Unsupported Media Type"; break;
    case 416: phrase = "Range Not Satisfiable"; break;
    case 417: phrase = "Expectation Failed"; break;
    case 418: phrase = "I'm a teapot"; break;
    case 421: phrase = "Misdirected Request"; break;
    case 422: phrase = "Unprocessable Entity"; break;
    case 423: phrase = "Locked"; break;
    case 424: phrase = "Failed Dependency"; break;
    case 426: phrase = "Upgrade Required"; break;
    case 428: phrase = "Precondition Required"; break;
    case 429: phrase = "Too Many Requests"; break;
    case 431: phrase = "Request Header Fields Too Large"; break;
    case 451: phrase = "Unavailable For Legal Reasons"; break;
    case 500: phrase = "Internal Server Error"; break;
    case 501: phrase = "Not Implemented"; break;
    case 502: phrase = "Bad Gateway"; break;
    case 503: phrase = "Service Unavailable"; break;
    case 504: phrase = "Gateway Timeout"; break;
    case 505: phrase = "HTTP Version Not Supported"; break;
    case 506: phrase = "Variant Also Negotiates"; break;
    case 507: phrase = "Insufficient Storage"; break;
    case 508: phrase = "Loop Detected"; break;
    case 510: phrase = "Not Extended"; break;
    case 511: phrase = "Network Authentication Required"; break;
    default: break;
  }
  // Eight bytes fit the five digits of any `uint16_t` and the NUL. For example, 404 gives "404 Not
  // Found", 7 gives "007 <unknown status code>".
  char code[8];
  std::snprintf(code, sizeof code, "%03u", unsigned(status));
  return std::string(code) + " " + (phrase ? phrase : "<unknown status code>");
}

// Keeps the letters, digits and `-._~`, and writes every other byte as upper-case `%XX`, one UTF-8
// byte at a time. For example, "a b/" gives "a%20b%2F".
std::string percent_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes `c` in 1 to 4 bytes by range. For example, U+00E9 becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Hex digits are read only when two bytes follow `i`, so a trailing "%4" is copied as is.
    const int high = i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hex_digit_value(text[i + 2]) : -1;
    // Only '%' with two hex digits becomes a byte. "%zz" and '+' pass through unchanged, so
    // "a%2Fb" gives "a/b".
    if (text[i] == '%' && high >= 0 && low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace velmora::cloud
