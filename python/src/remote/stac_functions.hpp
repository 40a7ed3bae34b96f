/*
 * Declares the STAC function definitions that register_cloud_functions adds.
 */
#pragma once
#include "binding/function.hpp"

namespace velmora::python {

extern const FunctionDef kStacSearch;
extern const FunctionDef kStacSignHref;

}  // namespace velmora::python
