#include "Mipmaps.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <numeric>
#include <type_traits>
#include <vector>

#include "PictureRules.h"
#include "WorkSharing.h"

namespace quorvane::detail {
namespace {

// Fewer pixels of a level below than these for each thread and the threads
// would cost more than they save.
const size_t kMipmapPixelsPerThread = 32768;
// The rows of a level below that a thread takes at a time: of the box
// filter's, and of the filtered path's, which converts the rows above its
// first and last again for each task.
const int kMipmapRowsPerTask = 8;
const int kFilteredRowsPerTask = 32;

// Linear light in 16 bits for each sRGB byte, and the sRGB byte nearest to
// each linear value: a table, because a search for it took most of an sRGB
// level's time.
struct LinearLight {
  uint32_t fromSrgb[256];
  uint8_t toSrgb[65536];
  float fromSrgbFloat[256];  // in [0, 1], for the filtered path

  // The sRGB byte nearest to linear light in [0, 1].
  uint8_t Encode(float light) const {
    return toSrgb[static_cast<int>(std::clamp(light, 0.0f, 1.0f) * 65535.0f + 0.5f)];
  }

  LinearLight() {
    auto linear = [](double srgb) {
      double light = srgb <= 0.04045 ? srgb / 12.92 : std::pow((srgb + 0.055) / 1.055, 2.4);
      return light * 65535.0;
    };
    for (int i = 0; i < 256; ++i) {
      fromSrgb[i] = static_cast<uint32_t>(std::lround(linear(i / 255.0)));
      fromSrgbFloat[i] = static_cast<float>(linear(i / 255.0) / 65535.0);
    }
    // From the value half way to the next byte up, that byte is nearer.
    int byte = 0;
    uint32_t nextHalfWay = static_cast<uint32_t>(std::ceil(linear(0.5 / 255.0)));
    for (uint32_t light = 0; light < 65536; ++light) {
      while (byte < 255 && light >= nextHalfWay) {
        ++byte;
        nextHalfWay = byte < 255 ? static_cast<uint32_t>(std::ceil(linear((byte + 0.5) / 255.0)))
                                 : UINT32_MAX;
      }
      toSrgb[light] = static_cast<uint8_t>(byte);
    }
  }
};

// run(std::integral_constant<int, value>()) for the one of `values` that
// `value` is, so that a loop is compiled for each.
template <int... values, typename Run>
void WithConstant(int value, const Run& run) {
  ((value == values && (run(std::integral_constant<int, values>()), true)) || ...);
}

// Pixels that are each the mean of the 2 x 2 of `components` bytes above
// them, from two rows: nearly every pixel of a level below, in a loop the
// compiler can unroll for each count of components and each kind of light.
template <int components, bool srgb>
void HalvePairs(const unsigned char* upper, const unsigned char* lower, int pixels,
                const LinearLight* light, unsigned char* out) {
  // Grey and colour channels are sRGB, alpha is not.
  const int colourChannels = components % 2 == 0 ? components - 1 : components;
  for (int x = 0; x < pixels; ++x, upper += 2 * components, lower += 2 * components) {
    for (int c = 0; c < components; ++c, ++out) {
      if (srgb && c < colourChannels) {
        const uint32_t* linear = light->fromSrgb;
        uint32_t sum = linear[upper[c]] + linear[upper[components + c]] + linear[lower[c]] +
                       linear[lower[components + c]];
        *out = light->toSrgb[(sum + 2) / 4];
      } else {
        int sum = upper[c] + upper[components + c] + lower[c] + lower[components + c];
        *out = static_cast<unsigned char>((sum + 2) / 4);
      }
    }
  }
}

// Rows [fromY, toY) of the level below `above`: each pixel the mean of the
// 2 x 2 above it, the last column and row also taking the one an odd size
// leaves over. Where no odd size asks for more, HalvePairs makes the
// pixels; the general loop after it makes every pixel alike.
void HalveRows(const PictureView& above, const LinearLight* light, bool plain, int fromY, int toY,
               PictureLevel& level) {
  size_t components = static_cast<size_t>(above.components);
  // Grey and colour channels are sRGB, alpha is not.
  size_t colourChannels = components % 2 == 0 ? components - 1 : components;
  size_t stride = static_cast<size_t>(above.width) * components;
  // The columns whose pixels average 2 x 2 only.
  int pairColumns = above.width == 2 * level.width ? level.width : level.width - 1;
  for (int y = fromY; y < toY; ++y) {
    int top = y == level.height - 1 ? above.height - 1 : 2 * y + 1;
    unsigned char* out = level.pixels.data() +
                         static_cast<size_t>(y) * static_cast<size_t>(level.width) * components;
    const unsigned char* upper = above.pixels + static_cast<size_t>(2 * y) * stride;
    int paired = top != 2 * y + 1 || plain ? 0 : pairColumns;
    auto halvePairs = [&](auto components) {
      if (light)
        HalvePairs<components(), true>(upper, upper + stride, paired, light, out);
      else
        HalvePairs<components(), false>(upper, upper + stride, paired, light, out);
    };
    WithConstant<1, 2, 3, 4>(static_cast<int>(components), halvePairs);
    out += static_cast<size_t>(paired) * components;
    for (int x = paired; x < level.width; ++x) {
      int right = x == level.width - 1 ? above.width - 1 : 2 * x + 1;
      uint32_t count = static_cast<uint32_t>((top - 2 * y + 1) * (right - 2 * x + 1));
      for (size_t channel = 0; channel < components; ++channel, ++out) {
        bool linear = light && channel < colourChannels;
        uint32_t sum = 0;
        for (int row = 2 * y; row <= top; ++row) {
          const unsigned char* pixel = above.pixels + static_cast<size_t>(row) * stride +
                                       static_cast<size_t>(2 * x) * components + channel;
          for (int column = 2 * x; column <= right; ++column, pixel += components)
            sum += linear ? light->fromSrgb[*pixel] : *pixel;
        }
        uint32_t mean = (sum + count / 2) / count;
        *out = linear ? light->toSrgb[mean] : static_cast<unsigned char>(mean);
      }
    }
  }
}

// Rows [fromY, toY) of a level below, made by `makeRows`, the rows shared
// out among up to `threads` in tasks of `rowsPerTask`.
template <typename MakeRows>
PictureLevel MakeLevel(const PictureView& above, int rowsPerTask, int threads,
                       const MakeRows& makeRows) {
  PictureLevel level;
  level.width = std::max(1, above.width / 2);
  level.height = std::max(1, above.height / 2);
  size_t pixels = static_cast<size_t>(level.width) * static_cast<size_t>(level.height);
  level.pixels.resize(pixels * static_cast<size_t>(above.components));
  size_t tasks = static_cast<size_t>((level.height + rowsPerTask - 1) / rowsPerTask);
  ShareOut(tasks, ThreadCount(threads, pixels, kMipmapPixelsPerThread), [&](size_t task) {
    int fromY = static_cast<int>(task) * rowsPerTask;
    makeRows(fromY, std::min(level.height, fromY + rowsPerTask), level);
  });
  return level;
}

double Sinc(double t) {
  if (t == 0) return 1;
  const double pi = 3.14159265358979323846;
  return std::sin(pi * t) / (pi * t);
}

// The modified Bessel function of the first kind, order 0, by its series.
double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; term > 1e-17 * sum; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

// The kernel's half-width in pixels of the level below, and its value at t.
double Support(MipmapFilter filter) { return filter == MipmapFilter::kMitchell ? 2 : 3; }

double Kernel(MipmapFilter filter, double t) {
  t = std::abs(t);
  if (t >= Support(filter)) return 0;
  switch (filter) {
    case MipmapFilter::kKaiser:
      return Sinc(t) * BesselI0(4 * std::sqrt(1 - (t / 3) * (t / 3))) / BesselI0(4);
    case MipmapFilter::kLanczos3:
      return Sinc(t) * Sinc(t / 3);
    case MipmapFilter::kMitchell: {
      const double b = 1.0 / 3, c = 1.0 / 3;
      if (t < 1)
        return ((12 - 9 * b - 6 * c) * t * t * t + (-18 + 12 * b + 6 * c) * t * t + (6 - 2 * b)) /
               6;
      return ((-b - 6 * c) * t * t * t + (6 * b + 30 * c) * t * t + (-12 * b - 48 * c) * t +
              (8 * b + 24 * c)) /
             6;
    }
    case MipmapFilter::kBox:
      break;
  }
  return 0;
}

// For each pixel of an axis of a level below, the pixels above it takes
// and their weights: taps first[i] ... first[i] + count[i] - 1, which may
// lie outside the axis, and from at[i] on, the pixel each of them stands
// for by the edge mode (`pixel`) and its weight. Taps past an axis of
// nearly INT_MAX pixels are still counted right, in 64 bits.
struct AxisTaps {
  std::vector<int64_t> first;
  std::vector<int> count;
  std::vector<size_t> at;
  std::vector<int> pixel;
  std::vector<float> weight;
  int most = 0;  // the largest count
};

AxisTaps MakeAxisTaps(MipmapFilter filter, MipmapEdge edge, int above, int below) {
  AxisTaps taps;
  for (int i = 0; i < below; ++i) {
    std::vector<double> weights;
    int64_t first = 0;
    if (filter == MipmapFilter::kBox || above == 1) {
      // The box's footprint: the last pixel also takes the one an odd size
      // leaves over.
      first = above == 1 ? 0 : 2 * i;
      int last = above == 1 ? 0 : i == below - 1 ? above - 1 : 2 * i + 1;
      weights.assign(static_cast<size_t>(last - first + 1), 1.0);
    } else {
      double scale = static_cast<double>(above) / below;
      double centre = (i + 0.5) * scale - 0.5, reach = Support(filter) * scale;
      first = static_cast<int64_t>(std::floor(centre - reach)) + 1;
      int64_t last = static_cast<int64_t>(std::ceil(centre + reach)) - 1;
      for (int64_t tap = first; tap <= last; ++tap)
        weights.push_back(Kernel(filter, (tap - centre) / scale));
    }
    double sum = std::accumulate(weights.begin(), weights.end(), 0.0);
    taps.first.push_back(first);
    taps.count.push_back(static_cast<int>(weights.size()));
    taps.at.push_back(taps.weight.size());
    for (size_t k = 0; k < weights.size(); ++k) {
      int64_t tap = first + static_cast<int64_t>(k), size = above;
      taps.pixel.push_back(static_cast<int>(edge == MipmapEdge::kWrap
                                                ? (tap % size + size) % size
                                                : std::clamp<int64_t>(tap, 0, size - 1)));
      taps.weight.push_back(static_cast<float>(weights[k] / sum));
    }
    taps.most = std::max(taps.most, static_cast<int>(weights.size()));
  }
  return taps;
}

// What the filtered path works on, each pixel WorkingFloats(): the colour
// channels (multiplied by alpha where `weighted`), then alpha where there
// is one, then, where `weighted`, the colour again unweighted for pixels
// whose alpha comes out 0; then zeros up to a multiple of 4, for the
// pixels' sums to be whole vectors of 4.
struct Channels {
  int components = 0;
  int colour = 0;  // the channels before alpha
  bool alpha = false;
  bool weighted = false;
  bool normal = false;
  const LinearLight* light = nullptr;  // where the colour is sRGB
  float decoded[256];                  // each colour byte's value

