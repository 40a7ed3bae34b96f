#include "cloud/register.hpp"

#include <span>

#include "binding/registry.hpp"

namespace velmora::python {
namespace {

// Filled, in this order, as the remote-data functions arrive: cog_fetch,
// cog_fetch_full, cog_info, stac_search, stac_sign_href, composite.
std::span<const FunctionDef> cloud_functions() { return {}; }

}  // namespace

void register_cloud_functions(PyObject* module) {
  for (const FunctionDef& function : cloud_functions()) add_function(module, function);
}

}  // namespace velmora::python
