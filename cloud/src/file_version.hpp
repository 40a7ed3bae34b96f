#pragma once
// What an answer states of the remote file it comes from: the file's length
// (the total of its Content-Range) and its ETag, each only when it states it.
// A reader compares the answers of one read with those its header came from;
// a composite compares each asset's windows with its first.

#include <cstdint>
#include <string>

namespace velmora::cloud {

struct FileVersion {
  std::uint64_t length = 0;  // 0: not stated
  std::string etag;          // empty: none
};

// Whether two answers may come from the same file: no length that both state
// differs, and no ETag that both carry.
bool same_file(const FileVersion& a, const FileVersion& b);

}  // namespace velmora::cloud
