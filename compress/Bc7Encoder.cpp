#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "Bc7.h"
#include "Bc7Format.h"
#include "BlockMath.h"

namespace quorvane::detail {
namespace {

// What each level tries. Every mode fits each subset's endpoints along
// the principal axis of its texels, then by least squares on the indices
// that gives, `refineRounds` times while that helps. The partitioned modes
// rank their partitions by how far the texels of each subset lie off a
// line, and fit the best few of them in full.
struct Bc7Settings {
  int refineRounds;
  // Each texel's index the palette entry nearest it, where otherwise it
  // is the one nearest its place along the line between the endpoints,
  // which differs only where rounding moves an entry off that line.
  bool nearestIndices;
  // The best fit found fitted again with every choice of p-bits, where
  // otherwise each endpoint takes the p-bit that brings it nearest before
  // the indices are chosen.
  bool everyPBit;
  // For each mode the partitions fitted in full (0: the mode is not
  // tried); 1 for the modes of one subset that are tried: mode 6, which
  // every level tries, and modes 4 and 5, which only blocks with alpha do.
  int partitions[8];
  // Modes 4 and 5: every rotation, where otherwise alpha stays alpha.
  bool everyRotation;
  // Passes moving each stored endpoint channel of the best fit found a
  // step either way, kept where that lowers its error.
  int searchPasses;
  // A block whose squared error over its 64 values is more than this is
  // fitted again as level `refitLevel` fits it: the few that fit worst,
  // at little cost.
  float refitAbove;
  int refitLevel;
};

constexpr float kNoFit = std::numeric_limits<float>::max();

// Each level tries more than the one before. Levels 0 to 2 fit mode 6
// alone (and mode 5 where there is alpha), levels 1 and 2 fitting again as
// level 3 does the blocks whose error passes 1000 and 250. On photographs
// mode 3's partitions win more for their time than mode 1's beyond the
// first few, and both more than the modes of three subsets, which only
// levels 7 and 8 try.
const Bc7Settings kSettings[kBc7Levels] = {
    {0, false, false, {0, 0, 0, 0, 0, 1, 1, 0}, false, 0, kNoFit, 0},
    {1, false, false, {0, 0, 0, 0, 0, 1, 1, 0}, false, 0, 1000, 3},
    {1, false, false, {0, 0, 0, 0, 0, 1, 1, 0}, false, 0, 250, 3},
    {2, false, false, {0, 1, 0, 0, 1, 1, 1, 1}, true, 0, kNoFit, 0},
    {2, true, false, {0, 1, 0, 1, 1, 1, 1, 1}, true, 0, kNoFit, 0},
    {2, true, false, {0, 4, 0, 2, 1, 1, 1, 2}, true, 0, kNoFit, 0},
    {2, true, false, {0, 6, 0, 4, 1, 1, 1, 3}, true, 1, kNoFit, 0},
    {4, true, false, {1, 8, 1, 6, 1, 1, 1, 4}, true, 2, kNoFit, 0},
    {4, true, true, {4, 16, 4, 12, 1, 1, 1, 8}, true, 4, kNoFit, 0},
};

// The 16 texels a channel at a time, red green blue alpha.
struct Texels {
  float channel[4][kBlockTexels];
  bool opaque;       // every alpha 255
  float alphaError;  // of alpha 255 everywhere, as modes 0 to 3 decode
};

// The texels' channels that one set of endpoints and indices covers.
template <int channels>
struct Channels {
  const float* of[channels];
};

// The endpoints of one subset in `channels` channels as stored, without
// their p-bits, the p-bits, and the texels' indices into their palette,
// with the squared error over the subset's texels.
template <int channels>
struct SubsetFit {
  int stored[2][channels] = {};
  int pBit[2] = {};
  float index[kBlockTexels] = {};
  float error = kNoFit;
};

// How one subset's endpoints are stored.
struct Grid {
  int bits[4];  // of each channel, without a p-bit
  PBits pBits;
};

// For each grid of 4 to 8 bits (7 with a p-bit), with no p-bit, p-bit 0 or
// p-bit 1 below them, and each byte, the stored value whose widened value is nearest.
struct GridTable {
  uint8_t nearest[5][3][256];
};

constexpr GridTable MakeGridTable() {
  GridTable table{};
  for (int bits = 4; bits <= 8; ++bits) {
    for (int pBit = -1; pBit <= 1; ++pBit) {
      int total = bits + (pBit >= 0);
      if (total > 8) continue;  // no mode has them
      // The widened values rise with the stored ones: walk both together.
      int top = (1 << bits) - 1, stored = 0;
      auto widened = [&](int q) { return Bc7Widen(pBit >= 0 ? q << 1 | pBit : q, total); };
      for (int value = 0; value < 256; ++value) {
        while (stored < top && widened(stored + 1) - value < value - widened(stored)) ++stored;
        table.nearest[bits - 4][pBit + 1][value] = static_cast<uint8_t>(stored);
      }
    }
  }
  return table;
}

constexpr GridTable kGrid = MakeGridTable();

// The stored value of `bits` bits, with p-bit `pBit` below it (-1: none),
// whose widened value is nearest `value` (rounded, below 8 bits); that
// value into `widened`.
int NearestOnGrid(float value, int bits, int pBit, int& widened) {
  value = std::clamp(value, 0.0f, 255.0f);
  if (bits + (pBit >= 0) == 8) {
    // Widened as stored: no table, and no rounding to a byte first, which
    // would leave a tie where the p-bit is not the byte's lowest bit.
    int stored = pBit >= 0 ? std::min(static_cast<int>((value - pBit) * 0.5f + 0.5f), 127)
                           : static_cast<int>(value + 0.5f);
    stored = std::max(stored, 0);
    widened = pBit >= 0 ? stored << 1 | pBit : stored;
    return stored;
  }
  int byte = static_cast<int>(value + 0.5f);
  int stored = kGrid.nearest[bits - 4][pBit + 1][byte];
  widened = Bc7Widen(pBit >= 0 ? stored << 1 | pBit : stored, bits + (pBit >= 0));
  return stored;
}

// One endpoint on the grid with the given p-bit; its squared distance
// from `end`.
template <int channels>
float PlaceEndpoint(const float (&end)[channels], const Grid& grid, int pBit,
                    int (&stored)[channels]) {
  float distance = 0;
  for (int c = 0; c < channels; ++c) {
    int widened = 0;
    stored[c] = NearestOnGrid(end[c], grid.bits[c], pBit, widened);
    float difference = static_cast<float>(widened) - end[c];
    distance += difference * difference;
  }
  return distance;
}

template <int channels, int entries>
struct SubsetFitter {
  const Channels<channels>& channelsFitted;
  const float* mask;  // 1 for the subset's texels, 0 for the others
  const Grid& grid;
  const int* weights;
  const Bc7Settings& settings;

