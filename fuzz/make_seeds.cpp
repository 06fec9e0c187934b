// Writes the seed corpus: a folder per format named by its suffix
// (DIR/bmp, ...) holds its sample files for the decoder targets,
// DIR/choice the same files behind a first byte that picks a name their
// reader takes; DIR/written marks the end.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzHarness.h"
#include "SampleImages.h"

namespace fs = std::filesystem;

namespace quorvane {
namespace {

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
  for (const detail::Format& format : detail::Formats())
    fs::create_directories(dir / format.suffix);
  fs::create_directories(dir / "choice");
  const std::vector<std::string>& choices = ChoiceNames();
  std::vector<SampleImage> samples = SampleImages();
  for (size_t k = 0; k < samples.size(); ++k) {
    const SampleImage& sample = samples[k];
    const detail::Format* format = detail::FormatOfName(sample.name.c_str());
    if (!format) {
      fprintf(stderr, "no reader takes the sample %s\n", sample.name.c_str());
      return 1;
    }
    Write(dir / format->suffix / sample.name, "", sample.bytes);
    // Names in turn, so that the seeds cover every spelling of the suffix.
    for (size_t i = 0; i < choices.size(); ++i) {
      size_t choice = (k + i) % choices.size();
      if (detail::FormatOfName(choices[choice].c_str()) == format) {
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
