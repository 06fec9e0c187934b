// Each input through both of a step's implementations, which must agree to
// the byte: a TGA file through the reader with its buffered run-length fast
// path and through the plain one, a PCX file through the window decoder and
// the plain one, each reader from memory and from a FILE,
// and the same bytes as pixels through the vector and the scalar red-blue
// exchange.
#include <cstring>
#include <vector>

#include "FuzzHarness.h"
#include "PixelOps.h"
#include "ReadPCX.h"
#include "ReadTGA.h"

namespace {

struct Decoded {
  int ok = 0, width = 0, height = 0, components = 0;
  unsigned char* pixels = nullptr;
};

Decoded FromMemory(MemoryImageReader read, const uint8_t* data, size_t size) {
  Decoded result;
  result.ok = read(data, size, "fuzz", &result.pixels, &result.width, &result.height,
                   &result.components);
  return result;
}

Decoded FromFile(ImageDecoder decode, const uint8_t* data, size_t size) {
  static unsigned char empty[1];
  FILE* file = fmemopen(size ? const_cast<uint8_t*>(data) : empty, size, "rb");
  if (!file) ContractBroken("fmemopen failed");
  Decoded result;
  result.ok = decode(file, "fuzz", &result.pixels, &result.width, &result.height, &result.components);
  fclose(file);
  return result;
}

// Aborts with `what` unless both decoded the same picture; frees both.
void CompareAndFree(Decoded a, Decoded b, const char* what) {
  if (a.ok != b.ok) ContractBroken(what);
  if (a.ok) {
    if (a.width != b.width || a.height != b.height || a.components != b.components)
      ContractBroken(what);
    size_t bytes = static_cast<size_t>(a.width) * a.height * a.components;
    if (memcmp(a.pixels, b.pixels, bytes) != 0) ContractBroken(what);
  }
  CheckAndFree(a.ok, a.pixels, a.width, a.height, a.components);
  CheckAndFree(b.ok, b.pixels, b.width, b.height, b.components);
}

void CompareTgaDecoders(const uint8_t* data, size_t size) {
  CompareAndFree(FromMemory(ReadTGAFromMemory, data, size),
                 FromMemory(ReadTGAPlainFromMemory, data, size), "the TGA decoders differ");
}

void ComparePcxDecoders(const uint8_t* data, size_t size) {
  CompareAndFree(FromMemory(ReadPCXFromMemory, data, size),
                 FromMemory(ReadPCXPlainFromMemory, data, size), "the PCX decoders differ");
}

// Each reader on the same bytes, from memory and from a FILE.
void CompareMemoryAndFile(const uint8_t* data, size_t size) {
  CompareAndFree(FromMemory(ReadBMPFromMemory, data, size), FromFile(DecodeBMP, data, size),
                 "BMP from memory and from a FILE differ");
  CompareAndFree(FromMemory(ReadPCXFromMemory, data, size), FromFile(DecodePCX, data, size),
                 "PCX from memory and from a FILE differ");
  CompareAndFree(FromMemory(ReadTGAFromMemory, data, size), FromFile(DecodeTGA, data, size),
                 "TGA from memory and from a FILE differ");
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
  ComparePcxDecoders(data, size);
  CompareMemoryAndFile(data, size);
  CompareRedBlueExchanges(data, size);
  return 0;
}
