#include "lib/tables.hpp"

namespace velmora::python {

FunctionTable hydrology_functions() { return {}; }

}  // namespace velmora::python
