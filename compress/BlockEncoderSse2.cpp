/*
 * Measures candidate encodings of a 4 x 4 block with SSE2, four or eight lanes at a time, for the
 * callers that pick endpoints and indices. The channel side reads one byte of each texel into
 * floats with its range, then places those values among eight entries using a table built at
 * start-up. The colour side weighs splits of the ordered texels, and turns a palette or a line
 * into 2-bit indices. Apart from that table, which is only read once built, nothing is shared
 * between calls. The arithmetic has to stay in step with the plain functions in order as well as
 * in formula, since float sums round by their grouping.
 */
#include "BlockEncoder.h"

// SSE2 is every x86-64 host's; elsewhere each function here is its plain
// twin.
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvane::detail {

#ifdef __SSE2__
namespace {

// Eight values as 16-bit lanes.
__m128i EightValues(const float* values) {
  // Truncation loses nothing because the values are whole, and 0 to 255 is far inside what the
  // signed saturating pack keeps.
  return _mm_packs_epi32(_mm_cvttps_epi32(_mm_loadu_ps(values)),
                         _mm_cvttps_epi32(_mm_loadu_ps(values + 4)));
}

// Adds the upper half onto the lower, then each lane onto its neighbour, so the total of all four
// ends in lane 0.
int SumOfLanes(__m128i sums) {
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(sums);
}

// For each difference of the ends, twice the midpoints less twice the
// second end, and each place's entry times 256 plus its value less the
// place before's, as OrderEightValues finds them: a place's value is the
// second end plus ((7 - place) x difference) / 7, so that these depend on
// the difference alone.
struct EightSteps {
  // Seven places are used; the eighth stays zero and is there so that an aligned load of eight
  // lanes stays inside the array.
  alignas(16) int16_t twiceMidpoints[8];
  alignas(16) int16_t steps[8];
};

// Starts at 1 because the eight-value mode needs its first end above its second; the row for 0
// stays zero.
std::array<EightSteps, 256> StepsOfEveryDifference() {
  std::array<EightSteps, 256> table{};
  for (int difference = 1; difference < 256; ++difference) {
    EightInOrder order = OrderEightValues(difference, 0);
    EightSteps& eight = table[static_cast<size_t>(difference)];
    for (int place = 0; place < 7; ++place) {
      eight.twiceMidpoints[place] = static_cast<int16_t>(order.twiceMidpoints[place]);
      // Entry and value share one number so that a single addition moves both. With ends 7 and 0
      // the first step goes from entry 0, value 7, to entry 2, value 6: 256 x 2 - 1 = 511. A step
      // may be negative, as the last is on reaching entry 1, but the running sum is a whole entry
      // x 256 + value again after each step.
      eight.steps[place] =
          static_cast<int16_t>(256 * (order.entries[place + 1] - order.entries[place]) +
                               order.values[place + 1] - order.values[place]);
    }
  }
  return table;
}

// Filled by dynamic initialisation, so evaluation has to wait until this file's statics have been
// set up.
const std::array<EightSteps, 256> kStepsOfDifference = StepsOfEveryDifference();

}  // namespace

// Needs `first` above `second`, both 0 to 255: their difference indexes the table directly and is
// not checked.
ChannelFit EvaluateEightByMidpointsSse2(const float* values, int first, int second) {
  const EightSteps& eight = kStepsOfDifference[static_cast<size_t>(first - second)];
  __m128i twiceMidpoints =
      _mm_add_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(eight.twiceMidpoints)),
                    _mm_set1_epi16(static_cast<int16_t>(2 * second)));
  // Stored back to memory so that the loop can spread one midpoint at a time over eight lanes.
  alignas(16) int16_t midpoints[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(midpoints), twiceMidpoints);
  __m128i low = EightValues(values), high = EightValues(values + 8);
  __m128i twiceLow = _mm_add_epi16(low, low), twiceHigh = _mm_add_epi16(high, high);
  // Each value's entry times 256 plus the entry's value, from the first
  // place's (entry 0, the first end), a step to the next place's for each
  // midpoint it is below: the places it passes are the first ones.
  __m128i placedLow = _mm_set1_epi16(static_cast<int16_t>(first));
  __m128i placedHigh = placedLow;
  // With ends 17 and 10, the value 15 doubles to 30, which is below the twice-midpoints 33 and 31
  // but not 29. It takes two steps, 17 + 511 + 255 = 783 = 3 x 256 + 15, so entry 3 with value 15.
  // The largest sum, 7 x 256 + 255, fits a signed 16-bit lane.
  for (int place = 0; place < 7; ++place) {
    __m128i midpoint = _mm_set1_epi16(midpoints[place]);
    __m128i step = _mm_set1_epi16(eight.steps[place]);
    placedLow = _mm_add_epi16(placedLow, _mm_and_si128(_mm_cmplt_epi16(twiceLow, midpoint), step));
    placedHigh =
        _mm_add_epi16(placedHigh, _mm_and_si128(_mm_cmplt_epi16(twiceHigh, midpoint), step));
  }
  __m128i byte = _mm_set1_epi16(255);
  __m128i differenceLow = _mm_sub_epi16(low, _mm_and_si128(placedLow, byte));
  __m128i differenceHigh = _mm_sub_epi16(high, _mm_and_si128(placedHigh, byte));
  ChannelFit fit{first, second, 0, 0};
  // The multiply-add squares the differences and sums them in pairs as 32-bit lanes; squares of up
  // to 255 x 255 would not fit in 16 bits.
  fit.error = SumOfLanes(_mm_add_epi32(_mm_madd_epi16(differenceLow, differenceLow),
                                       _mm_madd_epi16(differenceHigh, differenceHigh)));
  // The entries of 3 bits joined two by two, into 6, 12 and 24 bits.
  __m128i pairs =
      _mm_packs_epi32(_mm_madd_epi16(_mm_srli_epi16(placedLow, 8), _mm_set1_epi32(1 | 8 << 16)),
                      _mm_madd_epi16(_mm_srli_epi16(placedHigh, 8), _mm_set1_epi32(1 | 8 << 16)));
  // Each multiply-add weighs the even lane by 1 and the odd by a power of two, which is a shift
  // and an or: entries 5 and 3 became 5 + 8 x 3 = 29 above. Every weight and intermediate, at most
  // 4096, fits the signed 16-bit lanes that the next step reads.
  __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(1 | 64 << 16));
  __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(1 | 4096 << 16));
  // Lane 0 holds values 0 to 7 and lane 1 values 8 to 15. The upper one is widened to 64 bits
  // before its shift, as the result takes 48.
  fit.indices =
      static_cast<uint32_t>(_mm_cvtsi128_si32(eights)) |
      static_cast<uint64_t>(static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(eights, 4))))
          << 24;
  return fit;
}

