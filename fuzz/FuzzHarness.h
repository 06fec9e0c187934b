#ifndef QUORVANE_FUZZ_FUZZHARNESS_H
#define QUORVANE_FUZZ_FUZZHARNESS_H

// What every fuzz target does with a reader's result, and how the bytes
// reach a reader. Included by one target per executable.

#include <quorvane/ImageReader.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "PictureBuffer.h"

namespace quorvane {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVANE_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUORVANE_FUZZ_ASAN 1
#endif
#ifdef QUORVANE_FUZZ_ASAN
// From the sanitizer runtime; gcc ships no header for it.
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* pointer);
#endif

// The names the reader-choice target picks from by its first byte: each
// reader in more than one letter case, a name without a dot, and one that
// no reader takes.
const char* const kChoiceSuffixes[] = {".bmp", ".PCX", ".tga", ".Bmp",
                                       ".pcx", ".TgA", "bmp",  ".png"};
const size_t kChoiceCount = sizeof kChoiceSuffixes / sizeof kChoiceSuffixes[0];

[[noreturn]] inline void ContractBroken(const char* what) {
  fprintf(stderr, "reader contract broken: %s\n", what);
  abort();
}

// Aborts unless a successful read handed over a heap buffer of at least
// width x height x components bytes within the size limit; frees it.
inline void CheckAndFree(int ok, unsigned char* pixels, int width, int height, int components) {
  if (!ok) return;
  if (!pixels) ContractBroken("success without a buffer");
  if (width < 0 || height < 0 || components < 1) ContractBroken("a negative size");
  if (!detail::PictureFits(width, height, components))
    ContractBroken("a picture over the size limit");
  size_t bytes = static_cast<size_t>(width) * height * components;
#ifdef QUORVANE_FUZZ_ASAN
  if (__sanitizer_get_allocated_size(pixels) < bytes) ContractBroken("a buffer too small");
#else
  // Touching the last byte is the best a plain build can do.
  if (bytes) static_cast<void>(*static_cast<volatile unsigned char*>(pixels + bytes - 1));
#endif
  free(pixels);
}

// Feeds `data` to a memory reader, as a program holding a file's bytes
// would.
inline void FuzzDecoder(MemoryImageReader read, const uint8_t* data, size_t size) {
  unsigned char* pixels = nullptr;
  int width = 0, height = 0, components = 0;
  int ok = read(data, size, "fuzz", &pixels, &width, &height, &components);
  CheckAndFree(ok, pixels, width, height, components);
}

}  // namespace quorvane

#endif
