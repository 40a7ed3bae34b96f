// Band names to asset keys, and the full Unicode lower-casing behind the
// case-blind step, checked against the embedded interpreter's str.lower.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binding/python.hpp"
#include "cloud/src/composite/lowercase.hpp"
#include "cloud/src/composite/resolver.hpp"

namespace velmora::cloud {
namespace {

using Keys = std::vector<std::string_view>;

TEST(BandResolver, TriesTheNameThenCaseBlindThenAliases) {
  struct Case {
    const char* band;
    Keys keys;
    const char* found;  // nullptr: nothing
  };
  const Case cases[] = {
      {"red", {"B04", "red"}, "red"},  // the exact key first
      {"B04", {"B04", "red"}, "B04"},
      {"RED", {"red"}, "red"},  // case-blind
      {"red", {"SR_B4", "b04"}, "b04"},  // b04 comes before SR_B4 in the row
      {"Red", {"B04"}, "B04"},  // the row is selected case-blind
      {"nir", {"nir08"}, "nir08"},
      {"nir08", {"nir"}, "nir"},
      {"wvp", {"B09"}, "B09"},
      {"B09", {"wvp"}, nullptr},  // aliases are one-way
      {"swir1", {"B11"}, nullptr},
      {"swir1", {"SWIR1"}, "SWIR1"},
      {"scl", {"SCL"}, "SCL"},
      {"QA_PIXEL", {"QA_pixel"}, "QA_pixel"},
      {"vv", {"VV"}, "VV"},
      {"red", {}, nullptr},  // no assets at all
      {"anything", {"ANYTHING", "other"}, "ANYTHING"},  // no row: its own key in any case
      {"anything", {"other"}, nullptr},
      // Rows 32 and 33 share a lower-cased name: a row whose aliases are all
      // missing does not end the search.
      {"qa_pixel", {"QA_pixel"}, "QA_pixel"},
      // Beyond ASCII: the Kelvin sign lower-cases to k, capital E acute to e acute.
      {"k\xc3\xa9y", {"\xe2\x84\xaa\xc3\x89Y"}, "\xe2\x84\xaa\xc3\x89Y"},
  };
  for (const Case& c : cases) {
    const auto found = band_asset_key(c.band, c.keys);
    if (c.found) {
      ASSERT_TRUE(found) << c.band;
      EXPECT_EQ(*found, c.found) << c.band;
    } else {
      EXPECT_FALSE(found) << c.band << " gave " << *found;
    }
  }
  EXPECT_EQ(BAND_ALIASES.front().band, "red");
  EXPECT_EQ(BAND_ALIASES.back().band, "VH");
}

TEST(BandResolver, LowerCasingHandlesSpecialMappings) {
  EXPECT_EQ(to_lower_full("RED_B04"), "red_b04");
  EXPECT_EQ(to_lower_full("\xc4\xb0"), "i\xcc\x87");  // U+0130: i and a combining dot
  // Capital sigma: final at the end of a word, medial elsewhere.
  EXPECT_EQ(to_lower_full("\xce\x9f\xce\x94\xce\x9f\xce\xa3"), "\xce\xbf\xce\xb4\xce\xbf\xcf\x82");
  EXPECT_EQ(to_lower_full("\xce\xa3\xce\x91"), "\xcf\x83\xce\xb1");
  // Bytes that are not UTF-8 pass through.
  EXPECT_EQ(to_lower_full("A\xff" "B"), "a\xff" "b");
}

// Runs a Python expression that gives bytes in the embedded interpreter.
std::string python_bytes(const char* expression) {
  python::PyRef code = python::PyRef::steal(Py_CompileString(expression, "<test>", Py_eval_input));
  if (!code) return {};
  PyObject* main = PyImport_AddModule("__main__");
  PyObject* globals = PyModule_GetDict(main);
  python::PyRef result = python::PyRef::steal(PyEval_EvalCode(code.get(), globals, globals));
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (!result || PyBytes_AsStringAndSize(result.get(), &data, &size) != 0) {
    PyErr_Clear();
    return {};
  }
  return std::string(data, static_cast<std::size_t>(size));
}

TEST(BandResolver, LowerCasingEqualsPythonsForEveryCodePoint) {
  // Every code point alone, and in the three contexts that decide a final
  // sigma (before it, after it, between a letter and it), NUL between cases.
  const std::string text = python_bytes(
      "(lambda cps: ('\\0'.join(chr(c) for c in cps) + '\\0' + '\\0'.join("
      "chr(c) + '\\u03a3\\0A' + chr(c) + '\\u03a3\\0A\\u03a3' + chr(c) for c in cps))"
      ".encode('utf-8', 'surrogatepass'))"
      "([c for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF])");
  const std::string expected = python_bytes(
      "(lambda cps: ('\\0'.join(chr(c) for c in cps) + '\\0' + '\\0'.join("
      "chr(c) + '\\u03a3\\0A' + chr(c) + '\\u03a3\\0A\\u03a3' + chr(c) for c in cps))"
      ".lower().encode())"
      "([c for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF])");
  ASSERT_FALSE(text.empty());
  ASSERT_FALSE(expected.empty());
  const std::string lowered = to_lower_full(text);
  if (lowered != expected) {
    std::size_t i = 0;
    while (i < lowered.size() && i < expected.size() && lowered[i] == expected[i]) ++i;
    const std::size_t from = i < 16 ? 0 : i - 16;
    FAIL() << "first difference at byte " << i << ": ours "
           << ::testing::PrintToString(lowered.substr(from, 32)) << " Python's "
           << ::testing::PrintToString(expected.substr(from, 32));
  }
}

}  // namespace
}  // namespace velmora::cloud
