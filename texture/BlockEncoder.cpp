#include "BlockEncoder.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>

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

// The 16 texels of a block, a channel at a time.
struct Texels {
  int r[kBlockTexels], g[kBlockTexels], b[kBlockTexels];
};

// Endpoints, mode and the index of each texel, 2 bits each from the
// lowest, into the palette of `first` and `second` in that order.
struct ColourFit {
  Endpoint first, second;
  bool threeColours = false;
  uint32_t indices = 0;
  int error = INT_MAX;
};

// Each texel to its nearest palette entry; never black in the three-colour
// mode.
ColourFit EvaluateColours(const Texels& texels, const Endpoint& first, const Endpoint& second,
                          bool threeColours) {
  ColourPalette palette = MakeColourPalette(first, second, threeColours);
  int entries = threeColours ? 3 : 4;
  ColourFit fit{first, second, threeColours, 0, 0};
  for (int i = 0; i < kBlockTexels; ++i) {
    int nearest = INT_MAX;
    uint32_t index = 0;
    for (int k = 0; k < entries; ++k) {
      int dr = texels.r[i] - palette.r[k];
      int dg = texels.g[i] - palette.g[k];
      int db = texels.b[i] - palette.b[k];
      int distance = dr * dr + dg * dg + db * db;
      if (distance < nearest) {
        nearest = distance;
        index = static_cast<uint32_t>(k);
      }
    }
    fit.error += nearest;
    fit.indices |= index << (2 * i);
  }
  return fit;
}

struct Vector3 {
  float x = 0, y = 0, z = 0;
};

Endpoint Quantize(const Vector3& colour) {
  auto round = [](float value, int top) {
    return static_cast<int>(std::clamp(value, 0.0f, 255.0f) * top / 255.0f + 0.5f);
  };
  return {round(colour.x, 31), round(colour.y, 63), round(colour.z, 31)};
}