namespace {

// Four lanes of SplitMoments.
struct FourMoments {
  __m128 aa, ab, bb, ax[3], bx[3];
};

// Moments::Add for each lane: runs of `count` texels summing to `sum`.
void Add(FourMoments& moments, float weight, __m128 count, const __m128 (&sum)[3]) {
  // A run of 6 texels at weight 1/3 adds 6/9 to aa, 12/9 to ab and 24/9 to bb. At weight 0 only bb
  // and bx grow.
  __m128 share = _mm_set1_ps(weight), other = _mm_set1_ps(1 - weight);
  __m128 countShare = _mm_mul_ps(count, share);
  moments.aa = _mm_add_ps(moments.aa, _mm_mul_ps(countShare, share));
  moments.ab = _mm_add_ps(moments.ab, _mm_mul_ps(countShare, other));
  moments.bb = _mm_add_ps(moments.bb, _mm_mul_ps(_mm_mul_ps(count, other), other));
  for (int c = 0; c < 3; ++c) {
    moments.ax[c] = _mm_add_ps(moments.ax[c], _mm_mul_ps(share, sum[c]));
    moments.bx[c] = _mm_add_ps(moments.bx[c], _mm_mul_ps(other, sum[c]));
  }
}

__m128 Dot(const __m128 (&u)[3], const __m128 (&v)[3]) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(u[0], v[0]), _mm_mul_ps(u[1], v[1])),
                    _mm_mul_ps(u[2], v[2]));
}

float Lane(__m128 four, int lane) {
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, four);
  return lanes[lane];
}

}  // namespace

