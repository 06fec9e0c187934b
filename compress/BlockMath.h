#ifndef QUORVANE_COMPRESS_BLOCKMATH_H
#define QUORVANE_COMPRESS_BLOCKMATH_H

// The arithmetic over a block's 16 texels that every encoder shares,
// written as plain loops that the compiler can do several texels at a time.

#include <algorithm>

#include "BlockEncoder.h"

namespace quorvane::detail {

// A sum in four lanes, which the compiler can make one vector's, each
// lane's terms in a fixed order.
inline float Sum(const float* values) {
  float lanes[4] = {};
  for (int i = 0; i < kBlockTexels; i += 4)
    for (int lane = 0; lane < 4; ++lane) lanes[lane] += values[i + lane];
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// The least and the greatest of 16 values, in four lanes as Sum.
inline float Lowest(const float* values) {
  float lanes[4] = {values[0], values[1], values[2], values[3]};
  for (int i = 4; i < kBlockTexels; i += 4)
    for (int lane = 0; lane < 4; ++lane) lanes[lane] = std::min(values[i + lane], lanes[lane]);
  return std::min(std::min(lanes[0], lanes[1]), std::min(lanes[2], lanes[3]));
}

inline float Highest(const float* values) {
  float lanes[4] = {values[0], values[1], values[2], values[3]};
  for (int i = 4; i < kBlockTexels; i += 4)
    for (int lane = 0; lane < 4; ++lane) lanes[lane] = std::max(values[i + lane], lanes[lane]);
  return std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
}

// Each texel to its nearest palette entry over `channels` channels, the
// first of equals: the squared distance into `nearest`, the entry into
// `index`. Entry by entry over all texels, the entry kept as a float and
// chosen by arithmetic, so that every loop is plain float arithmetic that
// the compiler can do several texels at a time.
template <int channels, int entries>
void NearestEntries(const float* const (&texels)[channels],
                    const float (&palette)[channels][entries], float* nearest, float* index) {
  auto distance = [&](int i, int k) {
    float sum = 0;
    for (int c = 0; c < channels; ++c) {
      float difference = texels[c][i] - palette[c][k];
      sum += difference * difference;
    }
    return sum;
  };
  for (int i = 0; i < kBlockTexels; ++i) {
    nearest[i] = distance(i, 0);
    index[i] = 0;
  }
  for (int k = 1; k < entries; ++k) {
    for (int i = 0; i < kBlockTexels; ++i) {
      float d = distance(i, k);
      float closer = static_cast<float>(d < nearest[i]);
      nearest[i] = std::min(d, nearest[i]);
      index[i] += closer * (static_cast<float>(k) - index[i]);
    }
  }
}

}  // namespace quorvane::detail

#endif
