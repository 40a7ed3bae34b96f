/*
 * Compares what two answers state of their remote file, ignoring anything either leaves unstated.
 */
#include "cloud/src/file_version.hpp"

namespace velmora::cloud {

bool same_file(const FileVersion& a, const FileVersion& b) {
  if (a.length != 0 && b.length != 0 && a.length != b.length) return false;
  return a.etag.empty() || b.etag.empty() || a.etag == b.etag;
}

}  // namespace velmora::cloud