// `kept` must not be empty, as its last element sets the bar to beat. The two runs before j do not
// depend on k, so FirstRuns is called once per i and j and its moments are copied to every lane.
void BestSplitsSse2(const RunSums& sums, bool threeColours, std::span<SplitMoments> kept) {
  const float* const channels[3] = {sums.r, sums.g, sums.b};
  float middle = threeColours ? 0.5f : 2.0f / 3.0f;
  const __m128 lanes = _mm_setr_ps(0, 1, 2, 3);
  for (int i = 0; i <= kBlockTexels; ++i) {
    for (int j = i; j <= kBlockTexels; ++j) {
      SplitMoments first = FirstRuns(sums, i, j, middle);
      // In the three-colour mode k can only be j, so the loop runs once and just lane 0 counts;
      // there the run [j, k) has no texels and sum zero, and adds nothing.
      int lastK = threeColours ? j : kBlockTexels;
      for (int k = j; k <= lastK; k += 4) {
        // Lanes k to k + 3, those past the last left out below.
        __m128 ks = _mm_add_ps(_mm_set1_ps(static_cast<float>(k)), lanes);
        __m128 middleRun[3], lastRun[3];
        for (int c = 0; c < 3; ++c) {
          // k reaches 16, so this reads up to element 19; the four zeros at the end of RunSums
          // keep it inside the array.
          __m128 before = _mm_loadu_ps(channels[c] + k);
          middleRun[c] = _mm_sub_ps(before, _mm_set1_ps(channels[c][j]));
          lastRun[c] = _mm_sub_ps(_mm_set1_ps(channels[c][kBlockTexels]), before);
        }
        FourMoments moments{
            _mm_set1_ps(first.aa),
            _mm_set1_ps(first.ab),
            _mm_set1_ps(first.bb),
            {_mm_set1_ps(first.ax[0]), _mm_set1_ps(first.ax[1]), _mm_set1_ps(first.ax[2])},
            {_mm_set1_ps(first.bx[0]), _mm_set1_ps(first.bx[1]), _mm_set1_ps(first.bx[2])}};
        Add(moments, 1.0f / 3.0f, _mm_sub_ps(ks, _mm_set1_ps(static_cast<float>(j))), middleRun);
        Add(moments, 0, _mm_sub_ps(_mm_set1_ps(static_cast<float>(kBlockTexels)), ks), lastRun);
        // The determinant of the 2 x 2 normal equations for the endpoints. It vanishes when one
        // share covers all the texels: with i = 16, aa is 16 while ab and bb are 0, and such a
        // split is turned away below.
        __m128 determinant =
            _mm_sub_ps(_mm_mul_ps(moments.aa, moments.bb), _mm_mul_ps(moments.ab, moments.ab));
        // The gain is this over the determinant. Leaving it multiplied out lets the test below
        // compare without dividing, which holds because the determinant is required to be
        // positive.
        __m128 gainTimesDeterminant = _mm_add_ps(
            _mm_sub_ps(
                _mm_mul_ps(moments.bb, Dot(moments.ax, moments.ax)),
                _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(2), moments.ab), Dot(moments.ax, moments.bx))),
            _mm_mul_ps(moments.aa, Dot(moments.bx, moments.bx)));
        // Only a lane that beats the least kept now can be kept: KeepSplit
        // takes them in order, as the least kept only gets better.
        __m128 beats =
            _mm_and_ps(_mm_cmpge_ps(determinant, _mm_set1_ps(1e-3f)),
                       _mm_cmpgt_ps(gainTimesDeterminant,
                                    _mm_mul_ps(_mm_set1_ps(kept.back().gain), determinant)));
        // Drops the lanes past lastK, whose counts and sums mean nothing: at k = 14 of 16 three
        // lanes remain, mask 7, and at k = 16 one.
        int lanesBeating = _mm_movemask_ps(beats) & ((1 << std::min(4, lastK - k + 1)) - 1);
        for (int lane = 0; lanesBeating != 0; ++lane, lanesBeating >>= 1) {
          if ((lanesBeating & 1) == 0) continue;
          // The gain is left at -1, its default, and KeepSplit is handed the undivided gain and
          // the determinant instead.
          SplitMoments split{
              -1,
              Lane(moments.aa, lane),
              Lane(moments.ab, lane),
              Lane(moments.bb, lane),
              {Lane(moments.ax[0], lane), Lane(moments.ax[1], lane), Lane(moments.ax[2], lane)},
              {Lane(moments.bx[0], lane), Lane(moments.bx[1], lane), Lane(moments.bx[2], lane)}};
          KeepSplit(split, Lane(gainTimesDeterminant, lane), Lane(determinant, lane), kept);
        }
      }
    }
  }
}

