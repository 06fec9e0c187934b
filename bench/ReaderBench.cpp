// Measures every reader on every kind of file it reads against the least
// work any reader must do (the floor) and against stb_image, then prints a
// table of the figures and the peak memory of one decode per case; then
// the readers on the file already in memory against the floor there, a
// table of its own.
//
//   reader-bench [--size=N] [--keep] [--smoke] [benchmark flags]
//
// --smoke decodes small pictures once each, to prove the program still
// builds and runs. For the peak memory the program runs itself once per
// case with --peak=CASE --dir=DIR.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <stb/stb_image.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <quorvane/ImageReader.h>
#include "PictureBuffer.h"
#include "TestFiles.h"

extern char** environ;

namespace {

const uint32_t kPictureSize = 4096;
const uint32_t kSmokePictureSize = 67;  // odd, so that rows need padding
const double kMiB = 1024.0 * 1024.0;
const char* const kPictureNames[] = {"smooth", "noise"};
const char* const kDecoderNames[] = {"floor", "ours", "stb", "memory-floor", "memory"};
enum Decoder { kFloor, kOurs, kStb, kMemoryFloor, kMemory };

struct Case {
  const FileKind* kind;
  std::string picture;
  std::string path;
  uint64_t pixels;
  uint64_t fileBytes;

  uint64_t DecodedBytes() const { return pixels * kind->components; }
  bool StbReads() const { return kind->container != Container::kPcx; }
  std::string Name() const { return std::string(kind->id) + "/" + picture; }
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

// The file bytes the floor reads a compressed or colour-mapped file into;
// allocated and touched once, so that only the picture's pages are fresh.
Bytes g_floorScratch;

// The floor: open the file, take its bytes and fill a picture-sized buffer
// allocated as a reader allocates its own. A file stored as decoded is read
// with one fread straight into that buffer; any other is read whole into
// the scratch buffer and the picture is filled with memset.
bool DecodeFloor(const Case& c) {
  FILE* file = fopen(c.path.c_str(), "rb");
  if (!file) return false;
  unsigned char* picture = static_cast<unsigned char*>(malloc(c.DecodedBytes()));
  bool ok = picture != nullptr;
  if (ok && StoredAsDecoded(*c.kind)) {
    ok = fseek(file, static_cast<long>(PixelDataOffset(*c.kind)), SEEK_SET) == 0 &&
         fread(picture, 1, c.DecodedBytes(), file) == c.DecodedBytes();
  } else if (ok) {
    ok = fread(g_floorScratch.data(), 1, c.fileBytes, file) == c.fileBytes;
    memset(picture, g_floorScratch[c.fileBytes / 2], c.DecodedBytes());
  }
  benchmark::DoNotOptimize(picture);
  benchmark::ClobberMemory();
  free(picture);
  fclose(file);
  return ok;
}

// The floor in memory, where the file already is: a picture-sized buffer
// allocated as a reader allocates its own, filled by one memcpy of the
// pixels for a file stored as decoded, by memset for any other.
bool DecodeMemoryFloor(const Case& c, const Bytes& file) {
  unsigned char* picture = static_cast<unsigned char*>(malloc(c.DecodedBytes()));
  if (!picture) return false;
  if (StoredAsDecoded(*c.kind))
    memcpy(picture, file.data() + PixelDataOffset(*c.kind), c.DecodedBytes());
  else
    memset(picture, file[file.size() / 2], c.DecodedBytes());
  benchmark::DoNotOptimize(picture);
  benchmark::ClobberMemory();
  free(picture);
  return true;
}

// Our reader on the path or on `file` in memory, or stb_image asked for the
// components ours hands out, so that both produce the same picture.
// Returns the pixels, or null on failure.
unsigned char* DecodeWith(Decoder decoder, const Case& c, const Bytes& file) {
  int width = 0, height = 0, components = 0;
  if (decoder == kStb)
    return stbi_load(c.path.c_str(), &width, &height, &components, c.kind->components);
  const char* extension = Extension(c.kind->container);
  unsigned char* pixels = nullptr;
  int ok = decoder == kMemory
               ? ChooseMemoryImageReader(extension)(file.data(), file.size(), c.path.c_str(),
                                                    &pixels, &width, &height, &components)
               : ChooseImageReader(extension)(c.path.c_str(), &pixels, &width, &height,
                                              &components);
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
      for (Decoder decoder : {kOurs, kMemory}) {
        unsigned char* ours = DecodeWith(decoder, c, file);
        oursRight = oursRight && ours && memcmp(ours, expected.data(), expected.size()) == 0;
        free(ours);
      }
      bool stbRight = true;
      if (c.StbReads()) {
        unsigned char* stb = DecodeWith(kStb, c, file);
        stbRight = stb && SamePicture(stb, expected, size, c.kind->components);
        stbi_image_free(stb);
      }
      if (!oursRight || !stbRight) {
        fprintf(stderr, "%s: %s decodes to another picture\n", c.Name().c_str(),
                oursRight ? "stb_image" : "our reader");
        return false;
      }
    }
  }
  uint64_t largest = 0;
  for (const Case& c : *cases) largest = std::max(largest, c.fileBytes);
  g_floorScratch.assign(largest, 1);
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