  // The texels' indices and error for stored endpoints.
  void Evaluate(SubsetFit<channels>& fit) const {
    float palette[channels][entries];
    float ends[2][channels];
    int extra = grid.pBits == PBits::kNone ? 0 : 1;
    for (int c = 0; c < channels; ++c) {
      int widened[2];
      for (int e = 0; e < 2; ++e) {
        widened[e] =
            Bc7Widen(fit.stored[e][c] << extra | (extra ? fit.pBit[e] : 0), grid.bits[c] + extra);
        ends[e][c] = static_cast<float>(widened[e]);
      }
      for (int k = 0; k < entries; ++k)
        palette[c][k] = static_cast<float>(Bc7Interpolate(widened[0], widened[1], weights[k]));
    }
    float nearest[kBlockTexels];
    if (settings.nearestIndices)
      NearestEntries(channelsFitted.of, palette, nearest, fit.index);
    else
      AlongLine(ends, palette, nearest, fit.index);
    for (int i = 0; i < kBlockTexels; ++i) nearest[i] *= mask[i];
    fit.error = Sum(nearest);
  }

  // Each texel's index from its place along the line between the decoded
  // endpoints: the weights of every index are within half a 64th of an
  // even spread, so the nearest step is the nearest weight.
  void AlongLine(const float (&ends)[2][channels], const float (&palette)[channels][entries],
                 float* nearest, float* index) const {
    const float* const(&texels)[channels] = channelsFitted.of;
    float direction[channels], length = 0;
    for (int c = 0; c < channels; ++c) {
      direction[c] = ends[1][c] - ends[0][c];
      length += direction[c] * direction[c];
    }
    float scale = length > 0 ? (entries - 1) / length : 0;
    int step[kBlockTexels];
    for (int i = 0; i < kBlockTexels; ++i) {
      float t = 0;
      for (int c = 0; c < channels; ++c) t += (texels[c][i] - ends[0][c]) * direction[c];
      step[i] = static_cast<int>(std::clamp(t * scale + 0.5f, 0.0f, entries - 0.5f));
      index[i] = static_cast<float>(step[i]);
    }
    for (int i = 0; i < kBlockTexels; ++i) {
      float sum = 0;
      for (int c = 0; c < channels; ++c) {
        float difference = texels[c][i] - palette[c][step[i]];
        sum += difference * difference;
      }
      nearest[i] = sum;
    }
  }

