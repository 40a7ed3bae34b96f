#pragma once
// Placeholder until the COG reader lands: only the box type.

namespace velmora::cloud {

struct BBox {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

}  // namespace velmora::cloud
