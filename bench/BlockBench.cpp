// The block compressor's curve of speed against quality, beside its peers,
// in one run: every level of ours on one thread, stb_dxt's two modes and,
// where they were found, libsquish's three colour fits and NVIDIA Texture
// Tools' four qualities, on every photograph in every format. Then, for
// rgbcx, which Debian does not package, points made from its speed as a
// ratio to stb_dxt's normal mode measured here and its PSNR against ours,
// and the goals judged against them; then how every level scales with the
// cores on one large picture and on many small ones. BC7, which none of
// the peers here makes, stands beside stb_dxt's BC1 on the same pictures,
// each photograph scaled to 1024 x 1024 with alpha 255, and beside bc7enc
// (not packaged) as ratio points; its goals count alpha on the first
// photograph with a radial alpha.
//
//   block-bench [--smoke] [--photo=FILE]... [--runs=N] [--scaling-size=N]
//               [--only=front|scaling] [--format=BC1|BC3|BC4|BC5|BC7]...
//
// A photograph is a BMP, PCX or TGA our readers take (scripts/
// fetch-photos.sh writes the four the documented run uses, at 1024, 2048
// and 4096 pixels square); without one, assets/texture.bmp. Each format
// takes from it: BC1 red green blue, BC3 those with its grey as alpha, BC4
// its grey, BC5 its red and green. One-thread times are the process's CPU
// time, the least of --runs (1 when not named), so that other work on the
// same core counts for nothing; the scaling table's are wall-clock. The
// largest photograph, tiled to --scaling-size (4096 when not named), is
// the large picture; 256 pictures of 128 x 128 cut from it, given to
// CompressPictures at once, the small ones. --smoke runs each encoder once
// on one small picture and levels 0, 1 and the best in the scaling table,
// on 16 small pictures of 32 x 32, to prove the program still builds and
// runs.
#include <quorvane/BlockCompression.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "BlockPeers.h"
#include "BlockPictures.h"

namespace {

using quorvane::BlockFormat;
using quorvane::test::TestPicture;

const int kSmokeSize = 67;  // not a multiple of 4
const int kSmallSide = 128, kSmokeSmallSide = 32;
const int kSmallCount = 256, kSmokeSmallCount = 16;
const int kBc7Side = 1024;
const BlockFormat kBenchFormats[] = {BlockFormat::kBC1, BlockFormat::kBC3, BlockFormat::kBC4,
                                     BlockFormat::kBC5, BlockFormat::kBC7};
const double kLargestTextureSeconds = 1;

struct Photo {
  std::string name;
  TestPicture picture;
};

// A photograph as a format takes it.
TestPicture ForFormat(const TestPicture& photo, BlockFormat format) {
  int components = quorvane::DecodedComponents(format);
  TestPicture out{photo.width, photo.height, components, {}};
  size_t pixels = static_cast<size_t>(photo.width) * static_cast<size_t>(photo.height);
  out.pixels.resize(pixels * static_cast<size_t>(components));
  for (size_t i = 0; i < pixels; ++i) {
    unsigned char rgba[4];
    const unsigned char* pixel = photo.pixels.data() + i * static_cast<size_t>(photo.components);
    for (int c = 0; c < 3; ++c) rgba[c] = pixel[photo.components >= 3 ? c : 0];
    rgba[3] = static_cast<unsigned char>((77 * rgba[0] + 150 * rgba[1] + 29 * rgba[2]) >> 8);
    unsigned char* to = out.pixels.data() + i * static_cast<size_t>(components);
    switch (format) {
      case BlockFormat::kBC4:
        to[0] = rgba[3];
        break;
      case BlockFormat::kBC5:
        to[0] = rgba[0];
        to[1] = rgba[1];
        break;
      case BlockFormat::kBC7:
        std::copy_n(rgba, 3, to);
        to[3] = 255;
        break;
      default:
        std::copy_n(rgba, components, to);
    }
  }
  return out;
}

// Bilinear, with alpha 255.
TestPicture ScaleToRgba(const TestPicture& picture, int side) {
  TestPicture scaled{side, side, 4,
                     std::vector<unsigned char>(4 * static_cast<size_t>(side) * side)};
  for (int y = 0; y < side; ++y) {
    float fy = std::max(0.0f, (y + 0.5f) * picture.height / side - 0.5f);
    int y0 = std::min(static_cast<int>(fy), picture.height - 1),
        y1 = std::min(y0 + 1, picture.height - 1);
    float wy = fy - y0;
    for (int x = 0; x < side; ++x) {
      float fx = std::max(0.0f, (x + 0.5f) * picture.width / side - 0.5f);
      int x0 = std::min(static_cast<int>(fx), picture.width - 1),
          x1 = std::min(x0 + 1, picture.width - 1);
      float wx = fx - x0;
      unsigned char* out = scaled.pixels.data() + 4 * (static_cast<size_t>(y) * side + x);
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int px, int py) {
          int channel = picture.components >= 3 ? c : 0;
          return static_cast<float>(
              picture.pixels[(static_cast<size_t>(py) * picture.width + px) * picture.components +
                             channel]);
        };
        float top = at(x0, y0) * (1 - wx) + at(x1, y0) * wx;
        float bottom = at(x0, y1) * (1 - wx) + at(x1, y1) * wx;
        out[c] = static_cast<unsigned char>(top * (1 - wy) + bottom * wy + 0.5f);
      }
      out[3] = 255;
    }
  }
  return scaled;
}

