/*
 * Pins, per link with its query cut off, the version the first window of a composite stated, and
 * admits a later window only when `same_file` finds it the same object.
 */
#include "cloud/src/composite/asset_versions.hpp"

#include "cloud/src/cloud_error.hpp"
#include "cloud/src/url.hpp"

namespace velmora::cloud {

bool AssetVersions::admit(std::string_view href, const FileVersion& version) {
  // `try_emplace` stores `version` only when the key is new, and `first` says so; the first window
  // of a link is always admitted.
  const auto [entry, first] = pinned_.try_emplace(std::string(without_query(href)), version);
  if (first) return true;
  FileVersion& pinned = entry->second;
  if (!same_file(pinned, version)) return false;
  // Fields the pin lacked (a zero length, an empty ETag) are taken from a window `same_file`
  // accepted, so every later window is checked against them as well.
  if (pinned.length == 0) pinned.length = version.length;
  if (pinned.etag.empty()) pinned.etag = version.etag;
  return true;
}

std::string changed_during_composite(std::string_view href) {
  return CloudError::http(redact_url(normalize_url(href)) +
                          " changed during the composite: an answer states another length or "
                          "ETag than the first answer for it in this composite")
      .display();
}

}  // namespace velmora::cloud
