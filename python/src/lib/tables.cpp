#include "lib/tables.hpp"

#include <array>

namespace velmora::python {

std::span<const FunctionTable> all_function_tables() {
  static const std::array tables = {
      terrain_functions(),
      terrain_index_functions(),
      hydrology_functions(),
      hydrology_routing_functions(),
      statistics_functions(),
      morphology_functions(),
  };
  return tables;
}

}  // namespace velmora::python
