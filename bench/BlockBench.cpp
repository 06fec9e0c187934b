// Measures the block compressor against stb_dxt in one run: our fast and
// best settings on one thread and on every core, stb_dxt's normal and high
// quality modes on one thread, on a photograph tiled up to 256 x 256,
// 1024 x 1024 and 4096 x 4096 (BC1) and on synthetic pictures of those
// sizes (text in BC1, alpha edges in BC3); best on one thread only up to
// 1024 x 1024. Then prints, for each case, the time per megapixel, the
// speed against stb_dxt's normal mode and the PSNR of each; and a table of
// the PSNR on each photograph at its own size and on every synthetic
// picture in every format.
//
//   block-bench [--smoke] [--bc7-only] [--photo=FILE]... [benchmark flags]
//
// Last, BC7 at each level of our encoder (RunBc7); --bc7-only runs that
// part alone.
// A photograph is a BMP, PCX or TGA our readers take; the first one is the
// one tiled up; without one, assets/texture.bmp. --smoke runs each case
// once on small pictures, to prove the program still builds and runs.
#include <benchmark/benchmark.h>
#include <quorvane/BlockCompression.h>
#include <quorvane/ImageReader.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Bc7.h"
#include "BlockPictures.h"

namespace {

using quorvane::BlockFormat;
using quorvane::CompressionQuality;
using quorvane::test::TestPicture;

const int kSizes[] = {256, 1024, 4096};
const int kSmokeSize = 67;  // not a multiple of 4
// Best on one thread at this size would take minutes.
const int kLargestBestOnOneThread = 1024;

struct Photo {
  std::string name;
  TestPicture picture;
};

bool ReadPhoto(const std::string& path, Photo& photo) {
  if (!quorvane::test::ReadTestPicture(path.c_str(), photo.picture)) {
    fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  photo.name = path.substr(path.find_last_of('/') + 1);
  return true;
}

// Grey as a luma mix, for BC4.
TestPicture Grey(const TestPicture& picture) {
  TestPicture grey{picture.width, picture.height, 1, {}};
  size_t pixels = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
  grey.pixels.resize(pixels);
  for (size_t i = 0; i < pixels; ++i) {
    const unsigned char* pixel =
        picture.pixels.data() + i * static_cast<size_t>(picture.components);
    grey.pixels[i] =
        static_cast<unsigned char>((77 * pixel[0] + 150 * pixel[1] + 29 * pixel[2]) >> 8);
  }
  return grey;
}

enum class Encoder { kFastOne, kFastAll, kBestOne, kBestAll, kStb, kStbHigh };
const Encoder kEncoders[] = {Encoder::kFastOne, Encoder::kFastAll, Encoder::kBestOne,
                             Encoder::kBestAll, Encoder::kStb,     Encoder::kStbHigh};

const char* EncoderName(Encoder encoder) {
  switch (encoder) {
    case Encoder::kFastOne:
      return "fast 1 thread";
    case Encoder::kFastAll:
      return "fast all threads";
    case Encoder::kBestOne:
      return "best 1 thread";
    case Encoder::kBestAll:
      return "best all threads";
    case Encoder::kStb:
      return "stb_dxt normal";
    case Encoder::kStbHigh:
      return "stb_dxt highqual";
  }
  return "";
}

std::vector<unsigned char> Encode(Encoder encoder, const TestPicture& picture, BlockFormat format) {
  if (encoder == Encoder::kStb || encoder == Encoder::kStbHigh)
    return quorvane::test::CompressWithStb(picture.View(), format, encoder == Encoder::kStbHigh);
  quorvane::CompressionOptions options;
  options.format = format;
  bool best = encoder == Encoder::kBestOne || encoder == Encoder::kBestAll;
  options.quality = best ? CompressionQuality::kBest : CompressionQuality::kFast;
  options.threads = encoder == Encoder::kFastOne || encoder == Encoder::kBestOne ? 1 : 0;
  quorvane::CompressionResult result = quorvane::CompressPicture(picture.View(), options);
  return result.status == quorvane::CompressionStatus::kOk ? result.levels[0].blocks
                                                           : std::vector<unsigned char>();
}

struct Case {
  std::string name;
  BlockFormat format;
  TestPicture picture;

  double Megapixels() const { return picture.width * static_cast<double>(picture.height) / 1e6; }
};

std::string BenchmarkName(const Case& c, Encoder encoder) {
  return c.name + "/" + EncoderName(encoder);
}

bool Runs(const Case& c, Encoder encoder) {
  return encoder != Encoder::kBestOne || c.picture.width <= kLargestBestOnOneThread;
}

// Each benchmark's milliseconds per picture.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        milliseconds_[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  double Milliseconds(const std::string& name) const {
    auto found = milliseconds_.find(name);
    return found == milliseconds_.end() ? 0 : found->second;
  }

