#include "lib/tables.hpp"

namespace velmora::python {

FunctionTable hydrology_routing_functions() { return {}; }

}  // namespace velmora::python