  // The best fit of endpoints placed on the grid near `ends`: each
  // endpoint with the p-bit that brings it nearest, or with `everyPBit`
  // every choice of p-bits evaluated.
  SubsetFit<channels> Place(const float (&ends)[2][channels]) const {
    bool everyPBit = settings.everyPBit;
    SubsetFit<channels> fit;
    if (grid.pBits == PBits::kNone) {
      PlaceEndpoint(ends[0], grid, -1, fit.stored[0]);
      PlaceEndpoint(ends[1], grid, -1, fit.stored[1]);
      Evaluate(fit);
      return fit;
    }
    bool shared = grid.pBits == PBits::kShared;
    if (everyPBit) {
      SubsetFit<channels> best;
      for (int choice = 0; choice < (shared ? 2 : 4); ++choice) {
        SubsetFit<channels> tried;
        tried.pBit[0] = choice & 1;
        tried.pBit[1] = shared ? choice : choice >> 1;
        PlaceEndpoint(ends[0], grid, tried.pBit[0], tried.stored[0]);
        PlaceEndpoint(ends[1], grid, tried.pBit[1], tried.stored[1]);
        Evaluate(tried);
        if (tried.error < best.error) best = tried;
      }
      return best;
    }
    float distance[2][2];
    int stored[2][2][channels];
    for (int e = 0; e < 2; ++e)
      for (int p = 0; p < 2; ++p) distance[e][p] = PlaceEndpoint(ends[e], grid, p, stored[e][p]);
    for (int e = 0; e < 2; ++e) {
      int p = shared ? distance[0][1] + distance[1][1] < distance[0][0] + distance[1][0]
                     : distance[e][1] < distance[e][0];
      fit.pBit[e] = p;
      std::copy_n(stored[e][p], channels, fit.stored[e]);
    }
    Evaluate(fit);
    return fit;
  }

  // The endpoints that fit the subset best by least squares for the
  // fit's indices; false when those leave them undetermined.
  bool Solve(const SubsetFit<channels>& fit, float (&ends)[2][channels]) const {
    const float* const(&texels)[channels] = channelsFitted.of;
    float aa = 0, ab = 0, bb = 0, ax[channels] = {}, bx[channels] = {};
    for (int i = 0; i < kBlockTexels; ++i) {
      float second = static_cast<float>(weights[static_cast<int>(fit.index[i])]) / 64.0f * mask[i];
      float first = mask[i] - second;
      aa += first * first;
      ab += first * second;
      bb += second * second;
      for (int c = 0; c < channels; ++c) {
        ax[c] += first * texels[c][i];
        bx[c] += second * texels[c][i];
      }
    }
    float determinant = aa * bb - ab * ab;
    if (determinant < 1e-3f) return false;
    float scale = 1 / determinant;
    for (int c = 0; c < channels; ++c) {
      ends[0][c] = (ax[c] * bb - bx[c] * ab) * scale;
      ends[1][c] = (bx[c] * aa - ax[c] * ab) * scale;
    }
    return true;
  }

  SubsetFit<channels> Fit() const {
    const float* const(&texels)[channels] = channelsFitted.of;
    float count = Sum(mask);
    float mean[channels];
    for (int c = 0; c < channels; ++c) {
      float weighted[kBlockTexels];
      for (int i = 0; i < kBlockTexels; ++i) weighted[i] = texels[c][i] * mask[i];
      mean[c] = Sum(weighted) / count;
    }
    float axis[channels];
    PrincipalAxis(mean, axis);
    float lowest = kNoFit, highest = -kNoFit;
    for (int i = 0; i < kBlockTexels; ++i) {
      if (mask[i] == 0) continue;
      float t = 0;
      for (int c = 0; c < channels; ++c) t += (texels[c][i] - mean[c]) * axis[c];
      lowest = std::min(lowest, t);
      highest = std::max(highest, t);
    }
    float ends[2][channels];
    for (int c = 0; c < channels; ++c) {
      ends[0][c] = mean[c] + axis[c] * lowest;
      ends[1][c] = mean[c] + axis[c] * highest;
    }
    SubsetFit<channels> fit = Place(ends);
    for (int round = 0; round < settings.refineRounds && fit.error > 0; ++round) {
      if (!Solve(fit, ends)) break;
      SubsetFit<channels> refined = Place(ends);
      if (refined.error >= fit.error) break;
      fit = refined;
    }
    for (int pass = 0; pass < settings.searchPasses && fit.error > 0; ++pass) {
      bool moved = false;
      for (int e = 0; e < 2; ++e) {
        for (int c = 0; c < channels; ++c) {
          for (int step : {-1, 1}) {
            SubsetFit<channels> tried = fit;
            tried.stored[e][c] += step;
            if (tried.stored[e][c] < 0 || tried.stored[e][c] >= 1 << grid.bits[c]) continue;
            Evaluate(tried);
            if (tried.error < fit.error) {
              fit = tried;
              moved = true;
            }
          }
        }
      }
      if (!moved) break;
    }
    return fit;
  }

