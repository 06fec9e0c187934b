// The path-taking readers as the texture manager reaches them: the first
// byte picks a file name, the rest is written to a file of that name, and
// ChooseImageReader picks the reader by the name.
#include <unistd.h>

#include <string>

#include "FuzzHarness.h"

namespace {

std::string g_paths[kChoiceCount];

void RemoveFiles() {
  for (const std::string& path : g_paths)
    if (!path.empty()) unlink(path.c_str());
}

// One file per name, made on first use and removed at exit; in memory
// where there is a tmpfs, since each input is written there.
const std::string& FileFor(size_t choice) {
  std::string& path = g_paths[choice];
  if (path.empty()) {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : getenv("TMPDIR");
    std::string suffix = kChoiceSuffixes[choice];
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/quorvane-fuzz-XXXXXX" + suffix;
    int fd = mkstemps(&name[0], static_cast<int>(suffix.size()));
    if (fd < 0) ContractBroken("no temporary file");
    close(fd);
    path = name;
    static bool registered = atexit(RemoveFiles) == 0;
    static_cast<void>(registered);
  }
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string& path = FileFor(data[0] % kChoiceCount);
  FILE* file = fopen(path.c_str(), "wb");
  if (!file || fwrite(data + 1, 1, size - 1, file) != size - 1 || fclose(file) != 0)
    ContractBroken("cannot write the temporary file");
  ImageReader read = ChooseImageReader(path.c_str());
  if (!read) return 0;
  unsigned char* pixels = nullptr;
  int width = 0, height = 0, components = 0;
  int ok = read(path.c_str(), &pixels, &width, &height, &components);
  CheckAndFree(ok, pixels, width, height, components);
  return 0;
}