// Opaque in the middle, clear at the corners.
TestPicture WithRadialAlpha(TestPicture picture) {
  float half = picture.width / 2.0f, corner = std::sqrt(2.0f) * half;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      float distance = std::hypot(x + 0.5f - half, y + 0.5f - picture.height / 2.0f);
      picture.pixels[4 * (static_cast<size_t>(y) * picture.width + x) + 3] =
          static_cast<unsigned char>(std::clamp(255.0f * (1 - distance / corner), 0.0f, 255.0f) +
                                     0.5f);
    }
  }
  return picture;
}

using Blocks = std::vector<unsigned char>;

struct Encoder {
  std::string name;
  int level = -1;  // ours, else a peer
  std::function<Blocks(const TestPicture&, BlockFormat)> encode;
  // The format of its blocks, where it is not the one measured (stb_dxt's
  // BC1 beside BC7).
  BlockFormat makes = BlockFormat::kAutomatic;
};

Blocks Ours(const TestPicture& picture, BlockFormat format, int level, int threads) {
  quorvane::CompressionOptions options;
  options.format = format;
  options.level = level;
  options.threads = threads;
  quorvane::CompressionResult result = quorvane::CompressPicture(picture.View(), options);
  return result.status == quorvane::CompressionStatus::kOk ? result.levels[0].blocks : Blocks();
}

std::vector<Encoder> Encoders(BlockFormat format) {
  using quorvane::bench::NvttQuality;
  using quorvane::bench::SquishFit;
  std::vector<Encoder> encoders;
  for (int level = quorvane::kFastestLevel; level <= quorvane::kBestLevel; ++level)
    encoders.push_back({"ours level " + std::to_string(level), level,
                        [level](const TestPicture& picture, BlockFormat f) {
                          return Ours(picture, f, level, 1);
                        }});
  if (format == BlockFormat::kBC7) {
    encoders.push_back({"stb_dxt normal", -1,
                        [](const TestPicture& picture, BlockFormat) {
                          return quorvane::test::CompressWithStb(picture.View(), BlockFormat::kBC1,
                                                                 false);
                        },
                        BlockFormat::kBC1});
    return encoders;
  }
  for (bool high : {false, true})
    encoders.push_back({high ? "stb_dxt highqual" : "stb_dxt normal", -1,
                        [high](const TestPicture& picture, BlockFormat f) {
                          return quorvane::test::CompressWithStb(picture.View(), f, high);
                        }});
  if (quorvane::bench::HaveSquish()) {
    bool colour = format == BlockFormat::kBC1 || format == BlockFormat::kBC3;
    struct Fit {
      SquishFit fit;
      const char* name;
    };
    const Fit fits[] = {{SquishFit::kRange, "squish range fit"},
                        {SquishFit::kCluster, "squish cluster fit"},
                        {SquishFit::kIterativeCluster, "squish iterative cluster"}};
    for (const Fit& fit : fits) {
      if (!colour && fit.fit != SquishFit::kCluster) continue;
      encoders.push_back(
          {colour ? fit.name : "squish", -1, [fit](const TestPicture& picture, BlockFormat f) {
             return quorvane::bench::CompressWithSquish(picture.View(), f, fit.fit);
           }});
    }
  }
  if (quorvane::bench::HaveNvtt()) {
    struct Quality {
      NvttQuality quality;
      const char* name;
    };
    const Quality qualities[] = {{NvttQuality::kFastest, "nvtt fastest"},
                                 {NvttQuality::kNormal, "nvtt normal"},
                                 {NvttQuality::kProduction, "nvtt production"},
                                 {NvttQuality::kHighest, "nvtt highest"}};
    // Debian's NVIDIA Texture Tools fit BC1 and BC3 above the fastest
    // quality with its libsquish, whose classes it was not built for, and
    // crash there.
    bool colour = format == BlockFormat::kBC1 || format == BlockFormat::kBC3;
    for (const Quality& quality : qualities)
      if (!colour || quality.quality == NvttQuality::kFastest)
        encoders.push_back({quality.name, -1, [quality](const TestPicture& picture, BlockFormat f) {
                              return quorvane::bench::CompressWithNvtt(picture.View(), f,
                                                                       quality.quality);
                            }});
  }
  return encoders;
}

double ProcessSeconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The least time of `runs` runs, by `clock`, and the blocks of the last.
double Time(int runs, double (*clock)(), const std::function<Blocks()>& run, Blocks& blocks) {
  double least = 0;
  for (int i = 0; i < runs; ++i) {
    double start = clock();
    blocks = run();
    double seconds = clock() - start;
    if (i == 0 || seconds < least) least = seconds;
  }
  return least;
}

// One encoder over every photograph of a format.
struct Point {
  std::string name;
  int level = -1;
  bool measured = true;  // else a point made from rgbcx's ratios
  double megapixelsPerSecond = 0;
  double psnr = 0;            // the mean of the photographs'
  double worstBlockPsnr = 0;  // the worst block of any photograph
};

Point Measure(const Encoder& encoder, BlockFormat format, const std::vector<TestPicture>& pictures,
              int runs) {
  Point point{encoder.name, encoder.level};
  double seconds = 0, pixels = 0, psnr = 0;
  point.worstBlockPsnr = 99;
  for (const TestPicture& picture : pictures) {
    Blocks blocks;
    seconds += Time(
        runs, ProcessSeconds, [&] { return encoder.encode(picture, format); }, blocks);
    pixels += static_cast<double>(picture.width) * picture.height;
    quorvane::test::BlockQuality quality = quorvane::test::MeasureBlocks(
        picture.View(), encoder.makes == BlockFormat::kAutomatic ? format : encoder.makes, blocks);
    psnr += quality.psnr;
    point.worstBlockPsnr = std::min(point.worstBlockPsnr, quality.worstBlockPsnr);
  }
  point.megapixelsPerSecond = pixels / 1e6 / std::max(seconds, 1e-9);
  point.psnr = psnr / static_cast<double>(pictures.size());
  return point;
}

// rgbcx as measured beside stb_dxt and ours on this project's machines:
// its speed over stb_dxt's normal mode, its PSNR less our level 1's (kFast)
// in the same run.
struct RgbcxPoint {
  BlockFormat format;
  const char* name;
  double speedOverStb;
  double psnrOverFast;
};
const RgbcxPoint kRgbcx[] = {
    {BlockFormat::kBC1, "rgbcx level 0", 1.75, 41.71 - 42.20},
    {BlockFormat::kBC1, "rgbcx level 7", 0.39, 42.39 - 42.20},
    {BlockFormat::kBC1, "rgbcx level 13", 0.054, 42.75 - 42.20},
    {BlockFormat::kBC1, "rgbcx level 18", 0.015, 42.80 - 42.20},
    {BlockFormat::kBC3, "rgbcx level 0", 1.71, 41.27 - 41.60},
    {BlockFormat::kBC3, "rgbcx level 18", 0.81 / (81.4 / 1.71), 42.22 - 41.60},
    {BlockFormat::kBC4, "rgbcx", 1.38, 0},
    {BlockFormat::kBC4, "rgbcx high quality", 1.3 / 199.0, 53.60 - 52.01},
    {BlockFormat::kBC5, "rgbcx", 1.62, 0},
};