  // The direction along which the subset's texels spread most, by power
  // iteration on their covariance, of unit length.
  void PrincipalAxis(const float (&mean)[channels], float (&axis)[channels]) const {
    const float* const(&texels)[channels] = channelsFitted.of;
    float centred[channels][kBlockTexels];
    for (int c = 0; c < channels; ++c)
      for (int i = 0; i < kBlockTexels; ++i) centred[c][i] = (texels[c][i] - mean[c]) * mask[i];
    float covariance[channels][channels];
    for (int c = 0; c < channels; ++c) {
      for (int d = c; d < channels; ++d) {
        float product[kBlockTexels];
        for (int i = 0; i < kBlockTexels; ++i) product[i] = centred[c][i] * centred[d][i];
        covariance[c][d] = covariance[d][c] = Sum(product);
      }
    }
    // From the row of the channel that varies most.
    int widest = 0;
    for (int c = 1; c < channels; ++c)
      if (covariance[c][c] > covariance[widest][widest]) widest = c;
    std::copy_n(covariance[widest], channels, axis);
    for (int iteration = 0; iteration < 3; ++iteration) {
      float next[channels] = {}, largest = 0;
      for (int c = 0; c < channels; ++c) {
        for (int d = 0; d < channels; ++d) next[c] += covariance[c][d] * axis[d];
        largest = std::max(largest, std::fabs(next[c]));
      }
      if (largest == 0) break;
      for (int c = 0; c < channels; ++c) axis[c] = next[c] / largest;
    }
    float length = 0;
    for (int c = 0; c < channels; ++c) length += axis[c] * axis[c];
    if (length == 0) {
      std::fill_n(axis, channels, 1.0f);
      length = channels;
    }
    float scale = 1 / std::sqrt(length);
    for (int c = 0; c < channels; ++c) axis[c] *= scale;
  }
};

template <int channels>
SubsetFit<channels> FitSubset(const Channels<channels>& texels, const float* mask, const Grid& grid,
                              int indexBits, const Bc7Settings& settings) {
  const int* weights = Bc7Weights(indexBits);
  switch (indexBits) {
    case 2:
      return SubsetFitter<channels, 4>{texels, mask, grid, weights, settings}.Fit();
    case 3:
      return SubsetFitter<channels, 8>{texels, mask, grid, weights, settings}.Fit();
    default:
      return SubsetFitter<channels, 16>{texels, mask, grid, weights, settings}.Fit();
  }
}

// A whole block as it will be written.
struct BlockFit {
  int mode = 0, partition = 0, rotation = 0, selection = 0;
  int stored[3][2][4] = {};  // [subset][endpoint][channel], alpha last
  int pBits[3][2] = {};
  int indices[kBlockTexels] = {};
  int alphaIndices[kBlockTexels] = {};  // modes 4 and 5
  float error = kNoFit;
};

// For each partition of two and of three subsets, 1 for the texels of
// each subset and 0 for the others; one subset holds every texel.
struct SubsetMasks {
  float of[2][64][3][kBlockTexels];
  float all[kBlockTexels];
};

constexpr SubsetMasks MakeSubsetMasks() {
  SubsetMasks masks{};
  for (int subsets = 2; subsets <= 3; ++subsets)
    for (int partition = 0; partition < 64; ++partition)
      for (int i = 0; i < kBlockTexels; ++i)
        masks.of[subsets - 2][partition][SubsetOf(subsets, partition, i)][i] = 1;
  for (float& texel : masks.all) texel = 1;
  return masks;
}

constexpr SubsetMasks kSubsetMasks = MakeSubsetMasks();

const float* SubsetMask(int subsets, int partition, int subset) {
  return subsets == 1 ? kSubsetMasks.all : kSubsetMasks.of[subsets - 2][partition][subset];
}

// Modes 0 to 3, 6 and 7: every channel on one set of indices.
template <int channels>
BlockFit FitSharedIndices(const Texels& texels, int modeNumber, int partition,
                          const Bc7Settings& settings) {
  const Bc7Mode& mode = kBc7Modes[modeNumber];
  Channels<channels> channelsOf;
  for (int c = 0; c < channels; ++c) channelsOf.of[c] = texels.channel[c];
  Grid grid{{mode.colourBits, mode.colourBits, mode.colourBits, mode.alphaBits}, mode.pBits};
  BlockFit block;
  block.mode = modeNumber;
  block.partition = partition;
  block.error = channels == 3 ? texels.alphaError : 0;
  for (int s = 0; s < mode.subsets; ++s) {
    const float* mask = SubsetMask(mode.subsets, partition, s);
    SubsetFit<channels> fit = FitSubset(channelsOf, mask, grid, mode.indexBits, settings);
    block.error += fit.error;
    for (int e = 0; e < 2; ++e) {
      std::copy_n(fit.stored[e], channels, block.stored[s][e]);
      block.pBits[s][e] = fit.pBit[e];
    }
    for (int i = 0; i < kBlockTexels; ++i)
      if (mask[i] != 0) block.indices[i] = static_cast<int>(fit.index[i]);
  }
  return block;
}

// Modes 4 and 5: colour and alpha each on indices of their own, alpha
// exchanged with one colour channel by the rotation first.
BlockFit FitSeparateAlpha(const Texels& texels, int modeNumber, int rotation, int selection,
                          const Bc7Settings& settings) {
  const Bc7Mode& mode = kBc7Modes[modeNumber];
  Channels<3> colour{{texels.channel[0], texels.channel[1], texels.channel[2]}};
  Channels<1> alpha{{texels.channel[3]}};
  if (rotation) std::swap(colour.of[rotation - 1], alpha.of[0]);
  Grid colourGrid{{mode.colourBits, mode.colourBits, mode.colourBits, 0}, PBits::kNone};
  Grid alphaGrid{{mode.alphaBits, 0, 0, 0}, PBits::kNone};
  int colourIndexBits = selection ? mode.secondIndexBits : mode.indexBits;
  int alphaIndexBits = selection ? mode.indexBits : mode.secondIndexBits;
  SubsetFit<3> colourFit =
      FitSubset(colour, kSubsetMasks.all, colourGrid, colourIndexBits, settings);
  SubsetFit<1> alphaFit = FitSubset(alpha, kSubsetMasks.all, alphaGrid, alphaIndexBits, settings);
  BlockFit block;
  block.mode = modeNumber;
  block.rotation = rotation;
  block.selection = selection;
  block.error = colourFit.error + alphaFit.error;
  for (int e = 0; e < 2; ++e) {
    std::copy_n(colourFit.stored[e], 3, block.stored[0][e]);
    block.stored[0][e][3] = alphaFit.stored[e][0];
  }
  for (int i = 0; i < kBlockTexels; ++i) {
    block.indices[i] = static_cast<int>(colourFit.index[i]);
    block.alphaIndices[i] = static_cast<int>(alphaFit.index[i]);
  }
  return block;
}

// Each texel's channels and their products, from which the sums over
// any subset of the texels give its covariance. Every value and sum is a
// whole number below 2^24, exact in a float whatever the order of adding.
template <int channels>
struct TexelMoments {
  static constexpr int kSums = channels + channels * (channels + 1) / 2;
  float value[kSums][kBlockTexels];
  float total[kSums];

