// Python functions of the STAC client: stac_search, stac_sign_href.

#include <optional>
#include <string>
#include <vector>

#include "binding/result.hpp"
#include "cloud/src/sync_api.hpp"
#include "lib/tables.hpp"
#include "remote/arguments.hpp"
#include "remote/cloud_call.hpp"

namespace velmora::python {
namespace {

// Both functions build their client with these (30 s, 100 items, 3 retries).
cloud::StacClientOptions standard_options() { return cloud::StacClientOptions{}; }

// PyDict_SetItemString keeps its own reference to the value, and the PyRef drops the caller's on
// return.
void set_item(PyObject* dict, const char* key, PyRef value) {
  check(PyDict_SetItemString(dict, key, value.get()));
}

// A missing text becomes Python None.
PyRef text_or_none(const std::optional<std::string>& text) {
  return text ? PyRef::steal(to_python(*text)) : PyRef::borrow(Py_None);
}

// {"id", "collection", "datetime", "bbox", "assets": {key: href}}.
PyRef item_dict(const cloud::StacItem& item) {
  // Keys are added in the order id, collection, datetime, bbox, assets.
  PyRef dict = PyRef::steal(check(PyDict_New()));
  set_item(dict.get(), "id", PyRef::steal(to_python(item.id)));
  set_item(dict.get(), "collection", text_or_none(item.collection));
  set_item(dict.get(), "datetime", text_or_none(item.properties.datetime));
  // The bbox list keeps the item's numbers in their stored order, whatever their count, and is
  // None when the item has none.
  if (item.bbox) {
    PyRef list = PyRef::steal(check(PyList_New(0)));
    for (double v : *item.bbox) {
      PyRef number = PyRef::steal(to_python(v));
      check(PyList_Append(list.get(), number.get()));
    }
    set_item(dict.get(), "bbox", std::move(list));
  } else {
    set_item(dict.get(), "bbox", PyRef::borrow(Py_None));
  }
  PyRef assets = PyRef::steal(check(PyDict_New()));
  // Only each asset's href is kept, under its asset key; the asset's other fields are dropped.
  for (const auto& [key, asset] : item.assets)
    set_item(assets.get(), key.c_str(), PyRef::steal(to_python(asset.href)));
  set_item(dict.get(), "assets", std::move(assets));
  return dict;
}

// Each filter is applied only when given; an absent one leaves the default search parameter.
PyRef stac_search_py(const std::string& catalog, std::optional<cloud::BBox> bbox,
                     std::optional<std::string> datetime,
                     std::optional<std::vector<std::string>> collections,
                     std::optional<std::uint32_t> limit) {
  cloud::StacSearchParams params;
  // Flattened in the order min_x, min_y, max_x, max_y.
  if (bbox) params.bbox = std::vector<double>{bbox->min_x, bbox->min_y, bbox->max_x, bbox->max_y};
  // set_datetime and set_collections work on an rvalue and return the parameters, so each is moved
  // in and assigned back.
  if (datetime) params = std::move(params).set_datetime(*datetime);
  if (collections) params = std::move(params).set_collections(std::move(*collections));
  // Assigned even when empty, so None leaves the per-page limit unset.
  params.limit = limit;
  // Client creation and the search both run inside run_cloud, so all network work happens without
  // the lock.
  const auto items = run_cloud([&] {
    auto client = cloud::StacClientBlocking::create(cloud::StacCatalog::from_str_or_url(catalog),
                                                    standard_options());
    return client.search_all(params);
  });
  // Python objects are built only after run_cloud returns with the lock held again.
  PyRef list = PyRef::steal(check(PyList_New(0)));
  for (const auto& item : items) {
    PyRef dict = item_dict(item);
    check(PyList_Append(list.get(), dict.get()));
  }
  return list;
}

// A new client is built for each call from the catalog text, exactly as in stac_search.
std::string stac_sign_href_py(const std::string& href, const std::string& collection,
                              const std::string& catalog) {
  return run_cloud([&] {
    auto client = cloud::StacClientBlocking::create(cloud::StacCatalog::from_str_or_url(catalog),
                                                    standard_options());
    return client.sign_asset_href(href, collection);
  });
}

// The docstring prefixes stac_search and stac_sign_href are the names the registration order must
// list.
constexpr FunctionDef kFunctions[] = {
    def<stac_search_py>(
        R"(stac_search(catalog, bbox=None, datetime=None, collections=None, limit=None)
--

Search a STAC catalog and return the matching items.

Args:
    catalog: "pc" (Planetary Computer), "es"/"earth-search" (Earth Search), or
        a STAC API root URL
    bbox: optional (min_x, min_y, max_x, max_y) in WGS84 lon/lat
    datetime: optional ISO range, e.g. "2023-01-01/2023-12-31"
    collections: optional list of collection ids
    limit: optional per-page item cap

Returns:
    list of dicts {id, collection, datetime, bbox, assets: {key: href}} (at most
    100). Planetary Computer hrefs must be signed with stac_sign_href before
    they are passed to cog_fetch.
)"),

    def<stac_sign_href_py>(
        R"(stac_sign_href(href, collection, catalog="pc")
--

Sign a Planetary Computer asset href so it can be fetched.

Planetary Computer asset hrefs are private blob-store URLs that need a
short-lived SAS token. Pass the unsigned href from stac_search and the item's
collection id; the returned URL can be handed directly to cog_fetch.

Args:
    href: the unsigned asset href
    collection: the item's collection id, e.g. "sentinel-2-l2a"
    catalog: the catalog (default "pc"); other catalogs return href unchanged
)"),
};

}  // namespace

// Exposes this table to the module's import, which adds each entry by its docstring name.
FunctionTable stac_functions() { return kFunctions; }

}  // namespace velmora::python