ColourIndices NearestColourEntriesSse2(const float* const (&texels)[3],
                                       const ColourEntries& entries) {
  const int kQuarters = kBlockTexels / 4;
  __m128 channels[3][kQuarters], nearest[kQuarters];
  __m128i index[kQuarters];
  for (int c = 0; c < 3; ++c)
    for (int q = 0; q < kQuarters; ++q) channels[c][q] = _mm_loadu_ps(texels[c] + 4 * q);
  auto distance = [&](int k, int q) {
    __m128 squares[3];
    for (int c = 0; c < 3; ++c) {
      __m128 difference = _mm_sub_ps(channels[c][q], _mm_set1_ps(entries.channel[c][k]));
      squares[c] = _mm_mul_ps(difference, difference);
    }
    return _mm_add_ps(_mm_add_ps(squares[0], squares[1]), squares[2]);
  };
  for (int q = 0; q < kQuarters; ++q) {
    nearest[q] = distance(0, q);
    index[q] = _mm_setzero_si128();
  }
  for (int k = 1; k < entries.count; ++k) {
    for (int q = 0; q < kQuarters; ++q) {
      __m128 sum = distance(k, q);
      // Strictly less, so that an equal distance leaves the earlier entry in place.
      __m128i closer = _mm_castps_si128(_mm_cmplt_ps(sum, nearest[q]));
      nearest[q] = _mm_min_ps(sum, nearest[q]);
      // Takes k where the entry is closer and the old index elsewhere. k stays below 4, so each
      // index fits its 2 bits.
      index[q] = _mm_or_si128(_mm_and_si128(closer, _mm_set1_epi32(k)),
                              _mm_andnot_si128(closer, index[q]));
    }
  }
  // Lane l of quarter q is texel 4q + l, 2 bits at 8q + 2l.
  ColourIndices fit;
  __m128i quarters =
      _mm_or_si128(_mm_or_si128(index[0], _mm_slli_epi32(index[1], 8)),
                   _mm_or_si128(_mm_slli_epi32(index[2], 16), _mm_slli_epi32(index[3], 24)));
  alignas(16) uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), quarters);
  // Texel 6 is lane 2 of quarter 1: its index was shifted by 8 above and by 4 here, to bit 12 = 2
  // x 6.
  fit.indices = lanes[0] | lanes[1] << 2 | lanes[2] << 4 | lanes[3] << 6;
  // Sum's order: each lane over the quarters, then the lanes in pairs.
  __m128 sums = _mm_add_ps(_mm_add_ps(_mm_add_ps(nearest[0], nearest[1]), nearest[2]), nearest[3]);
  alignas(16) float sumLanes[4];
  _mm_store_ps(sumLanes, sums);
  fit.error = static_cast<int>((sumLanes[0] + sumLanes[1]) + (sumLanes[2] + sumLanes[3]));
  return fit;
}

namespace {

// Bit i of 16 to bit 2i.
uint32_t EvenBits(uint32_t bits) {
  // Halves the groups and spreads them apart until each bit stands alone: 3 (binary 11) becomes 5
  // (binary 101). Bits above the sixteenth must be clear, or they would mix into the result.
  bits = (bits | bits << 8) & 0x00FF00FFu;
  bits = (bits | bits << 4) & 0x0F0F0F0Fu;
  bits = (bits | bits << 2) & 0x33333333u;
  return (bits | bits << 1) & 0x55555555u;
}

}  // namespace