  explicit TexelMoments(const Texels& texels) {
    int at = channels;
    for (int c = 0; c < channels; ++c) {
      std::copy_n(texels.channel[c], kBlockTexels, value[c]);
      for (int d = c; d < channels; ++d, ++at)
        for (int i = 0; i < kBlockTexels; ++i)
          value[at][i] = texels.channel[c][i] * texels.channel[d][i];
    }
    for (int m = 0; m < kSums; ++m) total[m] = Sum(value[m]);
  }
};

// For each partition of two and of three subsets, texel by texel, 1 where
// the texel is in subset 1 (or 2) and 0 where not: the partitions side by
// side, so that the estimates of all 64 are made together.
struct MasksByTexel {
  float of[2][2][kBlockTexels][64];  // [subsets - 2][subset - 1][texel][partition]
};

constexpr MasksByTexel MakeMasksByTexel() {
  MasksByTexel masks{};
  for (int subsets = 2; subsets <= 3; ++subsets)
    for (int partition = 0; partition < 64; ++partition)
      for (int i = 0; i < kBlockTexels; ++i)
        if (int s = SubsetOf(subsets, partition, i); s > 0)
          masks.of[subsets - 2][s - 1][i][partition] = 1;
  return masks;
}

constexpr MasksByTexel kMasksByTexel = MakeMasksByTexel();

// How far each of 64 subsets' texels lie off the line through them that
// fits best, from their sums and counts: the sum of squares about their
// mean less the largest eigenvalue of their covariance, found by two steps
// of power iteration from the widest channel's row and the Rayleigh
// quotient of the first, close enough to rank partitions by. 0 for fewer
// than two texels.
template <int channels, int kSums>
void OffLine(const float (&sums)[kSums][64], const float (&count)[64], float (&off)[64]) {
  float covariance[channels][channels][64], trace[64] = {}, perTexel[64];
  for (int p = 0; p < 64; ++p) perTexel[p] = 1 / count[p];
  int at = channels;
  for (int c = 0; c < channels; ++c) {
    for (int d = c; d < channels; ++d, ++at)
      for (int p = 0; p < 64; ++p)
        covariance[c][d][p] = covariance[d][c][p] =
            sums[at][p] - sums[c][p] * sums[d][p] * perTexel[p];
    for (int p = 0; p < 64; ++p) trace[p] += covariance[c][c][p];
  }
  float widest[channels][64], widestSpread[64];
  for (int p = 0; p < 64; ++p) widestSpread[p] = covariance[0][0][p];
  for (int d = 0; d < channels; ++d) std::copy_n(covariance[0][d], 64, widest[d]);
  for (int c = 1; c < channels; ++c) {
    for (int p = 0; p < 64; ++p) {
      bool wider = covariance[c][c][p] > widestSpread[p];
      widestSpread[p] = wider ? covariance[c][c][p] : widestSpread[p];
      for (int d = 0; d < channels; ++d) widest[d][p] = wider ? covariance[c][d][p] : widest[d][p];
    }
  }
  float first[channels][64] = {}, second[channels][64] = {};
  for (int c = 0; c < channels; ++c)
    for (int d = 0; d < channels; ++d)
      for (int p = 0; p < 64; ++p) first[c][p] += covariance[c][d][p] * widest[d][p];
  for (int c = 0; c < channels; ++c)
    for (int d = 0; d < channels; ++d)
      for (int p = 0; p < 64; ++p) second[c][p] += covariance[c][d][p] * first[d][p];
  float length[64] = {}, stretched[64] = {};
  for (int c = 0; c < channels; ++c) {
    for (int p = 0; p < 64; ++p) {
      length[p] += first[c][p] * first[c][p];
      stretched[p] += first[c][p] * second[c][p];
    }
  }
  for (int p = 0; p < 64; ++p) {
    float eigenvalue = length[p] > 0 ? stretched[p] / length[p] : 0;
    off[p] = count[p] < 2 ? 0 : trace[p] - eigenvalue;
  }
}

// For every partition the sum over its subsets of how far each lies off
// its line: subsets 1 and 2 from their texels, subset 0 from what is left.
template <int channels>
void OffLineErrors(const TexelMoments<channels>& moments, int subsets, float (&errors)[64]) {
  constexpr int kSums = TexelMoments<channels>::kSums;
  float rest[kSums][64], restCount[64];
  for (int m = 0; m < kSums; ++m) std::fill_n(rest[m], 64, moments.total[m]);
  std::fill_n(restCount, 64, static_cast<float>(kBlockTexels));
  std::fill_n(errors, 64, 0.0f);
  for (int s = 1; s < subsets; ++s) {
    const float(&mask)[kBlockTexels][64] = kMasksByTexel.of[subsets - 2][s - 1];
    float sums[kSums][64] = {}, count[64] = {}, off[64];
    for (int i = 0; i < kBlockTexels; ++i) {
      for (int p = 0; p < 64; ++p) count[p] += mask[i][p];
      for (int m = 0; m < kSums; ++m)
        for (int p = 0; p < 64; ++p) sums[m][p] += mask[i][p] * moments.value[m][i];
    }
    for (int p = 0; p < 64; ++p) restCount[p] -= count[p];
    for (int m = 0; m < kSums; ++m)
      for (int p = 0; p < 64; ++p) rest[m][p] -= sums[m][p];
    OffLine<channels>(sums, count, off);
    for (int p = 0; p < 64; ++p) errors[p] += off[p];
  }
  float off[64];
  OffLine<channels>(rest, restCount, off);
  for (int p = 0; p < 64; ++p) errors[p] += off[p];
}

// The estimate for every partition of two subsets and of three, made
// when a mode first asks for them: modes 1, 3 and 7 share one set, and
// modes 0 and 2.
template <int channels>
class PartitionRanking {
 public:
  explicit PartitionRanking(const Texels& texels) : moments_(texels) {}

