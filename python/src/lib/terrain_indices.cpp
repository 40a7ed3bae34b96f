#include "lib/tables.hpp"

namespace velmora::python {

FunctionTable terrain_index_functions() { return {}; }

}  // namespace velmora::python