uint32_t ProjectColourIndicesSse2(const float* const (&texels)[3], const ColourLine& line) {
  __m128 toward[3] = {_mm_set1_ps(line.direction[0]), _mm_set1_ps(line.direction[1]),
                      _mm_set1_ps(line.direction[2])};
  // The entries lie along the line in the order 0, 2, 3, 1, at thirds, so the boundaries are at
  // 1/6, 3/6 and 5/6 of it. Scaling the place by 6 avoids a division by the length.
  __m128 steps[3] = {_mm_set1_ps(line.length), _mm_set1_ps(3 * line.length),
                     _mm_set1_ps(5 * line.length)};
  uint32_t lowBits = 0, highBits = 0;
  for (int q = 0; q < kBlockTexels / 4; ++q) {
    __m128 along = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(texels[0] + 4 * q), toward[0]),
                                         _mm_mul_ps(_mm_loadu_ps(texels[1] + 4 * q), toward[1])),
                              _mm_mul_ps(_mm_loadu_ps(texels[2] + 4 * q), toward[2]));
    __m128 place = _mm_mul_ps(_mm_set1_ps(6), _mm_sub_ps(along, _mm_set1_ps(line.start)));
    int past[3];
    // From red 100 to 130 the length is 900 and the start 3000. Red 112 gives 6 x (3360 - 3000) =
    // 2160, past 900 but not 2700, so entry 2, red 110. On a line of zero length every texel
    // passes all three and gets entry 1, the same colour as entry 0.
    for (int k = 0; k < 3; ++k) past[k] = _mm_movemask_ps(_mm_cmpge_ps(place, steps[k]));
    // Past the middle are entries 3 and 1, the odd ones, which gives the low bit; between the
    // first and last boundary are 2 and 3, which gives the high bit.
    lowBits |= static_cast<uint32_t>(past[1]) << (4 * q);
    highBits |= static_cast<uint32_t>(past[0] & ~past[2]) << (4 * q);
  }
  return EvenBits(lowBits) | EvenBits(highBits) << 1;
}

ChannelRange ChannelOfTexelsSse2(const uint8_t* rgba, int channel, float* values) {
  // x86 is little-endian, so byte `channel` of a texel sits at bit 8 x channel of its 32-bit lane.
  __m128i shift = _mm_cvtsi32_si128(8 * channel), byte = _mm_set1_epi32(255);
  // Starting from the opposite ends of the byte range lets the first four texels replace both.
  __m128 lowest = _mm_set1_ps(255), highest = _mm_setzero_ps();
  for (int q = 0; q < kBlockTexels / 4; ++q) {
    __m128i texels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba + 16 * q));
    __m128 four = _mm_cvtepi32_ps(_mm_and_si128(_mm_srl_epi32(texels, shift), byte));
    _mm_storeu_ps(values + 4 * q, four);
    lowest = _mm_min_ps(lowest, four);
    highest = _mm_max_ps(highest, four);
  }
  // Folds the halves together and then the neighbours, leaving the extreme of all 16 in lane 0,
  // where it is read out.
  lowest = _mm_min_ps(lowest, _mm_shuffle_ps(lowest, lowest, _MM_SHUFFLE(1, 0, 3, 2)));
  lowest = _mm_min_ps(lowest, _mm_shuffle_ps(lowest, lowest, _MM_SHUFFLE(2, 3, 0, 1)));
  highest = _mm_max_ps(highest, _mm_shuffle_ps(highest, highest, _MM_SHUFFLE(1, 0, 3, 2)));
  highest = _mm_max_ps(highest, _mm_shuffle_ps(highest, highest, _MM_SHUFFLE(2, 3, 0, 1)));
  return {_mm_cvttss_si32(lowest), _mm_cvttss_si32(highest)};
}
#else
// Callers use the same names in either build, so a change of signature has to be made in both
// branches.
ChannelRange ChannelOfTexelsSse2(const uint8_t* rgba, int channel, float* values) {
  return ChannelOfTexels(rgba, channel, values);
}

uint32_t ProjectColourIndicesSse2(const float* const (&texels)[3], const ColourLine& line) {
  return ProjectColourIndices(texels, line);
}

ColourIndices NearestColourEntriesSse2(const float* const (&texels)[3],
                                       const ColourEntries& entries) {
  return NearestColourEntries(texels, entries);
}

ChannelFit EvaluateEightByMidpointsSse2(const float* values, int first, int second) {
  return EvaluateEightByMidpoints(values, first, second);
}

void BestSplitsSse2(const RunSums& sums, bool threeColours, std::span<SplitMoments> kept) {
  BestSplits(sums, threeColours, kept);
}
#endif

}  // namespace quorvane::detail
