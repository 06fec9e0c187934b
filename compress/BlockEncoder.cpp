#include "BlockEncoder.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>
#include <type_traits>

#include "BlockMath.h"
#include "PixelWidening.h"

namespace quorvane::detail {
namespace {

constexpr int Expand5(int v) { return (v << 3) | (v >> 2); }
constexpr int Expand6(int v) { return (v << 2) | (v >> 4); }

// An endpoint in 5, 6 and 5 bits.
struct Endpoint {
  int r = 0, g = 0, b = 0;

  uint16_t Packed() const { return static_cast<uint16_t>(r << 11 | g << 5 | b); }
  bool operator==(const Endpoint&) const = default;
};

Endpoint Unpack(uint16_t packed) { return {packed >> 11, (packed >> 5) & 63, packed & 31}; }

// A colour palette: entries 0 and 1 the endpoints, then the interpolated
// ones, rounded down; in the three-colour mode entry 3 is black.
struct ColourPalette {
  int r[4], g[4], b[4];
};

ColourPalette MakeColourPalette(const Endpoint& first, const Endpoint& second, bool threeColours) {
  ColourPalette palette;
  palette.r[0] = Expand5(first.r);
  palette.g[0] = Expand6(first.g);
  palette.b[0] = Expand5(first.b);
  palette.r[1] = Expand5(second.r);
  palette.g[1] = Expand6(second.g);
  palette.b[1] = Expand5(second.b);
  for (int* channel : {palette.r, palette.g, palette.b}) {
    if (threeColours) {
      channel[2] = (channel[0] + channel[1]) / 2;
      channel[3] = 0;
    } else {
      channel[2] = (2 * channel[0] + channel[1]) / 3;
      channel[3] = (channel[0] + 2 * channel[1]) / 3;
    }
  }
  return palette;
}

struct Vector3 {
  float x = 0, y = 0, z = 0;
};

// The 16 texels of a block, a channel at a time. Floats hold every sum and
// square of them exactly and make the fastest vector code.
struct Texels {
  float r[kBlockTexels], g[kBlockTexels], b[kBlockTexels];
  Vector3 sum;  // of each channel
};

// Endpoints, mode and the index of each texel, 2 bits each from the
// lowest, into the palette of `first` and `second` in that order.
struct ColourFit {
  Endpoint first, second;
  bool threeColours = false;
  uint32_t indices = 0;
  int error = INT_MAX;
};

template <int count>
ColourIndices NearestOf(const float* const (&texels)[3], const ColourEntries& entries) {
  float entry[3][count];
  for (int c = 0; c < 3; ++c) std::copy_n(entries.channel[c], count, entry[c]);
  float nearest[kBlockTexels], index[kBlockTexels];
  NearestEntries(texels, entry, nearest, index);
  ColourIndices fit;
  for (int i = 0; i < kBlockTexels; ++i) fit.indices |= static_cast<uint32_t>(index[i]) << (2 * i);
  fit.error = static_cast<int>(Sum(nearest));
  return fit;
}

}  // namespace

ColourIndices NearestColourEntries(const float* const (&texels)[3], const ColourEntries& entries) {
  return entries.count == 3 ? NearestOf<3>(texels, entries) : NearestOf<4>(texels, entries);
}

namespace {

ColourFit EvaluateColours(const Texels& texels, const Endpoint& first, const Endpoint& second,
                          bool threeColours) {
  ColourPalette palette = MakeColourPalette(first, second, threeColours);
  // Never black in the three-colour mode.
  ColourEntries entries;
  entries.count = threeColours ? 3 : 4;
  for (int k = 0; k < 4; ++k) {
    entries.channel[0][k] = static_cast<float>(palette.r[k]);
    entries.channel[1][k] = static_cast<float>(palette.g[k]);
    entries.channel[2][k] = static_cast<float>(palette.b[k]);
  }
  const float* const channels[3] = {texels.r, texels.g, texels.b};
  ColourIndices nearest = kHaveSse2 ? NearestColourEntriesSse2(channels, entries)
                                    : NearestColourEntries(channels, entries);
  ColourFit fit;
  fit.indices = nearest.indices;
  fit.error = nearest.error;
  fit.first = first;
  fit.second = second;
  fit.threeColours = threeColours;
  return fit;
}

// To the nearest grid value with `rounding` 0.5, down with 0, up with
// nearly 1.
inline int QuantizeChannel(float value, float top, float rounding) {
  return static_cast<int>(std::clamp(value, 0.0f, 255.0f) * (top / 255.0f) + rounding);
}

inline Endpoint Quantize(const Vector3& colour, float rounding = 0.5f) {
  return {QuantizeChannel(colour.x, 31, rounding), QuantizeChannel(colour.y, 63, rounding),
          QuantizeChannel(colour.z, 31, rounding)};
}

// The sums of least squares for two endpoints, from groups of texels each
// made of the first endpoint's share `weight` and the second's 1 - weight.
struct Moments {
  float aa = 0, ab = 0, bb = 0;
  Vector3 ax, bx;

