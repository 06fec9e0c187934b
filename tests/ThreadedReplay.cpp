// Decodes every file in the directories named on one thread, then on
// eight threads at once, each thread every file in an order of its own,
// and requires of each decode what the one thread made of it: the return
// code, the size, the components, the pixels, and the messages, whole
// lines each. Under ThreadSanitizer it also shows any state the readers
// share.
//
// A file is read by the reader its name picks, a PNG or JPEG by ReadImage,
// which has their readers, its status and message kept. Files in a folder named
// after a fuzz target are read as that target reads them: those in a
// format's folder (bmp/, ...) as that format whatever their name, those in
// choice/ with the first byte picking the name. Files no reader takes are
// left out.
#include <fcntl.h>
#include <quorvane/ImageDecode.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <latch>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "FuzzHarness.h"

namespace fs = std::filesystem;

namespace quorvane {
namespace {

const int kThreads = 8;

// Pictures larger than this are decoded by one thread at a time: eight of
// a short input's 400 MB claim at once do not fit the address space of a
// 32-bit process, where an allocation that fails would differ from the
// one thread's success.
const size_t kOneAtATimeBytes = 64 << 20;

struct Input {
  std::string source;  // for the report
  std::string path;    // read by the reader its name picks
};

struct Result {
  int ok = 0;
  int width = -1;
  int height = -1;
  int components = -1;
  // The pixels' hash: memory then holds no more pictures than are being
  // decoded, and a short fuzz input may claim a big one.
  size_t pixels = 0;
  std::string message;  // ReadImage's, for PNG and JPEG

  bool operator==(const Result&) const = default;

  size_t PictureBytes() const { return ok ? static_cast<size_t>(width) * height * components : 0; }
};

std::vector<unsigned char> ReadAll(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(stream),
                                    std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const unsigned char* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    exit(1);
  }
}

// Where a file in a target's folder is read from: a copy in `scratch`
// under a name that picks the target's reader, or none.
std::string ScratchCopy(const fs::path& file, const std::string& target, const fs::path& scratch,
                        size_t index) {
  std::vector<unsigned char> bytes = ReadAll(file);
  std::string name = std::to_string(index);
  size_t skip = 0;
  if (target == "choice") {
    if (bytes.empty()) return "";
    name += ChoiceName(bytes[0]);
    skip = 1;
  } else {
    name += "." + target;
  }
  if (!ChooseImageReader(name.c_str())) return "";
  fs::path copy = scratch / name;
  WriteAll(copy, bytes.data() + skip, bytes.size() - skip);
  return copy;
}

std::vector<Input> CollectInputs(char** dirs, int count, const fs::path& scratch) {
  std::vector<fs::path> files;
  for (int i = 0; i < count; ++i) {
    if (!fs::is_directory(dirs[i])) {
      fprintf(stderr, "%s: no such directory\n", dirs[i]);
      exit(2);
    }
    for (const auto& entry : fs::recursive_directory_iterator(dirs[i]))
      if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<Input> inputs;
  for (const fs::path& file : files) {
    std::string folder = file.parent_path().filename();
    std::string path;
    if (detail::FormatWithSuffix(folder) || folder == "choice")
      path = ScratchCopy(file, folder, scratch, inputs.size());
    else if (detail::FormatOfName(file.c_str()))
      path = file;
    if (!path.empty()) inputs.push_back({file, path});
  }
  return inputs;
}

Result Decode(const Input& input) {
  Result result;
  unsigned char* pixels = nullptr;
  if (ImageReader read = ChooseImageReader(input.path.c_str())) {
    result.ok =
        read(input.path.c_str(), &pixels, &result.width, &result.height, &result.components);
  } else {
    ImageResult decoded = ReadImage(ImageSource::Path(input.path.c_str()));
    result.ok = decoded.Loaded();
    result.width = decoded.width;
    result.height = decoded.height;
    result.components = decoded.components;
    result.message = decoded.message;
    pixels = decoded.pixels;
  }
  if (result.ok) {
    result.pixels = std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(pixels), result.PictureBytes()));
    free(pixels);
  }
  return result;
}

std::string Describe(const Result& result) {
  return "returned " + std::to_string(result.ok) + ", " + std::to_string(result.width) + " x " +
         std::to_string(result.height) + " x " + std::to_string(result.components) +
         ", pixels hashed to " + std::to_string(result.pixels) +
         (result.message.empty() ? "" : ", " + result.message);
}

// Standard output, where the readers' messages go, into a file while it
// lasts.
class StdoutCapture {
 public:
  explicit StdoutCapture(fs::path file) : file_(std::move(file)) {
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (saved_ < 0 || fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
      fprintf(stderr, "cannot capture standard output in %s\n", file_.c_str());
      exit(1);
    }
    close(fd);
  }

  // Gives standard output back and returns the lines written to it.
  std::vector<std::string> End() {
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    std::vector<std::string> lines;
    std::ifstream stream(file_);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
  }

 private:
  fs::path file_;
  int saved_;
};

int Run(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s DIR...\n", argv[0]);
    return 2;
  }
  std::string pattern = (fs::temp_directory_path() / "quorvane-threads-XXXXXX").string();
  if (!mkdtemp(&pattern[0])) {
    fprintf(stderr, "no temporary directory\n");
    return 1;
  }
  const fs::path scratch = pattern;
  std::vector<Input> inputs = CollectInputs(argv + 1, argc - 1, scratch);

  StdoutCapture oneThread(scratch / "one-thread.out");
  std::vector<Result> expected;
  for (const Input& input : inputs) expected.push_back(Decode(input));
  std::vector<std::string> messages = oneThread.End();

  StdoutCapture eightThreads(scratch / "threads.out");

  std::vector<std::vector<std::string>> problems(kThreads);
  std::latch start(kThreads);
  std::mutex largePictures;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<size_t> order(inputs.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::shuffle(order.begin(), order.end(), std::mt19937(t));
      start.arrive_and_wait();
      for (size_t i : order) {
        std::unique_lock<std::mutex> alone(largePictures, std::defer_lock);
        if (expected[i].PictureBytes() > kOneAtATimeBytes) alone.lock();
        Result result = Decode(inputs[i]);
        if (!(result == expected[i]))
          problems[t].push_back(inputs[i].source + ": thread " + std::to_string(t) + " " +
                                Describe(result) + "; one thread " + Describe(expected[i]));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> threadMessages = eightThreads.End();
  fs::remove_all(scratch);

  size_t failures = 0;
  for (const auto& list : problems) {
    for (const std::string& problem : list) fprintf(stderr, "%s\n", problem.c_str());
    failures += list.size();
  }
  // Each thread printed what the one thread did, in any order.
  std::vector<std::string> repeated;
  for (int t = 0; t < kThreads; ++t)
    repeated.insert(repeated.end(), messages.begin(), messages.end());
  std::sort(repeated.begin(), repeated.end());
  std::sort(threadMessages.begin(), threadMessages.end());
  if (repeated != threadMessages) {
    fprintf(stderr, "the threads printed %zu message lines, not %d x %zu, or not the same\n",
            threadMessages.size(), kThreads, messages.size());
    ++failures;
  }
  fprintf(stderr, "%zu files, %zu message lines, decoded on 1 and on %d threads: %zu differences\n",
          inputs.size(), messages.size(), kThreads, failures);
  return failures ? 1 : 0;
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) { return quorvane::Run(argc, argv); }
