// Measures the texture manager's ways in side by side in one run, in a
// surfaceless EGL context: LoadTexture with `compress`, LoadTextureFile
// compressed by the GL and by our encoder (fast and best), SOIL's DXT
// compression where SOIL was found, and stb_dxt on one thread (compression
// only, no file, no GL). Each reads a 24-bit BMP of the first photograph
// tiled up to 256 x 256, 1024 x 1024 and 4096 x 4096, with and without
// mipmaps. Prints, a table a size, each one's median time, its speed
// against LoadTexture and the PSNR of level 0 as the GL stores it, read
// back and decoded. Then, at 4096 x 4096: the time of each stage of
// LoadTextureFile kEncoderFast (read, decode, mipmaps, compress, upload),
// and our encoder on one thread and on every core against stb_dxt on one
// thread. Then baked textures at 4096 x 4096: the picture's BC1 blocks with
// their full mip chain in a KTX2 and a DDS file, loaded by LoadTextureFile
// with the page cache warm, against uploading the same blocks with bare
// glCompressedTexImage2D calls and against LoadTextureFile of the BMP with
// our fast encoder and mipmaps, and that load again through the baked
// cache, whose entry exists. Then a quality table: each photograph at
// its own size and the synthetic pictures, compressed by the GL, by our fast
// and best settings and by stb_dxt's normal mode, with each quality goal
// judged; last, every goal of the run judged.
//
//   texture-bench [--smoke] [--photo=FILE]... [--runs=N] [--containers-only]
//
// --containers-only runs the baked textures' table alone.
//
// A photograph is a BMP, PCX or TGA our readers take (scripts/fetch-photos.sh
// writes four); without one, assets/texture.bmp; where the first cannot be
// read, a synthetic picture is tiled. --smoke makes small pictures, runs each
// once and judges no goal, to prove the program still builds and runs.
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <quorvane/BlockCompression.h>
#include <quorvane/ImageDecode.h>
#include <quorvane/TextureContainer.h>
#include <quorvane/TextureLoader.h>
#include <quorvane/TextureManager.h>
#ifdef QUORVANE_HAVE_SOIL
#include <SOIL/SOIL.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BlockPictures.h"
#include "EglTestContext.h"
#include "ImageFiles.h"

namespace {

using quorvane::BlockFormat;
using quorvane::TextureCompression;
using quorvane::test::TestPicture;

const int kSizes[] = {256, 1024, 4096};
const int kSmokeSizes[] = {67};  // not a multiple of 4
const int kGoalSize = 4096;

enum class Way { kFirst, kByGl, kFast, kBest, kSoil, kStb };
const Way kWays[] = {Way::kFirst, Way::kByGl, Way::kFast, Way::kBest, Way::kSoil, Way::kStb};

const char* WayName(Way way) {
  switch (way) {
    case Way::kFirst:
      return "LoadTexture(compress)";
    case Way::kByGl:
      return "LoadTextureFile kByGl";
    case Way::kFast:
      return "LoadTextureFile kEncoderFast";
    case Way::kBest:
      return "LoadTextureFile kEncoderBest";
    case Way::kSoil:
      return "SOIL COMPRESS_TO_DXT";
    case Way::kStb:
      return "stb_dxt 1 thread (level 0)";
  }
  return "";
}

// Our readers hand out rows bottom first in red, green, blue order, as a
// BMP stores its rows bottom first.
bool WriteBmp(const std::string& path, const TestPicture& picture) {
  quorvane::BmpFile bmp;
  bmp.width = picture.width;
  bmp.height = picture.height;
  size_t rowBytes = quorvane::BmpRowBytes(picture.width, 24);
  bmp.rows.assign(rowBytes * static_cast<size_t>(picture.height), 0);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const unsigned char* pixel =
          picture.pixels.data() +
          (static_cast<size_t>(y) * static_cast<size_t>(picture.width) + static_cast<size_t>(x)) *
              static_cast<size_t>(picture.components);
      unsigned char* stored =
          bmp.rows.data() + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) * 3;
      stored[0] = pixel[2];
      stored[1] = pixel[1];
      stored[2] = pixel[0];
    }
  }
  return quorvane::WriteBytes(path, quorvane::FileBytes(bmp));
}

// The picture as three components, for the 24-bit file.
TestPicture Colour(const TestPicture& picture) {
  if (picture.components == 3) return picture;
  TestPicture colour{picture.width, picture.height, 3, {}};
  size_t pixels = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
  colour.pixels.resize(pixels * 3);
  for (size_t i = 0; i < pixels; ++i)
    for (size_t c = 0; c < 3; ++c)
      colour.pixels[i * 3 + c] =
          picture.pixels[i * static_cast<size_t>(picture.components) +
                         std::min(c, static_cast<size_t>(picture.components - 1))];
  return colour;
}