// bc7enc, measured on this machine beside stb_dxt on the same 1024 x 1024
// pictures: its speed over stb_dxt's BC1 and its PSNR.
struct Bc7encPoint {
  const char* name;
  double speedOverStb;
  double psnr;
};
const Bc7encPoint kBc7enc[] = {{"bc7enc fastest", 0.06, 47.26}, {"bc7enc best", 0.02, 47.67}};
const double kBc7encAlphaPsnr = 44.15;
const double kFastLevelMegapixels = 15, kFastLevelPsnr = 46.5;

const Point* Find(const std::vector<Point>& points, const std::string& name) {
  for (const Point& point : points)
    if (point.name == name) return &point;
  return nullptr;
}

// The fastest level of ours at least as good as `psnr`, or none.
const Point* FastestOursAtLeast(const std::vector<Point>& points, double psnr) {
  const Point* fastest = nullptr;
  for (const Point& point : points)
    if (point.level >= 0 && point.psnr >= psnr &&
        (!fastest || point.megapixelsPerSecond > fastest->megapixelsPerSecond))
      fastest = &point;
  return fastest;
}

// The fastest level of ours at least as good as `psnr`, if it is at least
// as fast as `megapixelsPerSecond`.
const Point* OursAtLeast(const std::vector<Point>& points, double psnr,
                         double megapixelsPerSecond) {
  const Point* ours = FastestOursAtLeast(points, psnr);
  return ours && ours->megapixelsPerSecond >= megapixelsPerSecond ? ours : nullptr;
}

void PrintFront(BlockFormat format, std::vector<Point> points) {
  std::sort(points.begin(), points.end(), [](const Point& left, const Point& right) {
    return left.megapixelsPerSecond > right.megapixelsPerSecond;
  });
  const Point* stb = Find(points, "stb_dxt normal");
  printf("\n%s on one core\n%-28s %10s %9s %9s %11s %6s\n", quorvane::test::FormatName(format),
         "encoder", "Mpix/s", "vs stb", "PSNR", "worst block", "front");
  for (const Point& point : points) {
    // On the front where nothing is both as fast and better, or faster and as good.
    bool front = std::none_of(points.begin(), points.end(), [&](const Point& other) {
      return (other.megapixelsPerSecond >= point.megapixelsPerSecond && other.psnr > point.psnr) ||
             (other.megapixelsPerSecond > point.megapixelsPerSecond && other.psnr >= point.psnr);
    });
    char worst[16] = "-";
    if (point.measured) snprintf(worst, sizeof worst, "%.2f", point.worstBlockPsnr);
    printf("%-28s %10.2f %8.3fx %9.3f %11s %6s\n", point.name.c_str(), point.megapixelsPerSecond,
           point.megapixelsPerSecond / stb->megapixelsPerSecond, point.psnr, worst,
           front ? "yes" : "");
  }
}

void Judge(const char* what, bool met) { printf("  %-66s %s\n", what, met ? "met" : "NOT met"); }