// The endpoints that fit the texels best by least squares for the given
// indices; false when the indices leave them undetermined (one entry only).
bool SolveEndpoints(const Texels& texels, uint32_t indices, bool threeColours, Vector3& first,
                    Vector3& second) {
  // The weight of the first endpoint in each palette entry.
  static constexpr float kFourWeights[4] = {1.0f, 0.0f, 2.0f / 3.0f, 1.0f / 3.0f};
  static constexpr float kThreeWeights[4] = {1.0f, 0.0f, 0.5f, 0.0f};
  const float* weights = threeColours ? kThreeWeights : kFourWeights;
  float aa = 0, ab = 0, bb = 0;
  Vector3 ax, bx;
  for (int i = 0; i < kBlockTexels; ++i) {
    float a = weights[(indices >> (2 * i)) & 3];
    float b = 1.0f - a;
    aa += a * a;
    ab += a * b;
    bb += b * b;
    ax.x += a * texels.r[i];
    ax.y += a * texels.g[i];
    ax.z += a * texels.b[i];
    bx.x += b * texels.r[i];
    bx.y += b * texels.g[i];
    bx.z += b * texels.b[i];
  }
  float determinant = aa * bb - ab * ab;
  if (determinant < 1e-3f) return false;
  float scale = 1.0f / determinant;
  first = {(ax.x * bb - bx.x * ab) * scale, (ax.y * bb - bx.y * ab) * scale,
           (ax.z * bb - bx.z * ab) * scale};
  second = {(bx.x * aa - ax.x * ab) * scale, (bx.y * aa - ax.y * ab) * scale,
            (bx.z * aa - ax.z * ab) * scale};
  return true;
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

// The direction along which the texels spread most, by power iteration on
// their covariance.
Axis PrincipalAxis(const Texels& texels) {
  Axis axis;
  float sumR = 0, sumG = 0, sumB = 0;
  for (int i = 0; i < kBlockTexels; ++i) {
    sumR += texels.r[i];
    sumG += texels.g[i];
    sumB += texels.b[i];
  }
  axis.mean = {sumR / kBlockTexels, sumG / kBlockTexels, sumB / kBlockTexels};
  float rr = 0, rg = 0, rb = 0, gg = 0, gb = 0, bb = 0;
  for (int i = 0; i < kBlockTexels; ++i) {
    float r = texels.r[i] - axis.mean.x, g = texels.g[i] - axis.mean.y,
          b = texels.b[i] - axis.mean.z;
    rr += r * r;
    rg += r * g;
    rb += r * b;
    gg += g * g;
    gb += g * b;
    bb += b * b;
  }
  // Start from the covariance's row of the channel that varies most.
  Vector3 v = rr >= gg && rr >= bb ? Vector3{rr, rg, rb}
              : gg >= bb           ? Vector3{rg, gg, gb}
                                   : Vector3{rb, gb, bb};
  for (int iteration = 0; iteration < 4; ++iteration) {
    Vector3 next{rr * v.x + rg * v.y + rb * v.z, rg * v.x + gg * v.y + gb * v.z,
                 rb * v.x + gb * v.y + bb * v.z};
    float largest = std::max({std::fabs(next.x), std::fabs(next.y), std::fabs(next.z)});
    if (largest == 0) break;
    v = {next.x / largest, next.y / largest, next.z / largest};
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

Vector3 Colour(const Texels& texels, int i) {
  return {static_cast<float>(texels.r[i]), static_cast<float>(texels.g[i]),
          static_cast<float>(texels.b[i])};
}

// Four-colour endpoints at the ends of the texels' spread along the axis,
// and at the two texels there, each refined: the better of the two, as
// each start wins on some blocks.
ColourFit FitAlongAxis(const Texels& texels, const Axis& axis, int rounds) {
  float lowest = 0, highest = 0;
  int lowTexel = 0, highTexel = 0;
  for (int i = 0; i < kBlockTexels; ++i) {
    float t = Project(axis, texels, i);
    if (t < lowest) {
      lowest = t;
      lowTexel = i;
    }
    if (t > highest) {
      highest = t;
      highTexel = i;
    }
  }
  ColourFit ends = EvaluateColours(texels, Quantize(AlongAxis(axis, highest)),
                                   Quantize(AlongAxis(axis, lowest)), false);
  ColourFit texelEnds = EvaluateColours(texels, Quantize(Colour(texels, highTexel)),
                                        Quantize(Colour(texels, lowTexel)), false);
  return Better(RefineColours(texels, ends, rounds), RefineColours(texels, texelEnds, rounds));
}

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

ColourFit FitSingleColour(const Texels& texels) {
  int r = texels.r[0], g = texels.g[0], b = texels.b[0];
  Endpoint first{kSingle5[r][0], kSingle6[g][0], kSingle5[b][0]};
  Endpoint second{kSingle5[r][1], kSingle6[g][1], kSingle5[b][1]};
  return EvaluateColours(texels, first, second, false);
}

// Orders texels along an axis, then tries every split of that order into
// runs, one for each palette entry from the first endpoint to the second,
// and keeps the split whose least-squares endpoints fit best.
ColourFit FitClusters(const Texels& texels, const Axis& axis, bool threeColours) {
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
  // Sums of the first n texels in that order.
  std::array<Vector3, kBlockTexels + 1> prefix;
  for (int n = 0; n < kBlockTexels; ++n) {
    int i = order[n];
    prefix[n + 1] = {prefix[n].x + texels.r[i], prefix[n].y + texels.g[i],
                     prefix[n].z + texels.b[i]};
  }
  auto sum = [&](int from, int to) {
    return Vector3{prefix[to].x - prefix[from].x, prefix[to].y - prefix[from].y,
                   prefix[to].z - prefix[from].z};
  };
  auto dot = [](const Vector3& u, const Vector3& v) { return u.x * v.x + u.y * v.y + u.z * v.z; };

  // Runs [0, i) [i, j) [j, k) [k, 16) with the first endpoint's weights 1,
  // 2/3, 1/3, 0; the three-colour mode has no run [j, k).
  float bestGain = -1;
  Vector3 bestFirst, bestSecond;
  float w1 = threeColours ? 0.5f : 2.0f / 3.0f, w2 = 1.0f / 3.0f;
  for (int i = 0; i <= kBlockTexels; ++i) {
    for (int j = i; j <= kBlockTexels; ++j) {
      for (int k = j, lastK = threeColours ? j : kBlockTexels; k <= lastK; ++k) {
        float n0 = static_cast<float>(i), n1 = static_cast<float>(j - i),
              n2 = static_cast<float>(k - j), n3 = static_cast<float>(kBlockTexels - k);
        float aa = n0 + n1 * w1 * w1 + n2 * w2 * w2;
        float bb = n3 + n1 * (1 - w1) * (1 - w1) + n2 * (1 - w2) * (1 - w2);
        float ab = n1 * w1 * (1 - w1) + n2 * w2 * (1 - w2);
        float determinant = aa * bb - ab * ab;
        if (determinant < 1e-3f) continue;
        Vector3 s0 = sum(0, i), s1 = sum(i, j), s2 = sum(j, k), s3 = sum(k, kBlockTexels);
        Vector3 ax{s0.x + w1 * s1.x + w2 * s2.x, s0.y + w1 * s1.y + w2 * s2.y,
                   s0.z + w1 * s1.z + w2 * s2.z};
        Vector3 bx{s3.x + (1 - w1) * s1.x + (1 - w2) * s2.x,
                   s3.y + (1 - w1) * s1.y + (1 - w2) * s2.y,
                   s3.z + (1 - w1) * s1.z + (1 - w2) * s2.z};
        // The squared error is the texels' sum of squares less this gain.
        float gain = (bb * dot(ax, ax) - 2 * ab * dot(ax, bx) + aa * dot(bx, bx)) / determinant;
        if (gain > bestGain) {
          float scale = 1.0f / determinant;
          bestGain = gain;
          bestFirst = {(ax.x * bb - bx.x * ab) * scale, (ax.y * bb - bx.y * ab) * scale,
                       (ax.z * bb - bx.z * ab) * scale};
          bestSecond = {(bx.x * aa - ax.x * ab) * scale, (bx.y * aa - ax.y * ab) * scale,
                        (bx.z * aa - ax.z * ab) * scale};
        }
      }
    }
  }
  ColourFit fit = EvaluateColours(texels, Quantize(bestFirst), Quantize(bestSecond), threeColours);
  return RefineColours(texels, fit, 4);
}

// Moves one channel of one endpoint by one step at a time while that
// lowers the error.
ColourFit SearchEndpoints(const Texels& texels, ColourFit fit) {
  static constexpr int kPasses = 8;
  for (int pass = 0; pass < kPasses && fit.error > 0; ++pass) {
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

struct ChannelFit {
  int first = 0, second = 0;
  uint64_t indices = 0;  // 3 bits each from the lowest
  int error = INT_MAX;
};

ChannelFit EvaluateChannel(const int* values, int first, int second) {
  ChannelPalette palette = MakeChannelPalette(first, second);
  ChannelFit fit{first, second, 0, 0};
  for (int i = 0; i < kBlockTexels; ++i) {
    int nearest = INT_MAX;
    uint64_t index = 0;
    for (int k = 0; k < 8; ++k) {
      int distance = std::abs(values[i] - palette.value[k]);
      if (distance < nearest) {
        nearest = distance;
        index = static_cast<uint64_t>(k);
      }
    }
    fit.error += nearest * nearest;
    fit.indices |= index << (3 * i);
  }
  return fit;
}

ChannelFit Better(const ChannelFit& left, const ChannelFit& right) {
  return right.error < left.error ? right : left;
}

ChannelFit SearchChannel(const int* values, ChannelFit fit) {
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

// Both modes: the eight-value one with its ends tried a little inside the
// values' range, the six-value one with every pair of the values as ends.
ChannelFit FitChannelBest(const int* values, int lowest, int highest, ChannelFit fit) {
  int inset = std::min(8, (highest - lowest) / 2);
  ChannelFit eight = fit;
  for (int high = highest - inset; high <= highest; ++high)
    for (int low = lowest; low <= lowest + inset; ++low)
      if (high > low) eight = Better(eight, EvaluateChannel(values, high, low));
  int distinct[kBlockTexels];
  std::copy(values, values + kBlockTexels, distinct);
  std::sort(distinct, distinct + kBlockTexels);
  int count = static_cast<int>(std::unique(distinct, distinct + kBlockTexels) - distinct);
  ChannelFit six = EvaluateChannel(values, lowest, highest);
  for (int i = 0; i < count; ++i)
    for (int j = i; j < count; ++j)
      six = Better(six, EvaluateChannel(values, distinct[i], distinct[j]));
  return Better(SearchChannel(values, eight), SearchChannel(values, six));
}

}  // namespace

void EncodeColourBlock(const uint8_t* rgba, bool threeColours, CompressionQuality quality,
                       uint8_t* block) {
  Texels texels;
  bool single = true;
  for (int i = 0; i < kBlockTexels; ++i) {
    texels.r[i] = rgba[4 * i];
    texels.g[i] = rgba[4 * i + 1];
    texels.b[i] = rgba[4 * i + 2];
    single = single && texels.r[i] == texels.r[0] && texels.g[i] == texels.g[0] &&
             texels.b[i] == texels.b[0];
  }
  if (single) return WriteColourBlock(FitSingleColour(texels), block);
  Axis axis = PrincipalAxis(texels);
  if (quality == CompressionQuality::kFast)
    return WriteColourBlock(FitAlongAxis(texels, axis, 2), block);
  ColourFit fit = FitAlongAxis(texels, axis, 4);
  fit = Better(fit, FitClusters(texels, axis, false));
  if (threeColours) fit = Better(fit, FitClusters(texels, axis, true));
  WriteColourBlock(SearchEndpoints(texels, fit), block);
}

void EncodeChannelBlock(const uint8_t* values, int stride, CompressionQuality quality,
                        uint8_t* block) {
  int texels[kBlockTexels];
  int lowest = 255, highest = 0;
  for (int i = 0; i < kBlockTexels; ++i) {
    texels[i] = values[i * stride];
    lowest = std::min(lowest, texels[i]);
    highest = std::max(highest, texels[i]);
  }
  ChannelFit fit = EvaluateChannel(texels, highest, lowest);
  if (quality == CompressionQuality::kBest && fit.error > 0)
    fit = FitChannelBest(texels, lowest, highest, fit);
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

}  // namespace quorvane::detail
