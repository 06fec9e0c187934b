// Each input through both of a step's implementations, which must agree to
// the byte: a TGA file through the reader with its buffered run-length fast
// path and through the plain one, and the same bytes as pixels through the
// vector and the scalar red-blue exchange.
#include <cstring>
#include <vector>

#include "FuzzHarness.h"
#include "PixelOps.h"
#include "ReadTGA.h"

namespace {

struct Decoded {
  int ok = 0, width = 0, height = 0, components = 0;
  unsigned char* pixels = nullptr;
};

Decoded Decode(ImageDecoder decode, const uint8_t* data, size_t size) {
  static unsigned char empty[1];
  FILE* file = fmemopen(size ? const_cast<uint8_t*>(data) : empty, size, "rb");
  if (!file) ContractBroken("fmemopen failed");
  Decoded result;
  result.ok = decode(file, "fuzz", &result.pixels, &result.width, &result.height, &result.components);
  fclose(file);
  return result;
}

void CompareTgaDecoders(const uint8_t* data, size_t size) {
  Decoded fast = Decode(DecodeTGA, data, size);
  Decoded plain = Decode(DecodeTGAPlain, data, size);
  if (fast.ok != plain.ok) ContractBroken("the TGA decoders differ in their result");
  if (fast.ok) {
    if (fast.width != plain.width || fast.height != plain.height ||
        fast.components != plain.components)
      ContractBroken("the TGA decoders differ in the picture's size");
    size_t bytes = static_cast<size_t>(fast.width) * fast.height * fast.components;
    if (memcmp(fast.pixels, plain.pixels, bytes) != 0)
      ContractBroken("the TGA decoders differ in the pixels");
  }
  CheckAndFree(fast.ok, fast.pixels, fast.width, fast.height, fast.components);
  CheckAndFree(plain.ok, plain.pixels, plain.width, plain.height, plain.components);
}

// The first byte picks the bytes a pixel takes, 3 to 6; the rest are the
// pixels.
void CompareRedBlueExchanges(const uint8_t* data, size_t size) {
  if (size < 2) return;
  size_t step = 3 + data[0] % 4;
  std::vector<unsigned char> vector(data + 1, data + size), scalar = vector;
  size_t count = vector.size() / step;
  SwapRedBlue(vector.data(), count, step);
  SwapRedBluePlain(scalar.data(), count, step);
  if (vector != scalar) ContractBroken("the red-blue exchanges differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CompareTgaDecoders(data, size);
  CompareRedBlueExchanges(data, size);
  return 0;
}