// Against each rgbcx point, the fastest level of ours at least as good;
// then today's best at 4 x its speed (BC1, BC3), our fastest at 1.2 x
// rgbcx's first point, and our best at or above every peer's.
void PrintGoals(BlockFormat format, const std::vector<Point>& points) {
  printf("\n%s goals\n", quorvane::test::FormatName(format));
  char line[160];
  if (format == BlockFormat::kBC7) {
    const Point* stb = Find(points, "stb_dxt normal");
    auto judgeBc7enc = [&](const char* name, double times) {
      const Point* bc7enc = Find(points, std::string(name) + " (ratios)");
      const Point* ours = OursAtLeast(points, bc7enc->psnr, times * bc7enc->megapixelsPerSecond);
      snprintf(line, sizeof line, ">= %.2f dB at >= %.2fx stb BC1 (%s at %gx its speed): %s",
               bc7enc->psnr, times * bc7enc->megapixelsPerSecond / stb->megapixelsPerSecond, name,
               times, ours ? ours->name.c_str() : "no level");
      Judge(line, ours != nullptr);
    };
    judgeBc7enc("bc7enc fastest", 2);
    judgeBc7enc("bc7enc best", 1);
    const Point* fast = Find(points, "ours level " + std::to_string(quorvane::kFastLevel));
    snprintf(line, sizeof line, "fast level >= %.0f Mpix/s at >= %.1f dB: %.2f Mpix/s, %.2f dB",
             kFastLevelMegapixels, kFastLevelPsnr, fast->megapixelsPerSecond, fast->psnr);
    Judge(line, fast->megapixelsPerSecond >= kFastLevelMegapixels && fast->psnr >= kFastLevelPsnr);
    return;
  }
  const Point* firstRgbcx = nullptr;
  for (const Point& point : points) {
    if (point.measured) continue;
    if (!firstRgbcx) firstRgbcx = &point;
    const Point* ours = FastestOursAtLeast(points, point.psnr);
    if (ours)
      snprintf(line, sizeof line, "%s (%.2f Mpix/s, %.3f dB): %s %.2f Mpix/s, %.3f dB",
               point.name.c_str(), point.megapixelsPerSecond, point.psnr, ours->name.c_str(),
               ours->megapixelsPerSecond, ours->psnr);
    else
      snprintf(line, sizeof line, "%s (%.2f Mpix/s, %.3f dB): no level as good", point.name.c_str(),
               point.megapixelsPerSecond, point.psnr);
    Judge(line, ours && ours->megapixelsPerSecond >= point.megapixelsPerSecond);
  }
  const Point* best = Find(points, "ours level " + std::to_string(quorvane::kBestLevel));
  const Point* fastest = Find(points, "ours level " + std::to_string(quorvane::kFastestLevel));
  if (format == BlockFormat::kBC1 || format == BlockFormat::kBC3) {
    const Point* atBest = FastestOursAtLeast(points, best->psnr);
    snprintf(line, sizeof line, "best's quality at 4x its speed: %s at %.2fx", atBest->name.c_str(),
             atBest->megapixelsPerSecond / best->megapixelsPerSecond);
    Judge(line, atBest->megapixelsPerSecond >= 4 * best->megapixelsPerSecond);
    snprintf(line, sizeof line, "stretch: fastest at 1.2x %s and as good: %.2fx, %+.3f dB",
             firstRgbcx->name.c_str(),
             fastest->megapixelsPerSecond / firstRgbcx->megapixelsPerSecond,
             fastest->psnr - firstRgbcx->psnr);
    Judge(line, fastest->megapixelsPerSecond >= 1.2 * firstRgbcx->megapixelsPerSecond &&
                    fastest->psnr >= firstRgbcx->psnr);
  }
  double bestPeer = 0;
  for (const Point& point : points)
    if (point.level < 0) bestPeer = std::max(bestPeer, point.psnr);
  snprintf(line, sizeof line, "best at or above every peer: %.3f dB against %.3f", best->psnr,
           bestPeer);
  Judge(line, best->psnr >= bestPeer);
}

// Every level on a picture with a radial alpha, against bc7enc best's
// PSNR on it; then the fast level with mipmaps on every core on the
// picture tiled up to 4096 x 4096, against the time a texture may take.
void PrintBc7Alpha(const TestPicture& opaque, bool smoke) {
  TestPicture alpha = WithRadialAlpha(opaque);
  int reached = -1;
  for (int level = quorvane::kFastestLevel; level <= quorvane::kBestLevel; ++level) {
    double psnr = quorvane::test::BlockPsnr(alpha.View(), BlockFormat::kBC7,
                                            Ours(alpha, BlockFormat::kBC7, level, 0));
    printf("  radial alpha, ours level %d: %.2f dB\n", level, psnr);
    if (reached < 0 && psnr >= kBc7encAlphaPsnr) reached = level;
  }
  char line[160];
  snprintf(line, sizeof line, "radial alpha >= %.2f dB (bc7enc best): from level %d",
           kBc7encAlphaPsnr, reached);
  Judge(line, reached >= 0);
  int large = smoke ? 2 * kSmokeSize : 4096;
  TestPicture tiled = quorvane::test::Tile(opaque.View(), large, large);
  quorvane::CompressionOptions options;
  options.format = BlockFormat::kBC7;
  options.mipmaps = true;
  options.threads = 0;
  double start = WallSeconds();
  quorvane::CompressPicture(tiled.View(), options);
  printf(
      "  fast level with mipmaps, %dx%d, %d threads: %.3f s (of the %.0f s budget for reading, "
      "compressing and uploading)\n",
      large, large, quorvane::UsableCores(), WallSeconds() - start, kLargestTextureSeconds);
}

