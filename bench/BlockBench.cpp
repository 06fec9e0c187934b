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
//   block-bench [--smoke] [--photo=FILE]... [benchmark flags]
//
// A photograph is a BMP, PCX or TGA our readers take; the first one is the
// one tiled up; without one, assets/texture.bmp. --smoke runs each case
// once on small pictures, to prove the program still builds and runs.
#include <benchmark/benchmark.h>
#include <quorvane/BlockCompression.h>
#include <quorvane/ImageReader.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BlockPictures.h"

namespace {

using quorvane::BlockFormat;
using quorvane::CompressionQuality;
using quorvane::test::TestPicture;

const int kSizes[] = {256, 1024, 4096};
// 67 = 16 * 4 + 3, so the last block of each row and column is only partly covered by the picture.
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
  // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, so the whole path becomes
  // the name.
  photo.name = path.substr(path.find_last_of('/') + 1);
  return true;
}

// Grey as a luma mix, for BC4.
TestPicture Grey(const TestPicture& picture) {
  // Reads the first three components of each pixel, so the picture needs at least three.
  TestPicture grey{picture.width, picture.height, 1, {}};
  size_t pixels = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
  grey.pixels.resize(pixels);
  for (size_t i = 0; i < pixels; ++i) {
    const unsigned char* pixel =
        picture.pixels.data() + i * static_cast<size_t>(picture.components);
    // The weights add up to 256, so the shift by 8 divides by their sum and the result stays
    // within a byte: white gives 255 * 256 >> 8 = 255, pure red 77 * 255 >> 8 = 76.
    grey.pixels[i] =
        static_cast<unsigned char>((77 * pixel[0] + 150 * pixel[1] + 29 * pixel[2]) >> 8);
  }
  return grey;
}

enum class Encoder { kFastOne, kFastAll, kBestOne, kBestAll, kStb, kStbHigh };
// The order in which each case's benchmarks are registered and its rows printed.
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

// Returns the blocks of the full-size level, or an empty vector when our compressor fails, which
// the benchmark loop reports as an error. The stb_dxt encoders return early, as the quality and
// thread options are for our compressor alone.
std::vector<unsigned char> Encode(Encoder encoder, const TestPicture& picture, BlockFormat format) {
  if (encoder == Encoder::kStb || encoder == Encoder::kStbHigh)
    return quorvane::test::CompressWithStb(picture.View(), format, encoder == Encoder::kStbHigh);
  quorvane::CompressionOptions options;
  options.format = format;
  bool best = encoder == Encoder::kBestOne || encoder == Encoder::kBestAll;
  options.quality = best ? CompressionQuality::kBest : CompressionQuality::kFast;
  // 0 stands for all threads here; the two one-thread encoders ask for exactly 1.
  options.threads = encoder == Encoder::kFastOne || encoder == Encoder::kBestOne ? 1 : 0;
  quorvane::CompressionResult result = quorvane::CompressPicture(picture.View(), options);
  return result.status == quorvane::CompressionStatus::kOk ? result.levels[0].blocks
                                                           : std::vector<unsigned char>();
}

struct Case {
  std::string name;
  BlockFormat format;
  TestPicture picture;

  // The cast makes the product a double before it is scaled: 1024 x 1024 gives 1.048576.
  double Megapixels() const { return picture.width * static_cast<double>(picture.height) / 1e6; }
};

// The key that ties a benchmark to its results: main registers and stores blocks under it, the
// reporter files times under it, and PrintSpeedTable looks both up by it, as in "text 256x256
// BC1/fast 1 thread". It has to be unique for each case and encoder.
std::string BenchmarkName(const Case& c, Encoder encoder) {
  return c.name + "/" + EncoderName(encoder);
}

// False only for the best setting on one thread above 1024 wide, so a 4096 x 4096 case runs five
// of the six encoders.
bool Runs(const Case& c, Encoder encoder) {
  return encoder != Encoder::kBestOne || c.picture.width <= kLargestBestOnOneThread;
}