  // The `kept` partitions of a mode ranked first into `best`; how many.
  int Best(const Bc7Mode& mode, int kept, int* best) {
    int which = mode.subsets - 2;
    std::array<std::pair<float, int>, 64>& estimates = estimates_[which];
    if (!made_[which]) {
      float errors[64];
      OffLineErrors(moments_, mode.subsets, errors);
      for (int p = 0; p < 64; ++p) estimates[p] = {errors[p], p};
      made_[which] = true;
    }
    // Mode 0's 16 come first in the table.
    int count = 1 << mode.partitionBits;
    std::array<std::pair<float, int>, 64> ranked = estimates;
    kept = std::min(kept, count);
    std::partial_sort(ranked.begin(), ranked.begin() + kept, ranked.begin() + count);
    for (int i = 0; i < kept; ++i) best[i] = ranked[i].second;
    return kept;
  }

 private:
  TexelMoments<channels> moments_;
  std::array<std::pair<float, int>, 64> estimates_[2];
  bool made_[2] = {};
};

// The block's bits from the lowest, put in turn.
class BitWriter {
 public:
  void Write(int value, int count) {
    uint64_t bits = static_cast<uint64_t>(value) & ((uint64_t{1} << count) - 1);
    if (at_ < 64) {
      low_ |= bits << at_;
      if (at_ + count > 64) high_ |= bits >> (64 - at_);
    } else {
      high_ |= bits << (at_ - 64);
    }
    at_ += count;
  }
  void Store(uint8_t* block) const {
    for (int i = 0; i < 8; ++i) {
      block[i] = static_cast<uint8_t>(low_ >> (8 * i));
      block[8 + i] = static_cast<uint8_t>(high_ >> (8 * i));
    }
  }