TestPicture FlipRows(const TestPicture& picture) {
  TestPicture flipped = picture;
  size_t rowBytes = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.components);
  for (int y = 0; y < picture.height; ++y)
    std::copy_n(picture.pixels.data() + static_cast<size_t>(y) * rowBytes, rowBytes,
                flipped.pixels.data() + static_cast<size_t>(picture.height - 1 - y) * rowBytes);
  return flipped;
}

bool IsSoil(Way way) { return way == Way::kSoil; }

bool Available(Way way) {
#ifdef QUORVANE_HAVE_SOIL
  (void)way;
  return true;
#else
  return !IsSoil(way);
#endif
}

// Level 0's blocks as the GL stores them, and their format; empty when the
// texture is not S3TC-compressed or not of the picture's size (SOIL scales
// a picture up to a power of two for mipmaps).
std::vector<unsigned char> StoredBlocks(unsigned int texture, const TestPicture& picture,
                                        BlockFormat& format) {
  glBindTexture(GL_TEXTURE_2D, texture);
  GLint internalFormat = 0, compressed = 0, bytes = 0, width = 0, height = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED, &compressed);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  std::vector<unsigned char> blocks;
  if (!compressed || width != picture.width || height != picture.height) return blocks;
  switch (internalFormat) {
    case GL_COMPRESSED_RGB_S3TC_DXT1_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT1_EXT:
      format = BlockFormat::kBC1;
      break;
    case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT:
      format = BlockFormat::kBC3;
      break;
    default:
      return blocks;
  }
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &bytes);
  blocks.resize(static_cast<size_t>(bytes));
  glGetCompressedTexImage(GL_TEXTURE_2D, 0, blocks.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return blocks;
}

