#include "Mipmaps.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "PictureCheck.h"
#include "WorkSharing.h"

namespace quorvane::detail {
namespace {

// Fewer pixels of a level below than these for each thread and the threads
// would cost more than they save.
const size_t kMipmapPixelsPerThread = 32768;
// The rows of a level below that a thread takes at a time.
const int kMipmapRowsPerTask = 8;

// Linear light in 16 bits for each sRGB byte, and the sRGB byte nearest to
// each linear value: a table, because a search for it took most of an sRGB
// level's time.
struct LinearLight {
  uint32_t fromSrgb[256];
  uint8_t toSrgb[65536];

  LinearLight() {
    auto linear = [](double srgb) {
      double light = srgb <= 0.04045 ? srgb / 12.92 : std::pow((srgb + 0.055) / 1.055, 2.4);
      return light * 65535.0;
    };
    for (int i = 0; i < 256; ++i)
      fromSrgb[i] = static_cast<uint32_t>(std::lround(linear(i / 255.0)));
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
    switch (components) {
      case 1:
        halvePairs(std::integral_constant<int, 1>());
        break;
      case 2:
        halvePairs(std::integral_constant<int, 2>());
        break;
      case 3:
        halvePairs(std::integral_constant<int, 3>());
        break;
      default:
        halvePairs(std::integral_constant<int, 4>());
    }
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

// The level below `above`, its rows shared out among up to `threads`.
PictureLevel Halve(const PictureView& above, const LinearLight* light, bool plain, int threads) {
  PictureLevel level;
  level.width = std::max(1, above.width / 2);
  level.height = std::max(1, above.height / 2);
  size_t pixels = static_cast<size_t>(level.width) * static_cast<size_t>(level.height);
  level.pixels.resize(pixels * static_cast<size_t>(above.components));
  size_t tasks = static_cast<size_t>((level.height + kMipmapRowsPerTask - 1) / kMipmapRowsPerTask);
  ShareOut(tasks, ThreadCount(threads, pixels, kMipmapPixelsPerThread), [&](size_t task) {
    int fromY = static_cast<int>(task) * kMipmapRowsPerTask;
    HalveRows(above, light, plain, fromY, std::min(level.height, fromY + kMipmapRowsPerTask),
              level);
  });
  return level;
}

}  // namespace

PictureView LevelView(const PictureLevel& level, int components) {
  return {level.pixels.data(), level.width, level.height, components};
}

MipmapResult MakeMipmapsOn(const PictureView& picture, bool srgb, int threads, bool plain) {
  MipmapResult result;
  result.status = CheckPicture(picture);
  if (result.status != CompressionStatus::kOk) return result;
  try {
    std::unique_ptr<LinearLight> light;
    if (srgb) light = std::make_unique<LinearLight>();
    PictureView above = picture;
    while (above.width > 1 || above.height > 1) {
      result.levels.push_back(Halve(above, light.get(), plain, threads));
      above = LevelView(result.levels.back(), picture.components);
    }
  } catch (const std::bad_alloc&) {
    result.status = CompressionStatus::kOutOfMemory;
    result.levels.clear();
  }
  return result;
}

}  // namespace quorvane::detail

namespace quorvane {

MipmapResult MakeMipmaps(const PictureView& picture, bool srgb) {
  return detail::MakeMipmapsOn(picture, srgb, 0, false);
}

}  // namespace quorvane
