#pragma once
// Numbers as text, both ways and whatever the process's locale: the shortest
// decimal forms that read back to the same double (so numbers in messages are
// exact), and a strict parser for numbers read from files.

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The shortest decimal text that reads back to the same double: positional with
// at least one fractional digit for 1e-4 <= |x| < 1e16 and zero ("30.0", "-0.0"),
// exponent form otherwise ("1e-5", "2.5e-7", "1.5e20"); "NaN", "inf", "-inf".
std::string float_text(double x);

// The shortest decimal text that reads back to the same double, always in plain
// positional notation and without a point for whole numbers: "-1", "0.5",
// "0.0000001", "100000000000000000000"; "NaN", "inf", "-inf".
std::string plain_float_text(double x);

// Reads a decimal number: optional sign, digits with an optional point and
// exponent ("1", "-.5", "2.e3"), or "inf", "infinity", "nan" in any case. Values
// beyond the double range become infinities or zero. Anything else (white space,
// hexadecimal, trailing characters) gives nothing.
std::optional<double> parse_float_text(std::string_view text);

}  // namespace velmora
