/*
 * Makes or loads pictures for the block compressor and scores its blocks by decoding them and
 * comparing every pixel with the source. A synthetic picture is filled row by row from one seeded
 * generator, and text strokes go on only once the background is complete. Pixels are packed
 * without row padding, so pixel (x, y) starts at (y * width + x) * components, and an even
 * component count means the last is alpha.
 */
#include "BlockPictures.h"

#include <BlockEncoder.h>
#include <PixelWidening.h>
#include <quorvane/ImageReader.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quorvane::test {
namespace {

// A small generator whose output is the same on every host.
struct Random {
  uint32_t state;

  uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after few steps, so eight are dropped, leaving 0 to
    // 2^24 - 1.
    return state >> 8;
  }
  // Gives 0 to bound - 1; `bound` must be above 0.
  int Below(int bound) { return static_cast<int>(Next() % static_cast<uint32_t>(bound)); }
};

// Clamps rather than wraps: the gradient's blue can reach 261, which must become 255 and not 5.
uint8_t Byte(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// Red green blue alpha of a pixel of each picture.
void SyntheticPixel(Synthetic kind, int x, int y, int width, int height, Random& random,
                    uint8_t* rgba) {
  // Both run from 0 to 255: at width 5, u is 0, 63, 127, 191, 255. The max keeps a side of one
  // pixel from dividing by 0.
  int u = x * 255 / std::max(1, width - 1), v = y * 255 / std::max(1, height - 1);
  rgba[3] = 255;
  switch (kind) {
    case Synthetic::kGradient:
      rgba[0] = Byte(u);
      rgba[1] = Byte(v);
      rgba[2] = Byte((u + v) / 2 + (x * y) % 7);
      break;
    case Synthetic::kText:
      // Light paper; written on afterwards.
      rgba[0] = Byte(235 + u / 32);
      rgba[1] = Byte(230 + v / 32);
      rgba[2] = 220;
      break;
    case Synthetic::kNoise:
      // At most 127 + 127, so these two stay in range. The order of the three draws fixes what
      // later pixels get.
      rgba[0] = Byte(u / 2 + random.Below(128));
      rgba[1] = Byte(v / 2 + random.Below(128));
      rgba[2] = Byte(random.Below(256));
      break;
    case Synthetic::kAlphaEdges: {
      rgba[0] = Byte(u);
      rgba[1] = Byte(255 - v);
      rgba[2] = Byte(128 + (u - v) / 2);
      int dx = x % 32 - 16, dy = y % 32 - 16;
      // Squared distance from the centre of a 32 x 32 cell: alpha is 255 below 100, falls from 250
      // at 100 to 5 at 149, and is 0 beyond.
      int distance = dx * dx + dy * dy;
      // Hard-edged discs with a soft ring around them.
      rgba[3] = distance < 100 ? 255 : distance < 150 ? Byte((150 - distance) * 5) : 0;
      break;
    }
  }
}

// Dark strokes of glyph-like sizes in rows, some of them coloured.
void WriteText(TestPicture& picture, Random& random) {
  size_t components = static_cast<size_t>(picture.components);
  // A picture under 12 pixels high or 9 wide gets no strokes, as the first row and glyph start at
  // 2.
  for (int line = 2; line + 9 < picture.height; line += 14) {
    for (int x = 2; x + 6 < picture.width;) {
      int glyphWidth = 3 + random.Below(4);
      // Braced initialisers are evaluated left to right, so these draws keep one order; as call
      // arguments they could differ between compilers.
      uint8_t ink[4] = {Byte(random.Below(60)), Byte(random.Below(60)), Byte(random.Below(160)),
                        255};
      for (int stroke = 0; stroke < 3; ++stroke) {
        bool across = random.Below(2) == 0;
        int left = x + random.Below(glyphWidth), bottom = line + random.Below(9);
        int length = 2 + random.Below(across ? glyphWidth : 9);
        for (int i = 0; i < length; ++i) {
          int px = across ? left + i : left, py = across ? bottom : bottom + i;
          // An upright stroke can start at line + 8 and be 10 long, ending at line + 17, so it is
          // cut off at the picture's edge before any address is formed.
          if (px >= picture.width || py >= picture.height) break;
          unsigned char* pixel = picture.pixels.data() +
                                 (static_cast<size_t>(py) * static_cast<size_t>(picture.width) +
                                  static_cast<size_t>(px)) *
                                     components;
          // With one or two components the ink is its red value, not the grey mix. In a
          // two-component pixel this overwrites alpha too, so the line after must put 255 back.
          for (size_t c = 0; c < components; ++c) pixel[c] = components <= 2 ? ink[0] : ink[c];
          if (components % 2 == 0) pixel[components - 1] = 255;
        }
      }
      x += glyphWidth + 1 + (random.Below(5) == 0 ? 4 : 0);
    }
  }
}

}  // namespace