 private:
  uint64_t low_ = 0, high_ = 0;
  int at_ = 0;
};

// Where an anchor texel's index has its top bit set, which the block has
// no room for, the subset's endpoints are exchanged and its indices
// mirrored: the same palette the other way round.
void FixAnchors(BlockFit& block) {
  const Bc7Mode& mode = kBc7Modes[block.mode];
  bool separate = mode.secondIndexBits != 0;
  int colourBits = block.selection ? mode.secondIndexBits : mode.indexBits;
  int alphaBits = block.selection ? mode.indexBits : mode.secondIndexBits;
  for (int s = 0; s < mode.subsets; ++s) {
    int anchor = AnchorOf(mode.subsets, block.partition, s);
    int top = (1 << colourBits) - 1;
    if (block.indices[anchor] > top / 2) {
      int channels = separate ? 3 : 4;
      for (int c = 0; c < channels; ++c) std::swap(block.stored[s][0][c], block.stored[s][1][c]);
      std::swap(block.pBits[s][0], block.pBits[s][1]);
      for (int i = 0; i < kBlockTexels; ++i)
        if (SubsetOf(mode.subsets, block.partition, i) == s)
          block.indices[i] = top - block.indices[i];
    }
  }
  if (!separate) return;
  int top = (1 << alphaBits) - 1;
  if (block.alphaIndices[0] > top / 2) {
    std::swap(block.stored[0][0][3], block.stored[0][1][3]);
    for (int& index : block.alphaIndices) index = top - index;
  }
}

void WriteBlock(BlockFit block, uint8_t* out) {
  FixAnchors(block);
  const Bc7Mode& mode = kBc7Modes[block.mode];
  BitWriter bits;
  bits.Write(1 << block.mode, block.mode + 1);
  bits.Write(block.partition, mode.partitionBits);
  bits.Write(block.rotation, mode.rotationBits);
  bits.Write(block.selection, mode.selectionBits);
  int channels = mode.alphaBits ? 4 : 3;
  for (int c = 0; c < channels; ++c)
    for (int s = 0; s < mode.subsets; ++s)
      for (int e = 0; e < 2; ++e)
        bits.Write(block.stored[s][e][c], c < 3 ? mode.colourBits : mode.alphaBits);
  for (int s = 0; s < mode.subsets; ++s) {
    if (mode.pBits == PBits::kEach) {
      bits.Write(block.pBits[s][0], 1);
      bits.Write(block.pBits[s][1], 1);
    } else if (mode.pBits == PBits::kShared) {
      bits.Write(block.pBits[s][0], 1);
    }
  }
  // Modes 4 and 5 write the 2-bit indices first: colour's unless the
  // selection gives them to alpha.
  const int* first = block.selection ? block.alphaIndices : block.indices;
  const int* second = block.selection ? block.indices : block.alphaIndices;
  for (int i = 0; i < kBlockTexels; ++i) {
    bool anchor =
        AnchorOf(mode.subsets, block.partition, SubsetOf(mode.subsets, block.partition, i)) == i;
    bits.Write(first[i], mode.indexBits - anchor);
  }
  for (int i = 0; mode.secondIndexBits && i < kBlockTexels; ++i)
    bits.Write(second[i], mode.secondIndexBits - (i == 0));
  bits.Store(out);
}

void Keep(BlockFit& best, const BlockFit& tried) {
  if (tried.error < best.error) best = tried;
}

// The best fit of the modes a level tries, each without every p-bit and
// the search, which only the best takes.
BlockFit FitAtLevel(const Texels& texels, const Bc7Settings& searched) {
  Bc7Settings settings = searched;
  settings.everyPBit = false;
  settings.searchPasses = 0;
  BlockFit best = FitSharedIndices<4>(texels, 6, 0, settings);
  for (int modeNumber : {4, 5}) {
    if (settings.partitions[modeNumber] == 0 || texels.opaque) continue;
    for (int rotation = 0; rotation <= (settings.everyRotation ? 3 : 0); ++rotation)
      for (int selection = 0; selection <= kBc7Modes[modeNumber].selectionBits; ++selection)
        Keep(best, FitSeparateAlpha(texels, modeNumber, rotation, selection, settings));
  }
  // Alpha costs the modes without it more than their partitions win.
  std::optional<PartitionRanking<3>> colourRanking;
  std::optional<PartitionRanking<4>> ranking;
  for (int modeNumber : {1, 3, 0, 2, 7}) {
    int kept = settings.partitions[modeNumber];
    const Bc7Mode& mode = kBc7Modes[modeNumber];
    bool alphaMode = mode.alphaBits != 0;
    if (kept == 0 || alphaMode == texels.opaque) continue;
    int partitions[64];
    if (texels.opaque) {
      if (!colourRanking) colourRanking.emplace(texels);
      kept = colourRanking->Best(mode, kept, partitions);
    } else {
      if (!ranking) ranking.emplace(texels);
      kept = ranking->Best(mode, kept, partitions);
    }
    for (int i = 0; i < kept; ++i)
      Keep(best, alphaMode ? FitSharedIndices<4>(texels, modeNumber, partitions[i], settings)
                           : FitSharedIndices<3>(texels, modeNumber, partitions[i], settings));
  }
  if (!searched.everyPBit && searched.searchPasses == 0) return best;
  const Bc7Mode& mode = kBc7Modes[best.mode];
  if (mode.secondIndexBits)
    Keep(best, FitSeparateAlpha(texels, best.mode, best.rotation, best.selection, searched));
  else if (mode.alphaBits)
    Keep(best, FitSharedIndices<4>(texels, best.mode, best.partition, searched));
  else
    Keep(best, FitSharedIndices<3>(texels, best.mode, best.partition, searched));
  return best;
}

// A level's fit, and another's of the blocks it fits worst.
BlockFit FitBlock(const Texels& texels, int level) {
  BlockFit best = FitAtLevel(texels, kSettings[level]);
  if (best.error > kSettings[level].refitAbove)
    Keep(best, FitAtLevel(texels, kSettings[kSettings[level].refitLevel]));
  return best;
}

}  // namespace

void EncodeBc7Block(const uint8_t* rgba, int level, uint8_t* block) {
  level = std::clamp(level, 0, kBc7Levels - 1);
  Texels texels;
  texels.opaque = true;
  float alphaError[kBlockTexels];
  for (int i = 0; i < kBlockTexels; ++i) {
    for (int c = 0; c < 4; ++c) texels.channel[c][i] = rgba[4 * i + c];
    texels.opaque &= rgba[4 * i + 3] == 255;
    float off = 255.0f - rgba[4 * i + 3];
    alphaError[i] = off * off;
  }
  texels.alphaError = Sum(alphaError);
  // And the fast level's fit, so that no level above it does worse on any block.
  BlockFit best = FitBlock(texels, level);
  if (level > kFastLevel) Keep(best, FitBlock(texels, kFastLevel));
  WriteBlock(best, block);
}

}  // namespace quorvane::detail
