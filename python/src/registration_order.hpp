#pragma once
// The one order of the module's functions, computational and remote alike:
// `__all__` lists them in it, and the import fails if a table holds a name
// that the order lacks.

#include <span>
#include <string_view>

namespace velmora::python {

// The module's own functions in the order they are added to the module and to
// `__all__`. Functions not built yet are skipped; the order of the rest holds.
std::span<const std::string_view> registration_order();

}  // namespace velmora::python
