#pragma once
#include <string>

namespace velmora {

// The shortest decimal text that reads back to the same double: positional with
// at least one fractional digit for 1e-4 <= |x| < 1e16 and zero ("30.0", "-0.0"),
// exponent form otherwise ("1e-5", "2.5e-7", "1.5e20"); "NaN", "inf", "-inf".
std::string float_text(double x);

}  // namespace velmora