struct Measured {
  double milliseconds = 0;  // the median; 0 when it did not run
  double psnr = 0;          // 0 when the stored texture could not be read
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One run of `way`: a texture made from `path` (or stb_dxt's blocks of
// `picture`), timed; the blocks of level 0 left in `blocks`.
double RunOnce(Way way, const std::string& path, const TestPicture& picture, bool mipmaps,
               std::vector<unsigned char>& blocks, BlockFormat& format) {
  quorvane::ReleaseAllTextures();
  auto start = std::chrono::steady_clock::now();
  unsigned int texture = 0;
  switch (way) {
    case Way::kFirst:
      texture = quorvane::LoadTexture(path.c_str(), true);
      break;
    case Way::kByGl:
    case Way::kFast:
    case Way::kBest: {
      quorvane::TextureOptions options;
      options.compression = way == Way::kByGl   ? TextureCompression::kByGl
                            : way == Way::kFast ? TextureCompression::kEncoderFast
                                                : TextureCompression::kEncoderBest;
      options.mipmaps = mipmaps;
      texture = quorvane::LoadTextureFile(path.c_str(), options).texture;
      break;
    }
    case Way::kSoil:
#ifdef QUORVANE_HAVE_SOIL
      texture = SOIL_load_OGL_texture(
          path.c_str(), SOIL_LOAD_AUTO, SOIL_CREATE_NEW_ID,
          SOIL_FLAG_COMPRESS_TO_DXT | (mipmaps ? static_cast<unsigned>(SOIL_FLAG_MIPMAPS) : 0u));
#endif
      break;
    case Way::kStb:
      format = BlockFormat::kBC1;
      blocks = quorvane::test::CompressWithStb(picture.View(), BlockFormat::kBC1, false);
      break;
  }
  glFinish();
  double milliseconds =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (texture == 0) return way == Way::kStb && !blocks.empty() ? milliseconds : 0;
  blocks = StoredBlocks(texture, picture, format);
  if (IsSoil(way))
    glDeleteTextures(1, &texture);
  else
    quorvane::ReleaseAllTextures();
  return milliseconds;
}

Measured Measure(Way way, const std::string& path, const TestPicture& picture, bool mipmaps,
                 int runs) {
  std::vector<double> times;
  std::vector<unsigned char> blocks;
  BlockFormat format = BlockFormat::kBC1;
  for (int run = 0; run < runs; ++run) {
    double milliseconds = RunOnce(way, path, picture, mipmaps, blocks, format);
    if (milliseconds == 0) return {};
    times.push_back(milliseconds);
  }
  Measured measured{Median(times), 0};
  // SOIL's rows are top first: it stores the file as it reads it.
  TestPicture reference = IsSoil(way) ? FlipRows(picture) : picture;
  if (!blocks.empty()) measured.psnr = quorvane::test::BlockPsnr(reference.View(), format, blocks);
  return measured;
}

struct Table {
  int size = 0;
  bool mipmaps = false;
  Measured ways[std::size(kWays)];

  const Measured& Of(Way way) const { return ways[static_cast<int>(way)]; }
};

bool RunsIn(Way way, bool mipmaps) { return Available(way) && !(way == Way::kStb && mipmaps); }

void PrintTable(const Table& table) {
  printf("\n%d x %d, %s\n", table.size, table.size, table.mipmaps ? "mipmaps" : "no mipmaps");
  // LoadTexture makes no mipmaps: its row is the same in both tables.
  printf("%-30s %12s %14s %10s\n", "way", "median ms", "vs LoadTexture", "PSNR dB");
  double first = table.Of(Way::kFirst).milliseconds;
  for (Way way : kWays) {
    const Measured& measured = table.Of(way);
    if (!RunsIn(way, table.mipmaps)) {
      printf("%-30s %12s\n", WayName(way), IsSoil(way) ? "(no SOIL)" : "(no mipmaps)");
      continue;
    }
    if (measured.milliseconds == 0) {
      printf("%-30s %12s\n", WayName(way), "failed");
      continue;
    }
    printf("%-30s %12.1f %13.2fx ", WayName(way), measured.milliseconds,
           first > 0 ? first / measured.milliseconds : 0);
    if (measured.psnr > 0)
      printf("%10.3f\n", measured.psnr);
    else
      printf("%10s\n", "-");
  }
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The steps of LoadTextureFile kEncoderFast one after the other, each timed
// on its own: where the whole path's time goes.
enum Stage { kRead, kMipmaps, kCompressTop, kCompressBelow, kUpload, kStages };
const char* const kStageNames[kStages] = {"read and decode the file", "make mipmaps",
                                          "compress level 0 (all cores)", "compress levels below",
                                          "upload (glCompressedTexImage2D)"};

struct Stages {
  double milliseconds[kStages] = {};  // medians; 0 for a stage not run
  bool ok = false;
};

Stages MeasureStages(const std::string& path, bool mipmaps, int runs) {
  std::vector<double> times[kStages];
  for (int run = 0; run < runs; ++run) {
    // As the loader reads: the reader reads the file straight into the picture.
    auto start = std::chrono::steady_clock::now();
    quorvane::ImageResult read = quorvane::ReadImage(quorvane::ImageSource::Path(path.c_str()));
    if (!read.Loaded()) return {};
    std::unique_ptr<unsigned char, decltype(&free)> owned(read.pixels, free);
    times[kRead].push_back(MillisecondsSince(start));
    int components = read.components;
    quorvane::PictureView picture{read.pixels, read.width, read.height, components};

    start = std::chrono::steady_clock::now();
    quorvane::MipmapResult below;
    if (mipmaps) below = quorvane::MakeMipmaps(picture, false);
    times[kMipmaps].push_back(mipmaps ? MillisecondsSince(start) : 0);

    quorvane::CompressionOptions options;
    options.format = BlockFormat::kBC1;
    start = std::chrono::steady_clock::now();
    std::vector<quorvane::CompressedLevel> levels =
        quorvane::CompressPicture(picture, options).levels;
    times[kCompressTop].push_back(MillisecondsSince(start));
    start = std::chrono::steady_clock::now();
    for (const quorvane::PictureLevel& level : below.levels) {
      quorvane::CompressionResult compressed = quorvane::CompressPicture(
          {level.pixels.data(), level.width, level.height, components}, options);
      levels.push_back(std::move(compressed.levels.at(0)));
    }
    times[kCompressBelow].push_back(mipmaps ? MillisecondsSince(start) : 0);
    if (levels.empty()) return {};

    start = std::chrono::steady_clock::now();
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    for (size_t level = 0; level < levels.size(); ++level)
      glCompressedTexImage2D(
          GL_TEXTURE_2D, static_cast<GLint>(level), GL_COMPRESSED_RGB_S3TC_DXT1_EXT,
          levels[level].width, levels[level].height, 0,
          static_cast<GLsizei>(levels[level].blocks.size()), levels[level].blocks.data());
    glFinish();
    times[kUpload].push_back(MillisecondsSince(start));
    glDeleteTextures(1, &texture);
    if (glGetError() != GL_NO_ERROR) return {};
  }
  Stages stages;
  for (int stage = 0; stage < kStages; ++stage) stages.milliseconds[stage] = Median(times[stage]);
  stages.ok = true;
  return stages;
}

void PrintStages(int size, const Stages& withoutMipmaps, const Stages& withMipmaps,
                 const Table& plain, const Table& mipmapped) {
  printf("\nStages of LoadTextureFile kEncoderFast at %d x %d, each timed alone (median ms)\n",
         size, size);
  printf("%-34s %12s %12s\n", "stage", "no mipmaps", "mipmaps");
  double sums[2] = {};
  for (int stage = 0; stage < kStages; ++stage) {
    double times[2] = {withoutMipmaps.milliseconds[stage], withMipmaps.milliseconds[stage]};
    printf("%-34s %12.1f %12.1f\n", kStageNames[stage], times[0], times[1]);
    sums[0] += times[0];
    sums[1] += times[1];
  }
  printf("%-34s %12.1f %12.1f\n", "sum of the stages", sums[0], sums[1]);
  printf("%-34s %12.1f %12.1f\n", "LoadTextureFile kEncoderFast", plain.Of(Way::kFast).milliseconds,
         mipmapped.Of(Way::kFast).milliseconds);
}

// Our encoder's level 0 on one thread and on every core against stb_dxt on
// one thread, BC1. One thread and stb_dxt take turns, run by run, so that
// a change in what else the machine is doing falls on both alike; the
// fastest run of each is what the machine's other work disturbed least, and
// the per-core goal is judged on it.
const int kLeastCoreRuns = 9;

struct Timing {
  double median = 0, fastest = 0;
};

struct CoreSpeed {
  Timing fastOne, fastAll, stbOne;
};

Timing Summed(const std::vector<double>& times) {
  return {Median(times), *std::min_element(times.begin(), times.end())};
}

CoreSpeed MeasureCoreSpeed(const TestPicture& picture, int runs) {
  auto timed = [](const auto& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return MillisecondsSince(start);
  };
  auto ours = [&](int threads) {
    quorvane::CompressionOptions options;
    options.format = BlockFormat::kBC1;
    options.threads = threads;
    return [&picture, options] { quorvane::CompressPicture(picture.View(), options); };
  };
  std::vector<double> fastOne, fastAll, stbOne;
  for (int run = 0; run < std::max(runs, kLeastCoreRuns); ++run) {
    fastOne.push_back(timed(ours(1)));
    stbOne.push_back(
        timed([&] { quorvane::test::CompressWithStb(picture.View(), BlockFormat::kBC1, false); }));
    fastAll.push_back(timed(ours(0)));
  }
  return {Summed(fastOne), Summed(fastAll), Summed(stbOne)};
}

void PrintCoreSpeed(int size, const CoreSpeed& speed, unsigned cores, int runs) {
  printf("\nEncoder alone at %d x %d, BC1 level 0, %d runs by turns\n", size, size,
         std::max(runs, kLeastCoreRuns));
  printf("%-34s %12s %12s %14s\n", "encoder", "median ms", "fastest ms", "vs stb_dxt");
  const std::pair<const char*, Timing> rows[] = {{"stb_dxt normal, 1 thread", speed.stbOne},
                                                 {"fast, 1 thread", speed.fastOne},
                                                 {"fast, every core", speed.fastAll}};
  for (const auto& [name, timing] : rows)
    printf("%-34s %12.1f %12.1f %13.2fx\n", name, timing.median, timing.fastest,
           speed.stbOne.fastest / timing.fastest);
  printf("(\"vs stb_dxt\" of the fastest runs; every core: %u)\n", cores);
}

// The GL's own compression of a picture of 3 (BC1) or 4 (BC3) components:
// the pixels handed to glTexImage2D with a compressed internal format,
// the blocks read back.
std::vector<unsigned char> CompressByGl(const TestPicture& picture, BlockFormat format) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0,
               format == BlockFormat::kBC3 ? GL_COMPRESSED_RGBA_S3TC_DXT5_EXT
                                           : GL_COMPRESSED_RGB_S3TC_DXT1_EXT,
               picture.width, picture.height, 0, picture.components == 4 ? GL_RGBA : GL_RGB,
               GL_UNSIGNED_BYTE, picture.pixels.data());
  BlockFormat stored = format;
  std::vector<unsigned char> blocks = StoredBlocks(texture, picture, stored);
  glDeleteTextures(1, &texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (stored != format) blocks.clear();
  return blocks;
}

std::vector<unsigned char> CompressByUs(const TestPicture& picture, BlockFormat format,
                                        quorvane::CompressionQuality quality) {
  quorvane::CompressionOptions options;
  options.format = format;
  options.quality = quality;
  quorvane::CompressionResult result = quorvane::CompressPicture(picture.View(), options);
  return result.status == quorvane::CompressionStatus::kOk ? result.levels[0].blocks
                                                           : std::vector<unsigned char>();
}

// How far above stb_dxt's normal mode each setting must be, in dB.
const double kFastBelowStb = -0.1;
const double kBestAboveStb = 0.2;

struct QualityRow {
  std::string name;
  BlockFormat format = BlockFormat::kBC1;
  double gl = 0, fast = 0, best = 0, stb = 0;

  bool FastOverGl() const { return fast >= gl; }
  bool FastNearStb() const { return fast >= stb + kFastBelowStb; }
  // A picture stb_dxt already stores without a loss leaves nothing to beat.
  bool BestOverStb() const { return best >= stb + kBestAboveStb || (best == stb && stb == 99); }
  bool AllMet() const { return gl > 0 && FastOverGl() && FastNearStb() && BestOverStb(); }
};

QualityRow MeasureQuality(const std::string& name, const TestPicture& picture, BlockFormat format) {
  using quorvane::test::BlockPsnr;
  QualityRow row{name, format};
  std::vector<unsigned char> gl = CompressByGl(picture, format);
  if (!gl.empty()) row.gl = BlockPsnr(picture.View(), format, gl);
  row.fast = BlockPsnr(picture.View(), format,
                       CompressByUs(picture, format, quorvane::CompressionQuality::kFast));
  row.best = BlockPsnr(picture.View(), format,
                       CompressByUs(picture, format, quorvane::CompressionQuality::kBest));
  row.stb = BlockPsnr(picture.View(), format,
                      quorvane::test::CompressWithStb(picture.View(), format, false));
  return row;
}

const char* Judged(bool met) { return met ? "met" : "not met"; }

// Each photograph at its own size in BC1; the synthetic pictures in BC1,
// alpha edges in BC3.
std::vector<QualityRow> MeasureQualities(const std::vector<std::string>& names,
                                         const std::vector<TestPicture>& photos,
                                         int syntheticSize) {
  std::vector<QualityRow> rows;
  for (size_t i = 0; i < photos.size(); ++i)
    rows.push_back(MeasureQuality(names[i], photos[i], BlockFormat::kBC1));
  for (quorvane::test::Synthetic kind : quorvane::test::kSynthetics) {
    BlockFormat format =
        kind == quorvane::test::Synthetic::kAlphaEdges ? BlockFormat::kBC3 : BlockFormat::kBC1;
    TestPicture picture = quorvane::test::MakeSynthetic(kind, syntheticSize, syntheticSize,
                                                        quorvane::DecodedComponents(format));
    rows.push_back(MeasureQuality(std::string(quorvane::test::SyntheticName(kind)) + " " +
                                      std::to_string(syntheticSize) + "x" +
                                      std::to_string(syntheticSize),
                                  picture, format));
  }
  return rows;
}

void PrintQualities(const std::vector<QualityRow>& rows) {
  printf(
      "\nQuality: PSNR of level 0 in dB; goals fast >= GL, fast >= stb %+.1f, best >= stb %+.1f\n",
      kFastBelowStb, kBestAboveStb);
  printf("%-22s %-4s %8s %8s %8s %8s %8s %8s  %-8s %-8s %-8s\n", "picture", "fmt", "GL", "fast",
         "best", "stb", "fast-stb", "best-stb", "fast>=GL", "fast~stb", "best>stb");
  for (const QualityRow& row : rows)
    printf("%-22s %-4s %8.3f %8.3f %8.3f %8.3f %+8.3f %+8.3f  %-8s %-8s %-8s\n", row.name.c_str(),
           quorvane::test::FormatName(row.format), row.gl, row.fast, row.best, row.stb,
           row.fast - row.stb, row.best - row.stb, Judged(row.gl > 0 && row.FastOverGl()),
           Judged(row.FastNearStb()), Judged(row.BestOverStb()));
}

void PrintGoals(const std::vector<Table>& tables, const CoreSpeed& speed,
                const std::vector<QualityRow>& qualities, unsigned cores) {
  printf("\nGoals (%u cores):\n", cores);
  double perCore = speed.stbOne.fastest / speed.fastOne.fastest;
  printf(
      "  per core: fast on 1 thread is %.2fx stb_dxt on 1 thread (fastest runs), goal 1x: %s;"
      " stretch 2x: %s\n",
      perCore, Judged(perCore >= 1), Judged(perCore >= 2));
  for (const Table& table : tables) {
    if (table.size != kGoalSize || table.mipmaps) continue;
    double ratio = table.Of(Way::kFirst).milliseconds / table.Of(Way::kFast).milliseconds;
    double needed = cores >= 15 ? 10 : cores <= 2 ? 3 : 0;
    if (needed == 0)
      printf(
          "  whole path: fast at %d x %d is %.2fx LoadTexture; the goal names 15 and 2 cores"
          " only, not judged at %u\n",
          kGoalSize, kGoalSize, ratio, cores);
    else
      printf("  whole path: fast at %d x %d is %.2fx LoadTexture, goal %.0fx on %u cores: %s\n",
             kGoalSize, kGoalSize, ratio, needed, cores, Judged(ratio >= needed));
  }
  size_t met = 0;
  for (const QualityRow& row : qualities) met += row.AllMet();
  printf("  quality: every goal met on %zu of %zu pictures: %s\n", met, qualities.size(),
         Judged(met == qualities.size()));
}

// Baked textures: the picture's BC1 chain as a file, loaded as stored;
// beside them the BMP compressed while it loads, as BC1 and as BC7, and the
// BMP through the baked cache, its entry written.
enum class Baked { kBare, kKtx2, kDds, kBmpFast, kBmpBc7, kBmpCached, kCount };
const char* const kBakedNames[] = {"bare glCompressedTexImage2D",
                                   "LoadTextureFile .ktx2",
                                   "LoadTextureFile .dds",
                                   "LoadTextureFile .bmp kEncoderFast",
                                   "LoadTextureFile .bmp kEncoderFast BC7",
                                   "the same through the baked cache"};
const double kBc7TextureMilliseconds = 1000;

struct BakedTimes {
  double milliseconds[static_cast<int>(Baked::kCount)] = {};  // medians; 0 where one failed
  double Of(Baked way) const { return milliseconds[static_cast<int>(way)]; }
};

// The blocks in memory, uploaded level by level as a program of its own
// would, into a texture made for them.
double UploadBare(const quorvane::CompressionResult& chain) {
  auto start = std::chrono::steady_clock::now();
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (size_t level = 0; level < chain.levels.size(); ++level) {
    const quorvane::CompressedLevel& at = chain.levels[level];
    glCompressedTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level),
                           GL_COMPRESSED_RGB_S3TC_DXT1_EXT, at.width, at.height, 0,
                           static_cast<GLsizei>(at.blocks.size()), at.blocks.data());
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(chain.levels.size()) - 1);
  glFinish();
  double milliseconds = MillisecondsSince(start);
  bool failed = glGetError() != GL_NO_ERROR;
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &texture);
  return failed ? 0 : milliseconds;
}

