// Measures the mipmap filters side by side in one run: the time of every
// filter's levels of a 4096 x 4096 photograph tiled up (colour, and sRGB
// colour with alpha weighted), on every core, the runs of the filters
// taking turns; the share of pixels passing an alpha test at each level of
// an alpha-tested picture (the photograph's luma thresholded where a third
// passes), plain and with coverage kept; and, with --out=DIR, a 512 x 512
// photograph and every filter's levels of it written to DIR for
// bench/plot_mipmaps.py, which works out levels in double precision, gives
// each level's PSNR against them and draws docs/mipmaps.png.
//
//   mipmap-bench [--smoke] [--photo=FILE] [--runs=N] [--out=DIR]
//
// Without a photograph, assets/texture.bmp. --smoke makes small pictures
// and runs each once, judging no goal, to prove the program still runs.
#include <quorvane/BlockCompression.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BlockPictures.h"

namespace {

using quorvane::MipmapFilter;
using quorvane::MipmapOptions;
using quorvane::test::TestPicture;

const MipmapFilter kFilters[] = {MipmapFilter::kBox, MipmapFilter::kKaiser, MipmapFilter::kLanczos3,
                                 MipmapFilter::kMitchell};
const char* const kFilterNames[] = {"box", "kaiser", "lanczos3", "mitchell"};
// The most a sharper filter may take, in box filter times.
const double kGoalRatio = 3;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The photograph's luma as alpha, 255 where it is among the brightest third
// and 0 elsewhere: leaves and sky, as an alpha-tested picture has them.
TestPicture Thresholded(const TestPicture& photo) {
  std::vector<int> luma;
  for (size_t i = 0; i < photo.pixels.size(); i += static_cast<size_t>(photo.components))
    luma.push_back((77 * photo.pixels[i] + 150 * photo.pixels[i + 1] + 29 * photo.pixels[i + 2]) >>
                   8);
  std::vector<int> sorted = luma;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() * 2 / 3, sorted.end());
  int cut = sorted[sorted.size() * 2 / 3];
  TestPicture picture{photo.width, photo.height, 4, {}};
  for (size_t i = 0; i < luma.size(); ++i) {
    const unsigned char* pixel = photo.pixels.data() + i * static_cast<size_t>(photo.components);
    picture.pixels.insert(
        picture.pixels.end(),
        {pixel[0], pixel[1], pixel[2], static_cast<unsigned char>(luma[i] > cut ? 255 : 0)});
  }
  return picture;
}

double PassingShare(const unsigned char* pixels, size_t count, int reference) {
  size_t passing = 0;
  for (size_t i = 0; i < count; ++i) passing += pixels[4 * i + 3] >= reference;
  return 100.0 * static_cast<double>(passing) / static_cast<double>(count);
}

bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  bool written = file && fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (file && fclose(file) != 0) written = false;
  if (!written) fprintf(stderr, "cannot write %s\n", path.c_str());
  return written;
}

struct Speed {
  const char* name;
  MipmapOptions options;
};

// Each filter's median time, the runs of the filters taking turns so that
// a change in the machine's load falls on all of them alike.
bool PrintSpeeds(const TestPicture& picture, int runs, bool judge) {
  const Speed kinds[] = {{"colour", {}},
                         {"sRGB colour, alpha weighted", {.srgb = true, .alphaWeighted = true}}};
  bool met = true;
  for (const Speed& kind : kinds) {
    TestPicture source = picture;
    if (kind.options.alphaWeighted) source = Thresholded(picture);
    std::vector<double> times[4];
    for (int run = 0; run < runs; ++run) {
      for (int f = 0; f < 4; ++f) {
        MipmapOptions options = kind.options;
        options.filter = kFilters[f];
        auto start = std::chrono::steady_clock::now();
        quorvane::MipmapResult result = quorvane::MakeMipmaps(source.View(), options);
        times[f].push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        if (result.status != quorvane::CompressionStatus::kOk) return false;
      }
    }
    printf("\n%d x %d %s, every level, %d cores, median of %d\n", source.width, source.height,
           kind.name, quorvane::UsableCores(), runs);
    printf("%-10s %10s %10s %s\n", "filter", "ms", "/ box", "goal");
    double box = Median(times[0]);
    for (int f = 0; f < 4; ++f) {
      double ms = Median(times[f]), ratio = ms / box;
      bool goal = kFilters[f] == MipmapFilter::kKaiser || kFilters[f] == MipmapFilter::kLanczos3;
      const char* verdict = !goal || !judge       ? ""
                            : ratio <= kGoalRatio ? "<= 3: met"
                                                  : "<= 3: missed";
      if (goal && judge && ratio > kGoalRatio) met = false;
      printf("%-10s %10.1f %10.2f %s\n", kFilterNames[f], ms, ratio, verdict);
    }
  }
  return met;
}