  void Add(float weight, float count, const Vector3& sum) {
    float other = 1 - weight;
    aa += count * weight * weight;
    ab += count * weight * other;
    bb += count * other * other;
    ax = {ax.x + weight * sum.x, ax.y + weight * sum.y, ax.z + weight * sum.z};
    bx = {bx.x + other * sum.x, bx.y + other * sum.y, bx.z + other * sum.z};
  }
  float Determinant() const { return aa * bb - ab * ab; }
  // How much the best endpoints take off the texels' sum of squares, times
  // the determinant.
  float GainTimesDeterminant() const {
    return bb * Dot(ax, ax) - 2 * ab * Dot(ax, bx) + aa * Dot(bx, bx);
  }
  // False when the groups leave the endpoints undetermined.
  bool Solve(Vector3& first, Vector3& second) const {
    float determinant = Determinant();
    if (determinant < 1e-3f) return false;
    float scale = 1.0f / determinant;
    first = {(ax.x * bb - bx.x * ab) * scale, (ax.y * bb - bx.y * ab) * scale,
             (ax.z * bb - bx.z * ab) * scale};
    second = {(bx.x * aa - ax.x * ab) * scale, (bx.y * aa - ax.y * ab) * scale,
              (bx.z * aa - ax.z * ab) * scale};
    return true;
  }
  static float Dot(const Vector3& u, const Vector3& v) { return u.x * v.x + u.y * v.y + u.z * v.z; }
};

// The weight of the first endpoint in each palette entry, and for each
// byte of four indices the weights of its four texels.
constexpr float kFourWeights[4] = {1.0f, 0.0f, 2.0f / 3.0f, 1.0f / 3.0f};
constexpr float kThreeWeights[4] = {1.0f, 0.0f, 0.5f, 0.0f};

constexpr std::array<std::array<float, 4>, 256> WeightsOfByte(const float (&weights)[4]) {
  std::array<std::array<float, 4>, 256> table{};
  for (int byte = 0; byte < 256; ++byte)
    for (int i = 0; i < 4; ++i) table[byte][i] = weights[(byte >> (2 * i)) & 3];
  return table;
}

constexpr auto kFourWeightsOfByte = WeightsOfByte(kFourWeights);
constexpr auto kThreeWeightsOfByte = WeightsOfByte(kThreeWeights);

// The endpoints that fit the texels best by least squares for each
// texel's weight of the first endpoint, `a`; false when the weights leave
// them undetermined (one entry only).
bool SolveForWeights(const Texels& texels, const float* a, Vector3& first, Vector3& second) {
  float aa[kBlockTexels], ar[kBlockTexels], ag[kBlockTexels], ab[kBlockTexels];
  for (int i = 0; i < kBlockTexels; ++i) {
    aa[i] = a[i] * a[i];
    ar[i] = a[i] * texels.r[i];
    ag[i] = a[i] * texels.g[i];
    ab[i] = a[i] * texels.b[i];
  }
  float sumA = Sum(a), sumAA = Sum(aa);
  Moments moments;
  moments.aa = sumAA;
  moments.ab = sumA - sumAA;
  moments.bb = kBlockTexels - 2 * sumA + sumAA;
  moments.ax = {Sum(ar), Sum(ag), Sum(ab)};
  moments.bx = {texels.sum.x - moments.ax.x, texels.sum.y - moments.ax.y,
                texels.sum.z - moments.ax.z};
  return moments.Solve(first, second);
}

// The same for the weights of the given indices.
bool SolveEndpoints(const Texels& texels, uint32_t indices, bool threeColours, Vector3& first,
                    Vector3& second) {
  // The weights of four texels at a time, one byte of indices.
  const auto& weights = threeColours ? kThreeWeightsOfByte : kFourWeightsOfByte;
  float a[kBlockTexels];
  for (int i = 0; i < kBlockTexels; i += 4)
    std::memcpy(a + i, weights[(indices >> (2 * i)) & 255].data(), 4 * sizeof(float));
  return SolveForWeights(texels, a, first, second);
}

// Least squares on the fit's indices, then new indices, while that helps.
ColourFit RefineColours(const Texels& texels, ColourFit fit, int rounds) {
  for (int round = 0; round < rounds && fit.error > 0; ++round) {
    Vector3 first, second;
    if (!SolveEndpoints(texels, fit.indices, fit.threeColours, first, second)) break;
    Endpoint quantizedFirst = Quantize(first), quantizedSecond = Quantize(second);
    if (quantizedFirst == fit.first && quantizedSecond == fit.second) break;
    ColourFit refined = EvaluateColours(texels, quantizedFirst, quantizedSecond, fit.threeColours);
    if (refined.error >= fit.error) break;
    fit = refined;
  }
  return fit;
}

struct Axis {
  Vector3 mean, direction;  // direction of unit length
};

// Two steps of power iteration find an axis as good as four do, for these
// blocks and this start.
const int kPowerIterations = 2;

// The direction along which the texels spread most, by power iteration on
// their covariance.
Axis PrincipalAxis(const Texels& texels) {
  Axis axis;
  axis.mean = {texels.sum.x / kBlockTexels, texels.sum.y / kBlockTexels,
               texels.sum.z / kBlockTexels};
  float r[kBlockTexels], g[kBlockTexels], b[kBlockTexels];
  float rr[kBlockTexels], rg[kBlockTexels], rb[kBlockTexels], gg[kBlockTexels], gb[kBlockTexels],
      bb[kBlockTexels];
  for (int i = 0; i < kBlockTexels; ++i) {
    r[i] = texels.r[i] - axis.mean.x;
    g[i] = texels.g[i] - axis.mean.y;
    b[i] = texels.b[i] - axis.mean.z;
    rr[i] = r[i] * r[i];
    rg[i] = r[i] * g[i];
    rb[i] = r[i] * b[i];
    gg[i] = g[i] * g[i];
    gb[i] = g[i] * b[i];
    bb[i] = b[i] * b[i];
  }
  float crr = Sum(rr), crg = Sum(rg), crb = Sum(rb), cgg = Sum(gg), cgb = Sum(gb), cbb = Sum(bb);
  // Start from the covariance's row of the channel that varies most.
  Vector3 v = crr >= cgg && crr >= cbb ? Vector3{crr, crg, crb}
              : cgg >= cbb             ? Vector3{crg, cgg, cgb}
                                       : Vector3{crb, cgb, cbb};
  for (int iteration = 0; iteration < kPowerIterations; ++iteration) {
    Vector3 next{crr * v.x + crg * v.y + crb * v.z, crg * v.x + cgg * v.y + cgb * v.z,
                 crb * v.x + cgb * v.y + cbb * v.z};
    float largest = std::max({std::fabs(next.x), std::fabs(next.y), std::fabs(next.z)});
    if (largest == 0) break;
    float scale = 1 / largest;
    v = {next.x * scale, next.y * scale, next.z * scale};
  }
  float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (length == 0) {
    v = {1, 1, 1};
    length = std::sqrt(3.0f);
  }
  axis.direction = {v.x / length, v.y / length, v.z / length};
  return axis;
}

float Project(const Axis& axis, const Texels& texels, int i) {
  return (texels.r[i] - axis.mean.x) * axis.direction.x +
         (texels.g[i] - axis.mean.y) * axis.direction.y +
         (texels.b[i] - axis.mean.z) * axis.direction.z;
}

Vector3 AlongAxis(const Axis& axis, float t) {
  return {axis.mean.x + axis.direction.x * t, axis.mean.y + axis.direction.y * t,
          axis.mean.z + axis.direction.z * t};
}

ColourFit Better(const ColourFit& left, const ColourFit& right) {
  return right.error < left.error ? right : left;
}

Vector3 Colour(const Texels& texels, int i) { return {texels.r[i], texels.g[i], texels.b[i]}; }

// For each 8-bit value, endpoints in `bits` bits whose entry 2 of the
// four-colour palette comes nearest to it.
template <int bits>
constexpr std::array<std::array<uint8_t, 2>, 256> SingleColourTable() {
  constexpr int top = (1 << bits) - 1;
  std::array<std::array<uint8_t, 2>, 256> table{};
  std::array<bool, 256> reached{};
  for (int a = 0; a <= top; ++a) {
    for (int b = 0; b <= top; ++b) {
      int ea = bits == 5 ? Expand5(a) : Expand6(a), eb = bits == 5 ? Expand5(b) : Expand6(b);
      int value = (2 * ea + eb) / 3;
      if (reached[value]) continue;
      reached[value] = true;
      table[value] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
    }
  }
  std::array<std::array<uint8_t, 2>, 256> nearest = table;
  for (int value = 0; value < 256; ++value) {
    for (int distance = 1; !reached[value]; ++distance) {
      if (value >= distance && reached[value - distance]) {
        nearest[value] = table[value - distance];
        break;
      }
      if (value + distance < 256 && reached[value + distance]) {
        nearest[value] = table[value + distance];
        break;
      }
    }
  }
  return nearest;
}

constexpr auto kSingle5 = SingleColourTable<5>();
constexpr auto kSingle6 = SingleColourTable<6>();

// The endpoints whose interpolated entry comes nearest one colour.
ColourFit FitOneColour(const Texels& texels, int r, int g, int b) {
  Endpoint first{kSingle5[r][0], kSingle6[g][0], kSingle5[b][0]};
  Endpoint second{kSingle5[r][1], kSingle6[g][1], kSingle5[b][1]};
  return EvaluateColours(texels, first, second, false);
}

// Four-colour endpoints nearest `high` and `low`; where both are nearest
// the same grid point, `high` rounded up, a step away, as one endpoint
// would leave least squares nothing to work on.
ColourFit EndsOnGrid(const Vector3& high, const Vector3& low) {
  ColourFit fit;
  fit.first = Quantize(high);
  fit.second = Quantize(low);
  if (fit.first == fit.second) fit.first = Quantize(high, 0.999f);
  return fit;
}

ColourFit FitEnds(const Texels& texels, const Vector3& high, const Vector3& low) {
  ColourFit ends = EndsOnGrid(high, low);
  return EvaluateColours(texels, ends.first, ends.second, false);
}

// EndsOnGrid's endpoints with the indices of each texel's place between
// them, the error unmeasured.
ColourFit ProjectEnds(const Texels& texels, const Vector3& high, const Vector3& low) {
  ColourFit fit = EndsOnGrid(high, low);
  const float first[3] = {static_cast<float>(Expand5(fit.first.r)),
                          static_cast<float>(Expand6(fit.first.g)),
                          static_cast<float>(Expand5(fit.first.b))};
  const float second[3] = {static_cast<float>(Expand5(fit.second.r)),
                           static_cast<float>(Expand6(fit.second.g)),
                           static_cast<float>(Expand5(fit.second.b))};
  const float* const channels[3] = {texels.r, texels.g, texels.b};
  ColourLine line = LineBetween(first, second);
  fit.indices =
      kHaveSse2 ? ProjectColourIndicesSse2(channels, line) : ProjectColourIndices(channels, line);
  return fit;
}

// The first endpoint's weight in the four-colour entry of each texel's
// place between the ends of the texels' spread along the axis (the
// highest end entry 0, the lowest entry 1): the nearest of steps 0 to 3
// from the highest end, weights 1, 2/3, 1/3 and 0.
void WeightsAlongSpread(const float* t, float highest, float lowest, float* a) {
  float scale = 3 / (highest - lowest);
  for (int i = 0; i < kBlockTexels; ++i)
    a[i] = (3 - static_cast<float>(static_cast<int>((highest - t[i]) * scale + 0.5f))) / 3;
}

// Four-colour fits from up to three starts along the axis, each refined:
// the least-squares endpoints for the indices of each texel's place in the
// spread; the ends of the spread; the two texels there. Without
// `everyStart` it takes the first (the second where the first leaves the
// endpoints undetermined) and refines it, which on photographs is both
// faster and closer than refining the ends of the spread; with it, all
// three, so that it never ends worse than without.
const float kNarrowestSpread = 1e-3f;

ColourFit FitAlongAxis(const Texels& texels, const Axis& axis, const ColourEffort& effort) {
  float t[kBlockTexels];
  for (int i = 0; i < kBlockTexels; ++i) t[i] = Project(axis, texels, i);
  float lowest = Lowest(t), highest = Highest(t);
  bool every = effort.everyStart;
  ColourFit fit;
  Vector3 first, second;
  // Texels of whole values that differ spread far wider along their axis;
  // a spread this narrow would overflow WeightsAlongSpread's scale.
  float weights[kBlockTexels];
  bool solved = highest - lowest > kNarrowestSpread;
  if (solved) {
    WeightsAlongSpread(t, highest, lowest, weights);
    solved = SolveForWeights(texels, weights, first, second);
  }
  if (solved && effort.projectedIndices && highest - lowest > effort.lowContrast)
    return ProjectEnds(texels, first, second);
  if (solved) fit = RefineColours(texels, FitEnds(texels, first, second), effort.refineRounds);
  if (every || !solved) {
    ColourFit ends = FitEnds(texels, AlongAxis(axis, highest), AlongAxis(axis, lowest));
    fit = Better(fit, RefineColours(texels, ends, every ? effort.refineRounds : 2));
    if (every) {
      // The first texels at the ends.
      int highTexel = static_cast<int>(std::find(t, t + kBlockTexels, highest) - t);
      int lowTexel = static_cast<int>(std::find(t, t + kBlockTexels, lowest) - t);
      ColourFit texelEnds = FitEnds(texels, Colour(texels, highTexel), Colour(texels, lowTexel));
      if (!(texelEnds.first == ends.first && texelEnds.second == ends.second))
        fit = Better(fit, RefineColours(texels, texelEnds, effort.refineRounds));
    }
  }
  // Where the texels spread over little more than a step of the grid,
  // their mean on an interpolated entry can beat two endpoints.
  if (highest - lowest > effort.lowContrast) return fit;
  int r = static_cast<int>(axis.mean.x + 0.5f), g = static_cast<int>(axis.mean.y + 0.5f),
      b = static_cast<int>(axis.mean.z + 0.5f);
  return Better(fit, FitOneColour(texels, r, g, b));
}

// Of the endpoints on the 5:6:5 grid either side of `first` and `second`
// in each channel, those that fit best.
ColourFit FitNearestGrid(const Texels& texels, const Vector3& first, const Vector3& second,
                         bool threeColours) {
  float values[6] = {first.x, first.y, first.z, second.x, second.y, second.z};
  int below[6];
  for (int c = 0; c < 6; ++c) {
    int top = c % 3 == 1 ? 63 : 31;
    below[c] = static_cast<int>(std::clamp(values[c], 0.0f, 255.0f) * top / 255.0f);
    below[c] = std::min(below[c], top - 1);
  }
  ColourFit fit;
  for (int choice = 0; choice < 64; ++choice) {
    int v[6];
    for (int c = 0; c < 6; ++c) v[c] = below[c] + ((choice >> c) & 1);
    fit =
        Better(fit, EvaluateColours(texels, {v[0], v[1], v[2]}, {v[3], v[4], v[5]}, threeColours));
  }
  return fit;
}

// Orders texels along an axis, then tries every split of that order into
// runs, one for each palette entry from the first endpoint to the second,
// and keeps the effort's `keptSplits` splits whose least-squares
// endpoints fit best.
const int kMostKeptSplits = 2;

ColourFit FitClusters(const Texels& texels, const Axis& axis, bool threeColours,
                      const ColourEffort& effort) {
  std::array<int, kBlockTexels> order;
  std::array<float, kBlockTexels> projection;
  for (int i = 0; i < kBlockTexels; ++i) {
    order[i] = i;
    projection[i] = Project(axis, texels, i);
  }
  std::sort(order.begin(), order.end(), [&](int left, int right) {
    return projection[left] < projection[right] ||
           (projection[left] == projection[right] && left < right);
  });
  RunSums sums;
  for (int n = 0; n < kBlockTexels; ++n) {
    int i = order[n];
    sums.r[n + 1] = sums.r[n] + texels.r[i];
    sums.g[n + 1] = sums.g[n] + texels.g[i];
    sums.b[n + 1] = sums.b[n] + texels.b[i];
  }
  // The best few splits: with quantization the best before it is not
  // always the best after, above all where several splits fit exactly.
  std::array<SplitMoments, kMostKeptSplits> kept;
  auto best =
      std::span(kept).first(static_cast<size_t>(std::clamp(effort.keptSplits, 1, kMostKeptSplits)));
  if (kHaveSse2)
    BestSplitsSse2(sums, threeColours, best);
  else
    BestSplits(sums, threeColours, best);
  ColourFit fit;
  for (const SplitMoments& split : best) {
    if (split.gain < 0) continue;
    Moments moments{split.aa,
                    split.ab,
                    split.bb,
                    {split.ax[0], split.ax[1], split.ax[2]},
                    {split.bx[0], split.bx[1], split.bx[2]}};
    Vector3 first, second;
    moments.Solve(first, second);
    ColourFit start = effort.nearestGrid ? FitNearestGrid(texels, first, second, threeColours)
                                         : EvaluateColours(texels, Quantize(first),
                                                           Quantize(second), threeColours);
    fit = Better(fit, RefineColours(texels, start, 4));
  }
  return fit;
}

// Moves one channel of one endpoint by one step at a time while that
// lowers the error.
ColourFit SearchEndpoints(const Texels& texels, ColourFit fit, int passes) {
  for (int pass = 0; pass < passes && fit.error > 0; ++pass) {
    bool improved = false;
    for (int endpoint = 0; endpoint < 2; ++endpoint) {
      for (int channel = 0; channel < 3; ++channel) {
        for (int step : {-1, 1}) {
          ColourFit moved = fit;
          Endpoint& point = endpoint == 0 ? moved.first : moved.second;
          int* value = channel == 0 ? &point.r : channel == 1 ? &point.g : &point.b;
          *value += step;
          if (*value < 0 || *value > (channel == 1 ? 63 : 31)) continue;
          moved = EvaluateColours(texels, moved.first, moved.second, fit.threeColours);
          if (moved.error < fit.error) {
            fit = moved;
            improved = true;
          }
        }
      }
    }
    if (!improved) break;
  }
  return fit;
}

void WriteColourBlock(const ColourFit& fit, uint8_t* block) {
  uint16_t first = fit.first.Packed(), second = fit.second.Packed();
  uint32_t indices = fit.indices;
  // The mode is in the order of the endpoints: first > second for four
  // colours. Swapping them swaps entries 0 and 1, and 2 and 3 in the
  // four-colour mode.
  bool swap = fit.threeColours ? first > second : first < second;
  if (first == second) {
    indices = 0;
  } else if (swap) {
    std::swap(first, second);
    indices ^= fit.threeColours ? ~(indices >> 1) & 0x55555555u : 0x55555555u;
  }
  block[0] = static_cast<uint8_t>(first);
  block[1] = static_cast<uint8_t>(first >> 8);
  block[2] = static_cast<uint8_t>(second);
  block[3] = static_cast<uint8_t>(second >> 8);
  for (int i = 0; i < 4; ++i) block[4 + i] = static_cast<uint8_t>(indices >> (8 * i));
}

// A channel block's 8 values: its two bytes, then six between them (when
// the first is greater) or four between them and 0 and 255.
struct ChannelPalette {
  int value[8];
};

ChannelPalette MakeChannelPalette(int first, int second) {
  ChannelPalette palette;
  palette.value[0] = first;
  palette.value[1] = second;
  if (first > second) {
    for (int k = 2; k < 8; ++k) palette.value[k] = ((8 - k) * first + (k - 1) * second) / 7;
  } else {
    for (int k = 2; k < 6; ++k) palette.value[k] = ((6 - k) * first + (k - 1) * second) / 5;
    palette.value[6] = 0;
    palette.value[7] = 255;
  }
  return palette;
}

}  // namespace

ColourLine LineBetween(const float (&first)[3], const float (&second)[3]) {
  ColourLine line{{}, 0, 0};
  for (int c = 0; c < 3; ++c) {
    line.direction[c] = second[c] - first[c];
    line.length += line.direction[c] * line.direction[c];
    line.start += first[c] * line.direction[c];
  }
  return line;
}

uint32_t ProjectColourIndices(const float* const (&texels)[3], const ColourLine& line) {
  uint32_t indices = 0;
  for (int i = 0; i < kBlockTexels; ++i) {
    // Six times the place, as a share of the length: steps 0 to 3 from
    // the first end, entries 0, 2, 3 and 1, change at 1, 3 and 5.
    float place = 6 * (texels[0][i] * line.direction[0] + texels[1][i] * line.direction[1] +
                       texels[2][i] * line.direction[2] - line.start);
    bool pastOne = place >= line.length, pastThree = place >= 3 * line.length,
         pastFive = place >= 5 * line.length;
    indices |= (static_cast<uint32_t>(pastThree) | static_cast<uint32_t>(pastOne && !pastFive) << 1)
               << (2 * i);
  }
  return indices;
}

ChannelFit EvaluateChannelPlain(const float* values, int first, int second) {
  ChannelPalette palette = MakeChannelPalette(first, second);
  float entry[1][8];
  for (int k = 0; k < 8; ++k) entry[0][k] = static_cast<float>(palette.value[k]);
  const float* const channel[1] = {values};
  float nearest[kBlockTexels], index[kBlockTexels];
  NearestEntries(channel, entry, nearest, index);
  ChannelFit fit{first, second, 0, static_cast<int>(Sum(nearest))};
  for (int i = 0; i < kBlockTexels; ++i) fit.indices |= static_cast<uint64_t>(index[i]) << (3 * i);
  return fit;
}

EightInOrder OrderEightValues(int first, int second) {
  // Place p holds ((7 - p) first + p second) / 7: entry 0, 2 to 7, then 1.
  static constexpr int kEntryInOrder[8] = {0, 2, 3, 4, 5, 6, 7, 1};
  EightInOrder order;
  for (int place = 0; place < 8; ++place) {
    order.values[place] = ((7 - place) * first + place * second) / 7;
    order.entries[place] = kEntryInOrder[place];
  }
  // Ends 7 or more apart make every value differ.
  if (first - second < 7) {
    for (int place = 1; place < 8; ++place)
      if (order.values[place] == order.values[place - 1]) {
        int lowest = std::min(order.entries[place], order.entries[place - 1]);
        for (int same = place; same >= 0 && order.values[same] == order.values[place]; --same)
          order.entries[same] = lowest;
      }
  }
  for (int place = 0; place < 7; ++place)
    order.twiceMidpoints[place] = order.values[place] + order.values[place + 1] +
                                  (order.entries[place + 1] < order.entries[place]);
  return order;
}

ChannelFit EvaluateEightByMidpoints(const float* values, int first, int second) {
  EightInOrder order = OrderEightValues(first, second);
  int twice[kBlockTexels], places[kBlockTexels];
  for (int i = 0; i < kBlockTexels; ++i) twice[i] = 2 * static_cast<int>(values[i]);
  for (int i = 0; i < kBlockTexels; ++i) {
    int place = 0;
    for (int midpoint : order.twiceMidpoints) place += twice[i] < midpoint;
    places[i] = place;
  }
  ChannelFit fit{first, second, 0, 0};
  for (int i = 0; i < kBlockTexels; ++i) {
    int difference = static_cast<int>(values[i]) - order.values[places[i]];
    fit.error += difference * difference;
    fit.indices |= static_cast<uint64_t>(order.entries[places[i]]) << (3 * i);
  }
  return fit;
}

namespace {

SplitMoments AsSplit(const Moments& moments) {
  return {-1,
          moments.aa,
          moments.ab,
          moments.bb,
          {moments.ax.x, moments.ax.y, moments.ax.z},
          {moments.bx.x, moments.bx.y, moments.bx.z}};
}

Vector3 RunSum(const RunSums& sums, int from, int to) {
  return {sums.r[to] - sums.r[from], sums.g[to] - sums.g[from], sums.b[to] - sums.b[from]};
}

}  // namespace

SplitMoments FirstRuns(const RunSums& sums, int i, int j, float middle) {
  Moments first;
  first.Add(1, static_cast<float>(i), RunSum(sums, 0, i));
  first.Add(middle, static_cast<float>(j - i), RunSum(sums, i, j));
  return AsSplit(first);
}

void KeepSplit(SplitMoments split, float gainTimesDeterminant, float determinant,
               std::span<SplitMoments> kept) {
  // Gain over the determinant against the least kept, without a division
  // for the splits that lose.
  if (determinant < 1e-3f || gainTimesDeterminant <= kept.back().gain * determinant) return;
  split.gain = gainTimesDeterminant / determinant;
  size_t at = kept.size() - 1;
  for (; at > 0 && kept[at - 1].gain < split.gain; --at) kept[at] = kept[at - 1];
  kept[at] = split;
}

void BestSplits(const RunSums& sums, bool threeColours, std::span<SplitMoments> kept) {
  float middle = threeColours ? 0.5f : 2.0f / 3.0f;
  for (int i = 0; i <= kBlockTexels; ++i) {
    for (int j = i; j <= kBlockTexels; ++j) {
      // The runs before j, then each k adds the last two.
      SplitMoments first = FirstRuns(sums, i, j, middle);
      for (int k = j, lastK = threeColours ? j : kBlockTexels; k <= lastK; ++k) {
        Moments moments{first.aa,
                        first.ab,
                        first.bb,
                        {first.ax[0], first.ax[1], first.ax[2]},
                        {first.bx[0], first.bx[1], first.bx[2]}};
        moments.Add(1.0f / 3.0f, static_cast<float>(k - j), RunSum(sums, j, k));
        moments.Add(0, static_cast<float>(kBlockTexels - k), RunSum(sums, k, kBlockTexels));
        KeepSplit(AsSplit(moments), moments.GainTimesDeterminant(), moments.Determinant(), kept);
      }
    }
  }
}

ChannelFit EvaluateChannel(const float* values, int first, int second) {
  if (first <= second) return EvaluateChannelPlain(values, first, second);
  return kHaveSse2 ? EvaluateEightByMidpointsSse2(values, first, second)
                   : EvaluateEightByMidpoints(values, first, second);
}

namespace {

ChannelFit Better(const ChannelFit& left, const ChannelFit& right) {
  return right.error < left.error ? right : left;
}

// The weight of the first end in each entry of each mode; the six-value
// mode's entries 6 and 7 (0 and 255) take no part.
constexpr float kEightWeights[8] = {1,        0,        6 / 7.0f, 5 / 7.0f,
                                    4 / 7.0f, 3 / 7.0f, 2 / 7.0f, 1 / 7.0f};
constexpr float kSixWeights[8] = {1, 0, 4 / 5.0f, 3 / 5.0f, 2 / 5.0f, 1 / 5.0f, -1, -1};

// Least squares on the fit's indices, the ends rounded each way within
// their mode, while that lowers the error.
ChannelFit RefineChannel(const float* values, ChannelFit fit, int rounds) {
  for (int round = 0; round < rounds && fit.error > 0; ++round) {
    bool eight = fit.first > fit.second;
    const float* weights = eight ? kEightWeights : kSixWeights;
    float aa = 0, ab = 0, bb = 0, av = 0, bv = 0;
    for (int i = 0; i < kBlockTexels; ++i) {
      float weight = weights[(fit.indices >> (3 * i)) & 7];
      if (weight < 0) continue;
      float other = 1 - weight;
      aa += weight * weight;
      ab += weight * other;
      bb += other * other;
      av += weight * values[i];
      bv += other * values[i];
    }
    float determinant = aa * bb - ab * ab;
    if (determinant < 1e-3f) break;
    float first = std::clamp((av * bb - bv * ab) / determinant, 0.0f, 255.0f);
    float second = std::clamp((bv * aa - av * ab) / determinant, 0.0f, 255.0f);
    ChannelFit refined = fit;
    for (int choice = 0; choice < 4; ++choice) {
      int high = static_cast<int>(first) + (choice & 1);
      int low = static_cast<int>(second) + (choice >> 1);
      if (high > 255 || low > 255 || (high > low) != eight ||
          (high == fit.first && low == fit.second))
        continue;
      refined = Better(refined, EvaluateChannel(values, high, low));
    }
    if (refined.error >= fit.error) break;
    fit = refined;
  }
  return fit;
}

ChannelFit SearchChannel(const float* values, ChannelFit fit) {
  for (bool improved = true; improved && fit.error > 0;) {
    improved = false;
    for (int endpoint = 0; endpoint < 2; ++endpoint) {
      for (int step : {-1, 1}) {
        int first = fit.first + (endpoint == 0 ? step : 0);
        int second = fit.second + (endpoint == 1 ? step : 0);
        // A step must not cross into the other mode.
        if (first < 0 || first > 255 || second < 0 || second > 255 ||
            (first > second) != (fit.first > fit.second))
          continue;
        ChannelFit moved = EvaluateChannel(values, first, second);
        if (moved.error < fit.error) {
          fit = moved;
          improved = true;
        }
      }
    }
  }
  return fit;
}

// Both modes, each searched on from the best ends tried: the eight-value
// mode's up to `inset` inside the values' range and `outset` outside it
// (where the entries between can fall closer), the six-value mode's
// among the `sixEnds` lowest and highest values.
ChannelFit SearchChannelEnds(const float* values, int lowest, int highest, ChannelFit fit,
                             const ChannelEffort& effort) {
  int inset = std::min(effort.inset, (highest - lowest) / 2);
  ChannelFit eight = fit;
  for (int high = highest - inset; high <= std::min(highest + effort.outset, 255); ++high)
    for (int low = std::max(lowest - effort.outset, 0); low <= lowest + inset; ++low)
      if (high > low) eight = Better(eight, EvaluateChannel(values, high, low));
  float distinct[kBlockTexels];
  std::copy(values, values + kBlockTexels, distinct);
  std::sort(distinct, distinct + kBlockTexels);
  int count = static_cast<int>(std::unique(distinct, distinct + kBlockTexels) - distinct);
  ChannelFit six = EvaluateChannel(values, lowest, highest);
  for (int i = 0; i < std::min(count, effort.sixEnds); ++i)
    for (int j = std::max(i, count - effort.sixEnds); j < count; ++j)
      six = Better(six, EvaluateChannel(values, static_cast<int>(distinct[i]),
                                        static_cast<int>(distinct[j])));
  return Better(SearchChannel(values, eight), SearchChannel(values, six));
}

// Each step buys the most quality for its time on photographs: more
// starts and rounds, a pass of the search on the blocks whose error is
// highest, every pass on every block, then the cluster fit on the blocks
// whose error is highest, then on more of them, then on all. Channels take
// least squares, then ends further and further inside their range. The
// threads need fewer of the slower levels' blocks to pay for themselves.
// BC7's levels are its encoder's own of the same number.
const LevelEffort kLevelEfforts[kBestLevel + 1] = {
    // refine, every start, kept splits, above, three colours, grid, passes,
    // above, one colour only, low contrast, projected indices; channel
    // search, inset, outset, six ends, refine; BC7 level; blocks a thread,
    // BC7 blocks a thread
    {{0, false, 0, 0, false, false, 0, 0, 10, 8, true}, {false, 0, 0, 0, 0}, 0, 1024, 128},
    {{1, false, 0, 0, false, false, 0, 0, -1, 16, false}, {false, 0, 0, 0, 0}, 1, 1024, 128},
    {{4, true, 0, 0, false, false, 0, 0, -1, 16, false}, {false, 0, 0, 0, 2}, 2, 256, 128},
    {{4, true, 0, 0, false, false, 1, 300, -1, 16, false}, {true, 1, 1, 1, 2}, 3, 128, 128},
    {{4, true, 0, 0, false, false, 8, 0, -1, 16, false}, {true, 2, 2, 2, 2}, 4, 64, 128},
    {{4, true, 2, 1000, true, true, 8, 0, -1, 16, false}, {true, 4, 2, 2, 2}, 5, 32, 128},
    {{4, true, 1, 300, true, true, 8, 0, -1, 16, false}, {true, 4, 4, 4, 2}, 6, 16, 128},
    {{4, true, 2, 100, true, true, 8, 0, -1, 16, false}, {true, 8, 5, 4, 2}, 7, 16, 128},
    {{4, true, 2, 0, true, true, 8, 0, -1, 16, false}, {true, 16, 8, 8, 4}, 8, 16, 128},
};

}  // namespace

const LevelEffort& EffortOfLevel(int level) {
  return kLevelEfforts[std::clamp(level, kFastestLevel, kBestLevel)];
}

void EncodeColourBlock(const uint8_t* rgba, bool threeColours, const ColourEffort& effort,
                       uint8_t* block) {
  Texels texels;
  float* channels[3] = {texels.r, texels.g, texels.b};
  int ranges = 0;
  for (int c = 0; c < 3; ++c) {
    ChannelRange range = kHaveSse2 ? ChannelOfTexelsSse2(rgba, c, channels[c])
                                   : ChannelOfTexels(rgba, c, channels[c]);
    ranges += range.highest - range.lowest;
  }
  if (ranges == 0) return WriteColourBlock(FitOneColour(texels, rgba[0], rgba[1], rgba[2]), block);
  texels.sum = {Sum(texels.r), Sum(texels.g), Sum(texels.b)};
  if (ranges <= effort.oneColourOnly) {
    auto mean = [](float sum) { return static_cast<int>(sum / kBlockTexels + 0.5f); };
    return WriteColourBlock(
        FitOneColour(texels, mean(texels.sum.x), mean(texels.sum.y), mean(texels.sum.z)), block);
  }
  Axis axis = PrincipalAxis(texels);
  ColourFit fit = FitAlongAxis(texels, axis, effort);
  if (effort.keptSplits > 0 && fit.error > effort.clustersAbove) {
    fit = Better(fit, FitClusters(texels, axis, false, effort));
    if (threeColours && effort.threeColourClusters)
      fit = Better(fit, FitClusters(texels, axis, true, effort));
  }
  if (fit.error > effort.searchAbove) fit = SearchEndpoints(texels, fit, effort.searchPasses);
  WriteColourBlock(fit, block);
}

ChannelRange ChannelOfTexels(const uint8_t* rgba, int channel, float* values) {
  uint8_t lowest = 255, highest = 0;
  for (int i = 0; i < kBlockTexels; ++i) {
    uint8_t value = rgba[4 * i + channel];
    values[i] = value;
    lowest = std::min(lowest, value);
    highest = std::max(highest, value);
  }
  return {lowest, highest};
}

void EncodeChannelBlock(const uint8_t* rgba, int channel, const ChannelEffort& effort,
                        uint8_t* block) {
  float texels[kBlockTexels];
  auto [lowest, highest] = kHaveSse2 ? ChannelOfTexelsSse2(rgba, channel, texels)
                                     : ChannelOfTexels(rgba, channel, texels);
  // One value: entry 0 everywhere, as the indices start.
  ChannelFit fit{highest, lowest, 0, 0};
  if (lowest != highest) fit = EvaluateChannel(texels, highest, lowest);
  if (effort.search && fit.error > 0) fit = SearchChannelEnds(texels, lowest, highest, fit, effort);
  if (effort.refineRounds > 0 && fit.error > 0) {
    ChannelFit refined = RefineChannel(texels, fit, effort.refineRounds);
    fit = effort.search && refined.error < fit.error ? SearchChannel(texels, refined) : refined;
  }
  block[0] = static_cast<uint8_t>(fit.first);
  block[1] = static_cast<uint8_t>(fit.second);
  for (int i = 0; i < 6; ++i) block[2 + i] = static_cast<uint8_t>(fit.indices >> (8 * i));
}

void DecodeColourBlock(const uint8_t* block, bool threeColours, uint8_t* rgba) {
  uint16_t first = static_cast<uint16_t>(block[0] | block[1] << 8);
  uint16_t second = static_cast<uint16_t>(block[2] | block[3] << 8);
  ColourPalette palette =
      MakeColourPalette(Unpack(first), Unpack(second), threeColours && first <= second);
  for (int i = 0; i < kBlockTexels; ++i) {
    int index = (block[4 + i / 4] >> (2 * (i % 4))) & 3;
    rgba[4 * i] = static_cast<uint8_t>(palette.r[index]);
    rgba[4 * i + 1] = static_cast<uint8_t>(palette.g[index]);
    rgba[4 * i + 2] = static_cast<uint8_t>(palette.b[index]);
  }
}

void DecodeChannelBlock(const uint8_t* block, uint8_t* values, int stride) {
  ChannelPalette palette = MakeChannelPalette(block[0], block[1]);
  uint64_t indices = 0;
  for (int i = 0; i < 6; ++i) indices |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
  for (int i = 0; i < kBlockTexels; ++i)
    values[i * stride] = static_cast<uint8_t>(palette.value[(indices >> (3 * i)) & 7]);
}

int SecondChannel(int components) { return components >= 3 ? 1 : 3; }

void GatherBlock(const PictureView& picture, int blockX, int blockY, uint8_t* rgba) {
  size_t components = static_cast<size_t>(picture.components);
  size_t stride = static_cast<size_t>(picture.width) * components;
  const unsigned char* rows[4];
  size_t columns[4];
  for (int i = 0; i < 4; ++i) {
    rows[i] =
        picture.pixels + static_cast<size_t>(std::min(blockY * 4 + i, picture.height - 1)) * stride;
    columns[i] = static_cast<size_t>(std::min(blockX * 4 + i, picture.width - 1)) * components;
  }
  // One loop for each number of components, so that each widens without
  // asking again.
  auto widen = [&](auto components) {
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        WidenPixel(rows[y] + columns[x], components(), components() % 2 == 0,
                   rgba + 4 * (4 * y + x));
  };
  switch (picture.components) {
    case 1:
      return widen(std::integral_constant<int, 1>());
    case 2:
      return widen(std::integral_constant<int, 2>());
    case 3:
      return widen(std::integral_constant<int, 3>());
    default:
      return widen(std::integral_constant<int, 4>());
  }
}

}  // namespace quorvane::detail
