#ifndef QUORVANE_COMPRESS_BLOCKENCODER_H
#define QUORVANE_COMPRESS_BLOCKENCODER_H

// One 4 x 4 block at a time, texels row by row from the first stored row.

#include <quorvane/BlockCompression.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvane::detail {

const int kBlockTexels = 16;

// The blocks across (or up) a size in pixels, a part block at the edge
// counting as one.
inline int BlocksAcross(int size) { return size / 4 + (size % 4 != 0); }

// What a level of effort does for the colour of a block (BC1, BC3), each
// step adding work to the one before:
struct ColourEffort {
  // Rounds of least squares on the fit along the principal axis.
  int refineRounds;
  // Also start from the ends of the texels' spread along the axis and from
  // the texels there.
  bool everyStart;
  // Splits of the block into clusters kept for their endpoints, 0 for no
  // cluster fit; only on blocks whose fit so far leaves a squared error
  // above `clustersAbove`. BC1 fits its three-colour mode too with
  // `threeColourClusters`.
  int keptSplits;
  int clustersAbove;
  bool threeColourClusters;
  // Each split's endpoints tried at every grid point around them, where
  // without it they are rounded to the nearest.
  bool nearestGrid;
  // Passes moving one endpoint channel a step at a time, on the blocks
  // whose fit so far leaves a squared error above `searchAbove`.
  int searchPasses;
  int searchAbove;
  // The sum of the channels' ranges up to which a block takes its mean on
  // one interpolated entry without fitting endpoints (-1 never); the
  // spread along the principal axis up to which it also tries that mean
  // beside the endpoints; with `projectedIndices`, above that spread the
  // indices come from each texel's place along the line between the
  // endpoints found along the axis, not from the nearest entry, and the
  // error is left unmeasured, so only a level that refines nothing after
  // may take it.
  int oneColourOnly;
  int lowContrast;
  bool projectedIndices;
};

// And for a channel (BC4, BC5, BC3's alpha): `search` tries ends inside the
// values' range, both modes, then moves them a step at a time; then rounds
// of least squares on the indices found.
struct ChannelEffort {
  bool search;
  int inset;    // how far inside the range the eight-value mode's ends go
  int outset;   // and how far outside it
  int sixEnds;  // how many of the lowest and highest values the six-value mode tries
  int refineRounds;
};

struct LevelEffort {
  ColourEffort colour;
  ChannelEffort channel;
  int bc7Level;  // the BC7 encoder's own level, 0 to kBc7Levels - 1
  // Fewer blocks than these for each thread and the threads would cost
  // more than they save; a BC7 block takes several times as long as the
  // others'.
  size_t blocksPerThread;
  size_t bc7BlocksPerThread;
};

// The effort of a level from kFastestLevel to kBestLevel.
const LevelEffort& EffortOfLevel(int level);

// The colour part of BC1 and BC3 from 16 texels of 4 bytes (red green blue
// alpha; alpha is not read) into 8 bytes. `threeColours` lets it use BC1's
// three-colour mode, which BC3 does not have.
void EncodeColourBlock(const uint8_t* rgba, bool threeColours, const ColourEffort& effort,
                       uint8_t* block);

// A BC4 block, or BC3's alpha or half of BC5, from channel `channel` of 16
// texels of 4 bytes into 8 bytes.
void EncodeChannelBlock(const uint8_t* rgba, int channel, const ChannelEffort& effort,
                        uint8_t* block);

// Channel `channel` of 16 texels of 4 bytes into `values`, and its lowest
// and highest value; ChannelOfTexelsSse2 four texels at a time where the
// compiler targets SSE2 (without it, the plain).
struct ChannelRange {
  int lowest, highest;
};
ChannelRange ChannelOfTexels(const uint8_t* rgba, int channel, float* values);
ChannelRange ChannelOfTexelsSse2(const uint8_t* rgba, int channel, float* values);

// A channel block's ends, as stored, and each value's entry.
struct ChannelFit {
  int first = 0, second = 0;
  uint64_t indices = 0;  // 3 bits each from the lowest
  int error = INT_MAX;   // the sum of squares
};

// Each of 16 values (whole numbers 0 to 255) to the nearest entry of the
// palette of `first` and `second`, the entry of lower number of equals.
// EvaluateChannelPlain measures every entry for every value;
// EvaluateEightByMidpoints, for the eight-value mode (first > second),
// places each value among the midpoints between neighbouring entries,
// with the same result, and EvaluateEightByMidpointsSse2 does it eight
// values at a time where the compiler targets SSE2 (kHaveSse2; without
// it, the plain midpoints).
// EvaluateChannel takes the fastest of them.
ChannelFit EvaluateChannelPlain(const float* values, int first, int second);
ChannelFit EvaluateEightByMidpoints(const float* values, int first, int second);
ChannelFit EvaluateEightByMidpointsSse2(const float* values, int first, int second);
ChannelFit EvaluateChannel(const float* values, int first, int second);