// 0 where the load failed, or its cache's part was not `cache`.
double LoadOnce(const std::string& path, const quorvane::TextureOptions& options,
                quorvane::CacheUse cache = quorvane::CacheUse::kNotAsked) {
  quorvane::ReleaseAllTextures();
  auto start = std::chrono::steady_clock::now();
  quorvane::TextureResult result = quorvane::LoadTextureFile(path.c_str(), options);
  glFinish();
  double milliseconds = MillisecondsSince(start);
  quorvane::ReleaseAllTextures();
  if (result.status != quorvane::TextureStatus::kOk || result.cache != cache) {
    fprintf(stderr, "%s: %s%s (the cache: %s)\n", path.c_str(), result.message.c_str(),
            result.cacheMessage.c_str(), quorvane::StatusName(result.cache));
    return 0;
  }
  return milliseconds;
}

// Each way `runs` times, taking turns, after one unmeasured round that
// warms the page cache and the allocator.
BakedTimes MeasureBaked(const std::string& dir, const std::string& bmp, const TestPicture& picture,
                        int runs) {
  BakedTimes times;
  quorvane::CompressionOptions compression;
  compression.format = BlockFormat::kBC1;
  compression.mipmaps = true;
  // Top row first, as a DDS holds blocks of any height.
  TestPicture topFirst = FlipRows(picture);
  quorvane::CompressionResult chain = quorvane::CompressPicture(topFirst.View(), compression);
  std::vector<unsigned char> storage;
  quorvane::TextureView view =
      quorvane::TextureOfCompression(chain, false, quorvane::TextureRows::kTopFirst, storage);
  std::string ktx2 = dir + "/baked.ktx2", dds = dir + "/baked.dds";
  if (chain.status != quorvane::CompressionStatus::kOk ||
      quorvane::WriteContainerFile(ktx2.c_str(), view, {.kind = quorvane::ContainerKind::kKtx2})
              .status != quorvane::ContainerWriteStatus::kWritten ||
      quorvane::WriteContainerFile(dds.c_str(), view, {.kind = quorvane::ContainerKind::kDds})
              .status != quorvane::ContainerWriteStatus::kWritten)
    return times;
  quorvane::TextureOptions fast;
  fast.compression = TextureCompression::kEncoderFast;
  fast.mipmaps = true;
  quorvane::TextureOptions bc7 = fast;
  bc7.encoderFormat = BlockFormat::kBC7;
  quorvane::TextureOptions cached = fast;
  cached.bakedCache.folder = dir + "/cache";
  if (LoadOnce(bmp, cached, quorvane::CacheUse::kWritten) == 0) return times;
  auto once = [&](Baked way) {
    switch (way) {
      case Baked::kBare:
        return UploadBare(chain);
      case Baked::kKtx2:
        return LoadOnce(ktx2, {});
      case Baked::kDds:
        return LoadOnce(dds, {});
      case Baked::kBmpCached:
        return LoadOnce(bmp, cached, quorvane::CacheUse::kRead);
      case Baked::kBmpFast:
        return LoadOnce(bmp, fast);
      default:
        return LoadOnce(bmp, bc7);
    }
  };
  std::vector<double> measured[static_cast<int>(Baked::kCount)];
  for (int run = -1; run < runs; ++run) {
    for (int way = 0; way < static_cast<int>(Baked::kCount); ++way) {
      double milliseconds = once(static_cast<Baked>(way));
      if (milliseconds == 0) return BakedTimes{};
      if (run >= 0) measured[way].push_back(milliseconds);
    }
  }
  for (int way = 0; way < static_cast<int>(Baked::kCount); ++way)
    times.milliseconds[way] = Median(measured[way]);
  std::filesystem::remove(ktx2);
  std::filesystem::remove(dds);
  std::filesystem::remove_all(cached.bakedCache.folder);
  return times;
}

