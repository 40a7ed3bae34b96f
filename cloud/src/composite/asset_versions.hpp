#pragma once
// The object behind each asset link, held for one composite. A composite reads
// an asset window by window, strip after strip, each window with a reader of
// its own; an object replaced behind the link between two windows would give
// rows of two versions. So the first window of a link pins what its answers
// stated (length, ETag), and a later window whose answers state another
// version is refused: it counts as a failed window, and nothing of it reaches
// the result. A window read back from the disk cache stands for the answers it
// was downloaded with.
//
// Links are keyed without their query, as the header and disk caches key
// them: a renewed signature names the same object.

#include <string>
#include <string_view>
#include <unordered_map>

#include "cloud/src/file_version.hpp"

namespace velmora::cloud {

class AssetVersions {
 public:
  // Whether a window of `href` whose answers stated `version` comes from the
  // object the composite reads there. The first window of a link pins its
  // version; what a window states that the pin lacks (an ETag where earlier
  // answers gave none) is pinned from then on.
  bool admit(std::string_view href, const FileVersion& version);

 private:
  std::unordered_map<std::string, FileVersion> pinned_;
};

// The failure text of a refused window: an HTTP error naming the link, its
// secrets redacted.
std::string changed_during_composite(std::string_view href);

}  // namespace velmora::cloud