bool ReadTestPicture(const char* path, TestPicture& picture) {
  ImageReader read = ChooseImageReader(path);
  unsigned char* pixels = nullptr;
  int width = 0, height = 0, components = 0;
  if (!read || !read(path, &pixels, &width, &height, &components)) return false;
  size_t bytes =
      static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(components);
  // `picture` is replaced only after a successful read and keeps its old contents otherwise. The
  // vector holds a copy, so the reader's buffer can be freed.
  picture = {width, height, components, std::vector<unsigned char>(pixels, pixels + bytes)};
  free(pixels);
  return true;
}

const char* FormatName(BlockFormat format) {
  switch (format) {
    case BlockFormat::kBC1:
      return "BC1";
    case BlockFormat::kBC3:
      return "BC3";
    case BlockFormat::kBC4:
      return "BC4";
    case BlockFormat::kBC5:
      return "BC5";
    case BlockFormat::kBC7:
      return "BC7";
    case BlockFormat::kAutomatic:
      break;
  }
  return "automatic";
}

const char* SyntheticName(Synthetic kind) {
  switch (kind) {
    case Synthetic::kGradient:
      return "gradient";
    case Synthetic::kText:
      return "text";
    case Synthetic::kNoise:
      return "noise";
    case Synthetic::kAlphaEdges:
      return "alpha-edges";
  }
  return "";
}

TestPicture MakeSynthetic(Synthetic kind, int width, int height, int components) {
  TestPicture picture{width, height, components, {}};
  size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  picture.pixels.resize(count * static_cast<size_t>(components));
  // The kind is not part of the seed, so kinds of equal size and component count share one
  // sequence; 64 x 64 with 4 components starts from 2436.
  Random random{static_cast<uint32_t>(width * 31 + height * 7 + components)};
  unsigned char* out = picture.pixels.data();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t rgba[4];
      SyntheticPixel(kind, x, y, width, height, random, rgba);
      // Grey as a mix of the colours; alpha kept with grey as with colour.
      int colours = components % 2 == 0 ? components - 1 : components;
      // The weights add up to 8, so grey cannot pass 255: (235, 230, 220) gives 1840 / 8 = 230.
      if (colours == 1)
        *out++ = static_cast<unsigned char>((2 * rgba[0] + 5 * rgba[1] + rgba[2]) / 8);
      else
        for (int c = 0; c < colours; ++c) *out++ = rgba[c];
      if (components % 2 == 0) *out++ = rgba[3];
    }
  }
  if (kind == Synthetic::kText) WriteText(picture, random);
  return picture;
}

TestPicture Tile(const PictureView& picture, int width, int height) {
  TestPicture tiled{width, height, picture.components, {}};
  size_t components = static_cast<size_t>(picture.components);
  tiled.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * components);
  auto mirrored = [](int at, int size) {
    // For size 4, positions 0 to 7 give 0 1 2 3 3 2 1 0, so the pixels on both sides of a join are
    // equal. `size` must not be 0.
    int copy = at / size, offset = at % size;
    return copy % 2 == 0 ? offset : size - 1 - offset;
  };
  unsigned char* out = tiled.pixels.data();
  for (int y = 0; y < height; ++y) {
    size_t row = static_cast<size_t>(mirrored(y, picture.height));
    for (int x = 0; x < width; ++x, out += components) {
      size_t column = static_cast<size_t>(mirrored(x, picture.width));
      std::copy_n(picture.pixels + (row * static_cast<size_t>(picture.width) + column) * components,
                  components, out);
    }
  }
  return tiled;
}

