#include "BlockEncoder.h"

// SSE2 is every x86-64 host's; elsewhere this is the plain midpoints.
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvane::detail {

#ifdef __SSE2__
namespace {

// Eight values as 16-bit lanes.
__m128i EightValues(const float* values) {
  return _mm_packs_epi32(_mm_cvttps_epi32(_mm_loadu_ps(values)),
                         _mm_cvttps_epi32(_mm_loadu_ps(values + 4)));
}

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
  alignas(16) int16_t twiceMidpoints[8];
  alignas(16) int16_t steps[8];
};

std::array<EightSteps, 256> StepsOfEveryDifference() {
  std::array<EightSteps, 256> table{};
  for (int difference = 1; difference < 256; ++difference) {
    EightInOrder order = OrderEightValues(difference, 0);
    EightSteps& eight = table[static_cast<size_t>(difference)];
    for (int place = 0; place < 7; ++place) {
      eight.twiceMidpoints[place] = static_cast<int16_t>(order.twiceMidpoints[place]);
      eight.steps[place] =
          static_cast<int16_t>(256 * (order.entries[place + 1] - order.entries[place]) +
                               order.values[place + 1] - order.values[place]);
    }
  }
  return table;
}

const std::array<EightSteps, 256> kStepsOfDifference = StepsOfEveryDifference();

}  // namespace

ChannelFit EvaluateEightByMidpointsSse2(const float* values, int first, int second) {
  const EightSteps& eight = kStepsOfDifference[static_cast<size_t>(first - second)];
  __m128i twiceMidpoints =
      _mm_add_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(eight.twiceMidpoints)),
                    _mm_set1_epi16(static_cast<int16_t>(2 * second)));
  alignas(16) int16_t midpoints[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(midpoints), twiceMidpoints);
  __m128i low = EightValues(values), high = EightValues(values + 8);
  __m128i twiceLow = _mm_add_epi16(low, low), twiceHigh = _mm_add_epi16(high, high);
  // Each value's entry times 256 plus the entry's value, from the first
  // place's (entry 0, the first end), a step to the next place's for each
  // midpoint it is below: the places it passes are the first ones.
  __m128i placedLow = _mm_set1_epi16(static_cast<int16_t>(first));
  __m128i placedHigh = placedLow;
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
  fit.error = SumOfLanes(_mm_add_epi32(_mm_madd_epi16(differenceLow, differenceLow),
                                       _mm_madd_epi16(differenceHigh, differenceHigh)));
  // The entries of 3 bits joined two by two, into 6, 12 and 24 bits.
  __m128i pairs =
      _mm_packs_epi32(_mm_madd_epi16(_mm_srli_epi16(placedLow, 8), _mm_set1_epi32(1 | 8 << 16)),
                      _mm_madd_epi16(_mm_srli_epi16(placedHigh, 8), _mm_set1_epi32(1 | 8 << 16)));
  __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(1 | 64 << 16));
  __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(1 | 4096 << 16));
  fit.indices =
      static_cast<uint32_t>(_mm_cvtsi128_si32(eights)) |
      static_cast<uint64_t>(static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(eights, 4))))
          << 24;
  return fit;
}
#else
ChannelFit EvaluateEightByMidpointsSse2(const float* values, int first, int second) {
  return EvaluateEightByMidpoints(values, first, second);
}
#endif

}  // namespace quorvane::detail
