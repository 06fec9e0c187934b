// Measures every reader on every kind of file it reads against the least
// work any reader must do (the floor) and against stb_image, then prints a
// table of the figures and the peak memory of one decode per case; then
// the readers on the file already in memory against the floor there, a
// table of its own; then the options API (ReadImage) against the classic readers
// on the path and in memory; then ReadImage from a pipe, for the files
// whose end the reader needs, against a bare read loop over such a pipe.
// Every reader and floor runs on fresh pages and on warm ones, which the
// allocator hands back already mapped; the pipes on fresh pages only.
//
//   reader-bench [--size=N] [--keep] [--smoke] [benchmark flags]
//
// --smoke decodes small pictures once each, to prove the program still
// builds and runs. For the peak memory the program runs itself once per
// case with --peak=CASE --dir=DIR, and for the figures on warm pages once
// with --pages=warm --dir=DIR, which prints the medians.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <quorvane/ImageDecode.h>
#include <quorvane/ImageReader.h>
#include <spawn.h>
#include <stb/stb_image.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Decoding.h"
#include "PixelOps.h"
#include "TestFiles.h"

extern char** environ;

namespace quorvane {
namespace {

const uint32_t kPictureSize = 4096;
const uint32_t kSmokePictureSize = 67;  // odd, so that rows need padding
const double kMiB = 1024.0 * 1024.0;
const char* const kPictureNames[] = {"smooth", "noise"};
const char* const kDecoderNames[] = {"floor",      "ours",   "stb",           "memory-floor",
                                     "memory",     "second", "second-memory", "second-small-pages",
                                     "pipe-floor", "pipe"};
// kSecond and kSecondMemory: ReadImage on the path or in memory, where kOurs
// and kMemory are the classic API's readers; kSecondSmallPages: ReadImage on
// the path with hugePages off, every picture on 4 KiB pages as before
// pictures had huge pages. kPipe: ReadImage on a pipe that a thread feeds
// with the file as `cat` would; kPipeFloor: a bare 64 KiB read loop over
// such a pipe.
enum Decoder {
  kFloor,
  kOurs,
  kStb,
  kMemoryFloor,
  kMemory,
  kSecond,
  kSecondMemory,
  kSecondSmallPages,
  kPipeFloor,
  kPipe
};
const Decoder kDecoders[] = {kFloor,     kOurs,   kStb,          kMemoryFloor,
                             kMemory,    kSecond, kSecondMemory, kSecondSmallPages,
                             kPipeFloor, kPipe};
// Fresh: every picture-sized block is new pages, as in a program that loads
// its texture once. Warm: the allocator hands back a block already mapped
// and touched, as in a program loading many textures.
enum Pages { kFresh, kWarm };

// glibc's dynamic threshold would rise after the first free and keep
// blocks under 32 MiB in the heap: a fixed one sends every picture to
// mmap. Without mmap and with no trimming, a freed picture stays mapped
// for the next decode. Set once for a process: a heap grown on warm pages
// would serve the fresh ones' pictures from its free blocks, so warm pages
// are measured in a process of their own.
void UsePages(Pages pages) {
  if (pages == kFresh) {
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
  } else {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
}

struct Case {
  const FileKind* kind;
  std::string picture;
  std::string path;
  uint64_t pixels;
  uint64_t fileBytes;

  uint64_t DecodedBytes() const { return pixels * kind->components; }
  // stb_image reads no PCX and no run-length BMP.
  bool StbReads() const {
    return kind->container != Container::kPcx &&
           !(kind->container == Container::kBmp && kind->compressed && kind->indexed);
  }
  // stb_image widens 5 and 6-bit channels by repeating their bits, where
  // ours scales them; the pictures differ by one here and there.
  bool StbScalesAsOurs() const {
    return !(kind->container == Container::kBmp && kind->variant == 16);
  }
  std::string Name() const { return std::string(kind->id) + "/" + picture; }
  // The files whose end the reader needs: a TGA with alpha for its
  // extension area, an 8-bit PCX for its palette.
  bool PipeCase() const {
    return strcmp(kind->id, "tga2-32") == 0 || strcmp(kind->id, "pcx1-palette") == 0;
  }
};

const char* Extension(Container container) {
  switch (container) {
    case Container::kBmp:
      return ".bmp";
    case Container::kPcx:
      return ".pcx";
    case Container::kTga:
      return ".tga";
  }
  return "";
}

std::vector<Case> ListCases(const std::string& dir, uint32_t size) {
  std::vector<Case> cases;
  for (const char* picture : kPictureNames)
    for (const FileKind& kind : kFileKinds)
      cases.push_back({&kind, picture,
                       dir + "/" + kind.id + "-" + picture + Extension(kind.container),
                       static_cast<uint64_t>(size) * size, 0});
  return cases;
}

// The file bytes the floor reads a compressed or colour-mapped file into,
// and the decoded bytes the floor in memory copies from for such a file;
// allocated and touched once, so that only the picture's pages are fresh.
Bytes g_floorScratch;
Bytes g_floorPicture;

void SizeFloorBuffers(const std::vector<Case>& cases) {
  uint64_t largestFile = 0, largestPicture = 0;
  for (const Case& c : cases) {
    largestFile = std::max(largestFile, c.fileBytes);
    largestPicture = std::max(largestPicture, c.DecodedBytes());
  }
  g_floorScratch.assign(largestFile, 1);
  g_floorPicture.assign(largestPicture, 1);
}

// The floor: open the file, take its bytes and fill a picture-sized buffer
// allocated as a reader allocates a picture the file can fill. A file
// stored as decoded is read with one fread straight into that buffer; any
// other is read whole into the scratch buffer and the picture is filled by
// one memcpy of a decoded picture held aside: a plain copy, the least a
// reader writing the picture does.
bool DecodeFloor(const Case& c) {
  FILE* file = fopen(c.path.c_str(), "rb");
  if (!file) return false;
  unsigned char* picture =
      static_cast<unsigned char*>(detail::AllocateFilledPicture(c.DecodedBytes(), true));
  bool ok = picture != nullptr;
  if (ok && StoredAsDecoded(*c.kind)) {
    ok = fseek(file, static_cast<long>(PixelDataOffset(*c.kind)), SEEK_SET) == 0 &&
         fread(picture, 1, c.DecodedBytes(), file) == c.DecodedBytes();
  } else if (ok) {
    ok = fread(g_floorScratch.data(), 1, c.fileBytes, file) == c.fileBytes;
    memcpy(picture, g_floorPicture.data(), c.DecodedBytes());
  }
  benchmark::DoNotOptimize(picture);
  benchmark::ClobberMemory();
  free(picture);
  fclose(file);
  return ok;
}

// The floor in memory, where the file already is: a picture-sized buffer
// allocated as a reader allocates a picture the file can fill, filled by
// one memcpy of the picture's bytes: the file's pixels for a file stored as
// decoded, a decoded picture held aside for any other.
bool DecodeMemoryFloor(const Case& c, const Bytes& file) {
  unsigned char* picture =
      static_cast<unsigned char*>(detail::AllocateFilledPicture(c.DecodedBytes(), true));
  if (!picture) return false;
  const unsigned char* pixels =
      StoredAsDecoded(*c.kind) ? file.data() + PixelDataOffset(*c.kind) : g_floorPicture.data();
  memcpy(picture, pixels, c.DecodedBytes());
  benchmark::DoNotOptimize(picture);
  benchmark::ClobberMemory();
  free(picture);
  return true;
}

// The read end of a pipe that `feeder` fills with the file at `path` in
// pieces of 64 KiB and then closes; null when there is no pipe.
FILE* OpenFedPipe(const std::string& path, std::thread* feeder) {
  int ends[2];
  if (pipe(ends) != 0) return nullptr;
  *feeder = std::thread([path, in = ends[1]] {
    FILE* file = fopen(path.c_str(), "rb");
    std::vector<unsigned char> piece(1 << 16);
    size_t got = 0;
    while (file && (got = fread(piece.data(), 1, piece.size(), file)) > 0)
      for (size_t done = 0; done < got;) {
        ssize_t wrote = write(in, piece.data() + done, got - done);
        if (wrote <= 0) break;
        done += static_cast<size_t>(wrote);
      }
    if (file) fclose(file);
    close(in);
  });
  return fdopen(ends[0], "rb");
}

// The floor on a pipe: the file read through one, 64 KiB at a time.
bool DecodePipeFloor(const Case& c) {
  std::thread feeder;
  FILE* pipe = OpenFedPipe(c.path, &feeder);
  if (!pipe) return false;
  std::vector<unsigned char> piece(1 << 16);
  uint64_t total = 0;
  ssize_t got;
  while ((got = read(fileno(pipe), piece.data(), piece.size())) > 0) total += got;
  benchmark::DoNotOptimize(piece.data());
  fclose(pipe);
  feeder.join();
  return total == c.fileBytes;
}

// Our reader on the path or on `file` in memory, or stb_image asked for the
// components ours hands out, so that both produce the same picture.
// Returns the pixels, or null on failure.
unsigned char* DecodeWith(Decoder decoder, const Case& c, const Bytes& file) {
  int width = 0, height = 0, components = 0;
  if (decoder == kStb)
    return stbi_load(c.path.c_str(), &width, &height, &components, c.kind->components);
  if (decoder == kPipe) {
    std::thread feeder;
    FILE* pipe = OpenFedPipe(c.path, &feeder);
    if (!pipe) return nullptr;
    ImageResult result = ReadImage(ImageSource::File(pipe, c.path.c_str()));
    fclose(pipe);
    feeder.join();
    if (result.Loaded() && result.components == c.kind->components) return result.pixels;
    free(result.pixels);
    return nullptr;
  }
  if (decoder == kSecond || decoder == kSecondMemory || decoder == kSecondSmallPages ||
      OptionsApiOnly(*c.kind)) {
    // The reader chosen by the name's suffix, as the classic API's is.
    bool memory = decoder == kSecondMemory || decoder == kMemory;
    ImageResult result =
        ReadImage(memory ? ImageSource::Memory(file.data(), file.size(), c.path.c_str())
                         : ImageSource::Path(c.path.c_str()),
                  {.hugePages = decoder != kSecondSmallPages});
    if (result.Loaded() && result.components == c.kind->components) return result.pixels;
    free(result.pixels);
    return nullptr;
  }
  const char* extension = Extension(c.kind->container);
  unsigned char* pixels = nullptr;
  int ok =
      decoder == kMemory
          ? ChooseMemoryImageReader(extension)(file.data(), file.size(), c.path.c_str(), &pixels,
                                               &width, &height, &components)
          : ChooseImageReader(extension)(c.path.c_str(), &pixels, &width, &height, &components);
  if (!ok) return nullptr;
  if (components != c.kind->components) {
    free(pixels);
    return nullptr;
  }
  return pixels;
}

// `file` is the file's bytes for the decoders from memory.
bool DecodeOnce(Decoder decoder, const Case& c, const Bytes& file) {
  if (decoder == kFloor) return DecodeFloor(c);
  if (decoder == kMemoryFloor) return DecodeMemoryFloor(c, file);
  if (decoder == kPipeFloor) return DecodePipeFloor(c);
  unsigned char* pixels = DecodeWith(decoder, c, file);
  benchmark::DoNotOptimize(pixels);
  if (decoder == kStb)
    stbi_image_free(pixels);
  else
    free(pixels);
  return pixels != nullptr;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return fclose(file) == 0 && ok;
}

// stb_image hands out the top row first; ours the bottom row first.
bool SamePicture(const unsigned char* topFirst, const Bytes& bottomFirst, uint32_t size,
                 int components) {
  size_t rowBytes = static_cast<size_t>(size) * components;
  for (uint32_t y = 0; y < size; ++y)
    if (memcmp(topFirst + (size - 1 - y) * rowBytes, &bottomFirst[y * rowBytes], rowBytes) != 0)
      return false;
  return true;
}

// Writes every file and checks that our reader and stb_image decode each to
// the picture it was made from, so that no figure measures a broken path.
bool MakeFiles(std::vector<Case>* cases, uint32_t size) {
  for (const char* pictureName : kPictureNames) {
    Picture picture =
        std::string(pictureName) == "smooth" ? MakeSmoothPicture(size) : MakeNoisePicture(size);
    for (Case& c : *cases) {
      if (c.picture != pictureName) continue;
      Bytes file = EncodeFile(*c.kind, picture);
      c.fileBytes = file.size();
      if (!WriteFile(c.path, file)) {
        fprintf(stderr, "cannot write %s\n", c.path.c_str());
        return false;
      }
      Bytes expected = ExpectedPixels(*c.kind, picture);
      bool oursRight = true;
      for (Decoder decoder : {kOurs, kMemory, kSecond, kSecondMemory, kPipe}) {
        if (decoder == kPipe && !c.PipeCase()) continue;
        unsigned char* ours = DecodeWith(decoder, c, file);
        oursRight = oursRight && ours && memcmp(ours, expected.data(), expected.size()) == 0;
        free(ours);
      }
      bool stbRight = true;
      if (c.StbReads()) {
        unsigned char* stb = DecodeWith(kStb, c, file);
        stbRight =
            stb && (!c.StbScalesAsOurs() || SamePicture(stb, expected, size, c.kind->components));
        stbi_image_free(stb);
      }
      if (!oursRight || !stbRight) {
        fprintf(stderr, "%s: %s decodes to another picture\n", c.Name().c_str(),
                oursRight ? "stb_image" : "our reader");
        return false;
      }
    }
  }
  SizeFloorBuffers(*cases);
  return true;
}

// Collects the median time of every benchmark while the console shows them.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      std::string name = run.run_name.function_name;
      if (run.error_occurred) {
        failed_.push_back(name);
      } else if (run.run_type == Run::RT_Iteration) {
        times_[name].push_back(run.GetAdjustedRealTime());
      } else if (run.aggregate_name == "median") {
        medians_[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Milliseconds per decode, or 0 when the benchmark did not run.
  double Milliseconds(const std::string& name) const {
    auto median = medians_.find(name);
    if (median != medians_.end()) return median->second;
    auto found = times_.find(name);
    if (found == times_.end()) return 0;
    std::vector<double> times = found->second;
    std::sort(times.begin(), times.end());
    size_t n = times.size();
    return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  }

  const std::vector<std::string>& Failed() const { return failed_; }

  // Each median as a line of its name and milliseconds, and back: how the
  // warm pages' process hands its figures over.
  void PrintMedians(FILE* out) const {
    for (const auto& [name, median] : medians_) fprintf(out, "%s %.6f\n", name.c_str(), median);
    for (const auto& [name, times] : times_)
      if (!medians_.count(name)) fprintf(out, "%s %.6f\n", name.c_str(), Milliseconds(name));
  }
  void AddMedians(const std::string& lines) {
    size_t at = 0;
    while (at < lines.size()) {
      size_t end = lines.find('\n', at);
      std::string line = lines.substr(at, end - at);
      size_t space = line.rfind(' ');
      if (space != std::string::npos)
        medians_[line.substr(0, space)] = atof(line.c_str() + space + 1);
      at = end == std::string::npos ? lines.size() : end + 1;
    }
  }

 private:
  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, double> medians_;
  std::vector<std::string> failed_;
};

std::string BenchmarkName(const Case& c, Decoder decoder, Pages pages = kFresh) {
  return c.Name() + "/" + kDecoderNames[decoder] + (pages == kWarm ? "-warm" : "");
}

// The whole file at `path`, or nothing when it cannot be read.
Bytes ReadWholeFile(const std::string& path) {
  Bytes bytes;
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return bytes;
  unsigned char piece[1 << 16];
  size_t got;
  while ((got = fread(piece, 1, sizeof piece, file)) > 0)
    bytes.insert(bytes.end(), piece, piece + got);
  fclose(file);
  return bytes;
}

void RegisterCases(const std::vector<Case>& cases, bool smoke, Pages pages) {
  for (const Case& c : cases) {
    for (Decoder decoder : kDecoders) {
      // stb_image is the peer on fresh pages only.
      if (decoder == kStb && (!c.StbReads() || pages == kWarm)) continue;
      bool piped = decoder == kPipeFloor || decoder == kPipe;
      if (piped && (!c.PipeCase() || pages == kWarm)) continue;
      auto* benchmark = benchmark::RegisterBenchmark(
          BenchmarkName(c, decoder, pages).c_str(), [&c, decoder, pages](benchmark::State& state) {
            // Only one case's file is held at a time.
            bool fromMemory =
                decoder == kMemoryFloor || decoder == kMemory || decoder == kSecondMemory;
            Bytes file = fromMemory ? ReadWholeFile(c.path) : Bytes();
            // The first decode maps the block that the timed ones get back.
            if (pages == kWarm && !DecodeOnce(decoder, c, file))
              state.SkipWithError("decode failed");
            for (auto _ : state)
              if (!DecodeOnce(decoder, c, file)) {
                state.SkipWithError("decode failed");
                break;
              }
            state.SetBytesProcessed(state.iterations() * c.DecodedBytes());
          });
      benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
      if (smoke) benchmark->Iterations(1)->Repetitions(1);
    }
  }
}

// The palette expansion alone: main's loop, ExpandToRgbPlain, against
// ExpandToRgb, on the noise picture's indices row by row into a picture
// allocated for each run as the readers allocate theirs.
const char* const kExpansionNames[] = {"plain", "fast"};

std::string ExpansionName(int fast, Pages pages) {
  return std::string("expansion/") + kExpansionNames[fast] + (pages == kWarm ? "-warm" : "");
}

bool ExpandOnce(bool fast, const Bytes& indices, const detail::Palette& palette, uint32_t size) {
  size_t rowBytes = 3 * size_t{size};
  unsigned char* picture = static_cast<unsigned char*>(malloc(rowBytes * size));
  if (!picture) return false;
  for (uint32_t y = 0; y < size; ++y)
    (fast ? detail::ExpandToRgb : detail::ExpandToRgbPlain)(&indices[size_t{y} * size], size,
                                                            palette, picture + y * rowBytes);
  benchmark::DoNotOptimize(picture);
  benchmark::ClobberMemory();
  free(picture);
  return true;
}

void RegisterExpansions(uint32_t size, bool smoke, Pages pages) {
  for (int fast : {0, 1}) {
    auto* benchmark = benchmark::RegisterBenchmark(
        ExpansionName(fast, pages).c_str(), [size, fast, pages](benchmark::State& state) {
          Bytes indices = MakeNoisePicture(size).indices;
          detail::Palette palette;
          for (unsigned i = 0; i < 256; ++i) memcpy(palette.colours[i], TestPalette(i), 4);
          if (pages == kWarm && !ExpandOnce(fast, indices, palette, size))
            state.SkipWithError("out of memory");
          for (auto _ : state)
            if (!ExpandOnce(fast, indices, palette, size)) {
              state.SkipWithError("out of memory");
              break;
            }
          state.SetBytesProcessed(state.iterations() * 3 * uint64_t{size} * size);
        });
    benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
    if (smoke) benchmark->Iterations(1)->Repetitions(1);
  }
}

long StatusKilobytes(const char* field) {
  FILE* status = fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long value = -1;
  size_t length = strlen(field);
  while (fgets(line, sizeof line, status))
    if (strncmp(line, field, length) == 0 && line[length] == ':') value = atol(line + length + 1);
  fclose(status);
  return value;
}

// Takes the size of a case's file, which the parent process wrote.
bool TakeFileSize(Case* c) {
  struct stat file;
  if (stat(c->path.c_str(), &file) != 0) return false;
  c->fileBytes = file.st_size;
  return true;
}

// Child side of the peak-memory measurement: the growth of the resident
// set's high-water mark over one decode, in kilobytes, on standard output.
int MeasurePeak(Case* c, Decoder decoder) {
  if (!TakeFileSize(c)) return 1;
  SizeFloorBuffers({*c});
  // Resetting the high-water mark leaves out what start-up touched.
  int clear = open("/proc/self/clear_refs", O_WRONLY);
  bool reset = clear >= 0 && write(clear, "5", 1) == 1;
  if (clear >= 0) close(clear);
  long before = StatusKilobytes(reset ? "VmRSS" : "VmHWM");
  if (!DecodeOnce(decoder, *c, Bytes())) return 1;
  printf("%ld\n", StatusKilobytes("VmHWM") - before);
  return 0;
}

// Runs this program again with `arguments` and returns what it printed on
// standard output, or false when it could not run or failed.
bool RunSelf(const std::vector<std::string>& arguments, std::string* output) {
  std::string self = "/proc/self/exe";
  std::vector<std::string> all = {self};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int channel[2];
  if (pipe(channel) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, channel[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, channel[0]);
  pid_t child;
  int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(channel[1]);
  char piece[4096];
  ssize_t got;
  while ((got = read(channel[0], piece, sizeof piece)) > 0) output->append(piece, got);
  close(channel[0]);
  if (spawned != 0) return false;
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs one decode of the case in a fresh process and returns its peak
// growth in MiB, or a negative value when that failed.
double PeakMiB(const Case& c, Decoder decoder, uint32_t size) {
  std::string output;
  if (!RunSelf({"--peak=" + BenchmarkName(c, decoder), "--size=" + std::to_string(size),
                "--dir=" + c.path.substr(0, c.path.rfind('/'))},
               &output) ||
      output.empty())
    return -1;
  return atol(output.c_str()) / 1024.0;
}

std::string Machine() {
  FILE* info = fopen("/proc/cpuinfo", "r");
  std::string model = "unknown CPU";
  if (info) {
    char line[512];
    while (fgets(line, sizeof line, info)) {
      if (strncmp(line, "model name", 10) != 0) continue;
      const char* colon = strchr(line, ':');
      if (colon) model = std::string(colon + 2, strcspn(colon + 2, "\n"));
      break;
    }
    fclose(info);
  }
  return model + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores";
}

std::string Fixed(double value, int decimals) {
  char text[32];
  snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// How many times the floor's time a decode may take on each kind of page.
double SpeedLimit(const Case& c, Pages pages) {
  bool pcx = c.kind->container == Container::kPcx;
  bool smooth = c.picture == "smooth";
  if (pages == kFresh) return pcx ? (smooth ? 1.5 : 2.0) : 1.25;
  if (pcx) return smooth ? 4.0 : 6.0;
  return StoredAsDecoded(*c.kind) ? 1.25 : 2.5;
}

// One decode's median times on fresh and warm pages, and its floors'.
struct Times {
  double floor[2];
  double ours[2];

  bool Complete() const { return floor[0] > 0 && ours[0] > 0 && floor[1] > 0 && ours[1] > 0; }
  double Ratio(Pages pages) const { return ours[pages] / floor[pages]; }
};

Times TimesOf(const CollectingReporter& reporter, const Case& c, Decoder floor, Decoder ours) {
  Times times;
  for (Pages pages : {kFresh, kWarm}) {
    times.floor[pages] = reporter.Milliseconds(BenchmarkName(c, floor, pages));
    times.ours[pages] = reporter.Milliseconds(BenchmarkName(c, ours, pages));
  }
  return times;
}

std::string Rate(const Case& c, double milliseconds) {
  return milliseconds > 0 ? Fixed(c.DecodedBytes() / 1e3 / milliseconds, 0) : "–";
}

// The rates and the ratio on each kind of page, as table cells.
std::string PageCells(const Case& c, const Times& times) {
  std::string cells;
  for (Pages pages : {kFresh, kWarm})
    cells += Rate(c, times.floor[pages]) + " | " + Rate(c, times.ours[pages]) + " | " +
             Fixed(times.Ratio(pages), 2) + " | ";
  return cells;
}

// The Goals cell: the limits on fresh and warm pages, then "met" or what
// is missed, `more` among it.
std::string GoalsCell(const Case& c, const Times& times, std::vector<std::string> more,
                      bool smoke) {
  std::string limits = "≤ " + Fixed(SpeedLimit(c, kFresh), 2) + " fresh, ≤ " +
                       Fixed(SpeedLimit(c, kWarm), 2) + " warm";
  if (smoke) return limits + ": not judged";
  std::vector<std::string> misses;
  for (Pages pages : {kFresh, kWarm})
    if (times.Ratio(pages) > SpeedLimit(c, pages))
      misses.push_back(std::string(pages == kFresh ? "fresh" : "warm") + " missed");
  misses.insert(misses.end(), more.begin(), more.end());
  std::string text;
  for (const std::string& miss : misses) text += (text.empty() ? "" : ", ") + miss;
  return limits + ": " + (text.empty() ? "met" : text);
}

void PrintTable(const std::vector<Case>& cases, const CollectingReporter& reporter, uint32_t size,
                bool smoke) {
  printf("\n%u x %u pictures; %s. MB/s is decoded megabytes (10^6 bytes) per second,\n", size, size,
         Machine().c_str());
  printf(
      "the ratios are of times per decode, peaks are the resident-set growth of one decode\n"
      "on fresh pages, allowed the decoded size + 2 MiB.\n\n");
  printf(
      "| File | Picture | Fresh floor MB/s | Fresh ours MB/s | Fresh ours / floor |"
      " Warm floor MB/s | Warm ours MB/s | Warm ours / floor | stb MB/s | stb / ours |"
      " Decoded MiB | Peak ours MiB | Peak stb MiB | Goals |\n");
  printf("|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|---|\n");
  for (const Case& c : cases) {
    Times times = TimesOf(reporter, c, kFloor, kOurs);
    double stb = c.StbReads() ? reporter.Milliseconds(BenchmarkName(c, kStb)) : 0;
    if (!times.Complete()) continue;
    double ours = times.ours[kFresh];
    double peakOurs = PeakMiB(c, kOurs, size);
    double peakStb = c.StbReads() ? PeakMiB(c, kStb, size) : -1;
    auto peak = [](double mib) { return mib >= 0 ? Fixed(mib, 1) : "–"; };
    std::vector<std::string> more;
    if (stb > 0 && stb < ours) more.push_back("slower than stb");
    if (stb > 0 && stb > 2 * times.floor[kFresh] && stb < 2 * ours) more.push_back("under 2 x stb");
    if (peakOurs < 0 || peakOurs > c.DecodedBytes() / kMiB + 2) more.push_back("memory");
    printf("| %s | %s | %s%s | %s | %s | %s | %s | %s |\n", c.kind->id, c.picture.c_str(),
           PageCells(c, times).c_str(), Rate(c, stb).c_str(),
           stb > 0 ? Fixed(stb / ours, 2).c_str() : "–", Fixed(c.DecodedBytes() / kMiB, 1).c_str(),
           peak(peakOurs).c_str(), peak(peakStb).c_str(), GoalsCell(c, times, more, smoke).c_str());
  }
}

// The readers on the file already in memory: against the floor there, and
// against themselves on the path.
void PrintMemoryTable(const std::vector<Case>& cases, const CollectingReporter& reporter,
                      bool smoke) {
  printf("\nFrom memory, the file already there:\n\n");
  printf(
      "| File | Picture | Fresh floor MB/s | Fresh ours MB/s | Fresh ours / floor |"
      " Warm floor MB/s | Warm ours MB/s | Warm ours / floor | Path / memory, fresh |"
      " Path / memory, warm | Goals |\n");
  printf("|---|---|--:|--:|--:|--:|--:|--:|--:|--:|---|\n");
  for (const Case& c : cases) {
    Times times = TimesOf(reporter, c, kMemoryFloor, kMemory);
    Times path = TimesOf(reporter, c, kFloor, kOurs);
    if (!times.Complete() || !path.Complete()) continue;
    printf("| %s | %s | %s%s | %s | %s |\n", c.kind->id, c.picture.c_str(),
           PageCells(c, times).c_str(), Fixed(path.ours[kFresh] / times.ours[kFresh], 2).c_str(),
           Fixed(path.ours[kWarm] / times.ours[kWarm], 2).c_str(),
           GoalsCell(c, times, {}, smoke).c_str());
  }
}

// The options API against the classic readers, each on the path and in memory.
void PrintOptionsApiTable(const std::vector<Case>& cases, const CollectingReporter& reporter) {
  printf("\nThe options API (ReadImage) against the classic readers, times per decode:\n\n");
  printf(
      "| File | Picture | Warm first MB/s | Warm second MB/s | Path second / first, fresh |"
      " Path second / first, warm | Memory second / first, fresh |"
      " Memory second / first, warm |\n");
  printf("|---|---|--:|--:|--:|--:|--:|--:|\n");
  for (const Case& c : cases) {
    Times path = TimesOf(reporter, c, kOurs, kSecond);
    Times memory = TimesOf(reporter, c, kMemory, kSecondMemory);
    if (!path.Complete() || !memory.Complete()) continue;
    printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", c.kind->id, c.picture.c_str(),
           Rate(c, path.floor[kWarm]).c_str(), Rate(c, path.ours[kWarm]).c_str(),
           Fixed(path.Ratio(kFresh), 2).c_str(), Fixed(path.Ratio(kWarm), 2).c_str(),
           Fixed(memory.Ratio(kFresh), 2).c_str(), Fixed(memory.Ratio(kWarm), 2).c_str());
  }
}

// Pictures on 2 MiB pages against 4 KiB pages, fresh pages being where they
// differ: the 24-bit BMP and the 24-bit run-length TGA must take at most
// 0.6 of the time.
void PrintHugePagesTable(const std::vector<Case>& cases, const CollectingReporter& reporter,
                         bool smoke) {
  printf("\nReadImage on 2 MiB pages against 4 KiB pages (hugePages off), fresh pages:\n\n");
  printf("| File | Picture | 4 KiB pages ms | 2 MiB pages ms | 2 MiB / 4 KiB | Goal |\n");
  printf("|---|---|--:|--:|--:|---|\n");
  for (const Case& c : cases) {
    Times times = TimesOf(reporter, c, kSecondSmallPages, kSecond);
    if (!times.Complete()) continue;
    bool judged =
        !smoke && (strcmp(c.kind->id, "bmp24") == 0 || strcmp(c.kind->id, "tga10-24") == 0);
    double ratio = times.Ratio(kFresh);
    printf("| %s | %s | %s | %s | %s | %s |\n", c.kind->id, c.picture.c_str(),
           Fixed(times.floor[kFresh], 2).c_str(), Fixed(times.ours[kFresh], 2).c_str(),
           Fixed(ratio, 2).c_str(),
           judged ? (ratio <= 0.6 ? "<= 0.6: met" : "<= 0.6: missed") : "");
  }
}

// ReadImage from a pipe against the bare read loop over one and against
// itself on the path, fresh pages, with the peaks of the path and the pipe.
void PrintPipeTable(const std::vector<Case>& cases, const CollectingReporter& reporter,
                    uint32_t size) {
  printf("\nReadImage from a pipe fed as by cat, fresh pages:\n\n");
  printf(
      "| File | Picture | Path ms | Bare read loop ms | Pipe ms | Pipe / bare loop |"
      " Pipe / path | Decoded MiB | Peak path MiB | Peak pipe MiB |\n");
  printf("|---|---|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  for (const Case& c : cases) {
    if (!c.PipeCase()) continue;
    double path = reporter.Milliseconds(BenchmarkName(c, kSecond));
    double floor = reporter.Milliseconds(BenchmarkName(c, kPipeFloor));
    double piped = reporter.Milliseconds(BenchmarkName(c, kPipe));
    if (path <= 0 || floor <= 0 || piped <= 0) continue;
    printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", c.kind->id, c.picture.c_str(),
           Fixed(path, 2).c_str(), Fixed(floor, 2).c_str(), Fixed(piped, 2).c_str(),
           Fixed(piped / floor, 2).c_str(), Fixed(piped / path, 2).c_str(),
           Fixed(c.DecodedBytes() / kMiB, 1).c_str(), Fixed(PeakMiB(c, kSecond, size), 1).c_str(),
           Fixed(PeakMiB(c, kPipe, size), 1).c_str());
  }
}

// The expansions' medians on each kind of page, and main's loop over ours.
void PrintExpansionTable(const CollectingReporter& reporter, uint32_t size, bool smoke) {
  printf("\nPalette expansion of %u x %u indices to RGB, row by row:\n\n", size, size);
  printf("| Pages | ExpandToRgbPlain ms | ExpandToRgb ms | plain / ExpandToRgb | Goal |\n");
  printf("|---|--:|--:|--:|---|\n");
  for (Pages pages : {kFresh, kWarm}) {
    double plain = reporter.Milliseconds(ExpansionName(0, pages));
    double fast = reporter.Milliseconds(ExpansionName(1, pages));
    if (plain <= 0 || fast <= 0) continue;
    const char* verdict = smoke ? "not judged" : plain / fast >= 1.15 ? "met" : "missed";
    printf("| %s | %s | %s | %s | ≥ 1.15: %s |\n", pages == kFresh ? "fresh" : "warm",
           Fixed(plain, 2).c_str(), Fixed(fast, 2).c_str(), Fixed(plain / fast, 2).c_str(),
           verdict);
  }
}

std::string OptionValue(const char* argument, const char* option) {
  size_t length = strlen(option);
  return strncmp(argument, option, length) == 0 ? argument + length : "";
}

// Removes the generated files when the run ends, unless asked to keep them.
struct TempDir {
  std::string path;
  bool keep = false;
  std::vector<Case>* cases = nullptr;
  ~TempDir() {
    if (path.empty()) return;
    if (keep) {
      printf("The files are kept in %s\n", path.c_str());
      return;
    }
    for (const Case& c : *cases) remove(c.path.c_str());
    rmdir(path.c_str());
  }
};

// Runs the benchmarks of one kind of pages and, for fresh pages, those of
// warm pages in a process of this program given `warmArguments`; then
// prints the tables. A process for warm pages prints its medians instead,
// its console output going to standard error.
int RunBenchmarks(const std::vector<Case>& cases, uint32_t size, bool smoke, Pages pages,
                  std::vector<char*> passed, const std::vector<std::string>* warmArguments) {
  // Repetitions in random order alternate the floor, ours and stb_image
  // through the run, so that no one of them always finds the machine in
  // the same state.
  std::vector<std::string> defaults = {"--benchmark_repetitions=5",
                                       "--benchmark_enable_random_interleaving=true",
                                       "--benchmark_display_aggregates_only=true"};
  bool repetitionsGiven = false;
  for (char* argument : passed)
    if (strncmp(argument, "--benchmark_repetitions", 23) == 0) repetitionsGiven = true;
  if (!smoke && !repetitionsGiven)
    for (std::string& argument : defaults) passed.push_back(argument.data());
  int passedCount = static_cast<int>(passed.size());
  passed.push_back(nullptr);
  benchmark::Initialize(&passedCount, passed.data());
  if (benchmark::ReportUnrecognizedArguments(passedCount, passed.data())) return 2;

  RegisterCases(cases, smoke, pages);
  RegisterExpansions(size, smoke, pages);
  CollectingReporter reporter;
  if (pages == kWarm) reporter.SetOutputStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (pages == kWarm) {
    reporter.PrintMedians(stdout);
    return reporter.Failed().empty() ? 0 : 1;
  }
  std::string warm;
  bool warmRan = RunSelf(*warmArguments, &warm);
  reporter.AddMedians(warm);
  if (!warmRan) fprintf(stderr, "the benchmarks on warm pages failed\n");
  PrintTable(cases, reporter, size, smoke);
  PrintMemoryTable(cases, reporter, smoke);
  PrintOptionsApiTable(cases, reporter);
  PrintHugePagesTable(cases, reporter, smoke);
  PrintPipeTable(cases, reporter, size);
  PrintExpansionTable(reporter, size, smoke);
  for (const std::string& name : reporter.Failed()) fprintf(stderr, "%s failed\n", name.c_str());
  return reporter.Failed().empty() && warmRan ? 0 : 1;
}

int Run(int argc, char** argv) {
  bool smoke = false;
  bool keep = false;
  uint32_t size = kPictureSize;
  bool warmPages = false;
  std::string peak, dir;
  std::vector<char*> passed = {argv[0]};
  // What the process for warm pages is told: the benchmark's own flags but
  // its output file, which this process writes.
  std::vector<std::string> warmArguments = {"--pages=warm"};
  for (int i = 1; i < argc; ++i) {
    std::string value;
    if (strcmp(argv[i], "--smoke") == 0)
      smoke = true;
    else if (strcmp(argv[i], "--keep") == 0)
      keep = true;
    else if (!(value = OptionValue(argv[i], "--size=")).empty())
      size = static_cast<uint32_t>(std::max(1, atoi(value.c_str())));
    else if (!(value = OptionValue(argv[i], "--peak=")).empty())
      peak = value;
    else if (!(value = OptionValue(argv[i], "--dir=")).empty())
      dir = value;
    else if (strcmp(argv[i], "--pages=warm") == 0)
      warmPages = true;
    else
      passed.push_back(argv[i]);
    if (strncmp(argv[i], "--benchmark_out", 15) != 0) warmArguments.push_back(argv[i]);
  }
  if (smoke) size = kSmokePictureSize;
  // The peak too is measured on fresh pages.
  UsePages(warmPages ? kWarm : kFresh);

  if (!peak.empty()) {
    std::vector<Case> cases = ListCases(dir, size);
    for (Case& c : cases)
      for (Decoder decoder : {kFloor, kOurs, kStb, kSecond, kPipe})
        if (BenchmarkName(c, decoder) == peak) return MeasurePeak(&c, decoder);
    fprintf(stderr, "no case %s\n", peak.c_str());
    return 2;
  }

  std::vector<Case> cases;
  if (warmPages) {
    cases = ListCases(dir, size);
    for (Case& c : cases)
      if (!TakeFileSize(&c)) return 1;
    SizeFloorBuffers(cases);
    return RunBenchmarks(cases, size, smoke, kWarm, passed, nullptr);
  }

  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/reader-bench-XXXXXX";
  std::vector<char> dirName(pattern.begin(), pattern.end());
  dirName.push_back('\0');
  if (!mkdtemp(dirName.data())) {
    perror("mkdtemp");
    return 1;
  }
  cases = ListCases(dirName.data(), size);
  TempDir cleanup{dirName.data(), keep, &cases};
  if (!MakeFiles(&cases, size)) return 1;
  warmArguments.push_back("--dir=" + std::string(dirName.data()));
  return RunBenchmarks(cases, size, smoke, kFresh, passed, &warmArguments);
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) { return quorvane::Run(argc, argv); }
