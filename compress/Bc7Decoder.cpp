/*
 * Unpacks one 16-byte BC7 block into 16 RGBA texels. The mode found in the first byte sets the
 * width of every later field, and a single bit cursor reads those fields strictly in stored order,
 * so a read moved or skipped shifts all that follow. Endpoints are widened to 8 bits, then blended
 * per texel by the weights its indices pick.
 */
#include <algorithm>
#include <cstring>

#include "Bc7.h"
#include "Bc7Format.h"

namespace quorvane::detail {
namespace {

// The block's bits from the lowest, taken in turn.
class BitReader {
 public:
  explicit BitReader(const uint8_t* block) {
    // Going down from byte 7 leaves byte 0 lowest, whatever the host's byte order.
    for (int i = 7; i >= 0; --i) {
      low_ = low_ << 8 | block[i];
      high_ = high_ << 8 | block[8 + i];
    }
  }
  int Read(int count) {
    if (count == 0) return 0;
    // A read may straddle the halves: 7 bits at 60 take four from `low_` and three from `high_`.
    // Position 0 stands apart because shifting by 64 is undefined.
    uint64_t window = at_ >= 64  ? high_ >> (at_ - 64)
                      : at_ == 0 ? low_
                                 : low_ >> at_ | high_ << (64 - at_);
    at_ += count;
    return static_cast<int>(window & ((uint64_t{1} << count) - 1));
  }

 private:
  uint64_t low_ = 0, high_ = 0;
  int at_ = 0;
};

}  // namespace

void DecodeBc7Block(const uint8_t* block, uint8_t* rgba) {
  int modeNumber = 0;
  while (modeNumber < 8 && ((block[0] >> modeNumber) & 1) == 0) ++modeNumber;
  if (modeNumber == 8) {
    std::memset(rgba, 0, 64);
    return;
  }
  const Bc7Mode& mode = kBc7Modes[modeNumber];
  BitReader bits(block);
  // Skips the mode's zeros and the 1 ending them.
  bits.Read(modeNumber + 1);
  int partition = bits.Read(mode.partitionBits);
  int rotation = bits.Read(mode.rotationBits);
  int selection = bits.Read(mode.selectionBits);
  // [subset][endpoint][channel], widened to 8 bits at the end.
  int ends[3][2][4];
  int channels = mode.alphaBits ? 4 : 3;
  for (int c = 0; c < channels; ++c)
    for (int s = 0; s < mode.subsets; ++s)
      for (int e = 0; e < 2; ++e)
        ends[s][e][c] = bits.Read(c < 3 ? mode.colourBits : mode.alphaBits);
  int pBits[3][2] = {};
  for (int s = 0; s < mode.subsets; ++s) {
    if (mode.pBits == PBits::kEach) {
      pBits[s][0] = bits.Read(1);
      pBits[s][1] = bits.Read(1);
    } else if (mode.pBits == PBits::kShared) {
      pBits[s][0] = pBits[s][1] = bits.Read(1);
    }
  }
  int extra = mode.pBits == PBits::kNone ? 0 : 1;
  for (int s = 0; s < mode.subsets; ++s) {
    for (int e = 0; e < 2; ++e) {
      for (int c = 0; c < channels; ++c) {
        int width = (c < 3 ? mode.colourBits : mode.alphaBits) + extra;
        // With a p-bit, a stored 100 and p-bit 1 become 201.
        ends[s][e][c] = Bc7Widen(ends[s][e][c] << extra | pBits[s][e], width);
      }
      if (channels == 3) ends[s][e][3] = 255;
    }
  }
  int indices[16], secondIndices[16] = {};
  for (int i = 0; i < 16; ++i) {
    int subset = SubsetOf(mode.subsets, partition, i);
    bool anchor = AnchorOf(mode.subsets, partition, subset) == i;
    // An anchor's top bit is not stored and reads as 0, so a 4-bit index there takes 3 bits.
    indices[i] = bits.Read(mode.indexBits - anchor);
  }
  for (int i = 0; mode.secondIndexBits && i < 16; ++i)
    secondIndices[i] = bits.Read(mode.secondIndexBits - (i == 0));
  // Modes 4 and 5: the first indices are colour's unless the selection
  // says alpha's.
  const int* colourWeights = Bc7Weights(mode.indexBits);
  const int* alphaWeights = mode.secondIndexBits ? Bc7Weights(mode.secondIndexBits) : colourWeights;
  const int* colourIndices = indices;
  const int* alphaIndices = mode.secondIndexBits ? secondIndices : indices;
  if (selection) {
    // Weights move with their indices, whose widths can differ.
    std::swap(colourWeights, alphaWeights);
    std::swap(colourIndices, alphaIndices);
  }
  for (int i = 0; i < 16; ++i) {
    const int(&end)[2][4] = ends[SubsetOf(mode.subsets, partition, i)];
    uint8_t* texel = rgba + 4 * i;
    for (int c = 0; c < 4; ++c) {
      int weight = c < 3 ? colourWeights[colourIndices[i]] : alphaWeights[alphaIndices[i]];
      texel[c] = static_cast<uint8_t>(Bc7Interpolate(end[0][c], end[1][c], weight));
    }
    // Undone only after blending, since endpoints and indices belong to the exchanged channels: 1
    // swaps alpha with red, 3 with blue.
    if (rotation) std::swap(texel[3], texel[rotation - 1]);
  }
}

}  // namespace quorvane::detail