bool PrintCoverage(const TestPicture& photo, bool judge) {
  TestPicture picture = Thresholded(photo);
  const int reference = 128;  // alpha / 255 >= 0.5
  size_t pixels = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
  double share = PassingShare(picture.pixels.data(), pixels, reference);
  printf("\nalpha test at 0.5, %% of pixels passing, %d x %d thresholded luma (level 0: %.2f %%)\n",
         picture.width, picture.height, share);
  printf("%-10s", "level");
  for (const char* name : kFilterNames) printf(" %10s %10s", name, "kept");
  printf("\n");
  quorvane::MipmapResult results[4][2];
  for (int f = 0; f < 4; ++f)
    for (int kept = 0; kept < 2; ++kept)
      results[f][kept] = quorvane::MakeMipmaps(
          picture.View(), {.filter = kFilters[f], .alphaTestReference = kept ? 0.5f : 0});
  bool met = true;
  for (size_t level = 0; level < results[0][0].levels.size(); ++level) {
    const quorvane::PictureLevel& size = results[0][0].levels[level];
    size_t count = static_cast<size_t>(size.width) * static_cast<size_t>(size.height);
    char name[32];
    snprintf(name, sizeof name, "%dx%d", size.width, size.height);
    printf("%-10s", name);
    for (int f = 0; f < 4; ++f) {
      for (int kept = 0; kept < 2; ++kept) {
        double got = PassingShare(results[f][kept].levels[level].pixels.data(), count, reference);
        if (kept && count >= 64 && std::abs(got - share) > 1) met = false;
        printf(" %10.2f", got);
      }
    }
    printf("\n");
  }
  if (judge)
    printf("goal: every kept level of 64 pixels or more within 1 point of level 0: %s\n",
           met ? "met" : "missed");
  return met || !judge;
}

// The picture and every filter's levels, for bench/plot_mipmaps.py.
bool WriteLevels(const TestPicture& photo, const std::string& dir) {
  TestPicture picture = quorvane::test::Tile(photo.View(), 512, 512);
  if (!WriteFile(dir + "/picture-512x512x3.raw", picture.pixels)) return false;
  for (int f = 0; f < 4; ++f) {
    for (bool srgb : {false, true}) {
      quorvane::MipmapResult result =
          quorvane::MakeMipmaps(picture.View(), {.filter = kFilters[f], .srgb = srgb});
      std::vector<unsigned char> bytes;
      for (const quorvane::PictureLevel& level : result.levels)
        bytes.insert(bytes.end(), level.pixels.begin(), level.pixels.end());
      std::string name = std::string(kFilterNames[f]) + (srgb ? "-srgb" : "");
      if (!WriteFile(dir + "/levels-" + name + ".raw", bytes)) return false;
    }
  }
  TestPicture alpha = Thresholded(quorvane::test::Tile(photo.View(), 1024, 1024));
  for (int kept = 0; kept < 2; ++kept) {
    quorvane::MipmapResult result = quorvane::MakeMipmaps(
        alpha.View(), {.filter = MipmapFilter::kKaiser, .alphaTestReference = kept ? 0.5f : 0});
    std::vector<unsigned char> shares;
    std::string text;
    text += std::to_string(PassingShare(alpha.pixels.data(), 1024 * 1024, 128)) + "\n";
    for (const quorvane::PictureLevel& level : result.levels)
      text += std::to_string(level.width) + " " +
              std::to_string(PassingShare(level.pixels.data(),
                                          static_cast<size_t>(level.width) * level.height, 128)) +
              "\n";
    if (!WriteFile(dir + (kept ? "/coverage-kept.txt" : "/coverage-plain.txt"),
                   std::vector<unsigned char>(text.begin(), text.end())))
      return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  int runs = 5;
  std::string photoPath = QUORVANE_DEFAULT_PHOTO, out;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--smoke") == 0) {
      smoke = true;
    } else if (strncmp(argv[i], "--photo=", 8) == 0) {
      photoPath = argv[i] + 8;
    } else if (strncmp(argv[i], "--runs=", 7) == 0) {
      runs = std::max(1, atoi(argv[i] + 7));
    } else if (strncmp(argv[i], "--out=", 6) == 0) {
      out = argv[i] + 6;
    } else {
      fprintf(stderr, "usage: %s [--smoke] [--photo=FILE] [--runs=N] [--out=DIR]\n", argv[0]);
      return 2;
    }
  }
  TestPicture photo;
  if (!quorvane::test::ReadTestPicture(photoPath.c_str(), photo) || photo.components < 3) {
    fprintf(stderr, "cannot read %s as colour\n", photoPath.c_str());
    return 1;
  }
  int size = smoke ? 67 : 4096;
  if (smoke) runs = 1;
  TestPicture picture = quorvane::test::Tile(photo.View(), size, size);
  bool met = PrintSpeeds(picture, runs, !smoke);
  met = PrintCoverage(quorvane::test::Tile(photo.View(), smoke ? 67 : 1024, smoke ? 67 : 1024),
                      !smoke) &&
        met;
  if (!out.empty() && !WriteLevels(photo, out)) return 1;
  printf("\ngoals: %s\n", smoke ? "not judged (smoke run)" : met ? "all met" : "some missed");
  return 0;
}