// Each benchmark's milliseconds per picture.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps plain measurements and leaves out aggregates and failed runs, then passes everything on
  // for the usual console output. When a benchmark is repeated, the last repetition replaces the
  // earlier ones. The time comes in the benchmark's own unit, which is milliseconds because main
  // registers each one with kMillisecond. function_name lacks suffixes such as "/real_time", so it
  // equals BenchmarkName's result.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        milliseconds_[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // 0 means that no time was recorded under this name; PrintSpeedTable leaves such rows out.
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
    // Every row is relative to stb_dxt's normal mode, so a case whose baseline did not run, for
    // instance because of a benchmark filter, is left out whole.
    if (stb == blocks.end()) continue;
    double stbTime = reporter.Milliseconds(stb->first);
    double stbPsnr = quorvane::test::BlockPsnr(c.picture.View(), c.format, stb->second);
    for (Encoder encoder : kEncoders) {
      std::string name = BenchmarkName(c, encoder);
      double time = reporter.Milliseconds(name);
      // Skips encoders that Runs ruled out, that a filter dropped or that failed.
      if (time == 0 || !blocks.count(name)) continue;
      double psnr = quorvane::test::BlockPsnr(c.picture.View(), c.format, blocks.at(name));
      // The speed is the baseline's time over this one's, so above 1 is faster: 20 ms against 5 ms
      // prints 4.00x. A positive last column means a higher PSNR than the baseline's.
      printf("%-26s %-18s %10.2f %13.2fx %8.3f %+8.3f\n", c.name.c_str(), EncoderName(encoder),
             time / c.Megapixels(), stbTime / time, psnr, psnr - stbPsnr);
    }
  }
}

// Encodes the picture afresh instead of using the benchmarks' blocks, so this table is complete
// even when a filter leaves benchmarks out. The indices of psnr follow the order of encoders: the
// last two columns are fast and best, each minus stb_dxt's normal mode.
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
      // Made anew for each format, with as many components as that format decodes to.
      TestPicture picture = quorvane::test::MakeSynthetic(kind, syntheticSize, syntheticSize,
                                                          quorvane::DecodedComponents(format));
      PrintQualityRow(std::string(quorvane::test::SyntheticName(kind)) + " " +
                          std::to_string(syntheticSize) + "x" + std::to_string(syntheticSize),
                      picture, format);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  std::vector<std::string> photoPaths;
  // Collects the arguments for the benchmark library, which expects the program's name first; our
  // own two flags are kept out, since it would reject them as unrecognized.
  std::vector<char*> passed = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--smoke") == 0)
      smoke = true;
    else if (strncmp(argv[i], "--photo=", 8) == 0)
      photoPaths.push_back(argv[i] + 8);
    else
      passed.push_back(argv[i]);
  }
  if (photoPaths.empty()) photoPaths.push_back(QUORVANE_DEFAULT_PHOTO);
  std::vector<Photo> photos(photoPaths.size());
  // An unreadable photograph ends the program before anything is measured.
  for (size_t i = 0; i < photos.size(); ++i)
    if (!ReadPhoto(photoPaths[i], photos[i])) return 1;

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
  // Ends the array with a null as argv does; the count was taken before, so it does not include
  // it.
  passed.push_back(nullptr);
  benchmark::Initialize(&passedCount, passed.data());
  // Initialize has removed the flags it knows and lowered the count, so whatever is left is a
  // mistake in the command line.
  if (benchmark::ReportUnrecognizedArguments(passedCount, passed.data())) return 2;
  std::map<std::string, std::vector<unsigned char>> blocks;
  // The benchmarks registered here run later and refer to the elements of cases, so the vector
  // must not grow or change from this point until they have run.
  for (const Case& c : cases) {
    for (Encoder encoder : kEncoders) {
      if (!Runs(c, encoder)) continue;
      std::string name = BenchmarkName(c, encoder);
      // The encoder and the name are captured by value because they are gone when the benchmark
      // runs; the case and the block map outlive it and are captured by reference.
      auto* benchmark = benchmark::RegisterBenchmark(
          name.c_str(), [&c, encoder, name, &blocks](benchmark::State& state) {
            std::vector<unsigned char> out;
            for (auto _ : state) {
              out = Encode(encoder, c.picture, c.format);
              if (out.empty()) state.SkipWithError("compression failed");
            }
            // Stored after the timed loop, so it does not count towards the time. The library may
            // call this function several times while it looks for an iteration count, and the last
            // call's blocks stay.
            blocks[name] = std::move(out);
          });
      // Wall time, because the CPU time measured by default is the calling thread's and would miss
      // work done on other threads.
      benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
      if (smoke) benchmark->Iterations(1);
    }
  }
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Needs the finished run: the reporter then holds the times and the map the blocks.
  PrintSpeedTable(cases, reporter, blocks);
  PrintQualityTable(photos, smoke ? 64 : 256);
  return 0;
}
