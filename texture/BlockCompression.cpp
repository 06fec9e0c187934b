/*
 * Builds mipmap chains, compresses pictures of one to four 8-bit components into 4 x 4 texel
 * blocks, and decodes such blocks. Each entry point first runs the same size check, which the
 * later size arithmetic relies on. Compression settles the format, makes the smaller levels if
 * asked, then lists the block rows of all levels as one pool of work for a group of threads. Each
 * row gathers its texels as RGBA and hands them to the block encoders. Threads share only an
 * atomic counter and write to separate parts of buffers sized beforehand, so no locks are needed.
 */
#include <quorvane/BlockCompression.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>

#include "BlockEncoder.h"

#ifdef __linux__
#include <sched.h>
#endif

namespace quorvane {
namespace {

using detail::kBlockTexels;

// Fewer blocks, or pixels of a level below, than these for each thread and
// the threads would cost more than they save.
const size_t kBlocksPerThread = 1024;
const size_t kMipmapPixelsPerThread = 32768;
// The rows of a level below that a thread takes at a time.
const int kMipmapRowsPerTask = 8;

// Rounds up without adding 3 first, which could overflow near INT_MAX: 8 gives 2, 9 gives 2 + 1 =
// 3.
int BlocksAcross(int size) { return size / 4 + (size % 4 != 0); }

// Once this returns kOk, width, height and components are positive and their product fits a
// size_t, so the callers multiply them without checking again.
CompressionStatus CheckPicture(const PictureView& picture) {
  if (!picture.pixels || picture.width < 1 || picture.height < 1 || picture.components < 1 ||
      picture.components > 4)
    return CompressionStatus::kInvalidPicture;
  // The most a std::vector can hold, for the picture and for the blocks of
  // a 16-byte format.
  const size_t largest = static_cast<size_t>(PTRDIFF_MAX);
  size_t width = static_cast<size_t>(picture.width), height = static_cast<size_t>(picture.height);
  // Divides the limit instead of multiplying the sizes, as the product itself could wrap round and
  // pass.
  if (width > largest / height / static_cast<size_t>(picture.components))
    return CompressionStatus::kTooLarge;
  size_t blocksWide = static_cast<size_t>(BlocksAcross(picture.width));
  size_t blocksHigh = static_cast<size_t>(BlocksAcross(picture.height));
  // A tiny picture still takes whole blocks, 16 bytes for a single pixel, so the blocks can exceed
  // the limit where the pixels do not.
  if (blocksWide > largest / blocksHigh / 16) return CompressionStatus::kTooLarge;
  return CompressionStatus::kOk;
}

bool AlphaAllOpaque(const PictureView& picture) {
  // Only two and four components carry alpha, as the last one; one and three count as opaque.
  if (picture.components % 2 != 0) return true;
  size_t pixels = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
  const unsigned char* alpha = picture.pixels + picture.components - 1;
  for (size_t i = 0; i < pixels; ++i)
    if (alpha[i * static_cast<size_t>(picture.components)] != 255) return false;
  return true;
}

// Looks at the full-size picture only, and its answer serves every level. Opaque alpha stays
// opaque further down, since the mean of 255s is (4 * 255 + 2) / 4 = 255.
BlockFormat ChooseFormat(const PictureView& picture) {
  bool grey = picture.components <= 2;
  if (AlphaAllOpaque(picture)) return grey ? BlockFormat::kBC4 : BlockFormat::kBC1;
  return grey ? BlockFormat::kBC5 : BlockFormat::kBC3;
}

// The texels come in as 16 RGBA groups whatever the picture's components, hence the stride of 4.
// Writes 8 or 16 bytes, which must agree with BlockBytes.
void EncodeBlock(BlockFormat format, CompressionQuality quality, int components,
                 const uint8_t* rgba, uint8_t* block) {
  switch (format) {
    case BlockFormat::kBC1:
      detail::EncodeColourBlock(rgba, true, quality, block);
      break;
    case BlockFormat::kBC3:
      // The alpha half comes first and the colour half 8 bytes later, the order DecodeBlocks
      // reads. The colour half is held to four colours because it is decoded with the three-colour
      // mode off.
      detail::EncodeChannelBlock(rgba + 3, 4, quality, block);
      detail::EncodeColourBlock(rgba, false, quality, block + 8);
      break;
    case BlockFormat::kBC4:
      detail::EncodeChannelBlock(rgba, 4, quality, block);
      break;
    case BlockFormat::kBC5:
      detail::EncodeChannelBlock(rgba, 4, quality, block);
      detail::EncodeChannelBlock(rgba + detail::SecondChannel(components), 4, quality, block + 8);
      break;
    // Writes nothing; CompressPicture replaces kAutomatic with a real format before any row is
    // encoded.
    case BlockFormat::kAutomatic:
      break;
  }
}

// One row of blocks of one level: the unit of work the threads share.
struct BlockRow {
  PictureView picture;
  // Not owned. It points into the result's levels, which must not be resized while rows are in
  // use.
  CompressedLevel* level;
  int blockY;
};

void EncodeRow(const BlockRow& row, BlockFormat format, CompressionQuality quality) {
  int blocksWide = BlocksAcross(row.picture.width);
  size_t bytes = static_cast<size_t>(BlockBytes(format));
  // Each row starts at its own offset, so threads never write the same bytes. At width 10 in BC1,
  // a row is 3 blocks of 8 bytes and row 2 starts at byte 48.
  uint8_t* block = row.level->blocks.data() +
                   static_cast<size_t>(row.blockY) * static_cast<size_t>(blocksWide) * bytes;
  uint8_t rgba[4 * kBlockTexels];
  for (int blockX = 0; blockX < blocksWide; ++blockX, block += bytes) {
    detail::GatherBlock(row.picture, blockX, row.blockY, rgba);
    EncodeBlock(format, quality, row.picture.components, rgba, block);
  }
}

// Zero or less in `requested` means as many as the usable cores. 5000 blocks at 1024 for each
// thread give 4, or fewer if the limit is lower; little work gives 1. The upper limit is at least
// 1, as std::clamp needs.
int ThreadCount(int requested, size_t work, size_t workPerThread) {
  size_t threads =
      requested > 0 ? static_cast<size_t>(requested) : static_cast<size_t>(UsableCores());
  return static_cast<int>(std::clamp<size_t>(work / workPerThread, 1, threads));
}

// work(i) for every i below `count`, on the calling thread and on up to
// threads - 1 others, each taking the next i not yet taken. A thread that
// cannot start leaves its share to the others.
template <typename Work>
void ShareOut(size_t count, int threads, const Work& work) {
  // The increment hands out each index once. Every thread goes past `count` once before it stops,
  // which is harmless as it then does no work.
  std::atomic<size_t> next{0};
  auto take = [&] {
    for (size_t i = next++; i < count; i = next++) work(i);
  };
  std::vector<std::thread> helpers;
  // Helpers that did start must still be joined, since destroying a joinable std::thread ends the
  // program. So a failure to start more is swallowed here and the loop below finishes the work.
  // For the same reason `work` must not throw.
  try {
    helpers.reserve(static_cast<size_t>(threads - 1));
    for (int i = 1; i < threads; ++i) helpers.emplace_back(take);
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  take();
  // The helpers use `next` and `work` by reference, so they must end before this returns. Joining
  // also makes their writes visible to the caller.
  for (std::thread& helper : helpers) helper.join();
}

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
    // The smallest whole linear value that belongs to byte 1. Half way is about 9.95, so this is
    // 10: values 0 to 9 map to byte 0, and 10 onwards to byte 1 until the next half way.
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
  // Each output pixel uses up two source pixels of both rows, so the caller must make sure that 2
  // * pixels columns exist.
  for (int x = 0; x < pixels; ++x, upper += 2 * components, lower += 2 * components) {
    for (int c = 0; c < components; ++c, ++out) {
      // `light` is read only when `srgb` is true and may be null otherwise.
      if (srgb && c < colourChannels) {
        const uint32_t* linear = light->fromSrgb;
        uint32_t sum = linear[upper[c]] + linear[upper[components + c]] + linear[lower[c]] +
                       linear[lower[components + c]];
        *out = light->toSrgb[(sum + 2) / 4];
      } else {
        // Adding 2 rounds to nearest with halves up: 10, 10, 11 and 11 sum to 42, and 44 / 4 = 11.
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
    // An odd height leaves a row over, which the last output row takes in: height 5 gives 2 rows,
    // from source rows 0 to 1 and 2 to 4. At height 1, top is 0 and only that row is read.
    int top = y == level.height - 1 ? above.height - 1 : 2 * y + 1;
    unsigned char* out = level.pixels.data() +
                         static_cast<size_t>(y) * static_cast<size_t>(level.width) * components;
    const unsigned char* upper = above.pixels + static_cast<size_t>(2 * y) * stride;
    // HalvePairs reads exactly two rows, so a row that averages one or three goes wholly to the
    // general loop, as does everything when `plain` is set. Both paths round alike and give the
    // same bytes.
    int paired = top != 2 * y + 1 || plain ? 0 : pairColumns;
    // The parameter hides the outer `components`. Its type carries the number, so components() can
    // be a template argument though the outer value is known only at run time.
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
    // HalvePairs advanced its own copy of `out`, so the pixels it wrote are skipped here.
    out += static_cast<size_t>(paired) * components;
    for (int x = paired; x < level.width; ++x) {
      int right = x == level.width - 1 ? above.width - 1 : 2 * x + 1;
      // From 1 to 9 source pixels: 3 x 3 in the last corner of a 5 x 5 picture, 1 x 2 where the
      // width is already 1.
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
        // Half of `count` is added to round to nearest. The mean cannot exceed the largest input,
        // so it stays within the 65536 entries of toSrgb.
        uint32_t mean = (sum + count / 2) / count;
        *out = linear ? light->toSrgb[mean] : static_cast<unsigned char>(mean);
      }
    }
  }
}

// The level below `above`, its rows shared out among up to `threads`.
PictureLevel Halve(const PictureView& above, const LinearLight* light, bool plain, int threads) {
  PictureLevel level;
  // Halving 1 would give 0, so a side stays at 1 while the other goes on shrinking: 4 x 1, 2 x 1,
  // 1 x 1.
  level.width = std::max(1, above.width / 2);
  level.height = std::max(1, above.height / 2);
  size_t pixels = static_cast<size_t>(level.width) * static_cast<size_t>(level.height);
  // All the space is allocated before the threads start, as they write into it directly and must
  // not allocate.
  level.pixels.resize(pixels * static_cast<size_t>(above.components));
  // Rounds up so that leftover rows get a task: 20 rows make 3 tasks of 8, 8 and 4, the last cut
  // short by the std::min below.
  size_t tasks = static_cast<size_t>((level.height + kMipmapRowsPerTask - 1) / kMipmapRowsPerTask);
  ShareOut(tasks, ThreadCount(threads, pixels, kMipmapPixelsPerThread), [&](size_t task) {
    int fromY = static_cast<int>(task) * kMipmapRowsPerTask;
    HalveRows(above, light, plain, fromY, std::min(level.height, fromY + kMipmapRowsPerTask),
              level);
  });
  return level;
}

// Borrows the level's pixels, so the view is good only while that vector lives and is not resized.
PictureView View(const PictureLevel& level, int components) {
  return {level.pixels.data(), level.width, level.height, components};
}

}  // namespace

namespace detail {

// `levels` holds only the levels below the picture, so a 1 x 1 picture gives kOk and no levels.
// Each level is made from the one before, not from the picture.
MipmapResult MakeMipmapsOn(const PictureView& picture, bool srgb, int threads, bool plain) {
  MipmapResult result;
  result.status = CheckPicture(picture);
  if (result.status != CompressionStatus::kOk) return result;
  try {
    std::unique_ptr<LinearLight> light;
    // Left null for plain averaging of the bytes; the null pointer is what tells HalveRows which
    // kind to do.
    if (srgb) light = std::make_unique<LinearLight>();
    PictureView above = picture;
    while (above.width > 1 || above.height > 1) {
      result.levels.push_back(Halve(above, light.get(), plain, threads));
      // Taken after the push_back, because growing `levels` may move its elements.
      above = View(result.levels.back(), picture.components);
    }
  } catch (const std::bad_alloc&) {
    result.status = CompressionStatus::kOutOfMemory;
    result.levels.clear();
  }
  return result;
}

void WidenPixel(const unsigned char* pixel, int components, uint8_t* rgba) {
  bool grey = components <= 2;
  rgba[0] = pixel[0];
  rgba[1] = grey ? pixel[0] : pixel[1];
  rgba[2] = grey ? pixel[0] : pixel[2];
  // Without an alpha component the texel is opaque.
  rgba[3] = components % 2 == 0 ? pixel[components - 1] : 255;
}

int SecondChannel(int components) { return components >= 3 ? 1 : 3; }

void GatherBlock(const PictureView& picture, int blockX, int blockY, uint8_t* rgba) {
  size_t components = static_cast<size_t>(picture.components);
  size_t stride = static_cast<size_t>(picture.width) * components;
  const unsigned char* rows[4];
  size_t columns[4];
  for (int i = 0; i < 4; ++i) {
    // Past the right or bottom edge the last column or row is repeated: at width 5, block 1 reads
    // column 4 four times. The encoders thus always get 16 real texels.
    rows[i] =
        picture.pixels + static_cast<size_t>(std::min(blockY * 4 + i, picture.height - 1)) * stride;
    columns[i] = static_cast<size_t>(std::min(blockX * 4 + i, picture.width - 1)) * components;
  }
  // One loop for each number of components, so that each widens without
  // asking again.
  auto widen = [&](auto components) {
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        WidenPixel(rows[y] + columns[x], components(), rgba + 4 * (4 * y + x));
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

}  // namespace detail

// Threads beyond these cores only wait for one another.
int UsableCores() {
#ifdef __linux__
  cpu_set_t set;
  // The affinity mask can allow fewer cores than the machine has. If the call fails, the count
  // below is used.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
  // hardware_concurrency may return 0 when the number is unknown.
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int BlockBytes(BlockFormat format) {
  switch (format) {
    case BlockFormat::kBC1:
    case BlockFormat::kBC4:
      return 8;
    case BlockFormat::kBC3:
    case BlockFormat::kBC5:
      return 16;
    case BlockFormat::kAutomatic:
      break;
  }
  return 0;
}

int DecodedComponents(BlockFormat format) {
  switch (format) {
    case BlockFormat::kBC1:
      return 3;
    case BlockFormat::kBC3:
      return 4;
    case BlockFormat::kBC4:
      return 1;
    case BlockFormat::kBC5:
      return 2;
    case BlockFormat::kAutomatic:
      break;
  }
  return 0;
}

MipmapResult MakeMipmaps(const PictureView& picture, bool srgb) {
  return detail::MakeMipmapsOn(picture, srgb, 0, false);
}

CompressionResult CompressPicture(const PictureView& picture, const CompressionOptions& options) {
  CompressionResult result;
  result.status = CheckPicture(picture);
  if (result.status != CompressionStatus::kOk) return result;
  BlockFormat format = options.format;
  // This must come before BlockBytes, which gives 0 for kAutomatic and would leave the blocks
  // without space.
  if (format == BlockFormat::kAutomatic) format = ChooseFormat(picture);
  result.format = format;

  MipmapResult mipmaps;
  if (options.mipmaps) {
    mipmaps = detail::MakeMipmapsOn(picture, options.srgb, options.threads, false);
    if (mipmaps.status != CompressionStatus::kOk) {
      result.status = mipmaps.status;
      return result;
    }
  }
  try {
    std::vector<PictureView> pictures{picture};
    for (const PictureLevel& level : mipmaps.levels)
      pictures.push_back(View(level, picture.components));
    // Sized once, before the loop takes the address of each element for its rows.
    result.levels.resize(pictures.size());
    std::vector<BlockRow> rows;
    size_t blocks = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
      CompressedLevel& level = result.levels[i];
      level.width = pictures[i].width;
      level.height = pictures[i].height;
      int blocksWide = BlocksAcross(level.width), blocksHigh = BlocksAcross(level.height);
      size_t levelBlocks = static_cast<size_t>(blocksWide) * static_cast<size_t>(blocksHigh);
      level.blocks.resize(levelBlocks * static_cast<size_t>(BlockBytes(format)));
      blocks += levelBlocks;
      // Rows of all levels go into one list, so threads done with a large level move on to the
      // small ones without waiting.
      for (int blockY = 0; blockY < blocksHigh; ++blockY)
        rows.push_back({pictures[i], &level, blockY});
    }
    ShareOut(rows.size(), ThreadCount(options.threads, blocks, kBlocksPerThread),
             [&](size_t row) { EncodeRow(rows[row], format, options.quality); });
  } catch (const std::bad_alloc&) {
    result.status = CompressionStatus::kOutOfMemory;
    // Drops half-made levels, so a failed result carries none.
    result.levels.clear();
  }
  return result;
}

// On false, `pixels` is left empty. More block bytes than needed are accepted and the rest
// ignored. An allocation that fails here throws to the caller.
bool DecodeBlocks(BlockFormat format, int width, int height, const unsigned char* blocks,
                  size_t blockBytes, std::vector<unsigned char>& pixels) {
  pixels.clear();
  int components = DecodedComponents(format);
  // Made only to put the null and size checks through CheckPicture; the blocks are never read as
  // pixels through it.
  PictureView shape{blocks, width, height, std::max(components, 1)};
  if (components == 0 || CheckPicture(shape) != CompressionStatus::kOk) return false;
  int blocksWide = BlocksAcross(width), blocksHigh = BlocksAcross(height);
  size_t bytes = static_cast<size_t>(BlockBytes(format));
  // Compares whole blocks: 10 x 6 in BC1 needs 3 * 2 = 6, and 47 bytes hold only 47 / 8 = 5, so
  // they are refused. `bytes` is not 0, as kAutomatic was turned away above.
  if (static_cast<size_t>(blocksWide) * static_cast<size_t>(blocksHigh) > blockBytes / bytes)
    return false;
  pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) *
                static_cast<size_t>(components));
  uint8_t rgba[4 * kBlockTexels];
  const unsigned char* block = blocks;
  for (int blockY = 0; blockY < blocksHigh; ++blockY) {
    for (int blockX = 0; blockX < blocksWide; ++blockX, block += bytes) {
      switch (format) {
        case BlockFormat::kBC1:
          // With true, the order of the two stored endpoints picks the mode: first <= second means
          // three colours and black.
          detail::DecodeColourBlock(block, true, rgba);
          break;
        case BlockFormat::kBC3:
          detail::DecodeChannelBlock(block, rgba + 3, 4);
          detail::DecodeColourBlock(block + 8, false, rgba);
          break;
        case BlockFormat::kBC4:
          detail::DecodeChannelBlock(block, rgba, 4);
          break;
        case BlockFormat::kBC5:
          detail::DecodeChannelBlock(block, rgba, 4);
          // Goes to byte 1 whichever channel it was encoded from, so that the two components lie
          // side by side for the copy below.
          detail::DecodeChannelBlock(block + 8, rgba + 1, 4);
          break;
        case BlockFormat::kAutomatic:
          break;
      }
      // Edge blocks hold texels beyond the picture, which are left out. At width 10, the third
      // block gives only columns 8 and 9.
      for (int y = 0; y < 4 && blockY * 4 + y < height; ++y) {
        for (int x = 0; x < 4 && blockX * 4 + x < width; ++x) {
          size_t pixel = static_cast<size_t>(blockY * 4 + y) * static_cast<size_t>(width) +
                         static_cast<size_t>(blockX * 4 + x);
          std::copy_n(rgba + 4 * (4 * y + x), components,
                      pixels.data() + pixel * static_cast<size_t>(components));
        }
      }
    }
  }
  return true;
}

const char* StatusName(CompressionStatus status) {
  switch (status) {
    case CompressionStatus::kOk:
      return "ok";
    case CompressionStatus::kInvalidPicture:
      return "invalid-picture";
    case CompressionStatus::kTooLarge:
      return "too-large";
    case CompressionStatus::kOutOfMemory:
      return "out-of-memory";
  }
  // Reached only by a value that is none of the enumerators, such as one cast from an integer.
  return "unknown";
}

}  // namespace quorvane