 private:
  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, double> medians_;
  std::vector<std::string> failed_;
};

std::string BenchmarkName(const Case& c, Decoder decoder) {
  return c.Name() + "/" + kDecoderNames[decoder];
}

// The whole file at `path`, or nothing when it cannot be read.
Bytes ReadWholeFile(const std::string& path) {
  Bytes bytes;
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return bytes;
  unsigned char piece[1 << 16];
  size_t got;
  while ((got = fread(piece, 1, sizeof piece, file)) > 0) bytes.insert(bytes.end(), piece, piece + got);
  fclose(file);
  return bytes;
}

void RegisterCases(const std::vector<Case>& cases, bool smoke) {
  for (const Case& c : cases) {
    for (Decoder decoder : {kFloor, kOurs, kStb, kMemoryFloor, kMemory}) {
      if (decoder == kStb && !c.StbReads()) continue;
      auto* benchmark = benchmark::RegisterBenchmark(
          BenchmarkName(c, decoder).c_str(), [&c, decoder](benchmark::State& state) {
            // Only one case's file is held at a time.
            bool fromMemory = decoder == kMemoryFloor || decoder == kMemory;
            Bytes file = fromMemory ? ReadWholeFile(c.path) : Bytes();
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

// Child side of the peak-memory measurement: the growth of the resident
// set's high-water mark over one decode, in kilobytes, on standard output.
int MeasurePeak(Case* c, Decoder decoder) {
  struct stat file;
  if (stat(c->path.c_str(), &file) != 0) return 1;
  c->fileBytes = file.st_size;
  g_floorScratch.assign(c->fileBytes, 1);
  // Resetting the high-water mark leaves out what start-up touched.
  int clear = open("/proc/self/clear_refs", O_WRONLY);
  bool reset = clear >= 0 && write(clear, "5", 1) == 1;
  if (clear >= 0) close(clear);
  long before = StatusKilobytes(reset ? "VmRSS" : "VmHWM");
  if (!DecodeOnce(decoder, *c, Bytes())) return 1;
  printf("%ld\n", StatusKilobytes("VmHWM") - before);
  return 0;
}

// Runs one decode of the case in a fresh process and returns its peak
// growth in MiB, or a negative value when that failed.
double PeakMiB(const Case& c, Decoder decoder, uint32_t size) {
  std::string self = "/proc/self/exe";
  std::vector<std::string> arguments = {self, "--peak=" + BenchmarkName(c, decoder),
                                        "--size=" + std::to_string(size),
                                        "--dir=" + c.path.substr(0, c.path.rfind('/'))};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int channel[2];
  if (pipe(channel) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, channel[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, channel[0]);
  pid_t child;
  int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(channel[1]);
  std::string output;
  char piece[64];
  ssize_t got;
  while ((got = read(channel[0], piece, sizeof piece)) > 0) output.append(piece, got);
  close(channel[0]);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || output.empty()) return -1;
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

// How many times the floor's time a decode may take.
double SpeedLimit(const FileKind& kind) { return StoredAsDecoded(kind) ? 1.25 : 3.0; }

// What the goals of the readers ask of one case, and which it misses.
std::string Misses(const Case& c, double floor, double ours, double stb, double peakOurs) {
  std::vector<std::string> misses;
  double speedLimit = SpeedLimit(*c.kind);
  if (ours > speedLimit * floor) misses.push_back("over " + Fixed(speedLimit, 2) + " x floor");
  if (stb > 0 && stb < ours) misses.push_back("slower than stb");
  if (stb > 0 && stb > 2 * floor && stb < 2 * ours) misses.push_back("under 2 x stb");
  double decodedMiB = c.DecodedBytes() / kMiB;
  // No goal is set for run-length true-colour files.
  double memoryLimit = StoredAsDecoded(*c.kind) ? decodedMiB + 2
                       : c.kind->indexed        ? decodedMiB + c.pixels / kMiB
                                                : 0;
  if (memoryLimit > 0 && peakOurs > memoryLimit) misses.push_back("memory");
  if (misses.empty()) return "met";
  std::string text;
  for (const std::string& miss : misses) text += (text.empty() ? "" : ", ") + miss;
  return text;
}

void PrintTable(const std::vector<Case>& cases, const CollectingReporter& reporter, uint32_t size,
                bool smoke) {
  printf("\n%u x %u pictures; %s. MB/s is decoded megabytes (10^6 bytes) per second,\n", size, size,
         Machine().c_str());
  printf(
      "the ratios are of times per decode, peaks are the resident-set growth of one decode.\n\n");
  printf(
      "| File | Picture | Floor MB/s | Ours MB/s | stb MB/s | Ours / floor | stb / ours |"
      " Decoded MiB | Peak ours MiB | Peak stb MiB | Goals |\n");
  printf("|---|---|--:|--:|--:|--:|--:|--:|--:|--:|---|\n");
  for (const Case& c : cases) {
    double floor = reporter.Milliseconds(BenchmarkName(c, kFloor));
    double ours = reporter.Milliseconds(BenchmarkName(c, kOurs));
    double stb = c.StbReads() ? reporter.Milliseconds(BenchmarkName(c, kStb)) : 0;
    if (floor <= 0 || ours <= 0) continue;
    auto rate = [&](double milliseconds) {
      return milliseconds > 0 ? Fixed(c.DecodedBytes() / 1e3 / milliseconds, 0) : "–";
    };
    double peakOurs = PeakMiB(c, kOurs, size);
    double peakStb = c.StbReads() ? PeakMiB(c, kStb, size) : -1;
    auto peak = [](double mib) { return mib >= 0 ? Fixed(mib, 1) : "–"; };
    printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", c.kind->id,
           c.picture.c_str(), rate(floor).c_str(), rate(ours).c_str(), rate(stb).c_str(),
           Fixed(ours / floor, 2).c_str(), stb > 0 ? Fixed(stb / ours, 2).c_str() : "–",
           Fixed(c.DecodedBytes() / kMiB, 1).c_str(), peak(peakOurs).c_str(), peak(peakStb).c_str(),
           smoke ? "not judged" : Misses(c, floor, ours, stb, peakOurs).c_str());
  }
}

// The readers on the file already in memory: against the floor there, and
// against themselves on the path.
void PrintMemoryTable(const std::vector<Case>& cases, const CollectingReporter& reporter,
                      bool smoke) {
  printf("\nFrom memory, the file already there:\n\n");
  printf("| File | Picture | Floor MB/s | Ours MB/s | Ours / floor | Path / memory | Goals |\n");
  printf("|---|---|--:|--:|--:|--:|---|\n");
  for (const Case& c : cases) {
    double floor = reporter.Milliseconds(BenchmarkName(c, kMemoryFloor));
    double ours = reporter.Milliseconds(BenchmarkName(c, kMemory));
    double path = reporter.Milliseconds(BenchmarkName(c, kOurs));
    if (floor <= 0 || ours <= 0 || path <= 0) continue;
    double speedLimit = SpeedLimit(*c.kind);
    const char* goals = smoke                        ? "not judged"
                        : ours > speedLimit * floor ? "over the floor's limit"
                                                    : "met";
    printf("| %s | %s | %s | %s | %s | %s | %s |\n", c.kind->id, c.picture.c_str(),
           Fixed(c.DecodedBytes() / 1e3 / floor, 0).c_str(),
           Fixed(c.DecodedBytes() / 1e3 / ours, 0).c_str(), Fixed(ours / floor, 2).c_str(),
           Fixed(path / ours, 2).c_str(), goals);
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

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  bool keep = false;
  uint32_t size = kPictureSize;
  std::string peak, dir;
  std::vector<char*> passed = {argv[0]};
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
    else
      passed.push_back(argv[i]);
  }
  if (smoke) size = kSmokePictureSize;
  // Every picture-sized buffer comes from fresh pages, as in a program that
  // loads its texture once: a fixed threshold keeps glibc from keeping freed
  // pictures in its heap for the next decode.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);

  if (!peak.empty()) {
    std::vector<Case> cases = ListCases(dir, size);
    for (Case& c : cases)
      for (Decoder decoder : {kFloor, kOurs, kStb})
        if (BenchmarkName(c, decoder) == peak) return MeasurePeak(&c, decoder);
    fprintf(stderr, "no case %s\n", peak.c_str());
    return 2;
  }

  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/reader-bench-XXXXXX";
  std::vector<char> dirName(pattern.begin(), pattern.end());
  dirName.push_back('\0');
  if (!mkdtemp(dirName.data())) {
    perror("mkdtemp");
    return 1;
  }
  std::vector<Case> cases = ListCases(dirName.data(), size);
  TempDir cleanup{dirName.data(), keep, &cases};
  if (!MakeFiles(&cases, size)) return 1;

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

  RegisterCases(cases, smoke);
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintTable(cases, reporter, size, smoke);
  PrintMemoryTable(cases, reporter, smoke);
  for (const std::string& name : reporter.Failed()) fprintf(stderr, "%s failed\n", name.c_str());
  return reporter.Failed().empty() ? 0 : 1;
}