  Channels(int components, const MipmapOptions& options, const LinearLight* linear)
      : components(components),
        colour(components % 2 == 0 ? components - 1 : components),
        alpha(components % 2 == 0),
        weighted(alpha && !options.normalMap &&
                 (options.alphaWeighted || options.premultipliedOutput)),
        normal(options.normalMap),
        light(options.normalMap ? nullptr : linear) {
    for (int byte = 0; byte < 256; ++byte)
      decoded[byte] = normal  ? byte / 127.5f - 1
                      : light ? light->fromSrgbFloat[byte]
                              : byte / 255.0f;
  }

  static constexpr int WorkingFloats(int components, bool weighted) {
    int used = components + (weighted ? components - 1 : 0);
    return used <= 2 ? used : (used + 3) / 4 * 4;
  }

  // A row of `count` pixels of `components` bytes as working floats.
  template <int components, bool weighted>
  void ToWorking(const unsigned char* pixels, int count, float* out) const {
    const bool alpha = components % 2 == 0;
    const int colour = alpha ? components - 1 : components;
    const int working = WorkingFloats(components, weighted);
    for (int x = 0; x < count; ++x, pixels += components, out += working) {
      float a = alpha ? pixels[colour] / 255.0f : 1;
      for (int c = 0; c < colour; ++c) {
        float value = decoded[pixels[c]];
        out[c] = weighted ? value * a : value;
        if (weighted) out[components + c] = value;
      }
      if (alpha) out[colour] = a;
      for (int c = components + (weighted ? colour : 0); c < working; ++c) out[c] = 0;
    }
  }

