/*
 * Checks the text forms of Error for each kind. display() gives the human message, and what() must
 * repeat it exactly. debug() gives a field-by-field form in which strings are quoted and their
 * quotes and newlines escaped, while display() leaves them raw; asked for the pretty layout, it
 * puts fields on indented lines. The I/O kind is checked against the system's message for an error
 * code.
 */
#include "error.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// One row per error kind: the error and its two expected renderings.
struct DisplayCase {
  Error error;
  const char* display;
  const char* debug;
};

TEST(Error, DisplayAndDebugForms) {
  const DisplayCase cases[] = {
      {Error::invalid_dimensions(4, 3), "Invalid raster dimensions: 4x3",
       "InvalidDimensions { width: 4, height: 3 }"},
      {Error::index_out_of_bounds(1, 2, 3, 4), "Index out of bounds: (1, 2) in raster of size (3, 4)",
       "IndexOutOfBounds { row: 1, col: 2, rows: 3, cols: 4 }"},
      {Error::size_mismatch(1, 2, 3, 4), "Raster size mismatch: expected (1, 2), got (3, 4)",
       "SizeMismatch { er: 1, ec: 2, ar: 3, ac: 4 }"},
      {Error::shape_mismatch({3, 4}, {3, 5}, "ctx"),
       "Shape mismatch (ctx): expected (3, 4) (rows, cols), got (3, 5)",
       "ShapeMismatch { expected: (3, 4), got: (3, 5), context: \"ctx\" }"},
      {Error::misaligned("r"), "Misaligned rasters: r", "Misaligned { reason: \"r\" }"},
      {Error::crs_mismatch("a", "b"), "CRS mismatch: a vs b", "CrsMismatch(\"a\", \"b\")"},
      {Error::unsupported_data_type("f16"), "Unsupported data type: f16",
       "UnsupportedDataType(\"f16\")"},
      {Error::no_data_not_set(), "No data value not set", "NoDataNotSet"},
      {Error::invalid_parameter("radius", "0", "must be > 0"),
       "Invalid parameter: radius = 0 (must be > 0)",
       "InvalidParameter { name: \"radius\", value: \"0\", reason: \"must be > 0\" }"},
      {Error::algorithm("t"), "Algorithm error: t", "Algorithm(\"t\")"},
      {Error::other("say \"hi\"\n"), "say \"hi\"\n", "Other(\"say \\\"hi\\\"\\n\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    // what() is compared as a C string, so it must hold the same text as display().
    EXPECT_STREQ(c.error.what(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(Error, PrettyDebugPutsEachFieldOnItsOwnLine) {
  EXPECT_EQ(Error::invalid_dimensions(3, 2).debug(true),
            "InvalidDimensions {\n    width: 3,\n    height: 2,\n}");
  // Tuple-like kinds put each value on its own line with a trailing comma; a kind without fields
  // stays on one line.
  EXPECT_EQ(Error::algorithm("x").debug(true), "Algorithm(\n    \"x\",\n)");
  EXPECT_EQ(Error::no_data_not_set().debug(true), "NoDataNotSet");
}

TEST(Error, IoShowsTheSystemMessage) {
  const auto e = Error::io(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(e.display(), "I/O error: No such file or directory");
  // The debug form carries the raw error number beside the message taken from std::error_code.
  EXPECT_EQ(e.debug(), "Io(Os { code: 2, message: \"No such file or directory\" })");
}

}  // namespace
}  // namespace velmora
