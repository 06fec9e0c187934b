// The readers as the texture manager chooses them: the first byte picks a
// name, ReadImageFromMemory picks the reader by it and decodes the rest.
#include "FuzzHarness.h"

namespace quorvane {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  unsigned char* pixels = nullptr;
  int width = 0, height = 0, components = 0;
  int ok = ReadImageFromMemory(data + 1, size - 1, ChoiceName(data[0]), &pixels, &width, &height,
                               &components);
  CheckAndFree(ok, pixels, width, height, components);
  return 0;
}

}  // namespace quorvane
