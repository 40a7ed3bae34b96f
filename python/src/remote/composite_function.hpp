/*
 * Declares the composite function definition that register_cloud_functions adds.
 */
#pragma once
#include "binding/function.hpp"

namespace velmora::python {

extern const FunctionDef kComposite;

}  // namespace velmora::python
