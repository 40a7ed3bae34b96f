#include "remote/register.hpp"

#include <array>

#include "binding/registry.hpp"
#include "remote/cog_functions.hpp"
#include "remote/composite_function.hpp"
#include "remote/stac_functions.hpp"

namespace velmora::python {

void register_cloud_functions(PyObject* module) {
  // In this order, as the remote-data functions arrive: cog_fetch,
  // cog_fetch_full, cog_info, stac_search, stac_sign_href, composite.
  const std::array functions = {&kCogFetch,   &kCogFetchFull,  &kCogInfo,
                                &kStacSearch, &kStacSignHref,  &kComposite};
  for (const FunctionDef* function : functions) add_function(module, *function);
}

}  // namespace velmora::python
