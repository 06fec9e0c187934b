// Each input through two of a reader's ways of decoding it, which must
// agree to the byte: its memory reader, and a FILE over the same bytes
// through its stream decoder's plain twin where it has one (for TGA and
// PCX, the twin of the buffered run-length path or of the window decoder),
// else through its stream decoder. The build names the format by its
// suffix in QUORVANE_FUZZ_FORMAT. A fault in either the decoder or the
// byte source shows as a difference, in two decodes rather than three. The
// same bytes go as pixels through the vector and the scalar red-blue
// exchanges, and as palette indices through both palette expansions.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "ByteStream.h"
#include "FuzzHarness.h"
#include "PixelOps.h"

namespace quorvane::detail {
namespace {

struct Decoded {
  int ok = 0, width = 0, height = 0, components = 0;
  unsigned char* pixels = nullptr;
};

Decoded FromMemory(MemoryImageReader read, const uint8_t* data, size_t size) {
  Decoded result;
  result.ok =
      read(data, size, "fuzz", &result.pixels, &result.width, &result.height, &result.components);
  return result;
}

Decoded FromFile(ImageDecoder decode, const uint8_t* data, size_t size) {
  static unsigned char empty[1];
  FILE* file = OpenBytes(size ? data : empty, size);
  if (!file) ContractBroken("no stream over the bytes");
  Decoded result;
  result.ok =
      decode(file, "fuzz", &result.pixels, &result.width, &result.height, &result.components);
  fclose(file);
  return result;
}

#if __has_include(<sys/mman.h>)
// One byte a page from the page at or before `bytes` starts to the one it
// ends in, bit 0 set where the page is resident; empty where the kernel
// cannot tell.
std::vector<unsigned char> ResidentPages(const unsigned char* bytes, size_t size, uintptr_t page) {
  uintptr_t begin = reinterpret_cast<uintptr_t>(bytes) & ~(page - 1);
  uintptr_t end = reinterpret_cast<uintptr_t>(bytes) + size;
  std::vector<unsigned char> resident((end - begin + page - 1) / page);
  if (mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()) != 0) return {};
  return resident;
}
#endif

bool AllZero(const unsigned char* bytes, size_t size) {
  return bytes[0] == 0 && memcmp(bytes, bytes + 1, size - 1) == 0;
}

// Whether the `size` bytes at `a` and `b` are the same. Of large pictures
// only the pages that either decoder touched are read: a page resident in
// neither reads as zeros in both (short of having been swapped out, when a
// difference in it goes unseen). Mapping such pages to read them took most
// of the time of a short input claiming a picture of 2 MiB.
bool SamePixels(const unsigned char* a, const unsigned char* b, size_t size) {
#if __has_include(<sys/mman.h>)
  uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> residentA, residentB;
  if (size >= 128 * 1024) {
    residentA = ResidentPages(a, size, page);
    residentB = ResidentPages(b, size, page);
  }
  if (!residentA.empty() && !residentB.empty()) {
    // Compared a stretch at a time that lies in one page of each.
    uintptr_t offsetA = reinterpret_cast<uintptr_t>(a) & (page - 1);
    uintptr_t offsetB = reinterpret_cast<uintptr_t>(b) & (page - 1);
    for (size_t at = 0; at < size;) {
      size_t pageA = (offsetA + at) / page, pageB = (offsetB + at) / page;
      size_t end = std::min({size, (pageA + 1) * page - offsetA, (pageB + 1) * page - offsetB});
      bool inA = residentA[pageA] & 1, inB = residentB[pageB] & 1;
      size_t n = end - at;
      if (inA && inB && memcmp(a + at, b + at, n) != 0) return false;
      if (inA != inB && !AllZero(inA ? a + at : b + at, n)) return false;
      at = end;
    }
    return true;
  }
#endif
  return memcmp(a, b, size) == 0;
}

// Aborts with `what` unless `b` is the picture `a` is; frees `b`.
void ExpectSame(const Decoded& a, Decoded b, const char* what) {
  if (a.ok != b.ok) ContractBroken(what);
  if (a.ok) {
    if (a.width != b.width || a.height != b.height || a.components != b.components)
      ContractBroken(what);
    size_t bytes = static_cast<size_t>(a.width) * a.height * a.components;
    if (!SamePixels(a.pixels, b.pixels, bytes)) ContractBroken(what);
  }
  CheckAndFree(b.ok, b.pixels, b.width, b.height, b.components);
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

// The bytes as indices into a palette also made of them.
void ComparePaletteExpansions(const uint8_t* data, size_t size) {
  if (size == 0) return;
  Palette palette;
  for (size_t i = 0; i < sizeof palette.colours; ++i)
    palette.colours[i / 4][i % 4] = static_cast<unsigned char>(data[i % size] ^ i);
  std::vector<unsigned char> expanded(3 * size), expandedPlain(3 * size);
  ExpandToRgb(data, size, palette, expanded.data());
  ExpandToRgbPlain(data, size, palette, expandedPlain.data());
  if (expanded != expandedPlain) ContractBroken("the palette expansions differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Format& format = TargetFormat(QUORVANE_FUZZ_FORMAT);
  // What a difference is reported as, such as "the TGA memory reader and
  // plain stream decoder differ".
  static const std::string decodersDiffer =
      std::string("the ") + format.name + " memory reader and " +
      (format.plainDecode ? "plain " : "") + "stream decoder differ";
  Decoded fromMemory = FromMemory(format.fromMemory, data, size);
  ExpectSame(fromMemory,
             FromFile(format.plainDecode ? format.plainDecode : format.decode, data, size),
             decodersDiffer.c_str());
  CheckAndFree(fromMemory.ok, fromMemory.pixels, fromMemory.width, fromMemory.height,
               fromMemory.components);
  CompareRedBlueExchanges(data, size);
  ComparePaletteExpansions(data, size);
  return 0;
}

}  // namespace quorvane::detail
