/*
 * Declares the COG function definitions that register_cloud_functions adds.
 */
#pragma once
#include "binding/function.hpp"

namespace velmora::python {

extern const FunctionDef kCogFetch;
extern const FunctionDef kCogFetchFull;
extern const FunctionDef kCogInfo;

}  // namespace velmora::python