 private:
  std::map<std::string, double> milliseconds_;
};

void PrintSpeedTable(const std::vector<Case>& cases, const CollectingReporter& reporter,
                     const std::map<std::string, std::vector<unsigned char>>& blocks) {
  printf("\n%d threads for \"all threads\"\n", quorvane::UsableCores());
  printf("%-26s %-18s %10s %14s %8s %8s\n", "case", "encoder", "ms/MP", "vs stb normal", "PSNR",
         "dPSNR");
  for (const Case& c : cases) {
    auto stb = blocks.find(BenchmarkName(c, Encoder::kStb));
    if (stb == blocks.end()) continue;
    double stbTime = reporter.Milliseconds(stb->first);
    double stbPsnr = quorvane::test::BlockPsnr(c.picture.View(), c.format, stb->second);
    for (Encoder encoder : kEncoders) {
      std::string name = BenchmarkName(c, encoder);
      double time = reporter.Milliseconds(name);
      if (time == 0 || !blocks.count(name)) continue;
      double psnr = quorvane::test::BlockPsnr(c.picture.View(), c.format, blocks.at(name));
      printf("%-26s %-18s %10.2f %13.2fx %8.3f %+8.3f\n", c.name.c_str(), EncoderName(encoder),
             time / c.Megapixels(), stbTime / time, psnr, psnr - stbPsnr);
    }
  }
}

void PrintQualityRow(const std::string& name, const TestPicture& picture, BlockFormat format) {
  double psnr[4];
  const Encoder encoders[] = {Encoder::kFastAll, Encoder::kBestAll, Encoder::kStb,
                              Encoder::kStbHigh};
  for (int i = 0; i < 4; ++i)
    psnr[i] =
        quorvane::test::BlockPsnr(picture.View(), format, Encode(encoders[i], picture, format));
  printf("%-28s %-4s %8.3f %8.3f %8.3f %8.3f %+8.3f %+8.3f\n", name.c_str(),
         quorvane::test::FormatName(format), psnr[0], psnr[1], psnr[2], psnr[3], psnr[0] - psnr[2],
         psnr[1] - psnr[2]);
}

void PrintQualityTable(const std::vector<Photo>& photos, int syntheticSize) {
  printf("\nPSNR (dB)\n%-28s %-4s %8s %8s %8s %8s %8s %8s\n", "picture", "fmt", "fast", "best",
         "stb", "stb-hq", "fast-stb", "best-stb");
  for (const Photo& photo : photos) {
    PrintQualityRow(photo.name, photo.picture, BlockFormat::kBC1);
    PrintQualityRow(photo.name + " grey", Grey(photo.picture), BlockFormat::kBC4);
  }
  for (quorvane::test::Synthetic kind : quorvane::test::kSynthetics) {
    for (BlockFormat format : quorvane::test::kFormats) {
      TestPicture picture = quorvane::test::MakeSynthetic(kind, syntheticSize, syntheticSize,
                                                          quorvane::DecodedComponents(format));
      PrintQualityRow(std::string(quorvane::test::SyntheticName(kind)) + " " +
                          std::to_string(syntheticSize) + "x" + std::to_string(syntheticSize),
                      picture, format);
    }
  }
}

// BC7: each photograph scaled to 1024 x 1024 as red green blue alpha with
// alpha 255, and the first with a radial alpha, at every level of our
// encoder on one thread, with stb_dxt's BC1 on the same pictures as the
// yardstick of speed. bc7enc, not packaged, measured on this machine
// beside stb_dxt: its speed as a share of stb_dxt's, its PSNR on the
// same pictures.
const int kBc7Side = 1024;
const double kBc7encFastestShare = 0.06, kBc7encFastestPsnr = 47.26;
const double kBc7encBestShare = 0.02, kBc7encBestPsnr = 47.67, kBc7encAlphaPsnr = 44.15;
const double kFastLevelMegapixels = 15, kFastLevelPsnr = 46.5;
const double kLargestTextureSeconds = 1;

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

std::vector<unsigned char> EncodeBc7(const TestPicture& picture, int level, int threads,
                                     bool mipmaps) {
  quorvane::CompressionOptions options;
  options.threads = threads;
  options.mipmaps = mipmaps;
  quorvane::CompressionResult result =
      quorvane::detail::CompressBc7AtLevel(picture.View(), options, level);
  return result.status == quorvane::CompressionStatus::kOk ? result.levels[0].blocks
                                                           : std::vector<unsigned char>();
}

