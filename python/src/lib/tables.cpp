/*
 * Gathers every group's function table into one list for the module entry. The list is a
 * function-local static, built on the first call and kept for the life of the program, so the span
 * it returns never dangles. The tables appear in the order they are listed here.
 */
#include "lib/tables.hpp"

#include <array>

namespace velmora::python {

std::span<const FunctionTable> all_function_tables() {
  // The static local is initialised once, even if several threads call concurrently, so each
  // xxx_functions() runs only once; CTAD makes this a std::array of 24 FunctionTables.
  static const std::array tables = {
      terrain_functions(),
      terrain_index_functions(),
      hydrology_functions(),
      hydrology_routing_functions(),
      visibility_functions(),
      fluvial_functions(),
      interpolation_functions(),
      temporal_functions(),
      model_application_functions(),
      spectral_index_functions(),
      radar_functions(),
      pansharpening_functions(),
      relief_functions(),
      radiation_valley_functions(),
      mass_flow_functions(),
      classification_functions(),
      texture_functions(),
      segmentation_functions(),
      statistics_functions(),
      morphology_functions(),
      landscape_functions(),
      cog_functions(),
      stac_functions(),
      composite_functions(),
  };
  // The std::array converts implicitly to a span over its 24 elements.
  return tables;
}

}  // namespace velmora::python
