#pragma once
// From search results to scenes: items are grouped by acquisition date, the
// dates with the most items are kept, and every item of a kept date that has
// all requested bands becomes a TileRef with signed links. An item lacking a
// band, or whose band link the signing service refuses, is dropped; one
// lacking its mask asset stays, unmasked. A signing service that cannot be
// reached ends the composite at once instead of dropping item after item.

#include <functional>
#include <string>
#include <vector>

#include "cloud/src/cloud_error.hpp"
#include "cloud/src/composite/resolver.hpp"
#include "cloud/src/composite/scene.hpp"
#include "cloud/src/composite/request.hpp"
#include "cloud/src/stac_client.hpp"
#include "cloud/src/stac_models.hpp"

namespace velmora::cloud {

// Signs a source link for a collection; throws CloudError (Auth) on failure.
using AssetSigner =
    std::function<SignedHref(const std::string& href, const std::string& collection)>;

// Whether a signing failure means the service is unreachable or overloaded
// (no answer, 429 or 5xx after every attempt) rather than a refusal of this link.
bool signing_outage(const CloudError& error);

// Throws CloudError::Composite on a signing outage; returns no scene when no
// item of the kept dates has all bands.
std::vector<Scene> scenes_from_items(std::vector<StacItem> items, const CompositeSpec& spec,
                                     const AssetResolver& resolver, const AssetSigner& sign);

}  // namespace velmora::cloud
