#include <gtest/gtest.h>
#include <quorvane/BlockCompression.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <span>
#include <string>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

#include "Bc7.h"
#include "BlockEncoder.h"
#include "BlockPictures.h"
#include "Mipmaps.h"
#include "StatusNames.h"

namespace quorvane {
namespace {

using test::FormatName;
using test::kFormats;
using test::MakeSynthetic;
using test::Synthetic;
using test::TestPicture;

const CompressionQuality kQualities[] = {CompressionQuality::kFast, CompressionQuality::kBest};
// The formats our encoder makes; stb_dxt makes all but BC7.
const BlockFormat kEncodedFormats[] = {BlockFormat::kBC1, BlockFormat::kBC3, BlockFormat::kBC4,
                                       BlockFormat::kBC5, BlockFormat::kBC7};

// A quality, or a level where `level` is 0 or more.
CompressionResult Compress(const PictureView& picture, BlockFormat format,
                           CompressionQuality quality, int threads = 1, bool mipmaps = false,
                           int level = -1) {
  CompressionOptions options;
  options.format = format;
  options.quality = quality;
  options.threads = threads;
  options.mipmaps = mipmaps;
  options.level = level;
  return CompressPicture(picture, options);
}

std::vector<unsigned char> BlocksAtLevel(const TestPicture& picture, BlockFormat format,
                                         int level) {
  return Compress(picture.View(), format, CompressionQuality::kFast, 1, false, level)
      .levels[0]
      .blocks;
}

std::vector<unsigned char> Decode(BlockFormat format, const CompressedLevel& level) {
  std::vector<unsigned char> pixels;
  EXPECT_TRUE(DecodeBlocks(format, level.width, level.height, level.blocks.data(),
                           level.blocks.size(), pixels));
  return pixels;
}

// A picture of `width` x `height` whose pixel at (x, y) is `pixel(x, y)`.
template <typename PixelAt>
TestPicture Picture(int width, int height, int components, PixelAt pixel) {
  TestPicture picture{width, height, components, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c) picture.pixels.push_back(pixel(x, y)[c]);
  return picture;
}

// Colours whose every channel is an endpoint value of 5:6:5 bits.
const std::vector<std::vector<unsigned char>> kGridColours = {
    {0, 0, 0, 255}, {255, 255, 255, 0}, {255, 0, 0, 128}, {132, 69, 8, 7}, {16, 251, 33, 254}};
// Values that only the interpolated entries can come near.
const std::vector<std::vector<unsigned char>> kOffGridColours = {
    {1, 3, 7, 1}, {127, 128, 129, 130}, {250, 19, 246, 200}, {45, 233, 94, 3}};

// Red green blue alpha in the channels a format stores, as a picture of
// that format's components holds them.
std::vector<unsigned char> AsComponents(const std::vector<unsigned char>& rgba, int components) {
  switch (components) {
    case 1:
      return {rgba[0]};
    case 2:
      return {rgba[0], rgba[3]};
    case 3:
      return {rgba[0], rgba[1], rgba[2]};
  }
  return rgba;
}

// Each decoded byte against the source, at most `colourSlack` away in the
// colour channels of BC1 and BC3 and exactly in every other.
void ExpectDecodedNear(BlockFormat format, const TestPicture& picture,
                       const std::vector<unsigned char>& decoded, int colourSlack) {
  ASSERT_EQ(decoded.size(), picture.pixels.size());
  bool colour = format == BlockFormat::kBC1 || format == BlockFormat::kBC3;
  for (size_t i = 0; i < decoded.size(); ++i) {
    bool colourChannel = colour && i % static_cast<size_t>(picture.components) < 3;
    EXPECT_NEAR(decoded[i], picture.pixels[i], colourChannel ? colourSlack : 0)
        << FormatName(format) << " byte " << i;
  }
}

TEST(BlockCompressionTest, BlocksOfOneOrTwoColoursComeBackInEveryFormat) {
  struct Case {
    const std::vector<std::vector<unsigned char>>* colours;
    bool twoColours;
    int colourSlack;  // off the grid BC1's nearest value is at most 1 away
  };
  const Case cases[] = {
      {&kGridColours, false, 0}, {&kOffGridColours, false, 1}, {&kGridColours, true, 0}};
  for (const Case& c : cases) {
    for (size_t i = 0; i < c.colours->size(); ++i) {
      const auto& first = (*c.colours)[i];
      const auto& second = (*c.colours)[(i + 1) % c.colours->size()];
      for (BlockFormat format : kFormats) {
        int components = DecodedComponents(format);
        TestPicture picture = Picture(4, 4, components, [&](int x, int y) {
          return AsComponents(c.twoColours && (x + 2 * y) % 3 == 0 ? second : first, components);
        });
        for (CompressionQuality quality : kQualities) {
          CompressionResult result = Compress(picture.View(), format, quality);
          ASSERT_EQ(result.status, CompressionStatus::kOk);
          ExpectDecodedNear(format, picture, Decode(format, result.levels[0]), c.colourSlack);
        }
      }
    }
  }
}

TEST(BlockCompressionTest, BlocksAreLittleEndianBytes) {
  struct Case {
    BlockFormat format;
    std::vector<unsigned char> pixel;
    std::vector<unsigned char> block;
  };
  const Case cases[] = {
      // 5:6:5 red is 0xf800; entry 0 for every texel.
      {BlockFormat::kBC1, {255, 0, 0}, {0x00, 0xf8, 0x00, 0xf8, 0, 0, 0, 0}},
      {BlockFormat::kBC4, {200}, {200, 200, 0, 0, 0, 0, 0, 0}},
      {BlockFormat::kBC3,
       {0, 0, 255, 9},
       {9, 9, 0, 0, 0, 0, 0, 0, 0x1f, 0x00, 0x1f, 0x00, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    int components = static_cast<int>(c.pixel.size());
    TestPicture picture = Picture(4, 4, components, [&](int, int) { return c.pixel; });
    CompressionResult result = Compress(picture.View(), c.format, CompressionQuality::kFast);
    ASSERT_EQ(result.status, CompressionStatus::kOk);
    EXPECT_EQ(result.levels[0].blocks, c.block) << FormatName(c.format);
  }
}

// Each 4 x 4 cell of one colour of its own: block i must decode to cell
// (i % across, i / across), rows counted from the first stored one.
TEST(BlockCompressionTest, BlocksGoRowByRowFromTheFirstStoredRow) {
  auto cellColour = [](int x, int y) {
    return std::vector<unsigned char>{static_cast<unsigned char>(8 * (x / 4)),
                                      static_cast<unsigned char>(4 * (y / 4)), 0};
  };
  TestPicture picture = Picture(12, 8, 3, cellColour);
  CompressionResult result = Compress(picture.View(), BlockFormat::kBC1, CompressionQuality::kFast);
  ASSERT_EQ(result.status, CompressionStatus::kOk);
  ASSERT_EQ(result.levels[0].blocks.size(), 6u * 8u);
  for (int i = 0; i < 6; ++i) {
    std::vector<unsigned char> block(result.levels[0].blocks.begin() + 8 * i,
                                     result.levels[0].blocks.begin() + 8 * (i + 1));
    std::vector<unsigned char> pixels;
    ASSERT_TRUE(DecodeBlocks(BlockFormat::kBC1, 4, 4, block.data(), block.size(), pixels));
    EXPECT_EQ(std::vector<unsigned char>(pixels.begin(), pixels.begin() + 3),
              cellColour(4 * (i % 3), 4 * (i / 3)))
        << "block " << i;
  }
}

// A picture whose size is not a multiple of 4 gives the blocks of the same
// picture with its last column and row repeated out to the next multiple.
TEST(BlockCompressionTest, EdgeBlocksRepeatTheEdgePixels) {
  const int sizes[][2] = {{1, 1}, {3, 5}, {5, 3}, {4, 4}, {17, 9}};
  for (const auto& size : sizes) {
    for (BlockFormat format : kEncodedFormats) {
      int components = DecodedComponents(format);
      TestPicture picture = MakeSynthetic(Synthetic::kNoise, size[0], size[1], components);
      TestPicture padded = test::PadToBlocks(picture.View());
      CompressionResult result = Compress(picture.View(), format, CompressionQuality::kBest);
      CompressionResult expected = Compress(padded.View(), format, CompressionQuality::kBest);
      ASSERT_EQ(result.status, CompressionStatus::kOk);
      ASSERT_EQ(result.levels.size(), 1u);
      EXPECT_EQ(result.levels[0].width, size[0]);
      EXPECT_EQ(result.levels[0].height, size[1]);
      EXPECT_EQ(result.levels[0].blocks, expected.levels[0].blocks)
          << FormatName(format) << " " << size[0] << " x " << size[1];
      EXPECT_EQ(Decode(format, result.levels[0]).size(), picture.pixels.size());
    }
  }
}

TEST(BlockCompressionTest, SameBytesOnOneThreadAndOnMany) {
  for (BlockFormat format : kEncodedFormats) {
    bool grey = format == BlockFormat::kBC4 || format == BlockFormat::kBC5;
    // Each quality with mipmaps, then every level of effort, on a picture
    // just large enough for four threads to share at that level, with edge
    // blocks: the slower levels share out fewer blocks a thread, and a
    // larger picture costs minutes under an emulator.
    auto expectSameBytes = [&](CompressionQuality quality, bool mipmaps, int effort) {
      const detail::LevelEffort& shares =
          detail::EffortOfLevel(effort >= 0                            ? effort
                                : quality == CompressionQuality::kFast ? kFastLevel
                                                                       : kBestLevel);
      size_t perThread =
          format == BlockFormat::kBC7 ? shares.bc7BlocksPerThread : shares.blocksPerThread;
      int side = 1;
      while (static_cast<size_t>(side) * static_cast<size_t>(side - 1) < 4 * perThread) ++side;
      TestPicture source =
          grey ? MakeSynthetic(Synthetic::kText, 4 * side - 1, 4 * side - 5, 2)
               : MakeSynthetic(Synthetic::kAlphaEdges, 4 * side - 1, 4 * side - 5, 4);
      CompressionResult one = Compress(source.View(), format, quality, 1, mipmaps, effort);
      ASSERT_EQ(one.status, CompressionStatus::kOk);
      for (int threads : {2, 4, 0}) {
        CompressionResult many = Compress(source.View(), format, quality, threads, mipmaps, effort);
        ASSERT_EQ(many.levels.size(), one.levels.size());
        for (size_t level = 0; level < one.levels.size(); ++level)
          EXPECT_EQ(many.levels[level].blocks, one.levels[level].blocks)
              << FormatName(format) << " level " << level << " on " << threads
              << " threads, effort " << effort;
      }
    };
    for (CompressionQuality quality : kQualities) expectSameBytes(quality, true, -1);
    for (int effort = kFastestLevel; effort <= kBestLevel; ++effort)
      expectSameBytes(CompressionQuality::kFast, false, effort);
  }
}

#ifdef __linux__
// As taskset does, to the calling thread, whose affinity the count reads.
TEST(BlockCompressionTest, UsableCoresFollowTheAffinity) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(UsableCores(), CPU_COUNT(&all));
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(UsableCores(), 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}
#endif

TEST(BlockCompressionTest, MipmapsSharedAmongThreadsAreTheSameAsOnOne) {
  // The first level below, 365 x 364, is rows enough for four threads;
  // the odd width leaves a last column of three.
  for (int components : {3, 4}) {
    TestPicture picture = MakeSynthetic(Synthetic::kNoise, 731, 729, components);
    BlockFormat format = components == 3 ? BlockFormat::kBC1 : BlockFormat::kBC3;
    for (bool srgb : {false, true}) {
      CompressionOptions options;
      options.format = format;
      options.mipmaps = true;
      options.srgb = srgb;
      options.threads = 1;
      CompressionResult one = CompressPicture(picture.View(), options);
      ASSERT_EQ(one.status, CompressionStatus::kOk);
      for (int threads : {4, 0}) {
        options.threads = threads;
        CompressionResult many = CompressPicture(picture.View(), options);
        EXPECT_EQ(many.levels, one.levels)
            << components << " components on " << threads << " threads" << (srgb ? " sRGB" : "");
      }
    }
    // The first level below, against the box means worked out here.
    MipmapResult mipmaps = MakeMipmaps(picture.View(), false);
    ASSERT_EQ(mipmaps.status, CompressionStatus::kOk);
    const PictureLevel& below = mipmaps.levels.at(0);
    ASSERT_EQ(below.width, 365);
    ASSERT_EQ(below.height, 364);
    size_t mismatches = 0;
    for (int y = 0; y < below.height; ++y) {
      int rows = y == below.height - 1 ? picture.height - 2 * y : 2;
      for (int x = 0; x < below.width; ++x) {
        int columns = x == below.width - 1 ? picture.width - 2 * x : 2;
        for (int c = 0; c < components; ++c) {
          int sum = 0;
          for (int dy = 0; dy < rows; ++dy)
            for (int dx = 0; dx < columns; ++dx)
              sum += picture.pixels[((static_cast<size_t>(2 * y + dy) * 731) + 2 * x + dx) *
                                        static_cast<size_t>(components) +
                                    static_cast<size_t>(c)];
          int count = rows * columns;
          mismatches += below.pixels[(static_cast<size_t>(y) * 365 + static_cast<size_t>(x)) *
                                         static_cast<size_t>(components) +
                                     static_cast<size_t>(c)] != (sum + count / 2) / count;
        }
      }
    }
    EXPECT_EQ(mismatches, 0u) << components << " components";
  }
}

TEST(BlockCompressionTest, MipmapChainGoesDownToOneByOne) {
  struct Case {
    int width, height;
    std::vector<std::pair<int, int>> levels;
  };
  const Case cases[] = {{1, 1, {}},
                        {5, 3, {{2, 1}, {1, 1}}},
                        {17, 9, {{8, 4}, {4, 2}, {2, 1}, {1, 1}}},
                        {1, 6, {{1, 3}, {1, 1}}},
                        {16, 16, {{8, 8}, {4, 4}, {2, 2}, {1, 1}}}};
  for (const Case& c : cases) {
    TestPicture picture = MakeSynthetic(Synthetic::kGradient, c.width, c.height, 3);
    MipmapResult mipmaps = MakeMipmaps(picture.View(), false);
    ASSERT_EQ(mipmaps.status, CompressionStatus::kOk);
    std::vector<std::pair<int, int>> sizes;
    for (const PictureLevel& level : mipmaps.levels) {
      sizes.emplace_back(level.width, level.height);
      EXPECT_EQ(level.pixels.size(), static_cast<size_t>(level.width * level.height * 3));
    }
    EXPECT_EQ(sizes, c.levels) << c.width << " x " << c.height;

    CompressionResult compressed =
        Compress(picture.View(), BlockFormat::kAutomatic, CompressionQuality::kFast, 1, true);
    ASSERT_EQ(compressed.levels.size(), c.levels.size() + 1);
    for (size_t i = 0; i < c.levels.size(); ++i) {
      const CompressedLevel& level = compressed.levels[i + 1];
      EXPECT_EQ(std::make_pair(level.width, level.height), c.levels[i]);
      EXPECT_EQ(level.blocks.size(),
                static_cast<size_t>((level.width + 3) / 4 * ((level.height + 3) / 4) * 8));
    }
  }
}

std::vector<unsigned char> AllLevels(const MipmapResult& mipmaps) {
  std::vector<unsigned char> levels;
  for (const PictureLevel& level : mipmaps.levels)
    levels.insert(levels.end(), level.pixels.begin(), level.pixels.end());
  return levels;
}

TEST(BlockCompressionTest, MipmapsAverageByBoxFilter) {
  struct Case {
    int width, height, components;
    bool srgb;
    std::vector<unsigned char> pixels;
    std::vector<unsigned char> levels;  // one after the other
  };
  const Case cases[] = {
      // 2 x 2 means, rounded.
      {4,
       4,
       1,
       false,
       {0, 10, 20, 31, 100, 110, 120, 130, 1, 1, 0, 0, 100, 101, 120, 121},
       {55, 75, 51, 60, 60}},
      // An odd width: the last pixel takes three columns.
      {3, 2, 1, false, {0, 3, 6, 9, 12, 15}, {8}},
      // Linear light for the grey channel, not for alpha.
      {2, 1, 2, true, {0, 0, 128, 128}, {92, 64}},
      {2, 1, 2, false, {0, 0, 128, 128}, {64, 64}},
      {2, 1, 4, true, {64, 10, 0, 255, 200, 250, 128, 0}, {152, 184, 92, 128}},
      // Equal pixels stay as they are in linear light too.
      {2, 2, 3, true, {7, 99, 254, 7, 99, 254, 7, 99, 254, 7, 99, 254}, {7, 99, 254}},
  };
  for (const Case& c : cases) {
    for (bool plain : {false, true}) {
      MipmapResult mipmaps = detail::MakeMipmapsOn(
          {c.pixels.data(), c.width, c.height, c.components}, {.srgb = c.srgb}, 1, plain);
      ASSERT_EQ(mipmaps.status, CompressionStatus::kOk);
      EXPECT_EQ(AllLevels(mipmaps), c.levels)
          << c.width << " x " << c.height << (c.srgb ? " sRGB" : "") << (plain ? " plain" : "");
    }
  }
}

// The nearest sRGB byte to the mean of `bytes` in linear light, in doubles.
unsigned char SrgbMean(std::initializer_list<unsigned char> bytes) {
  double light = 0;
  for (unsigned char byte : bytes) {
    double srgb = byte / 255.0;
    light += srgb <= 0.04045 ? srgb / 12.92 : std::pow((srgb + 0.055) / 1.055, 2.4);
  }
  light /= static_cast<double>(bytes.size());
  double srgb = light <= 0.0031308 ? light * 12.92 : 1.055 * std::pow(light, 1 / 2.4) - 0.055;
  return static_cast<unsigned char>(std::lround(srgb * 255));
}

TEST(BlockCompressionTest, SrgbMipmapsAverageInLinearLightOnBothPaths) {
  for (int components = 1; components <= 4; ++components) {
    TestPicture picture = MakeSynthetic(Synthetic::kNoise, 66, 34, components);
    MipmapResult fast = detail::MakeMipmapsOn(picture.View(), {.srgb = true}, 1, false);
    MipmapResult plain = detail::MakeMipmapsOn(picture.View(), {.srgb = true}, 1, true);
    ASSERT_EQ(fast.status, CompressionStatus::kOk);
    EXPECT_EQ(AllLevels(fast), AllLevels(plain)) << components << " components";
    // Level 1 against doubles: 16 bits of linear light round a mean to
    // the byte beside the nearest now and then, never further; alpha is a
    // plain mean.
    const PictureLevel& level = fast.levels[0];
    const unsigned char* above = picture.pixels.data();
    size_t stride = 66 * static_cast<size_t>(components);
    int alpha = components % 2 == 0 ? components - 1 : -1;
    for (int y = 0; y < level.height; ++y) {
      for (int x = 0; x < level.width; ++x) {
        for (int c = 0; c < components; ++c) {
          const unsigned char* pixel = above + 2 * y * stride + (2 * x) * components + c;
          unsigned char a = pixel[0], b = pixel[components], d = pixel[stride],
                        e = pixel[stride + components];
          int expected = c == alpha ? (a + b + d + e + 2) / 4 : SrgbMean({a, b, d, e});
          int got = level.pixels[(static_cast<size_t>(y) * level.width + x) * components + c];
          ASSERT_LE(std::abs(got - expected), c == alpha ? 0 : 1)
              << components << " components, (" << x << ", " << y << ") channel " << c;
        }
      }
    }
  }
}

const MipmapFilter kFilters[] = {MipmapFilter::kBox, MipmapFilter::kKaiser, MipmapFilter::kLanczos3,
                                 MipmapFilter::kMitchell};

const char* FilterName(MipmapFilter filter) {
  const char* const names[] = {"box", "Kaiser", "Lanczos-3", "Mitchell"};
  return names[static_cast<int>(filter)];
}

// Leaves against the sky: alpha 255 or 0 along wavy edges, colour noise,
// about a third of the pixels opaque.
TestPicture Foliage(int width, int height) {
  TestPicture noise = MakeSynthetic(Synthetic::kNoise, width, height, 4);
  return Picture(width, height, 4, [&](int x, int y) {
    double wave = std::sin(x * 0.21 + 3 * std::sin(y * 0.13)) +
                  std::cos(y * 0.17 + 2 * std::sin(x * 0.05)) + 0.4 * std::sin((x + y) * 0.9);
    const unsigned char* pixel =
        noise.pixels.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 4;
    return std::vector<unsigned char>{pixel[0], pixel[1], pixel[2],
                                      static_cast<unsigned char>(wave > 0.5 ? 255 : 0)};
  });
}

double PassingShare(const unsigned char* pixels, int width, int height, int reference) {
  size_t count = static_cast<size_t>(width) * static_cast<size_t>(height), passing = 0;
  for (size_t i = 0; i < count; ++i) passing += pixels[4 * i + 3] >= reference;
  return static_cast<double>(passing) / static_cast<double>(count);
}

TEST(BlockCompressionTest, DefaultMipmapOptionsMakeTheBoxLevelsAsEver) {
  TestPicture picture = MakeSynthetic(Synthetic::kAlphaEdges, 67, 45, 4);
  for (bool srgb : {false, true}) {
    std::vector<unsigned char> ever = AllLevels(MakeMipmaps(picture.View(), srgb));
    // Edges the box never reaches and references that mean no test.
    MipmapOptions options{.srgb = srgb};
    for (MipmapEdge edge : {MipmapEdge::kClamp, MipmapEdge::kWrap}) {
      for (float reference : {0.0f, -1.0f, 1.5f, std::nanf("")}) {
        options.edge = edge;
        options.alphaTestReference = reference;
        EXPECT_EQ(AllLevels(MakeMipmaps(picture.View(), options)), ever)
            << (srgb ? "sRGB " : "") << reference;
      }
    }
    // Alpha weighting where there is no alpha.
    TestPicture colour = MakeSynthetic(Synthetic::kNoise, 67, 45, 3);
    std::vector<unsigned char> colourEver = AllLevels(MakeMipmaps(colour.View(), srgb));
    for (MipmapOptions weighted : {MipmapOptions{.srgb = srgb, .alphaWeighted = true},
                                   MipmapOptions{.srgb = srgb, .premultipliedOutput = true}})
      EXPECT_EQ(AllLevels(MakeMipmaps(colour.View(), weighted)), colourEver)
          << (srgb ? "sRGB" : "") << " colour, alpha weighted";
    // Through the compressor, its srgb or the mipmap options'.
    CompressionOptions compression;
    compression.format = BlockFormat::kBC3;
    compression.mipmaps = true;
    compression.srgb = srgb;
    CompressionResult before = CompressPicture(picture.View(), compression);
    compression.srgb = false;
    compression.mipmapOptions.srgb = srgb;
    EXPECT_EQ(CompressPicture(picture.View(), compression).levels, before.levels);
  }
}

TEST(BlockCompressionTest, MipmapOptionsGiveTheSameBytesOnOneThreadAndOnMany) {
  TestPicture picture = MakeSynthetic(Synthetic::kAlphaEdges, 731, 729, 4);
  const MipmapOptions kinds[] = {
      {},
      {.edge = MipmapEdge::kWrap, .srgb = true},
      {.alphaWeighted = true},
      {.srgb = true, .premultipliedOutput = true},
      {.alphaTestReference = 0.5f},
      {.normalMap = true},
  };
  for (MipmapFilter filter : kFilters) {
    for (MipmapOptions options : kinds) {
      options.filter = filter;
      MipmapResult one = detail::MakeMipmapsOn(picture.View(), options, 1, false);
      ASSERT_EQ(one.status, CompressionStatus::kOk);
      for (int threads : {4, 0}) {
        MipmapResult many = detail::MakeMipmapsOn(picture.View(), options, threads, false);
        EXPECT_EQ(AllLevels(many), AllLevels(one))
            << FilterName(filter) << " on " << threads << " threads";
      }
    }
  }
}

// Transparent pixels of wild colours, visible ones all of one colour: the
// visible pixels of every level keep that colour whatever the wild ones
// are, premultiplied or not; plain averaging lets the wild ones in.
TEST(BlockCompressionTest, AlphaWeightedColourLeavesOutTransparentPixels) {
  const unsigned char visible[3] = {40, 180, 90};
  auto picture = [&](unsigned seed) {
    TestPicture noise = MakeSynthetic(Synthetic::kNoise, 61, 37, 4);
    return Picture(61, 37, 4, [&](int x, int y) {
      const unsigned char* n = noise.pixels.data() + (static_cast<size_t>(y) * 61 + x) * 4;
      bool clear = (x / 3 + y / 4) % 3 == 0;
      unsigned char alpha = clear ? 0 : static_cast<unsigned char>(n[3] | 16);
      if (!clear) return std::vector<unsigned char>{visible[0], visible[1], visible[2], alpha};
      return std::vector<unsigned char>{static_cast<unsigned char>(n[0] ^ seed),
                                        static_cast<unsigned char>(n[1] * seed), 255, 0};
    });
  };
  TestPicture first = picture(0), second = picture(0x5a);
  for (MipmapFilter filter : kFilters) {
    for (bool srgb : {false, true}) {
      for (bool premultiplied : {false, true}) {
        SCOPED_TRACE(std::string(FilterName(filter)) + (srgb ? " sRGB" : "") +
                     (premultiplied ? " premultiplied" : ""));
        MipmapOptions options{.filter = filter,
                              .edge = MipmapEdge::kWrap,
                              .srgb = srgb,
                              .alphaWeighted = !premultiplied,
                              .premultipliedOutput = premultiplied};
        MipmapResult a = MakeMipmaps(first.View(), options);
        MipmapResult b = MakeMipmaps(second.View(), options);
        ASSERT_EQ(a.status, CompressionStatus::kOk);
        ASSERT_EQ(a.levels.size(), b.levels.size());
        options.premultipliedOutput = false;
        options.alphaWeighted = true;
        MipmapResult straight = MakeMipmaps(first.View(), options);
        for (size_t level = 0; level < a.levels.size(); ++level) {
          const std::vector<unsigned char>& pixels = a.levels[level].pixels;
          for (size_t i = 0; i < pixels.size(); i += 4) {
            if (pixels[i + 3] == 0) continue;
            for (size_t c = 0; c < 3; ++c) {
              ASSERT_EQ(pixels[i + c], b.levels[level].pixels[i + c]) << "level " << level + 1;
              unsigned char expected = visible[c];
              if (premultiplied && !srgb)
                expected = static_cast<unsigned char>(
                    (straight.levels[level].pixels[i + c] * pixels[i + 3] + 127) / 255);
              if (!premultiplied || !srgb) {
                ASSERT_EQ(pixels[i + c], expected) << "level " << level + 1;
              } else {
                ASSERT_LE(pixels[i + c], visible[c]) << "level " << level + 1;
              }
            }
          }
        }
      }
    }
  }
  // The fault it mends: plain means let the wild colours in.
  MipmapResult plain = MakeMipmaps(first.View(), false);
  size_t changed = 0;
  for (size_t i = 0; i < plain.levels[0].pixels.size(); i += 4)
    changed += plain.levels[0].pixels[i + 3] != 0 && plain.levels[0].pixels[i] != visible[0];
  EXPECT_GT(changed, 0u);
}

TEST(BlockCompressionTest, CoverageStaysWithinOnePointOfLevelZero) {
  TestPicture picture = Foliage(256, 256);
  const int reference = 128;  // the byte 0.5 passes from
  double share = PassingShare(picture.pixels.data(), 256, 256, reference);
  ASSERT_GT(share, 0.2);
  ASSERT_LT(share, 0.5);
  for (MipmapFilter filter : kFilters) {
    for (bool weighted : {false, true}) {
      MipmapOptions options{
          .filter = filter, .alphaWeighted = weighted, .alphaTestReference = 0.5f};
      MipmapResult kept = MakeMipmaps(picture.View(), options);
      options.alphaTestReference = 0;
      MipmapResult plain = MakeMipmaps(picture.View(), options);
      ASSERT_EQ(kept.status, CompressionStatus::kOk);
      double drift = 0;
      for (size_t i = 0; i < kept.levels.size(); ++i) {
        const PictureLevel& level = kept.levels[i];
        if (level.width * level.height < 64) break;
        double got = PassingShare(level.pixels.data(), level.width, level.height, reference);
        EXPECT_NEAR(got, share, 0.01) << FilterName(filter) << " level " << i + 1;
        drift = std::max(drift, std::abs(PassingShare(plain.levels[i].pixels.data(), level.width,
                                                      level.height, reference) -
                                         share));
        // Colour is left as it was, where alpha does not weigh it.
        for (size_t p = 0; p < level.pixels.size() && !weighted; p += 4)
          ASSERT_EQ(
              std::vector<unsigned char>(level.pixels.begin() + p, level.pixels.begin() + p + 3),
              std::vector<unsigned char>(plain.levels[i].pixels.begin() + p,
                                         plain.levels[i].pixels.begin() + p + 3))
              << FilterName(filter) << " level " << i + 1;
      }
      // The fault it mends: without it the share drifts by more.
      EXPECT_GT(drift, 0.02) << FilterName(filter);
    }
  }
}

TEST(BlockCompressionTest, NormalMapLevelsAreUnitVectors) {
  TestPicture picture = Picture(93, 71, 4, [](int x, int y) {
    double nx = 0.7 * std::sin(x * 0.9 + y * 0.3), ny = 0.6 * std::cos(y * 1.3 - x * 0.2);
    double nz = std::sqrt(std::max(0.0, 1 - nx * nx - ny * ny));
    auto byte = [](double v) { return static_cast<unsigned char>(std::lround((v + 1) * 127.5)); };
    return std::vector<unsigned char>{byte(nx), byte(ny), byte(nz),
                                      static_cast<unsigned char>(x * 2)};
  });
  for (MipmapFilter filter : kFilters) {
    for (int components : {3, 4}) {
      TestPicture source = picture;
      source.components = components;
      if (components == 3) {
        source.pixels.clear();
        for (size_t i = 0; i < picture.pixels.size(); i += 4)
          source.pixels.insert(source.pixels.end(), picture.pixels.begin() + i,
                               picture.pixels.begin() + i + 3);
      }
      MipmapResult mipmaps =
          MakeMipmaps(source.View(), {.filter = filter, .srgb = true, .normalMap = true});
      ASSERT_EQ(mipmaps.status, CompressionStatus::kOk);
      // Plain means of unit vectors are shorter: at least one level shows it.
      MipmapResult plain = MakeMipmaps(source.View(), {.filter = filter});
      double shortest = 1;
      for (size_t level = 0; level < mipmaps.levels.size(); ++level) {
        const std::vector<unsigned char>& pixels = mipmaps.levels[level].pixels;
        for (size_t i = 0; i < pixels.size(); i += static_cast<size_t>(components)) {
          auto length = [&](const std::vector<unsigned char>& p) {
            double sum = 0;
            for (size_t c = 0; c < 3; ++c) sum += std::pow(p[i + c] / 127.5 - 1, 2);
            return std::sqrt(sum);
          };
          ASSERT_NEAR(length(pixels), 1.0, 0.015)
              << FilterName(filter) << " level " << level + 1 << " byte " << i;
          shortest = std::min(shortest, length(plain.levels[level].pixels));
        }
      }
      EXPECT_LT(shortest, 0.9) << FilterName(filter);
    }
  }
  // BC5 for the automatic format, and no normal map of grey.
  CompressionResult compressed =
      CompressPicture(picture.View(), {.mipmaps = true, .mipmapOptions = {.normalMap = true}});
  EXPECT_EQ(compressed.format, BlockFormat::kBC5);
  const unsigned char grey[4] = {};
  for (int components : {1, 2})
    EXPECT_EQ(MakeMipmaps({grey, 2, 1, components}, {.normalMap = true}).status,
              CompressionStatus::kInvalidPicture);
}

// The compressor's level 0 is premultiplied as the levels below are, with
// mipmaps or without.
TEST(BlockCompressionTest, PremultipliedOutputTakesLevelZeroToo) {
  TestPicture picture = MakeSynthetic(Synthetic::kAlphaEdges, 16, 16, 4);
  TestPicture premultiplied = picture;
  for (size_t i = 0; i < picture.pixels.size(); i += 4)
    for (size_t c = 0; c < 3; ++c)
      premultiplied.pixels[i + c] =
          static_cast<unsigned char>((picture.pixels[i + c] * picture.pixels[i + 3] + 127) / 255);
  CompressionOptions options;
  options.format = BlockFormat::kBC3;
  options.threads = 1;
  CompressionResult expected = CompressPicture(premultiplied.View(), options);
  options.mipmaps = true;
  options.mipmapOptions.premultipliedOutput = true;
  CompressionResult result = CompressPicture(picture.View(), options);
  ASSERT_EQ(result.status, CompressionStatus::kOk);
  EXPECT_EQ(result.levels[0], expected.levels[0]);
  options.mipmaps = false;
  EXPECT_EQ(CompressPicture(picture.View(), options).levels, expected.levels);
  MipmapResult below = MakeMipmaps(picture.View(), options.mipmapOptions);
  ASSERT_EQ(below.levels.size() + 1, result.levels.size());
  options.mipmapOptions.premultipliedOutput = false;
  for (size_t i = 0; i < below.levels.size(); ++i)
    EXPECT_EQ(CompressPicture(detail::LevelView(below.levels[i], 4), options).levels[0].blocks,
              result.levels[i + 1].blocks);
}

// PremultiplyAlpha hands out the level 0 the compressor premultiplies, in
// linear light too, and a picture without alpha as it is.
TEST(BlockCompressionTest, PremultiplyAlphaIsTheCompressorsLevelZero) {
  TestPicture picture = MakeSynthetic(Synthetic::kAlphaEdges, 16, 16, 4);
  for (bool srgb : {false, true}) {
    SCOPED_TRACE(srgb ? "sRGB" : "linear");
    MipmapResult premultiplied = PremultiplyAlpha(picture.View(), srgb);
    ASSERT_EQ(premultiplied.status, CompressionStatus::kOk);
    ASSERT_EQ(premultiplied.levels.size(), 1u);
    CompressionOptions options;
    options.format = BlockFormat::kBC3;
    options.srgb = srgb;
    options.threads = 1;
    CompressionResult expected =
        CompressPicture(detail::LevelView(premultiplied.levels[0], 4), options);
    options.mipmapOptions.premultipliedOutput = true;
    EXPECT_EQ(CompressPicture(picture.View(), options).levels, expected.levels);
  }
  TestPicture colour = MakeSynthetic(Synthetic::kGradient, 5, 3, 3);
  MipmapResult same = PremultiplyAlpha(colour.View(), true);
  ASSERT_EQ(same.levels.size(), 1u);
  EXPECT_EQ(same.levels[0].pixels, colour.pixels);
  EXPECT_EQ(PremultiplyAlpha({nullptr, 2, 2, 4}, false).status, CompressionStatus::kInvalidPicture);
}

TEST(BlockCompressionTest, AutomaticFormatFollowsComponentsAndAlpha) {
  struct Case {
    int components;
    unsigned char lastAlpha;
    BlockFormat expected;
  };
  const Case cases[] = {{1, 255, BlockFormat::kBC4}, {2, 255, BlockFormat::kBC4},
                        {2, 254, BlockFormat::kBC5}, {3, 255, BlockFormat::kBC1},
                        {4, 255, BlockFormat::kBC1}, {4, 0, BlockFormat::kBC3}};
  for (const Case& c : cases) {
    TestPicture picture = MakeSynthetic(Synthetic::kGradient, 9, 7, c.components);
    picture.pixels.back() = c.lastAlpha;
    CompressionResult result =
        Compress(picture.View(), BlockFormat::kAutomatic, CompressionQuality::kFast);
    ASSERT_EQ(result.status, CompressionStatus::kOk);
    EXPECT_EQ(result.format, c.expected) << c.components << " components";
    EXPECT_EQ(result.levels[0].blocks.size(), static_cast<size_t>(3 * 2 * BlockBytes(c.expected)));
  }
}

TEST(BlockCompressionTest, InvalidPicturesFailWithNothingHandedOver) {
  const unsigned char pixel[4] = {};
  struct Case {
    PictureView picture;
    CompressionStatus expected;
  };
  const Case cases[] = {
      {{pixel, 0, 1, 3}, CompressionStatus::kInvalidPicture},
      {{pixel, 1, -4, 3}, CompressionStatus::kInvalidPicture},
      {{pixel, 1, 1, 0}, CompressionStatus::kInvalidPicture},
      {{pixel, 1, 1, 5}, CompressionStatus::kInvalidPicture},
      {{nullptr, 1, 1, 3}, CompressionStatus::kInvalidPicture},
      // More bytes than PTRDIFF_MAX on every host.
      {{pixel, INT_MAX, INT_MAX, 4}, CompressionStatus::kTooLarge},
  };
  for (const Case& c : cases) {
    for (bool mipmaps : {false, true}) {
      CompressionResult result =
          Compress(c.picture, BlockFormat::kAutomatic, CompressionQuality::kFast, 1, mipmaps);
      EXPECT_EQ(result.status, c.expected);
      EXPECT_TRUE(result.levels.empty());
    }
    MipmapResult mipmaps = MakeMipmaps(c.picture, true);
    EXPECT_EQ(mipmaps.status, c.expected);
    EXPECT_TRUE(mipmaps.levels.empty());
  }
}

// A format cast from a number that names none: nothing is encoded, so
// handing out empty levels as kOk would report a failure as success.
TEST(BlockCompressionTest, FormatsOutsideTheEnumAreRefused) {
  const unsigned char pixels[4 * 4 * 3] = {};
  std::vector<unsigned char> blocks(16, 0), decoded;
  for (int value : {-1, 6, 255}) {
    BlockFormat format = static_cast<BlockFormat>(value);
    SCOPED_TRACE(value);
    for (bool mipmaps : {false, true}) {
      CompressionResult result =
          Compress({pixels, 4, 4, 3}, format, CompressionQuality::kFast, 1, mipmaps);
      EXPECT_EQ(result.status, CompressionStatus::kInvalidPicture);
      EXPECT_TRUE(result.levels.empty());
    }
    EXPECT_EQ(BlockBytes(format), 0);
    EXPECT_EQ(DecodedComponents(format), 0);
    EXPECT_FALSE(DecodeBlocks(format, 4, 4, blocks.data(), blocks.size(), decoded));
  }
}

TEST(BlockCompressionTest, DecodingRefusesWhatDoesNotFit) {
  std::vector<unsigned char> blocks(16 * 4, 0), pixels{1};
  EXPECT_TRUE(DecodeBlocks(BlockFormat::kBC3, 8, 8, blocks.data(), blocks.size(), pixels));
  EXPECT_EQ(pixels.size(), 8u * 8u * 4u);
  EXPECT_FALSE(DecodeBlocks(BlockFormat::kBC3, 9, 8, blocks.data(), blocks.size(), pixels));
  EXPECT_TRUE(pixels.empty());
  EXPECT_FALSE(DecodeBlocks(BlockFormat::kAutomatic, 4, 4, blocks.data(), blocks.size(), pixels));
  EXPECT_FALSE(DecodeBlocks(BlockFormat::kBC1, 0, 4, blocks.data(), blocks.size(), pixels));
  EXPECT_FALSE(DecodeBlocks(BlockFormat::kBC1, INT_MAX, INT_MAX, blocks.data(), SIZE_MAX, pixels));
}

TEST(BlockCompressionTest, BestIsNeverWorseThanFast) {
  for (Synthetic kind : test::kSynthetics) {
    for (BlockFormat format : kFormats) {
      TestPicture picture = MakeSynthetic(kind, 64, 48, format == BlockFormat::kBC1 ? 3 : 4);
      double fast = test::BlockPsnr(
          picture.View(), format,
          Compress(picture.View(), format, CompressionQuality::kFast).levels[0].blocks);
      double best = test::BlockPsnr(
          picture.View(), format,
          Compress(picture.View(), format, CompressionQuality::kBest).levels[0].blocks);
      EXPECT_GE(best, fast) << test::SyntheticName(kind) << " " << FormatName(format);
    }
  }
}

// Each BC7 level on each synthetic picture: level 0 no worse than BC1
// (BC3 with alpha) at its fast setting; each level after no worse than
// the one before, and better on one picture at least, a point of its
// own. The levels are compared over all four channels, as the encoder
// weighs them: over colour alone a block may lose a little where its
// alpha gains more.
TEST(BlockCompressionTest, Bc7LevelsBeatBc1AndEachBetterThanTheOneBefore) {
  bool better[kBestLevel + 1] = {};
  for (Synthetic kind : test::kSynthetics) {
    int components = kind == Synthetic::kAlphaEdges ? 4 : 3;
    BlockFormat s3tc = components == 4 ? BlockFormat::kBC3 : BlockFormat::kBC1;
    TestPicture picture = MakeSynthetic(kind, 64, 48, components);
    EXPECT_GE(test::BlockPsnr(picture.View(), BlockFormat::kBC7,
                              BlocksAtLevel(picture, BlockFormat::kBC7, kFastestLevel)),
              test::BlockPsnr(picture.View(), s3tc, BlocksAtLevel(picture, s3tc, kFastLevel)))
        << test::SyntheticName(kind);
    TestPicture rgba = MakeSynthetic(kind, 64, 48, 4);
    double before = 0;
    for (int level = kFastestLevel; level <= kBestLevel; ++level) {
      double psnr = test::BlockPsnr(rgba.View(), BlockFormat::kBC7,
                                    BlocksAtLevel(rgba, BlockFormat::kBC7, level));
      EXPECT_GE(psnr, before) << test::SyntheticName(kind) << " level " << level;
      better[level] |= psnr > before;
      before = psnr;
    }
  }
  for (int level = kFastestLevel + 1; level <= kBestLevel; ++level)
    EXPECT_TRUE(better[level]) << "level " << level << " no better than level " << level - 1;
}

// The modes of the blocks the best level writes, from the lowest set bit
// of each block's first byte: over opaque and alpha pictures every mode
// wins somewhere, and the modes without alpha never where there is some.
TEST(BlockCompressionTest, Bc7BestLevelWinsWithEveryMode) {
  struct Case {
    Synthetic kind;
    int components;
  };
  const Case cases[] = {{Synthetic::kText, 3}, {Synthetic::kNoise, 3}, {Synthetic::kAlphaEdges, 4}};
  std::vector<int> modes;
  for (const Case& c : cases) {
    TestPicture picture = MakeSynthetic(c.kind, 128, 128, c.components);
    CompressionResult result =
        Compress(picture.View(), BlockFormat::kBC7, CompressionQuality::kBest);
    ASSERT_EQ(result.status, CompressionStatus::kOk);
    const std::vector<unsigned char>& blocks = result.levels[0].blocks;
    for (size_t at = 0; at < blocks.size(); at += 16) {
      int mode = 0;
      while (mode < 8 && ((blocks[at] >> mode) & 1) == 0) ++mode;
      if (std::find(modes.begin(), modes.end(), mode) == modes.end()) modes.push_back(mode);
      if (mode <= 3) {
        // Every texel of the block opaque.
        std::vector<unsigned char> decoded;
        ASSERT_TRUE(DecodeBlocks(BlockFormat::kBC7, 4, 4, &blocks[at], 16, decoded));
        int x = static_cast<int>(at / 16 % 32) * 4, y = static_cast<int>(at / 16 / 32) * 4;
        for (int texel = 0; c.components == 4 && texel < 16; ++texel)
          EXPECT_EQ(picture.pixels[4 * ((y + texel / 4) * 128 + x + texel % 4) + 3], 255)
              << "mode " << mode << " at " << x << ", " << y;
      }
    }
  }
  std::sort(modes.begin(), modes.end());
  EXPECT_EQ(modes, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// Every value at every pair of ends, each the nearest entry as measuring
// every entry finds it: through EvaluateChannel, and through each twin of
// the eight-value mode's midpoints. The values go in an order of their
// own, so that a vector twin's lanes cannot trade places unseen.
TEST(BlockCompressionTest, ChannelEntriesByMidpointsAreTheNearest) {
  struct Evaluator {
    const char* name;
    detail::ChannelFit (*evaluate)(const float*, int, int);
    bool eightOnly;
  };
  const Evaluator evaluators[] = {
      {"chosen", detail::EvaluateChannel, false},
      {"midpoints", detail::EvaluateEightByMidpoints, true},
      {"midpoints sse2", detail::EvaluateEightByMidpointsSse2, true},
  };
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      for (int start = 0; start < 256; start += detail::kBlockTexels) {
        float values[detail::kBlockTexels];
        for (int i = 0; i < detail::kBlockTexels; ++i)
          values[i] = static_cast<float>(start + (7 * i + first) % detail::kBlockTexels);
        detail::ChannelFit plain = detail::EvaluateChannelPlain(values, first, second);
        for (const Evaluator& evaluator : evaluators) {
          if (evaluator.eightOnly && first <= second) continue;
          detail::ChannelFit fit = evaluator.evaluate(values, first, second);
          ASSERT_EQ(fit.indices, plain.indices)
              << evaluator.name << " " << first << " " << second << " " << start;
          ASSERT_EQ(fit.error, plain.error)
              << evaluator.name << " " << first << " " << second << " " << start;
        }
      }
    }
  }
}

// Each channel of random blocks, and of blocks of 0 and 255, where the
// lowest and highest are the ends: the vector twin reads the same values.
TEST(BlockCompressionTest, ChannelsFourAtATimeAreThePlainOnes) {
  struct Twin {
    const char* name;
    detail::ChannelRange (*read)(const uint8_t*, int, float*);
  };
  const Twin twins[] = {{"sse2", detail::ChannelOfTexelsSse2}};
  std::mt19937 engine(31);
  for (int round = 0; round < 300; ++round) {
    uint8_t rgba[4 * detail::kBlockTexels];
    for (uint8_t& byte : rgba)
      byte = static_cast<uint8_t>(round % 3 == 0 ? 255 * (engine() % 2) : engine() % 256);
    for (int channel = 0; channel < 4; ++channel) {
      float plain[detail::kBlockTexels];
      detail::ChannelRange plainRange = detail::ChannelOfTexels(rgba, channel, plain);
      for (const Twin& twin : twins) {
        float values[detail::kBlockTexels];
        detail::ChannelRange range = twin.read(rgba, channel, values);
        EXPECT_EQ(range.lowest, plainRange.lowest) << twin.name << " " << round << " " << channel;
        EXPECT_EQ(range.highest, plainRange.highest) << twin.name << " " << round << " " << channel;
        for (int i = 0; i < detail::kBlockTexels; ++i)
          ASSERT_EQ(values[i], plain[i]) << twin.name << " " << round << " " << channel << " " << i;
      }
    }
  }
}

// Random texels against random palettes, and palettes of equal entries
// and texels midway between two entries, where the first of equals must
// win: the vector twin finds the same entries and error as the plain one.
TEST(BlockCompressionTest, NearestColoursFourAtATimeAreThePlainOnes) {
  struct Twin {
    const char* name;
    detail::ColourIndices (*nearest)(const float* const (&)[3], const detail::ColourEntries&);
  };
  const Twin twins[] = {{"sse2", detail::NearestColourEntriesSse2}};
  std::mt19937 engine(987);
  auto random = [&](int below) { return std::uniform_int_distribution<int>(0, below - 1)(engine); };
  for (int round = 0; round < 3000; ++round) {
    detail::ColourEntries entries;
    entries.count = round % 2 == 0 ? 4 : 3;
    int spread = round % 3 == 0 ? 256 : 3;
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 4; ++k)
        entries.channel[c][k] = static_cast<float>(round % 5 == 0 ? 100 : random(spread) * 2);
    float texels[3][detail::kBlockTexels];
    for (int c = 0; c < 3; ++c)
      for (float& texel : texels[c]) texel = static_cast<float>(random(spread) * 2 + random(2));
    const float* const channels[3] = {texels[0], texels[1], texels[2]};
    detail::ColourIndices plain = detail::NearestColourEntries(channels, entries);
    for (const Twin& twin : twins) {
      detail::ColourIndices fit = twin.nearest(channels, entries);
      ASSERT_EQ(fit.indices, plain.indices) << twin.name << " round " << round;
      ASSERT_EQ(fit.error, plain.error) << twin.name << " round " << round;
    }
  }
}

// Texels on the line between two colours at each of its four steps and
// just either side of the midpoints between steps take the entries of
// those steps (0, 2, 3 and 1 from the first colour); random texels and
// colours, equal colours among them, get the same entries from the
// vector twin as from the plain one.
TEST(BlockCompressionTest, ProjectedColoursFourAtATimeAreThePlainOnes) {
  struct Twin {
    const char* name;
    uint32_t (*project)(const float* const (&)[3], const detail::ColourLine&);
  };
  const Twin twins[] = {{"plain", detail::ProjectColourIndices},
                        {"sse2", detail::ProjectColourIndicesSse2}};
  // Colours 6 apart in each channel, so that every sixth of the line is
  // on whole values.
  const float first[3] = {30, 200, 12}, second[3] = {240, 20, 96};
  // Step k at first + k (second - first) / 3; the places, in sixths of the
  // line, of texels along it.
  const int sixths[detail::kBlockTexels] = {0, 2, 4, 6, 1, 3, 5, 0, 6, 2, 4, 1, 3, 5, 6, 0};
  const uint32_t kEntryOfStep[4] = {0, 2, 3, 1};
  float texels[3][detail::kBlockTexels];
  uint32_t expected = 0;
  for (int i = 0; i < detail::kBlockTexels; ++i) {
    // Exactly at a step, or one unit of red past a midpoint toward the
    // next step (red rises along the line).
    bool midpoint = sixths[i] % 2 != 0;
    int step = (sixths[i] + 1) / 2;
    for (int c = 0; c < 3; ++c)
      texels[c][i] = first[c] + sixths[i] * (second[c] - first[c]) / 6 + (c == 0 && midpoint);
    expected |= kEntryOfStep[step] << (2 * i);
  }
  const float* const channels[3] = {texels[0], texels[1], texels[2]};
  for (const Twin& twin : twins)
    EXPECT_EQ(twin.project(channels, detail::LineBetween(first, second)), expected) << twin.name;
  std::mt19937 engine(4242);
  auto random = [&](int below) { return std::uniform_int_distribution<int>(0, below - 1)(engine); };
  for (int round = 0; round < 3000; ++round) {
    float ends[2][3];
    for (int c = 0; c < 3; ++c) ends[0][c] = static_cast<float>(random(256));
    for (int c = 0; c < 3; ++c)
      ends[1][c] = round % 7 == 0 ? ends[0][c] : static_cast<float>(random(256));
    for (int c = 0; c < 3; ++c)
      for (float& texel : texels[c]) texel = static_cast<float>(random(256));
    detail::ColourLine line = detail::LineBetween(ends[0], ends[1]);
    uint32_t plain = detail::ProjectColourIndices(channels, line);
    for (const Twin& twin : twins)
      ASSERT_EQ(twin.project(channels, line), plain) << twin.name << " round " << round;
  }
}

// Every split of blocks of random texels, of two colours (where many
// splits fit as well) and of one (where none determines two endpoints):
// the vector twin keeps the same splits with the same moments as the
// plain one, bit for bit, in both modes, keeping one split and two.
TEST(BlockCompressionTest, SplitsFourAtATimeAreThePlainOnes) {
  struct Splitter {
    const char* name;
    void (*best)(const detail::RunSums&, bool, std::span<detail::SplitMoments>);
  };
  const Splitter twins[] = {{"sse2", detail::BestSplitsSse2}};
  std::mt19937 engine(12345);
  auto random = [&](int below) { return std::uniform_int_distribution<int>(0, below - 1)(engine); };
  for (int block = 0; block < 600; ++block) {
    int spread = block % 3 == 0 ? 256 : block % 3 == 1 ? 2 : 1;
    int base = random(256 - spread + 1);
    detail::RunSums sums;
    for (int n = 0; n < detail::kBlockTexels; ++n) {
      sums.r[n + 1] = sums.r[n] + static_cast<float>(base + random(spread));
      sums.g[n + 1] = sums.g[n] + static_cast<float>(base + random(spread) * (block % 2));
      sums.b[n + 1] = sums.b[n] + static_cast<float>(255 - base - random(spread));
    }
    for (bool threeColours : {false, true}) {
      for (size_t keep : {1, 2}) {
        std::vector<detail::SplitMoments> plain(keep);
        detail::BestSplits(sums, threeColours, plain);
        for (const Splitter& twin : twins) {
          std::vector<detail::SplitMoments> kept(keep);
          twin.best(sums, threeColours, kept);
          for (size_t i = 0; i < keep; ++i) {
            std::string where = std::string(twin.name) + " block " + std::to_string(block) +
                                (threeColours ? " three colours" : " four") + " kept " +
                                std::to_string(i) + " of " + std::to_string(keep);
            ASSERT_EQ(kept[i].gain, plain[i].gain) << where;
            ASSERT_EQ(kept[i].aa, plain[i].aa) << where;
            ASSERT_EQ(kept[i].ab, plain[i].ab) << where;
            ASSERT_EQ(kept[i].bb, plain[i].bb) << where;
            for (int c = 0; c < 3; ++c) {
              ASSERT_EQ(kept[i].ax[c], plain[i].ax[c]) << where;
              ASSERT_EQ(kept[i].bx[c], plain[i].bx[c]) << where;
            }
          }
        }
      }
    }
  }
}

// Pictures of every shape and size, one refused, the format chosen for
// each, with mipmaps, on one thread and on many.
TEST(BlockCompressionTest, ManyPicturesGiveWhatEachGivesAlone) {
  std::vector<TestPicture> pictures;
  for (int components = 1; components <= 4; ++components)
    for (int size : {1, 5, 64, 97})
      pictures.push_back(MakeSynthetic(Synthetic::kAlphaEdges, size, size + 3, components));
  std::vector<PictureView> views;
  for (const TestPicture& picture : pictures) views.push_back(picture.View());
  views.insert(views.begin() + 3, PictureView{nullptr, 4, 4, 3});
  for (BlockFormat format : {BlockFormat::kAutomatic, BlockFormat::kBC7}) {
    for (int effort : {kFastestLevel, kFastLevel, 5}) {
      for (int threads : {1, 3, 0}) {
        CompressionOptions options;
        options.format = format;
        options.level = effort;
        options.threads = threads;
        options.mipmaps = true;
        std::vector<CompressionResult> results = CompressPictures(views, options);
        ASSERT_EQ(results.size(), views.size());
        for (size_t i = 0; i < views.size(); ++i) {
          CompressionOptions alone = options;
          alone.threads = 1;
          CompressionResult expected = CompressPicture(views[i], alone);
          EXPECT_EQ(results[i].status, expected.status) << i;
          EXPECT_EQ(results[i].format, expected.format) << i;
          EXPECT_EQ(results[i].levels, expected.levels)
              << "picture " << i << " level " << effort << " on " << threads << " threads";
        }
      }
    }
  }
  EXPECT_TRUE(CompressPictures({}, CompressionOptions()).empty());
}

// Each level of effort takes BC7's own level of the same number: kFast
// its level kFastLevel and kBest its best.
TEST(BlockCompressionTest, LevelsTakeBc7sLevelsOfTheSameNumber) {
  TestPicture picture = MakeSynthetic(Synthetic::kAlphaEdges, 33, 29, 4);
  auto bc7AtLevel = [&](int level) {
    CompressionOptions options;
    options.threads = 1;
    return detail::CompressBc7AtLevel(picture.View(), options, level).levels[0].blocks;
  };
  EXPECT_EQ(Compress(picture.View(), BlockFormat::kBC7, CompressionQuality::kFast).levels[0].blocks,
            bc7AtLevel(kFastLevel));
  EXPECT_EQ(Compress(picture.View(), BlockFormat::kBC7, CompressionQuality::kBest).levels[0].blocks,
            bc7AtLevel(detail::kBc7Levels - 1));
  EXPECT_EQ(detail::kBc7Levels, kBestLevel + 1);
  for (int level = kFastestLevel; level <= kBestLevel; ++level)
    EXPECT_EQ(detail::EffortOfLevel(level).bc7Level, level);
}

TEST(BlockCompressionTest, QualitiesAreLevelsAndLevelsAreClamped) {
  struct Case {
    CompressionQuality quality;
    int level;
    int chosen;
  };
  const Case cases[] = {{CompressionQuality::kFast, -1, kFastLevel},
                        {CompressionQuality::kBest, -1, kBestLevel},
                        {CompressionQuality::kBest, -7, kBestLevel},
                        {CompressionQuality::kBest, 0, 0},
                        {CompressionQuality::kFast, kBestLevel, kBestLevel},
                        {CompressionQuality::kFast, kBestLevel + 5, kBestLevel}};
  TestPicture picture = MakeSynthetic(Synthetic::kAlphaEdges, 33, 29, 4);
  for (const Case& c : cases) {
    CompressionOptions options;
    options.quality = c.quality;
    options.level = c.level;
    EXPECT_EQ(CompressionLevel(options), c.chosen) << c.level;
    for (BlockFormat format : kEncodedFormats)
      EXPECT_EQ(Compress(picture.View(), format, c.quality, 1, false, c.level).levels[0].blocks,
                BlocksAtLevel(picture, format, c.chosen))
          << FormatName(format) << " level " << c.level;
  }
}

// Every level from fast up starts from fast's fit and keeps a change only
// where it lowers a block's error, and fast refines the fastest's.
TEST(BlockCompressionTest, NoLevelFromFastUpIsWorseThanFastNorFastThanTheFastest) {
  for (Synthetic kind : test::kSynthetics) {
    for (BlockFormat format : kEncodedFormats) {
      TestPicture picture = MakeSynthetic(kind, 64, 48, DecodedComponents(format));
      auto psnr = [&](int level) {
        return test::BlockPsnr(picture.View(), format, BlocksAtLevel(picture, format, level));
      };
      double fast = psnr(kFastLevel);
      EXPECT_GE(fast, psnr(kFastestLevel))
          << test::SyntheticName(kind) << " " << FormatName(format);
      for (int level = kFastLevel + 1; level <= kBestLevel; ++level)
        EXPECT_GE(psnr(level), fast)
            << test::SyntheticName(kind) << " " << FormatName(format) << " level " << level;
    }
  }
}

#ifdef QUORVANE_HAVE_STB_DXT
// Fast at most 0.1 dB under stb_dxt's normal mode, best at least 0.2 dB over
// it (or as exact, where stb_dxt is), on every synthetic picture in every
// format.
TEST(BlockCompressionTest, QualityAgainstStbDxt) {
  for (Synthetic kind : test::kSynthetics) {
    for (BlockFormat format : kFormats) {
      TestPicture picture = MakeSynthetic(kind, 128, 128, DecodedComponents(format));
      PictureView view = picture.View();
      double stb = test::BlockPsnr(view, format, test::CompressWithStb(view, format, false));
      double fast = test::BlockPsnr(
          view, format, Compress(view, format, CompressionQuality::kFast).levels[0].blocks);
      double best = test::BlockPsnr(
          view, format, Compress(view, format, CompressionQuality::kBest).levels[0].blocks);
      EXPECT_GE(fast, stb - 0.1) << test::SyntheticName(kind) << " " << FormatName(format);
      EXPECT_GE(best, std::min(stb + 0.2, 99.0))
          << test::SyntheticName(kind) << " " << FormatName(format);
    }
  }
}
#endif

TEST(BlockCompressionTest, EveryStatusHasItsName) {
  test::ExpectStatusNames<CompressionStatus>({
      {CompressionStatus::kOk, "ok"},
      {CompressionStatus::kInvalidPicture, "invalid-picture"},
      {CompressionStatus::kTooLarge, "too-large"},
      {CompressionStatus::kOutOfMemory, "out-of-memory"},
  });
}

}  // namespace
}  // namespace quorvane