// The goals: each container within 1.5x the bare upload, and at most a
// tenth of the BMP's load; the BMP as BC7 within a second; the BMP through
// the cache at most a quarter.
void PrintBaked(int size, const BakedTimes& times, bool judge) {
  printf("\nBaked BC1 textures, %d x %d with every mip level, page cache warm\n", size, size);
  printf("%-36s %12s %10s %10s\n", "way", "median ms", "vs bare", "vs .bmp");
  for (int way = 0; way < static_cast<int>(Baked::kCount); ++way)
    printf("%-36s %12.2f %9.2fx %9.3fx\n", kBakedNames[way], times.milliseconds[way],
           times.milliseconds[way] / times.Of(Baked::kBare),
           times.milliseconds[way] / times.Of(Baked::kBmpFast));
  if (!judge) return;
  printf("\nGoals, baked textures:\n");
  for (Baked way : {Baked::kKtx2, Baked::kDds}) {
    double bare = times.Of(way) / times.Of(Baked::kBare);
    double bmp = times.Of(way) / times.Of(Baked::kBmpFast);
    printf("  %s: %.2fx the bare upload, goal <= 1.5x: %s; %.3fx the .bmp, goal <= 0.1x: %s\n",
           kBakedNames[static_cast<int>(way)], bare, Judged(bare <= 1.5), bmp, Judged(bmp <= 0.1));
  }
  double bc7 = times.Of(Baked::kBmpBc7);
  printf("  %s: %.0f ms on %d cores, goal <= %.0f ms: %s\n",
         kBakedNames[static_cast<int>(Baked::kBmpBc7)], bc7, quorvane::UsableCores(),
         kBc7TextureMilliseconds, Judged(bc7 <= kBc7TextureMilliseconds));
  double cached = times.Of(Baked::kBmpCached) / times.Of(Baked::kBmpFast);
  printf("  the .bmp through the baked cache: %.3fx the .bmp, goal <= 0.25x: %s\n", cached,
         Judged(cached <= 0.25));
}

