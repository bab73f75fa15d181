#pragma once
// One version of a piece held in memory: two lists of f32 samples, left and
// right, at the output rate. Decoded once before anything plays, so the clip
// engine never reads a file while it renders.
#include <vector>

namespace orvane::clips {

struct Clip {
  std::vector<float> left, right;
};

}  // namespace orvane::clips