// The `index`th square of `side` pixels of a picture, row by row, from
// the start again past its end, edge pixels repeated where it is smaller.
TestPicture Cut(const TestPicture& picture, int index, int side) {
  int across = std::max(1, picture.width / side), up = std::max(1, picture.height / side);
  int left = index % across * side, bottom = index / across % up * side;
  TestPicture square{side, side, picture.components, {}};
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      size_t from = static_cast<size_t>(std::min(bottom + y, picture.height - 1)) *
                        static_cast<size_t>(picture.width) +
                    static_cast<size_t>(std::min(left + x, picture.width - 1));
      const unsigned char* pixel =
          picture.pixels.data() + from * static_cast<size_t>(picture.components);
      square.pixels.insert(square.pixels.end(), pixel, pixel + picture.components);
    }
  }
  return square;
}

// Each level on one thread and on every usable core, wall-clock, on one
// large picture and on many small ones at once; the bytes must not change.
void PrintScaling(const TestPicture& large, int smallCount, int smallSide,
                  const std::vector<BlockFormat>& formats, const std::vector<int>& levels,
                  int runs) {
  int cores = quorvane::UsableCores();
  printf(
      "\nScaling on %d usable cores: wall-clock ms on 1 thread and on %d, %dx%d and %d x "
      "%dx%d\n%-5s %-6s %10s %10s %8s %10s %10s %8s %6s\n",
      cores, cores, large.width, large.height, smallCount, smallSide, smallSide, "fmt", "level",
      "large 1", "large all", "scaling", "small 1", "small all", "scaling", "same");
  for (BlockFormat format : formats) {
    TestPicture picture = ForFormat(large, format);
    std::vector<TestPicture> small;
    for (int i = 0; i < smallCount; ++i) small.push_back(Cut(picture, i, smallSide));
    std::vector<quorvane::PictureView> views;
    for (const TestPicture& tile : small) views.push_back(tile.View());
    for (int level : levels) {
      double large1 = 0, largeAll = 0, small1 = 0, smallAll = 0;
      Blocks one, all;
      large1 = Time(
          runs, WallSeconds, [&] { return Ours(picture, format, level, 1); }, one);
      largeAll = Time(
          runs, WallSeconds, [&] { return Ours(picture, format, level, 0); }, all);
      bool same = one == all;
      auto compressSmall = [&](int threads) {
        quorvane::CompressionOptions options;
        options.format = format;
        options.level = level;
        options.threads = threads;
        Blocks joined;
        for (const quorvane::CompressionResult& result : quorvane::CompressPictures(views, options))
          joined.insert(joined.end(), result.levels[0].blocks.begin(),
                        result.levels[0].blocks.end());
        return joined;
      };
      small1 = Time(
          runs, WallSeconds, [&] { return compressSmall(1); }, one);
      smallAll = Time(
          runs, WallSeconds, [&] { return compressSmall(0); }, all);
      same = same && one == all;
      printf("%-5s %-6d %10.1f %10.1f %7.2fx %10.1f %10.1f %7.2fx %6s\n",
             quorvane::test::FormatName(format), level, large1 * 1e3, largeAll * 1e3,
             large1 / largeAll, small1 * 1e3, smallAll * 1e3, small1 / smallAll,
             same ? "yes" : "NO");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  int runs = 1, scalingSize = 4096;
  bool front = true, scaling = true;
  std::vector<BlockFormat> formats;
  std::vector<std::string> photoPaths;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--smoke") == 0) {
      smoke = true;
    } else if (strncmp(argv[i], "--photo=", 8) == 0) {
      photoPaths.push_back(argv[i] + 8);
    } else if (strncmp(argv[i], "--runs=", 7) == 0) {
      runs = std::max(1, atoi(argv[i] + 7));
    } else if (strncmp(argv[i], "--format=", 9) == 0) {
      for (BlockFormat format : kBenchFormats)
        if (strcmp(argv[i] + 9, quorvane::test::FormatName(format)) == 0) formats.push_back(format);
    } else if (strcmp(argv[i], "--only=front") == 0) {
      scaling = false;
    } else if (strcmp(argv[i], "--only=scaling") == 0) {
      front = false;
    } else if (strncmp(argv[i], "--scaling-size=", 15) == 0) {
      scalingSize = std::max(4, atoi(argv[i] + 15));
    } else {
      fprintf(stderr,
              "usage: block-bench [--smoke] [--photo=FILE]... [--runs=N] [--scaling-size=N] "
              "[--only=front|scaling] [--format=BC1|BC3|BC4|BC5|BC7]...\n");
      return 2;
    }
  }
  if (photoPaths.empty()) photoPaths.push_back(QUORVANE_DEFAULT_PHOTO);
  if (formats.empty()) formats.assign(std::begin(kBenchFormats), std::end(kBenchFormats));
  std::vector<Photo> photos;
  for (const std::string& path : photoPaths) {
    Photo photo{path.substr(path.find_last_of('/') + 1), {}};
    if (!quorvane::test::ReadTestPicture(path.c_str(), photo.picture)) {
      fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    photos.push_back(std::move(photo));
  }
  const Photo& largest =
      *std::max_element(photos.begin(), photos.end(), [](const Photo& a, const Photo& b) {
        return static_cast<double>(a.picture.width) * a.picture.height <
               static_cast<double>(b.picture.width) * b.picture.height;
      });
  if (smoke) {
    scalingSize = kSmokeSize;
    photos = {{"smoke", quorvane::test::Tile(photos[0].picture.View(), kSmokeSize, kSmokeSize)}};
  }
  printf("%zu photographs:", photos.size());
  for (const Photo& photo : photos)
    printf(" %s (%dx%d)", photo.name.c_str(), photo.picture.width, photo.picture.height);
  printf("\nsquish %s, nvtt %s\n", quorvane::bench::HaveSquish() ? "built in" : "not found",
         quorvane::bench::HaveNvtt() ? "built in" : "not found");

  for (BlockFormat format : formats) {
    if (!front) break;
    std::vector<TestPicture> pictures;
    for (const Photo& photo : photos)
      pictures.push_back(format == BlockFormat::kBC7
                             ? ScaleToRgba(photo.picture, smoke ? kSmokeSize : kBc7Side)
                             : ForFormat(photo.picture, format));
    std::vector<Point> points;
    for (const Encoder& encoder : Encoders(format)) {
      points.push_back(Measure(encoder, format, pictures, runs));
      fprintf(stderr, "%s %s: %.2f Mpix/s %.3f dB\n", quorvane::test::FormatName(format),
              encoder.name.c_str(), points.back().megapixelsPerSecond, points.back().psnr);
    }
    const Point stb = *Find(points, "stb_dxt normal");
    const Point fast = *Find(points, "ours level " + std::to_string(quorvane::kFastLevel));
    for (const RgbcxPoint& rgbcx : kRgbcx)
      if (rgbcx.format == format)
        points.push_back({std::string(rgbcx.name) + " (ratios)", -1, false,
                          rgbcx.speedOverStb * stb.megapixelsPerSecond,
                          fast.psnr + rgbcx.psnrOverFast, 0});
    if (format == BlockFormat::kBC7)
      for (const Bc7encPoint& bc7enc : kBc7enc)
        points.push_back({std::string(bc7enc.name) + " (ratios)", -1, false,
                          bc7enc.speedOverStb * stb.megapixelsPerSecond, bc7enc.psnr, 0});
    PrintFront(format, points);
    PrintGoals(format, points);
    if (format == BlockFormat::kBC7) PrintBc7Alpha(pictures[0], smoke);
  }

  if (!scaling) return 0;
  std::vector<int> levels;
  for (int level = quorvane::kFastestLevel; level <= quorvane::kBestLevel; ++level)
    if (!smoke || level <= quorvane::kFastLevel || level == quorvane::kBestLevel)
      levels.push_back(level);
  PrintScaling(quorvane::test::Tile(largest.picture.View(), scalingSize, scalingSize),
               smoke ? kSmokeSmallCount : kSmallCount, smoke ? kSmokeSmallSide : kSmallSide,
               formats, levels, runs);
  return 0;
}
