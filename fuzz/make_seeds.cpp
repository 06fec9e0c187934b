// Writes the seed corpus: DIR/bmp, DIR/pcx and DIR/tga hold the sample
// files for the decoder targets, DIR/choice the same files behind a first
// byte that picks a name their reader takes; DIR/written marks the end.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzHarness.h"
#include "SampleImages.h"

namespace fs = std::filesystem;

namespace quorvane {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

void Write(const fs::path& path, const std::string& prefix,
           const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << prefix;
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    exit(1);
  }
}

int Run(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  fs::path dir = argv[1];
  for (const char* target : {"bmp", "pcx", "tga", "choice"}) fs::create_directories(dir / target);
  std::vector<SampleImage> samples = SampleImages();
  for (size_t k = 0; k < samples.size(); ++k) {
    const SampleImage& sample = samples[k];
    std::string kind = sample.name.substr(sample.name.size() - 3);
    Write(dir / kind / sample.name, "", sample.bytes);
    // Names in turn, so that the seeds cover every spelling of the suffix.
    for (size_t i = 0; i < kChoiceCount; ++i) {
      size_t choice = (k + i) % kChoiceCount;
      std::string suffix = Lower(kChoiceSuffixes[choice]);
      if (suffix.size() >= 3 && suffix.substr(suffix.size() - 3) == kind) {
        Write(dir / "choice" / sample.name, std::string(1, static_cast<char>(choice)),
              sample.bytes);
        break;
      }
    }
  }
  Write(dir / "written", "", {});
  return 0;
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) { return quorvane::Run(argc, argv); }
