// Each input through both of a step's implementations, which must agree to
// the byte: a TGA file through the reader with its buffered run-length fast
// path and through the plain one, a PCX file through the window decoder and
// the plain one, each reader from memory and from a FILE,
// and the same bytes as pixels through the vector and the scalar red-blue
// exchange.
#include <cstdint>
#include <cstring>
#include <vector>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "ByteStream.h"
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
  FILE* file = OpenBytes(size ? data : empty, size);
  if (!file) ContractBroken("no stream over the bytes");
  Decoded result;
  result.ok = decode(file, "fuzz", &result.pixels, &result.width, &result.height, &result.components);
  fclose(file);
  return result;
}

// Maps in one call the pages of a picture that its decoder never wrote,
// which the comparison would otherwise fault in one at a time: a short
// input claiming a picture of 2 MiB spent a third of its time so. Blocks
// under 128 KiB come from the allocator's reused and mapped memory. Where
// the call is refused, nothing changes.
void MapForReading(const unsigned char* pixels, size_t bytes) {
#ifdef MADV_POPULATE_READ
  if (bytes < 128 * 1024) return;
  uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t begin = reinterpret_cast<uintptr_t>(pixels) & ~(page - 1);
  uintptr_t end = reinterpret_cast<uintptr_t>(pixels) + bytes;
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_READ);
#else
  static_cast<void>(pixels);
  static_cast<void>(bytes);
#endif
}

// Aborts with `what` unless `b` is the picture `a` is; frees `b`.
void ExpectSame(const Decoded& a, Decoded b, const char* what) {
  if (a.ok != b.ok) ContractBroken(what);
  if (a.ok) {
    if (a.width != b.width || a.height != b.height || a.components != b.components)
      ContractBroken(what);
    size_t bytes = static_cast<size_t>(a.width) * a.height * a.components;
    MapForReading(a.pixels, bytes);
    MapForReading(b.pixels, bytes);
    if (memcmp(a.pixels, b.pixels, bytes) != 0) ContractBroken(what);
  }
  CheckAndFree(b.ok, b.pixels, b.width, b.height, b.components);
}

void CompareAndFree(Decoded a, Decoded b, const char* what) {
  ExpectSame(a, b, what);
  CheckAndFree(a.ok, a.pixels, a.width, a.height, a.components);
}

// A reader with a fast and a plain decoder, from memory against its plain
// decoder and against itself from a FILE, decoding once what both compare
// with.
struct Decoders {
  MemoryImageReader fast, plain;
  ImageDecoder file;
  const char* decodersDiffer;
  const char* waysDiffer;
};

void CompareDecoders(const Decoders& reader, const uint8_t* data, size_t size) {
  Decoded fast = FromMemory(reader.fast, data, size);
  ExpectSame(fast, FromMemory(reader.plain, data, size), reader.decodersDiffer);
  ExpectSame(fast, FromFile(reader.file, data, size), reader.waysDiffer);
  CheckAndFree(fast.ok, fast.pixels, fast.width, fast.height, fast.components);
}

const Decoders kTga = {.fast = ReadTGAFromMemory,
                       .plain = ReadTGAPlainFromMemory,
                       .file = DecodeTGA,
                       .decodersDiffer = "the TGA decoders differ",
                       .waysDiffer = "TGA from memory and from a FILE differ"};
const Decoders kPcx = {.fast = ReadPCXFromMemory,
                       .plain = ReadPCXPlainFromMemory,
                       .file = DecodePCX,
                       .decodersDiffer = "the PCX decoders differ",
                       .waysDiffer = "PCX from memory and from a FILE differ"};

// The BMP reader, which has one decoder, from memory and from a FILE.
void CompareBmpWays(const uint8_t* data, size_t size) {
  CompareAndFree(FromMemory(ReadBMPFromMemory, data, size), FromFile(DecodeBMP, data, size),
                 "BMP from memory and from a FILE differ");
}

// The first byte picks the bytes a pixel takes, 3 to 6; the rest are the
// pixels.
void CompareRedBlueExchanges(const uint8_t* data, size_t size) {
  if (size < 2) return;
  size_t step = 3 + data[0] % 4;
  std::vector<unsigned char> vector(data + 1, data + size), scalar = vector;
  std::vector<unsigned char> copied(vector.size()), copiedPlain(vector.size());
  size_t count = vector.size() / step;
  SwapRedBlueCopy(vector.data(), copied.data(), count, step);
  SwapRedBlueCopyPlain(scalar.data(), copiedPlain.data(), count, step);
  if (copied != copiedPlain) ContractBroken("the copying red-blue exchanges differ");
  SwapRedBlue(vector.data(), count, step);
  SwapRedBlueCopyPlain(scalar.data(), scalar.data(), count, step);
  if (vector != scalar) ContractBroken("the red-blue exchanges differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CompareDecoders(kTga, data, size);
  CompareDecoders(kPcx, data, size);
  CompareBmpWays(data, size);
  CompareRedBlueExchanges(data, size);
  return 0;
}