#ifdef __SSE2__
const bool kHaveSse2 = true;
#else
const bool kHaveSse2 = false;
#endif

// The eight-value mode's entries from the highest value down (`values`),
// each standing for the entry of lowest number of those of its value
// (`entries`), and twice the midpoint of each two neighbours: a value goes
// past a neighbour while twice it is below, or at it where the next
// entry's number is lower. Twice the midpoints never rise from one to the
// next, so that a value's place is how many of them it is below.
struct EightInOrder {
  int values[8];
  int entries[8];
  int twiceMidpoints[7];
};
EightInOrder OrderEightValues(int first, int second);

// A colour palette's entries as floats, a channel at a time: 4, or 3 for
// BC1's three-colour mode, whose black is never chosen.
struct ColourEntries {
  float channel[3][4];
  int count;
};

// Each of 16 texels (`texels` a channel at a time) to its nearest entry,
// the first of equals: 2 bits each from the lowest, and the sum of the
// squared distances. NearestColourEntriesSse2 takes four texels at a time,
// with the same arithmetic, where the compiler targets SSE2 (without it,
// the plain).
struct ColourIndices {
  uint32_t indices = 0;
  int error = 0;
};
ColourIndices NearestColourEntries(const float* const (&texels)[3], const ColourEntries& entries);
ColourIndices NearestColourEntriesSse2(const float* const (&texels)[3],
                                       const ColourEntries& entries);

// The line from a four-colour palette's entry 0 (`first`) to its entry 1
// (`second`): their difference, its squared length, and the first's
// product with it.
struct ColourLine {
  float direction[3];
  float length;
  float start;
};
ColourLine LineBetween(const float (&first)[3], const float (&second)[3]);

// The four-colour entry of each of 16 texels (`texels` a channel at a
// time) from its place along `line`, rounded to the nearest of its four
// steps: 2 bits each from the lowest. Every value a whole number from 0 to
// 255, so that float arithmetic is exact. ProjectColourIndicesSse2 takes
// four texels at a time where the compiler targets SSE2 (without it, the
// plain).
uint32_t ProjectColourIndices(const float* const (&texels)[3], const ColourLine& line);
uint32_t ProjectColourIndicesSse2(const float* const (&texels)[3], const ColourLine& line);

// The sums of each channel of the first n texels in their order along
// the principal axis, n from 0 to 16; past it zeros, for loads of four.
struct RunSums {
  float r[kBlockTexels + 4] = {}, g[kBlockTexels + 4] = {}, b[kBlockTexels + 4] = {};
};

// The sums of least squares for two endpoints over a split of the texels
// into runs, each run's texels made of a share of the first endpoint and
// the rest of the second, and, once kept, the split's gain: how much its
// best endpoints take off the texels' sum of squares.
struct SplitMoments {
  float gain = -1;
  float aa = 0, ab = 0, bb = 0;
  float ax[3] = {}, bx[3] = {};
};

// The moments of the runs [0, i) with the first endpoint's share 1 and
// [i, j) with share `middle`.
SplitMoments FirstRuns(const RunSums& sums, int i, int j, float middle);

// Keeps a split among `kept`, best first, where its gain beats the least
// kept's; a determinant under 1e-3 leaves its endpoints undetermined.
void KeepSplit(SplitMoments split, float gainTimesDeterminant, float determinant,
               std::span<SplitMoments> kept);

// Every split of the texels in order into runs [0, i) [i, j) [j, k)
// [k, 16) with the first endpoint's shares 1, 2/3, 1/3 and 0 (BC1's
// three-colour mode: 1, 1/2, 0, no run [j, k)), each passed to KeepSplit
// in that order. BestSplitsSse2 measures four k at a time, with the same
// arithmetic, where the compiler targets SSE2 (without it, BestSplits).
void BestSplits(const RunSums& sums, bool threeColours, std::span<SplitMoments> kept);
void BestSplitsSse2(const RunSums& sums, bool threeColours, std::span<SplitMoments> kept);

// The decoded texels of one block: colour into 16 texels of 4 bytes
// (writing red green blue, alpha left alone), channel into 16 values
// `stride` bytes apart. Without `threeColours`, as in BC3, every colour
// block is in the four-colour mode; with it, index 3 of that mode is black.
void DecodeColourBlock(const uint8_t* block, bool threeColours, uint8_t* rgba);
void DecodeChannelBlock(const uint8_t* block, uint8_t* values, int stride);

// The channel of a widened pixel that BC5 stores second: green, or alpha
// for grey pictures.
int SecondChannel(int components);

// A block's texels, each widened as WidenPixel does, with alpha where the
// count of components is even, the picture's edge pixels repeated past its
// right and top edges.
void GatherBlock(const PictureView& picture, int blockX, int blockY, uint8_t* rgba);

}  // namespace quorvane::detail

#endif