std::string FileName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  bool containersOnly = false;
  int runs = 0;
  std::vector<std::string> photoPaths;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--smoke") == 0) {
      smoke = true;
    } else if (strncmp(argv[i], "--photo=", 8) == 0) {
      photoPaths.push_back(argv[i] + 8);
    } else if (strncmp(argv[i], "--runs=", 7) == 0) {
      runs = atoi(argv[i] + 7);
    } else if (strcmp(argv[i], "--containers-only") == 0) {
      containersOnly = true;
    } else {
      fprintf(stderr, "usage: %s [--smoke] [--photo=FILE]... [--runs=N] [--containers-only]\n",
              argv[0]);
      return 2;
    }
  }
  if (runs <= 0) runs = smoke ? 1 : 5;
  if (photoPaths.empty()) photoPaths.push_back(QUORVANE_DEFAULT_PHOTO);

  std::vector<TestPicture> photos;
  std::vector<std::string> photoNames;
  for (const std::string& path : photoPaths) {
    TestPicture read;
    if (!quorvane::test::ReadTestPicture(path.c_str(), read)) {
      fprintf(stderr, "%s: cannot read %s\n", argv[0], path.c_str());
      continue;
    }
    photos.push_back(Colour(read));
    photoNames.push_back(FileName(path));
  }
  std::string source = photoPaths[0];
  TestPicture tiled;
  if (photoNames.empty() || photoNames[0] != FileName(photoPaths[0])) {
    source = "a synthetic picture (text), " + photoPaths[0] + " unreadable";
    tiled = quorvane::test::MakeSynthetic(quorvane::test::Synthetic::kText, 256, 256, 3);
  } else {
    tiled = photos[0];
  }

  quorvane::EglSession session;
  if (const char* failure =
          quorvane::BeginEglSession(quorvane::EglProfile::kCompatibility, session)) {
    fprintf(stderr, "%s: %s\n", argv[0], failure);
    quorvane::EndEglSession(session);
    return 1;
  }
  char dir[] = "/tmp/texture-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;

  unsigned cores = static_cast<unsigned>(quorvane::UsableCores());
  printf("picture: %s, tiled; %u cores usable of %u; median of %d run(s); %s\n", source.c_str(),
         cores, std::thread::hardware_concurrency(), runs,
         reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  std::vector<Table> tables;
  std::vector<int> sizes(std::begin(kSizes), std::end(kSizes));
  if (smoke) sizes.assign(std::begin(kSmokeSizes), std::end(kSmokeSizes));
  int status = 0;
  Stages stages[2];
  CoreSpeed speed;
  for (int size : sizes) {
    std::string path = std::string(dir) + "/photo" + std::to_string(size) + ".bmp";
    TestPicture written = quorvane::test::Tile(tiled.View(), size, size);
    TestPicture picture;
    if (!WriteBmp(path, written) || !quorvane::test::ReadTestPicture(path.c_str(), picture) ||
        picture.pixels != written.pixels) {
      fprintf(stderr, "cannot write %s as it was made\n", path.c_str());
      status = 1;
      break;
    }
    if (size == sizes.back()) {
      BakedTimes baked = MeasureBaked(dir, path, picture, runs);
      if (baked.Of(Baked::kBare) == 0) {
        fprintf(stderr, "the baked textures failed to load\n");
        status = 1;
      } else {
        PrintBaked(size, baked, !smoke);
      }
      fflush(stdout);
    }
    if (containersOnly) {
      std::filesystem::remove(path);
      continue;
    }
    for (bool mipmaps : {false, true}) {
      Table table{size, mipmaps, {}};
      for (Way way : kWays)
        if (RunsIn(way, mipmaps))
          table.ways[static_cast<int>(way)] = Measure(way, path, picture, mipmaps, runs);
      PrintTable(table);
      fflush(stdout);
      for (Way way : kWays)
        if (RunsIn(way, mipmaps) && table.Of(way).milliseconds == 0) status = 1;
      tables.push_back(table);
    }
    if (size == sizes.back()) {
      for (bool mipmaps : {false, true}) {
        stages[mipmaps] = MeasureStages(path, mipmaps, runs);
        if (!stages[mipmaps].ok) status = 1;
      }
      PrintStages(size, stages[0], stages[1], tables[tables.size() - 2], tables.back());
      speed = MeasureCoreSpeed(picture, runs);
      PrintCoreSpeed(size, speed, cores, runs);
      fflush(stdout);
    }
    std::filesystem::remove(path);
  }
  if (containersOnly) {
    std::filesystem::remove_all(dir);
    quorvane::EndEglSession(session);
    return status;
  }
  std::vector<QualityRow> qualities = MeasureQualities(photoNames, photos, smoke ? 64 : 256);
  PrintQualities(qualities);
  for (const QualityRow& row : qualities)
    if (row.gl == 0) status = 1;
  if (!smoke && status == 0) PrintGoals(tables, speed, qualities, cores);
  std::filesystem::remove_all(dir);
  quorvane::EndEglSession(session);
  return status;
}