  void FromWorking(const float* in, unsigned char* pixel) const {
    unsigned char a = alpha ? ToByte(in[colour]) : 255;
    if (alpha) pixel[colour] = a;
    if (normal) {
      float length = std::sqrt(in[0] * in[0] + in[1] * in[1] + in[2] * in[2]);
      const float up[3] = {0, 0, 1};
      for (int c = 0; c < 3; ++c) {
        float value = length > 1e-6f ? in[c] / length : up[c];
        pixel[c] =
            static_cast<unsigned char>(std::clamp((value + 1) * 127.5f + 0.5f, 0.0f, 255.0f));
      }
      return;
    }
    for (int c = 0; c < colour; ++c) {
      float value = in[c];
      if (weighted) value = a == 0 ? in[components + c] : value / in[colour];
      pixel[c] = light ? light->Encode(value) : ToByte(value);
    }
  }

  static unsigned char ToByte(float value) {
    return static_cast<unsigned char>(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f);
  }
};

// Rows [fromY, toY) of the level below `above` through the filter, a
// loop compiled for each count of components and for alpha weighting:
// each row above converted once to working floats into a ring of the rows
// the taps up reach, each row below summed from the ring four rows at a
// time, then each of its pixels from that sum by the taps across, even and
// odd taps apart so that the additions do not wait on one another.
template <int components, bool weighted>
void FilterRows(const PictureView& above, const Channels& channels, const AxisTaps& across,
                const AxisTaps& up, int fromY, int toY, PictureLevel& level) {
  const int working = Channels::WorkingFloats(components, weighted);
  size_t rowFloats = static_cast<size_t>(above.width) * working;
  size_t ringRows = static_cast<size_t>(up.most);
  // Not zeroed: every row is written before it is read.
  std::unique_ptr<float[]> ring(new float[ringRows * rowFloats]), sum(new float[rowFloats]);
  // The tap each row of the ring holds, before the edge mode.
  std::vector<int64_t> held(ringRows, INT64_MIN);
  std::vector<const float*> rows(ringRows);
  size_t stride = static_cast<size_t>(above.width) * components;
  for (int y = fromY; y < toY; ++y) {
    size_t at = up.at[static_cast<size_t>(y)];
    int count = up.count[static_cast<size_t>(y)];
    for (int k = 0; k < count; ++k) {
      int64_t tap = up.first[static_cast<size_t>(y)] + k;
      size_t slot = static_cast<size_t>((tap % up.most + up.most) % up.most);
      float* row = ring.get() + slot * rowFloats;
      if (held[slot] != tap) {
        held[slot] = tap;
        channels.ToWorking<components, weighted>(
            above.pixels + static_cast<size_t>(up.pixel[at + static_cast<size_t>(k)]) * stride,
            above.width, row);
      }
      rows[static_cast<size_t>(k)] = row;
    }
    const float* weight = up.weight.data() + at;
    float* total = sum.get();
    int k = 0;
    for (; k + 4 <= count; k += 4) {
      const float *r0 = rows[static_cast<size_t>(k)], *r1 = rows[static_cast<size_t>(k) + 1],
                  *r2 = rows[static_cast<size_t>(k) + 2], *r3 = rows[static_cast<size_t>(k) + 3];
      float w0 = weight[k], w1 = weight[k + 1], w2 = weight[k + 2], w3 = weight[k + 3];
      if (k == 0)
        for (size_t i = 0; i < rowFloats; ++i)
          total[i] = w0 * r0[i] + w1 * r1[i] + w2 * r2[i] + w3 * r3[i];
      else
        for (size_t i = 0; i < rowFloats; ++i)
          total[i] += w0 * r0[i] + w1 * r1[i] + w2 * r2[i] + w3 * r3[i];
    }
    for (; k < count; ++k) {
      const float* row = rows[static_cast<size_t>(k)];
      if (k == 0)
        for (size_t i = 0; i < rowFloats; ++i) total[i] = weight[k] * row[i];
      else
        for (size_t i = 0; i < rowFloats; ++i) total[i] += weight[k] * row[i];
    }
    unsigned char* out = level.pixels.data() +
                         static_cast<size_t>(y) * static_cast<size_t>(level.width) * components;
    for (int x = 0; x < level.width; ++x, out += components) {
      float even[8] = {}, odd[8] = {};  // as many as any pixel has
      size_t taps = across.at[static_cast<size_t>(x)];
      int tapsAcross = across.count[static_cast<size_t>(x)];
      auto add = [&](float* pixel, int tap) {
        float w = across.weight[taps + static_cast<size_t>(tap)];
        const float* from =
            total + static_cast<size_t>(across.pixel[taps + static_cast<size_t>(tap)]) * working;
        for (int c = 0; c < working; ++c) pixel[c] += w * from[c];
      };
      int tap = 0;
      for (; tap + 1 < tapsAcross; tap += 2) {
        add(even, tap);
        add(odd, tap + 1);
      }
      if (tap < tapsAcross) add(even, tap);
      for (int c = 0; c < working; ++c) even[c] += odd[c];
      channels.FromWorking(even, out);
    }
  }
}

PictureLevel Filter(const PictureView& above, const MipmapOptions& options,
                    const LinearLight* light, int threads) {
  int width = std::max(1, above.width / 2), height = std::max(1, above.height / 2);
  AxisTaps across = MakeAxisTaps(options.filter, options.edge, above.width, width);
  AxisTaps up = MakeAxisTaps(options.filter, options.edge, above.height, height);
  Channels channels(above.components, options, light);
  // Each task's rows allocate; a failure on another thread is thrown again
  // on this one, where the caller catches it.
  std::atomic<bool> outOfMemory{false};
  PictureLevel level =
      MakeLevel(above, kFilteredRowsPerTask, threads, [&](int fromY, int toY, PictureLevel& below) {
        auto filterRows = [&](auto components) {
          if (channels.weighted)
            FilterRows<components(), true>(above, channels, across, up, fromY, toY, below);
          else
            FilterRows<components(), false>(above, channels, across, up, fromY, toY, below);
        };
        try {
          WithConstant<1, 2, 3, 4>(above.components, filterRows);
        } catch (const std::bad_alloc&) {
          outOfMemory = true;
        }
      });
  if (outOfMemory) throw std::bad_alloc();
  return level;
}

// The smallest alpha byte that passes the test alpha / 255 >= reference.
int PassingAlpha(float reference) {
  int byte = 1;
  while (byte < 255 && byte / 255.0 < static_cast<double>(reference)) ++byte;
  return byte;
}

size_t PassingPixels(const PictureView& picture, int passing) {
  size_t pixels = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
  size_t count = 0;
  const unsigned char* alpha = picture.pixels + picture.components - 1;
  for (size_t i = 0; i < pixels; ++i)
    count += alpha[i * static_cast<size_t>(picture.components)] >= passing;
  return count;
}

// Remaps a level's alpha so that `target` of its pixels pass: the
// threshold value, the one at which `target` pixels have it or more, goes
// to `passing` and the values either side stretch to fill 0 to passing - 1
// and passing to 255; of the pixels holding the threshold value, those with
// the largest sum of alpha in the 3 x 3 around them pass, the first in the
// level's order among equals.
void KeepCoverage(PictureLevel& level, int components, int passing, size_t target) {
  size_t step = static_cast<size_t>(components);
  size_t pixels = static_cast<size_t>(level.width) * static_cast<size_t>(level.height);
  std::vector<unsigned char> alpha(pixels);
  for (size_t i = 0; i < pixels; ++i) alpha[i] = level.pixels[i * step + step - 1];
  size_t counts[256] = {};
  for (unsigned char value : alpha) ++counts[value];
  // The threshold: `over` pixels have its value or more, `target` or
  // more of them, but fewer over it; 256 when none is to pass.
  int threshold = 256;
  size_t over = 0;
  while (threshold > 0 && over < target) over += counts[--threshold];
  size_t failing = over - target;  // of the pixels at the threshold
  bool split = failing > 0;
  auto neighbourhood = [&](size_t i) {
    int x = static_cast<int>(i % static_cast<size_t>(level.width));
    int y = static_cast<int>(i / static_cast<size_t>(level.width));
    size_t sum = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        size_t nx = static_cast<size_t>(std::clamp(x + dx, 0, level.width - 1));
        size_t ny = static_cast<size_t>(std::clamp(y + dy, 0, level.height - 1));
        sum += alpha[ny * static_cast<size_t>(level.width) + nx];
      }
    return sum;
  };
  // Of the pixels at the threshold, those whose neighbourhood sums to less
  // than `cut` fail, and of those at the cut all but the first `cutPassing`.
  std::vector<size_t> sums(9 * 255 + 1);
  if (split)
    for (size_t i = 0; i < pixels; ++i)
      if (alpha[i] == threshold) ++sums[neighbourhood(i)];
  size_t cut = 0;
  while (split && failing >= sums[cut]) failing -= sums[cut++];
  size_t cutPassing = split ? sums[cut] - failing : 0;
  int fail = passing - 1;
  for (size_t i = 0; i < pixels; ++i) {
    int value = alpha[i];
    int mapped;
    if (value < threshold) {
      mapped = threshold <= 1 ? 0 : (value * fail * 2 + (threshold - 1)) / (2 * (threshold - 1));
    } else if (value > threshold) {
      mapped = passing + ((value - threshold) * (255 - passing) * 2 + (255 - threshold)) /
                             (2 * (255 - threshold));
    } else if (!split) {
      mapped = passing;
    } else {
      size_t sum = neighbourhood(i);
      bool passes = sum > cut || (sum == cut && cutPassing > 0);
      if (sum == cut && cutPassing > 0) --cutPassing;
      mapped = passes ? passing : fail;
    }
    level.pixels[i * step + step - 1] = static_cast<unsigned char>(mapped);
  }
}

// Whether the options leave the box filter's levels as the 2 x 2 loop
// makes them: alpha weighting changes nothing where there is no alpha.
bool BoxAsEver(const MipmapOptions& options, int components) {
  bool alpha = components % 2 == 0;
  return options.filter == MipmapFilter::kBox &&
         !(alpha && (options.alphaWeighted || options.premultipliedOutput)) && !options.normalMap;
}

void Premultiply(const PictureView& picture, const LinearLight* light, unsigned char* out) {
  size_t step = static_cast<size_t>(picture.components);
  size_t pixels = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
  for (size_t i = 0; i < pixels; ++i) {
    const unsigned char* pixel = picture.pixels + i * step;
    unsigned char* to = out + i * step;
    int alpha = pixel[step - 1];
    for (size_t c = 0; c + 1 < step; ++c)
      to[c] = light ? light->Encode(light->fromSrgbFloat[pixel[c]] * (alpha / 255.0f))
                    : static_cast<unsigned char>((pixel[c] * alpha + 127) / 255);
    to[step - 1] = static_cast<unsigned char>(alpha);
  }
}

}  // namespace

