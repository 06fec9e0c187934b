#ifndef QUORVANE_FUZZ_FUZZHARNESS_H
#define QUORVANE_FUZZ_FUZZHARNESS_H

// What every fuzz target does with a reader's result, and how the bytes
// reach a reader. Included by one target per executable.

#include <quorvane/ImageReader.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Decoding.h"
#include "Formats.h"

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

[[noreturn]] inline void ContractBroken(const char* what) {
  fprintf(stderr, "reader contract broken: %s\n", what);
  abort();
}

enum class LetterCase { kUpper, kCapitalised, kAlternating };

// ".bmp" as ".BMP", ".Bmp" or ".BmP".
inline std::string InCase(std::string dottedSuffix, LetterCase letterCase) {
  for (size_t letter = 1; letter < dottedSuffix.size(); ++letter) {
    bool upper = letterCase == LetterCase::kUpper ||
                 (letterCase == LetterCase::kCapitalised && letter == 1) ||
                 (letterCase == LetterCase::kAlternating && letter % 2 == 1);
    if (upper) dottedSuffix[letter] = static_cast<char>(dottedSuffix[letter] - 'a' + 'A');
  }
  return dottedSuffix;
}

// The names the reader-choice target picks from by its first byte: two
// rounds over the formats, every other name in lower case and the rest in
// upper case, capitalised and in alternating case in turn; the first
// suffix without a dot; and a name that no reader takes. For BMP, PCX and
// TGA: .bmp .PCX .tga .Bmp .pcx .TgA bmp .png, the names the kept choice
// corpus was found with.
inline const std::vector<std::string>& ChoiceNames() {
  static const std::vector<std::string> names = [] {
    const LetterCase mixed[] = {LetterCase::kUpper, LetterCase::kCapitalised,
                                LetterCase::kAlternating};
    std::span<const detail::Format> formats = detail::Formats();
    std::vector<std::string> list;
    for (size_t i = 0; i < 2 * formats.size(); ++i) {
      std::string name = std::string(".") + formats[i % formats.size()].suffix;
      list.push_back(i % 2 == 0 ? name : InCase(name, mixed[i / 2 % 3]));
    }
    list.push_back(formats[0].suffix);
    list.push_back(".png");
    return list;
  }();
  return names;
}

// The name the first byte of a choice target's input picks.
inline const char* ChoiceName(uint8_t first) {
  const std::vector<std::string>& names = ChoiceNames();
  return names[first % names.size()].c_str();
}

inline void Expect(bool holds, const char* what) {
  if (!holds) ContractBroken(what);
}

#ifdef QUORVANE_FUZZ_PICTURE_BYTES
// The largest picture the options targets decode, the fuzz build's default
// limit: every other build's replay of the corpora then decodes as the
// fuzz build did, rather than writing pictures of gigabytes four ways over.
const uint64_t kPictureLimit =
    std::min<uint64_t>(detail::kMaxPictureBytes, QUORVANE_FUZZ_PICTURE_BYTES);
#endif

// The row of the format a decoder target fuzzes, named by its suffix.
inline const detail::Format& TargetFormat(const char* suffix) {
  const detail::Format* format = detail::FormatWithSuffix(suffix);
  if (!format) ContractBroken("a target for a format the table does not hold");
  return *format;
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
