// Measures the texture manager's ways in side by side in one run, in a
// surfaceless EGL context: LoadTexture with `compress`, LoadTextureFile
// compressed by the GL and by our encoder (fast and best), SOIL's DXT
// compression where SOIL was found, and stb_dxt on one thread (compression
// only, no file, no GL). Each reads a 24-bit BMP of a photograph tiled up
// to 256 x 256, 1024 x 1024 and 4096 x 4096, with and without mipmaps.
// Prints, a table a size, each one's median time, its speed against
// LoadTexture and the PSNR of level 0 as the GL stores it, read back and
// decoded; then whether the goals are met in this run.
//
//   texture-bench [--smoke] [--photo=FILE] [--runs=N]
//
// The photograph is a BMP, PCX or TGA our readers take; without one,
// assets/texture.bmp; where that cannot be read, a synthetic picture.
// --smoke makes small pictures, runs each once and judges no goal, to prove
// the program still builds and runs.
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <quorvane/BlockCompression.h>
#include <quorvane/ImageReader.h>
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

void PrintGoals(const std::vector<Table>& tables, unsigned cores) {
  printf("\nGoals (%u cores):\n", cores);
  for (const Table& table : tables) {
    if (table.size != kGoalSize || table.mipmaps) continue;
    double ratio = table.Of(Way::kFirst).milliseconds / table.Of(Way::kFast).milliseconds;
    double needed = cores >= 15 ? 10 : cores <= 2 ? 3 : 0;
    if (needed == 0)
      printf(
          "  speed: fast at %d x %d is %.2fx LoadTexture; the goal names 15 and 2 cores only,"
          " not judged at %u\n",
          kGoalSize, kGoalSize, ratio, cores);
    else
      printf("  speed: fast at %d x %d is %.2fx LoadTexture, goal %.0fx on %u cores: %s\n",
             kGoalSize, kGoalSize, ratio, needed, cores, ratio >= needed ? "met" : "MISSED");
  }
  for (const Table& table : tables) {
    double fast = table.Of(Way::kFast).psnr, gl = table.Of(Way::kByGl).psnr;
    printf("  quality: %d x %d %s: fast %.3f dB, the GL %.3f dB: %s\n", table.size, table.size,
           table.mipmaps ? "mipmaps" : "no mipmaps", fast, gl, fast >= gl ? "met" : "MISSED");
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  int runs = 0;
  std::string photoPath = QUORVANE_DEFAULT_PHOTO;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--smoke") == 0) {
      smoke = true;
    } else if (strncmp(argv[i], "--photo=", 8) == 0) {
      photoPath = argv[i] + 8;
    } else if (strncmp(argv[i], "--runs=", 7) == 0) {
      runs = atoi(argv[i] + 7);
    } else {
      fprintf(stderr, "usage: %s [--smoke] [--photo=FILE] [--runs=N]\n", argv[0]);
      return 2;
    }
  }
  if (runs <= 0) runs = smoke ? 1 : 5;

  TestPicture photo;
  std::string source = photoPath;
  if (!quorvane::test::ReadTestPicture(photoPath.c_str(), photo)) {
    source = "a synthetic picture (text), " + photoPath + " unreadable";
    photo = quorvane::test::MakeSynthetic(quorvane::test::Synthetic::kText, 256, 256, 3);
  }
  photo = Colour(photo);

  quorvane::EglSession session;
  if (const char* failure =
          quorvane::BeginEglSession(quorvane::EglProfile::kCompatibility, session)) {
    fprintf(stderr, "%s: %s\n", argv[0], failure);
    quorvane::EndEglSession(session);
    return 1;
  }
  char dir[] = "/tmp/texture-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;

  unsigned cores = std::thread::hardware_concurrency();
  printf("picture: %s, tiled; %u cores; median of %d run(s); %s\n", source.c_str(), cores, runs,
         reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  std::vector<Table> tables;
  std::vector<int> sizes(std::begin(kSizes), std::end(kSizes));
  if (smoke) sizes.assign(std::begin(kSmokeSizes), std::end(kSmokeSizes));
  int status = 0;
  for (int size : sizes) {
    std::string path = std::string(dir) + "/photo" + std::to_string(size) + ".bmp";
    TestPicture written = quorvane::test::Tile(photo.View(), size, size);
    TestPicture picture;
    if (!WriteBmp(path, written) || !quorvane::test::ReadTestPicture(path.c_str(), picture) ||
        picture.pixels != written.pixels) {
      fprintf(stderr, "cannot write %s as it was made\n", path.c_str());
      status = 1;
      break;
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
    std::filesystem::remove(path);
  }
  if (!smoke && status == 0) PrintGoals(tables, cores);
  std::filesystem::remove_all(dir);
  quorvane::EndEglSession(session);
  return status;
}
