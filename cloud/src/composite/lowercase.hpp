#pragma once
// Full Unicode lower-casing of UTF-8 text, as Python's str.lower does it:
// one-to-one mappings, the one-to-many mapping of U+0130, and the capital
// sigma that becomes final sigma at the end of a word. The tables are
// generated from Python (scripts/gen_lowercase_table.py) for one Unicode
// version and checked against the interpreter in the tests.

#include <string>
#include <string_view>

namespace velmora::cloud {

// Bytes that are not valid UTF-8 pass through unchanged.
std::string to_lower_full(std::string_view utf8);

}  // namespace velmora::cloud