// The PSNR of the block that fits worst, over the channels BlockPsnr counts.
double WorstBlockPsnr(const TestPicture& picture, const std::vector<unsigned char>& blocks) {
  std::vector<unsigned char> decoded;
  if (!quorvane::DecodeBlocks(BlockFormat::kBC7, picture.width, picture.height, blocks.data(),
                              blocks.size(), decoded))
    return 0;
  int channels = picture.components % 2 == 0 ? 4 : 3;
  double worst = 0;
  for (int by = 0; by < picture.height / 4; ++by) {
    for (int bx = 0; bx < picture.width / 4; ++bx) {
      double squares = 0;
      for (int y = 4 * by; y < 4 * by + 4; ++y)
        for (int x = 4 * bx; x < 4 * bx + 4; ++x)
          for (int c = 0; c < channels; ++c) {
            size_t at = static_cast<size_t>(y) * picture.width + x;
            double difference = picture.pixels[at * picture.components + c] - decoded[4 * at + c];
            squares += difference * difference;
          }
      worst = std::max(worst, squares / (16.0 * channels));
    }
  }
  return worst == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / worst);
}

double Seconds(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each level on one thread against stb_dxt's BC1, the fastest of three
// runs of each; the goals; then the fast level on every core on a tiled
// photograph of 4096 x 4096 with its mipmaps.
void RunBc7(const std::vector<Photo>& photos, bool smoke) {
  int side = smoke ? kSmokeSize : kBc7Side;
  std::vector<TestPicture> pictures;
  for (const Photo& photo : photos) pictures.push_back(ScaleToRgba(photo.picture, side));
  TestPicture alpha = WithRadialAlpha(pictures[0]);
  double megapixels = pictures.size() * side * static_cast<double>(side) / 1e6;
  int runs = smoke ? 1 : 3;
  auto fastest = [&](const std::function<void()>& work) {
    double best = 1e30;
    for (int run = 0; run < runs; ++run) best = std::min(best, Seconds(work));
    return best;
  };
  double stb = fastest([&] {
    for (const TestPicture& picture : pictures)
      quorvane::test::CompressWithStb(picture.View(), BlockFormat::kBC1, false);
  });
  double stbPsnr = 0;
  for (const TestPicture& picture : pictures)
    stbPsnr += quorvane::test::BlockPsnr(
                   picture.View(), BlockFormat::kBC1,
                   quorvane::test::CompressWithStb(picture.View(), BlockFormat::kBC1, false)) /
               pictures.size();
  printf("\nBC7, %zu photographs at %dx%d, one thread; stb_dxt normal BC1: %.1f Mpix/s, %.2f dB\n",
         pictures.size(), side, side, megapixels / stb, stbPsnr);
  printf("%-6s %9s %9s %9s %11s %11s\n", "level", "Mpix/s", "vs stb", "PSNR", "worst block",
         "alpha PSNR");
  struct Figures {
    double share, psnr, megapixelsPerSecond, alphaPsnr;
  };
  std::vector<Figures> figures;
  for (int level = 0; level < quorvane::detail::kBc7Levels; ++level) {
    std::vector<std::vector<unsigned char>> blocks(pictures.size());
    double seconds = fastest([&] {
      for (size_t i = 0; i < pictures.size(); ++i)
        blocks[i] = EncodeBc7(pictures[i], level, 1, false);
    });
    double psnr = 0, worst = 99;
    for (size_t i = 0; i < pictures.size(); ++i) {
      psnr += quorvane::test::BlockPsnr(pictures[i].View(), BlockFormat::kBC7, blocks[i]) /
              pictures.size();
      worst = std::min(worst, WorstBlockPsnr(pictures[i], blocks[i]));
    }
    double alphaPsnr = quorvane::test::BlockPsnr(alpha.View(), BlockFormat::kBC7,
                                                 EncodeBc7(alpha, level, 1, false));
    figures.push_back({stb / seconds, psnr, megapixels / seconds, alphaPsnr});
    printf("%-6d %9.2f %8.3fx %9.2f %8.2f dB %8.2f dB\n", level, megapixels / seconds,
           stb / seconds, psnr, worst, alphaPsnr);
  }
  auto met = [](bool ok) { return ok ? "met" : "MISSED"; };
  auto anyLevel = [&](auto test) {
    for (size_t level = 0; level < figures.size(); ++level)
      if (test(figures[level])) return static_cast<int>(level);
    return -1;
  };
  int asFastest = anyLevel([](const Figures& f) {
    return f.psnr >= kBc7encFastestPsnr && f.share >= 2 * kBc7encFastestShare;
  });
  int asBest = anyLevel(
      [](const Figures& f) { return f.psnr >= kBc7encBestPsnr && f.share >= kBc7encBestShare; });
  int asAlpha = anyLevel([](const Figures& f) { return f.alphaPsnr >= kBc7encAlphaPsnr; });
  printf(
      "goal: a level >= %.2f dB at >= %.2fx stb (bc7enc fastest at twice its speed): %s (level "
      "%d)\n",
      kBc7encFastestPsnr, 2 * kBc7encFastestShare, met(asFastest >= 0), asFastest);
  printf("goal: a level >= %.2f dB at >= %.2fx stb (bc7enc best): %s (level %d)\n", kBc7encBestPsnr,
         kBc7encBestShare, met(asBest >= 0), asBest);
  printf("goal: level 0 >= %.0f Mpix/s at >= %.1f dB: %s\n", kFastLevelMegapixels, kFastLevelPsnr,
         met(figures[0].megapixelsPerSecond >= kFastLevelMegapixels &&
             figures[0].psnr >= kFastLevelPsnr));
  printf("goal: alpha picture >= %.2f dB (bc7enc best): %s (level %d)\n", kBc7encAlphaPsnr,
         met(asAlpha >= 0), asAlpha);

  int large = smoke ? 2 * kSmokeSize : 4096;
  TestPicture tiled = quorvane::test::Tile(pictures[0].View(), large, large);
  double seconds = fastest([&] { EncodeBc7(tiled, 0, 0, true); });
  printf(
      "level 0 with mipmaps, %dx%d, %d threads: %.3f s (the compression of the %.0f s budget "
      "for reading, compressing and uploading)\n",
      large, large, quorvane::UsableCores(), seconds, kLargestTextureSeconds);
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false, bc7Only = false;
  std::vector<std::string> photoPaths;
  std::vector<char*> passed = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--smoke") == 0)
      smoke = true;
    else if (strcmp(argv[i], "--bc7-only") == 0)
      bc7Only = true;
    else if (strncmp(argv[i], "--photo=", 8) == 0)
      photoPaths.push_back(argv[i] + 8);
    else
      passed.push_back(argv[i]);
  }
  if (photoPaths.empty()) photoPaths.push_back(QUORVANE_DEFAULT_PHOTO);
  std::vector<Photo> photos(photoPaths.size());
  for (size_t i = 0; i < photos.size(); ++i)
    if (!ReadPhoto(photoPaths[i], photos[i])) return 1;

  if (bc7Only) {
    RunBc7(photos, smoke);
    return 0;
  }
  std::vector<Case> cases;
  std::vector<int> sizes(std::begin(kSizes), std::end(kSizes));
  if (smoke) sizes = {kSmokeSize};
  for (int size : sizes) {
    std::string side = std::to_string(size) + "x" + std::to_string(size);
    cases.push_back({"photo " + side + " BC1", BlockFormat::kBC1,
                     quorvane::test::Tile(photos[0].picture.View(), size, size)});
    cases.push_back(
        {"text " + side + " BC1", BlockFormat::kBC1,
         quorvane::test::MakeSynthetic(quorvane::test::Synthetic::kText, size, size, 3)});
    cases.push_back(
        {"alpha-edges " + side + " BC3", BlockFormat::kBC3,
         quorvane::test::MakeSynthetic(quorvane::test::Synthetic::kAlphaEdges, size, size, 4)});
  }

  int passedCount = static_cast<int>(passed.size());
  passed.push_back(nullptr);
  benchmark::Initialize(&passedCount, passed.data());
  if (benchmark::ReportUnrecognizedArguments(passedCount, passed.data())) return 2;
  std::map<std::string, std::vector<unsigned char>> blocks;
  for (const Case& c : cases) {
    for (Encoder encoder : kEncoders) {
      if (!Runs(c, encoder)) continue;
      std::string name = BenchmarkName(c, encoder);
      auto* benchmark = benchmark::RegisterBenchmark(
          name.c_str(), [&c, encoder, name, &blocks](benchmark::State& state) {
            std::vector<unsigned char> out;
            for (auto _ : state) {
              out = Encode(encoder, c.picture, c.format);
              if (out.empty()) state.SkipWithError("compression failed");
            }
            blocks[name] = std::move(out);
          });
      benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
      if (smoke) benchmark->Iterations(1);
    }
  }
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintSpeedTable(cases, reporter, blocks);
  PrintQualityTable(photos, smoke ? 64 : 256);
  RunBc7(photos, smoke);
  return 0;
}