TestPicture PadToBlocks(const PictureView& picture) {
  TestPicture padded{
      (picture.width + 3) / 4 * 4, (picture.height + 3) / 4 * 4, picture.components, {}};
  size_t components = static_cast<size_t>(picture.components);
  for (int y = 0; y < padded.height; ++y) {
    for (int x = 0; x < padded.width; ++x) {
      // Beyond the edge the index stays on the last row or column: at width 5, columns 5, 6 and 7
      // copy column 4.
      size_t row = static_cast<size_t>(std::min(y, picture.height - 1));
      size_t column = static_cast<size_t>(std::min(x, picture.width - 1));
      const unsigned char* pixel =
          picture.pixels + (row * static_cast<size_t>(picture.width) + column) * components;
      padded.pixels.insert(padded.pixels.end(), pixel, pixel + components);
    }
  }
  return padded;
}

namespace {

double Psnr(double squares, double values) {
  double meanSquare = squares / values;
  // No error would give an infinite ratio, so 99 stands for it. An error of 1 in each value gives
  // 10 * log10(65025), about 48.1 dB.
  return meanSquare == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / meanSquare);
}

}  // namespace

BlockQuality MeasureBlocks(const PictureView& picture, BlockFormat format,
                           const std::vector<unsigned char>& blocks) {
  std::vector<unsigned char> decoded;
  if (!DecodeBlocks(format, picture.width, picture.height, blocks.data(), blocks.size(), decoded))
    return {};
  int decodedComponents = DecodedComponents(format);
  // BC7 stores alpha in every block; of a picture without it only the
  // colour counts.
  int components =
      format == BlockFormat::kBC7 && picture.components % 2 != 0 ? 3 : decodedComponents;
  // The widened channel each decoded component holds.
  int stored[4] = {0, 1, 2, 3};
  // BC5's second component is compared with the channel SecondChannel picks for this component
  // count.
  if (format == BlockFormat::kBC5) stored[1] = detail::SecondChannel(picture.components);
  int blocksWide = detail::BlocksAcross(picture.width);
  std::vector<double> blockSquares(static_cast<size_t>(blocksWide) *
                                   static_cast<size_t>(detail::BlocksAcross(picture.height)));
  double squares = 0;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      size_t i =
          static_cast<size_t>(y) * static_cast<size_t>(picture.width) + static_cast<size_t>(x);
      uint8_t rgba[4];
      detail::WidenPixel(picture.pixels + i * static_cast<size_t>(picture.components),
                         picture.components, picture.components % 2 == 0, rgba);
      double pixelSquares = 0;
      for (int c = 0; c < components; ++c) {
        // Both operands become int first, so 10 - 12 is -2 and does not wrap. The decoded pixels
        // lie decodedComponents apart even where fewer are compared.
        double difference =
            rgba[stored[c]] -
            decoded[i * static_cast<size_t>(decodedComponents) + static_cast<size_t>(c)];
        pixelSquares += difference * difference;
      }
      squares += pixelSquares;
      // With 3 blocks across, pixel (5, 9) adds to entry 2 * 3 + 1 = 7.
      blockSquares[static_cast<size_t>(y / 4) * static_cast<size_t>(blocksWide) +
                   static_cast<size_t>(x / 4)] += pixelSquares;
    }
  }
  size_t count = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
  // Every block but those at an edge holds 16 pixels; the worst is judged
  // as though it held them all, which a part block at an edge rarely is.
  double worst = *std::max_element(blockSquares.begin(), blockSquares.end());
  // A part block of one column, 4 pixels, has its mean error quartered this way and scores about 6
  // dB higher.
  return {Psnr(squares, static_cast<double>(count) * components),
          Psnr(worst, static_cast<double>(detail::kBlockTexels) * components)};
}

double BlockPsnr(const PictureView& picture, BlockFormat format,
                 const std::vector<unsigned char>& blocks) {
  return MeasureBlocks(picture, format, blocks).psnr;
}

}  // namespace quorvane::test