PictureView LevelView(const PictureLevel& level, int components) {
  return {level.pixels.data(), level.width, level.height, components};
}

PictureLevel PremultipliedPicture(const PictureView& picture, bool srgb) {
  std::unique_ptr<LinearLight> light;
  if (srgb) light = std::make_unique<LinearLight>();
  PictureLevel level{picture.width, picture.height, {}};
  level.pixels.resize(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) *
                      static_cast<size_t>(picture.components));
  Premultiply(picture, light.get(), level.pixels.data());
  return level;
}

bool PremultipliesOutput(const PictureView& picture, const MipmapOptions& options) {
  return options.premultipliedOutput && !options.normalMap && picture.components % 2 == 0;
}

MipmapResult MakeMipmapsOn(const PictureView& picture, const MipmapOptions& options, int threads,
                           bool plain) {
  MipmapResult result;
  result.status = CheckPicture(picture);
  if (result.status == CompressionStatus::kOk && options.normalMap && picture.components < 3)
    result.status = CompressionStatus::kInvalidPicture;
  if (result.status != CompressionStatus::kOk) return result;
  try {
    std::unique_ptr<LinearLight> light;
    if (options.srgb) light = std::make_unique<LinearLight>();
    bool coverage = picture.components % 2 == 0 && options.alphaTestReference > 0 &&
                    options.alphaTestReference <= 1;
    int passing = PassingAlpha(options.alphaTestReference);
    double share = coverage ? static_cast<double>(PassingPixels(picture, passing)) /
                                  (static_cast<double>(picture.width) * picture.height)
                            : 0;
    PictureView above = picture;
    while (above.width > 1 || above.height > 1) {
      if (BoxAsEver(options, picture.components)) {
        result.levels.push_back(MakeLevel(above, kMipmapRowsPerTask, threads,
                                          [&](int fromY, int toY, PictureLevel& level) {
                                            HalveRows(above, light.get(), plain, fromY, toY, level);
                                          }));
      } else {
        result.levels.push_back(Filter(above, options, light.get(), threads));
      }
      PictureLevel& level = result.levels.back();
      if (coverage)
        KeepCoverage(level, picture.components, passing,
                     static_cast<size_t>(
                         std::llround(share * static_cast<double>(level.width) * level.height)));
      above = LevelView(level, picture.components);
    }
    if (PremultipliesOutput(picture, options))
      for (PictureLevel& level : result.levels)
        Premultiply(LevelView(level, picture.components), light.get(), level.pixels.data());
  } catch (const std::bad_alloc&) {
    result.status = CompressionStatus::kOutOfMemory;
    result.levels.clear();
  }
  return result;
}

}  // namespace quorvane::detail

namespace quorvane {

MipmapResult MakeMipmaps(const PictureView& picture, bool srgb) {
  MipmapOptions options;
  options.srgb = srgb;
  return detail::MakeMipmapsOn(picture, options, 0, false);
}

MipmapResult MakeMipmaps(const PictureView& picture, const MipmapOptions& options) {
  return detail::MakeMipmapsOn(picture, options, 0, false);
}

MipmapResult PremultiplyAlpha(const PictureView& picture, bool srgb) {
  MipmapResult result;
  result.status = detail::CheckPicture(picture);
  if (result.status != CompressionStatus::kOk) return result;
  try {
    if (picture.components % 2 == 0) {
      result.levels.push_back(detail::PremultipliedPicture(picture, srgb));
    } else {
      size_t bytes = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) *
                     static_cast<size_t>(picture.components);
      result.levels.push_back(
          {picture.width, picture.height, {picture.pixels, picture.pixels + bytes}});
    }
  } catch (const std::bad_alloc&) {
    result.status = CompressionStatus::kOutOfMemory;
    result.levels.clear();
  }
  return result;
}

}  // namespace quorvane
